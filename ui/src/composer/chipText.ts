// Chips of the composer: which runs of a text become mention, link or path
// chips, how chip nodes are built (from DOM nodes and text only, never from
// markup), and how the editor's plain text and caret offset are counted.

export type ChipType = 'mention' | 'url' | 'filepath';

export type ChipSegment = { type: 'text'; text: string } | { type: 'chip'; chipType: ChipType; value: string };

export const CHIP_CLASS = 'ast-mention-chip';
export const CHIP_MAX_CHARS = 40;

// A token starts the text or follows a blank. Mention before link before path.
const MENTION = String.raw`@\S+`;
const LINK = String.raw`(?:https?:\/\/|www\.)\S+`;
const PATH = String.raw`(?:\/|\.\/|\.\.\/|~\/)[^\s\/]+\/\S*`;
const CHIP_PATTERN = new RegExp(String.raw`(?<=^|\s)(?:(${MENTION})|(${LINK})|(${PATH}))`, 'g');

export function splitChipText(text: string): ChipSegment[] {
  const out: ChipSegment[] = [];
  let last = 0;
  for (const m of text.matchAll(CHIP_PATTERN)) {
    const at = m.index ?? 0;
    if (at > last) out.push({ type: 'text', text: text.slice(last, at) });
    out.push({ type: 'chip', chipType: m[1] ? 'mention' : m[2] ? 'url' : 'filepath', value: m[0] });
    last = at + m[0].length;
  }
  if (last < text.length) out.push({ type: 'text', text: text.slice(last) });
  return out;
}

/** What a chip shows: at most 40 characters, a longer value cut to 39 and "…". */
export function chipLabel(value: string): string {
  const chars = [...value];
  return chars.length > CHIP_MAX_CHARS ? `${chars.slice(0, CHIP_MAX_CHARS - 1).join('')}…` : value;
}

export function createChipNode(doc: Document, chipType: ChipType, value: string): HTMLSpanElement {
  const span = doc.createElement('span');
  span.className = CHIP_CLASS;
  span.contentEditable = 'false';
  span.setAttribute('contenteditable', 'false');
  span.setAttribute('data-chip-type', chipType);
  span.setAttribute('data-chip-value', value);
  if (chipType === 'mention') span.setAttribute('data-mention', value.slice(1));
  span.textContent = chipLabel(value);
  return span;
}

/** Nodes for a text: text nodes and chips. */
export function chipNodes(doc: Document, text: string): Node[] {
  return splitChipText(text).map((s) => (s.type === 'text' ? doc.createTextNode(s.text) : createChipNode(doc, s.chipType, s.value)));
}

const isChip = (n: Node): n is HTMLElement => n.nodeType === 1 && (n as HTMLElement).hasAttribute('data-chip-value');
const isBreak = (n: Node) => n.nodeType === 1 && (n as HTMLElement).tagName === 'BR';
/** A trailing break that only keeps an empty last line visible. */
export const isFillerBreak = (n: Node) => isBreak(n) && (n as HTMLElement).hasAttribute('data-filler');

/** Characters a node contributes to the plain text. */
function nodeLength(n: Node): number {
  if (n.nodeType === 3) return (n as Text).data.length;
  if (isChip(n)) return (n as HTMLElement).getAttribute('data-chip-value')!.length;
  if (isBreak(n)) return isFillerBreak(n) ? 0 : 1;
  let total = 0;
  n.childNodes.forEach((c) => { total += nodeLength(c); });
  return total;
}

export function plainText(root: Node): string {
  let out = '';
  root.childNodes.forEach((n) => {
    if (n.nodeType === 3) out += (n as Text).data;
    else if (isChip(n)) out += n.getAttribute('data-chip-value');
    else if (isBreak(n)) out += isFillerBreak(n) ? '' : '\n';
    else if (n.nodeType === 1) out += plainText(n);
  });
  return out;
}

