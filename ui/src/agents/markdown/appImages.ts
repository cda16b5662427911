// Which images a markdown text may load. An image loads the moment the text is
// shown, without a click, so an address a model or an agent wrote could carry
// whatever it has read off to any host. Only inline data images and files the
// app itself serves (artifacts, vault and session files under the API base)
// load; every other image becomes a link that leaves the page only on a click.
import { getApiBaseUrl } from '../../api/requestLayer';
import { safeLinkHref } from '../../bridge';

const APP_IMAGE_ROUTES = [/^\/artifact\//, /^\/apps\/vault\/artifact\//, /^\/apps\/workflows\/[^/]+\/files\//];

/** True for a data: image or an artifact, vault or session-file address under the API base. */
export function isAppImageSource(src: string, base: string = getApiBaseUrl()): boolean {
  const address = typeof src === 'string' ? src.trim() : '';
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(address)) return true;
  let url: URL;
  let root: URL;
  try {
    url = new URL(address);
    root = new URL(base);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.origin !== root.origin || url.username || url.password) return false;
  // the parsed path has its dot segments (also percent-encoded ones) resolved already
  const prefix = root.pathname.replace(/\/+$/, '');
  if (!url.pathname.startsWith(`${prefix}/`)) return false;
  const route = url.pathname.slice(prefix.length);
  return APP_IMAGE_ROUTES.some((re) => re.test(route));
}

interface HastNode {
  type: string;
  tagName?: string;
  value?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function replacement(img: HastNode, insideLink: boolean): HastNode {
  const src = textOf(img.properties?.src);
  const label = textOf(img.properties?.alt) || src;
  // an image inside a link leaves the click to that link
  if (insideLink) return { type: 'text', value: label };
  const href = safeLinkHref(src);
  if (!href) return { type: 'element', tagName: 'span', properties: { className: ['ast-img-link'] }, children: [{ type: 'text', value: label }] };
  return { type: 'element', tagName: 'a', properties: { href, className: ['ast-img-link'] }, children: [{ type: 'text', value: label }] };
}

/** A rehype step that keeps app images and turns every other image into a link with its alt text. */
export function rehypeAppImagesOnly() {
  return (tree: HastNode) => {
    const base = getApiBaseUrl();
    const walk = (node: HastNode, insideLink: boolean) => {
      const children = node.children;
      if (!children) return;
      const inLink = insideLink || node.tagName === 'a';
      for (let i = 0; i < children.length; i++) {
        const child = children[i];
        if (child.type === 'element' && child.tagName === 'img' && !isAppImageSource(textOf(child.properties?.src), base)) {
          children[i] = replacement(child, inLink);
        } else {
          walk(child, inLink);
        }
      }
    };
    walk(tree, false);
  };
}