/** The plain-text offset of a DOM position inside root; -1 when the position is outside it. */
export function offsetOf(root: Node, node: Node, offset: number): number {
  if (node !== root && !root.contains(node)) return -1;
  let total = 0;
  if (node === root) {
    for (let i = 0; i < offset && i < root.childNodes.length; i++) total += nodeLength(root.childNodes[i]);
    return total;
  }
  const walk = (n: Node): boolean => {
    if (n === node) {
      if (n.nodeType === 3) {
        total += offset;
      } else {
        for (let i = 0; i < offset && i < n.childNodes.length; i++) total += nodeLength(n.childNodes[i]);
      }
      return true;
    }
    if (n.nodeType === 3 || isChip(n) || isBreak(n)) {
      if (isChip(n) && n.contains(node)) {
        total += nodeLength(n); // a position inside a chip counts as after it
        return true;
      }
      total += nodeLength(n);
      return false;
    }
    for (const c of Array.from(n.childNodes)) if (walk(c)) return true;
    return false;
  };
  for (const c of Array.from(root.childNodes)) if (walk(c)) return total;
  return total;
}

/** The caret's plain-text offset; a selection outside the editor counts as the end. */
export function caretOffset(root: HTMLElement): number {
  const sel = root.ownerDocument.getSelection();
  const end = plainText(root).length;
  if (!sel || sel.rangeCount === 0 || !sel.focusNode) return end;
  const at = offsetOf(root, sel.focusNode, sel.focusOffset);
  return at < 0 ? end : at;
}

/** The DOM position of a plain-text offset (never inside a chip). */
export function positionOf(root: Node, offset: number): { node: Node; offset: number } {
  let left = offset;
  const walk = (parent: Node): { node: Node; offset: number } | null => {
    const kids = Array.from(parent.childNodes);
    for (let i = 0; i < kids.length; i++) {
      const n = kids[i];
      if (n.nodeType === 3) {
        const len = (n as Text).data.length;
        if (left <= len) return { node: n, offset: left };
        left -= len;
      } else if (isChip(n) || isBreak(n)) {
        const len = nodeLength(n);
        if (left === 0) return { node: parent, offset: i };
        if (left < len) return { node: parent, offset: i + 1 };
        left -= len;
        if (left === 0 && i === kids.length - 1) return { node: parent, offset: i + 1 };
      } else if (n.nodeType === 1) {
        const found = walk(n);
        if (found) return found;
      }
    }
    return null;
  };
  return walk(root) ?? { node: root, offset: root.childNodes.length };
}

export function placeCaretAtEnd(root: HTMLElement): void {
  const doc = root.ownerDocument;
  const range = doc.createRange();
  range.selectNodeContents(root);
  const last = root.lastChild;
  if (last && isFillerBreak(last)) range.setEndBefore(last);
  range.collapse(false);
  const sel = doc.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

export function placeCaretAfter(node: Node): void {
  const doc = node.ownerDocument!;
  const range = doc.createRange();
  if (node.nodeType === 3) range.setStart(node, (node as Text).data.length);
  else range.setStartAfter(node);
  range.collapse(true);
  const sel = doc.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

export interface MentionAgent {
  agent_id: string;
  display_name: string;
  role?: string | null;
}

/** "@<display name with blank runs replaced by _>". */
export const mentionToken = (name: string) => `@${name.replace(/\s+/g, '_')}`;

/**
 * Rewrites "@<agent id>" and "@<display name with _ for blanks>" (any case) as
 * "@<display name>" and collects those agents' ids once each; tokens naming a
 * remembered extra mention keep their text and add the extra id.
 */
export function resolveMentions(text: string, agents: readonly MentionAgent[], extras: ReadonlySet<string>): { text: string; mentions: string[] } {
  const mentions: string[] = [];
  const add = (id: string) => { if (!mentions.includes(id)) mentions.push(id); };
  const extraList = [...extras];
  const parts = text.split(/(\s+)/);
  const out = parts.map((token) => {
    if (!token.startsWith('@') || /^\s+$/.test(token)) return token;
    const rest = token.slice(1);
    const lower = rest.toLowerCase();
    const agent = agents.find((a) => a.agent_id === rest || a.display_name.replace(/\s+/g, '_').toLowerCase() === lower);
    if (agent) {
      add(agent.agent_id);
      return `@${agent.display_name}`;
    }
    const extra = extraList.find((e) => e === rest) ?? extraList.find((e) => e.toLowerCase() === lower);
    if (extra !== undefined) add(rest);
    return token;
  });
  return { text: out.join(''), mentions };
}
