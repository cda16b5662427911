// A markdown turn in the real corvane-os window (desktop mode): a click on a
// web link reaches the shell's opener (the fixture's recording `xdg-open`),
// while the set-up link and a javascript: link open nothing and leave the page
// where it was; a turn and a .md preview with a foreign image load nothing from
// it, and the image's link reaches the opener only when clicked. No connection
// is stored, so no daemon is needed.
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { beaconUrl, expectedImageFacts, imageFactsScript, imageMarkdown, serveArtifactChart, startForeignHost } from './support/markdownImages';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';
import { useServer } from './support/suiteServer';

const skip = skipUnless('markdown in the real window', automationRequirement());

const TARGET = 'https://example.org/corvane-markdown-check';
const TURN = [
  `Read [the report](${TARGET}) first; $x^2$ is typeset.`,
  '',
  '[Set up an instance](corvane://assistant-configure-api-instance) or [this](javascript:alert(1)).',
].join('\n');

describe.skipIf(skip)('markdown in the real window', () => {

  const foreign = useServer(startForeignHost);
  const win = useHarnessWindow('window-markdown-last.png', { stack: null, styleSheets: false });

  it('a link click reaches the opener; the set-up and javascript: links open nothing', async () => {
    await runInPage(win.session, `
      if (!window.corvane.bridge.isDesktop()) throw new Error('not in desktop mode');
      window.corvaneMarkdown.mountMarkdown(args[0], false);`, [TURN]);
    await waitFor('the rendered turn', () => win.session.execute<boolean>('return !!document.querySelector("#md-host .ast-md a")'), 30_000, 200);
    const page = await win.session.currentUrl();

    const links = await win.session.execute<(string | null)[]>(
      'return [...document.querySelectorAll("#md-host .ast-md a")].map((a) => a.getAttribute("href"))');
    expect(links).toEqual([TARGET, '#', null]);
    expect(await win.session.execute<boolean>('return !!document.querySelector("#md-host .katex")')).toBe(true);

    // the inert ones first: had they opened anything, it would be recorded before the web link
    await win.session.click(await win.session.findElement('#md-host .ast-md a[href="#"]'));
    await win.session.click(await win.session.findElement('#md-host .ast-md a:not([href])'));
    await win.session.click(await win.session.findElement(`#md-host .ast-md a[href="${TARGET}"]`));
    await waitFor('the opener call', () => win.fixture.opened().length > 0, 20_000, 100);
    expect(win.fixture.opened()).toEqual([TARGET]);
    expect(await win.session.currentUrl()).toBe(page);
    expect(await win.session.windowHandles()).toHaveLength(1);
    const file = artifactPath('window-markdown.png');
    await win.session.screenshot(file);
  });

  it('a turn and a .md preview with a foreign image load nothing from it; the image link reaches the opener', async () => {
    const appImage = serveArtifactChart(win.server);
    const beacon = beaconUrl(foreign);
    const content = imageMarkdown(beacon, appImage);
    win.server.routes.push((req, res) => {
      if (!req.url?.startsWith('/api/apps/workflows/t1/files/deliverables/images.md')) return false;
      res.writeHead(200, { 'Content-Type': 'text/markdown; charset=utf-8' }).end(content);
      return true;
    });
    const allLoaded = (root: string) => `
      const imgs = [...document.querySelectorAll(${JSON.stringify(root)} + ' img')];
      return imgs.length === 2 && imgs.every((i) => i.complete);`;

    await runInPage(win.session, `
      window.corvane.api.setApiBaseUrl(args[0]);
      window.corvaneMarkdown.mountMarkdown(args[1], false);`, [`${win.server.origin}/api`, content]);
    await waitFor('the turn\'s images', () => win.session.execute<boolean>(allLoaded('#md-host')), 30_000, 200);
    expect(await win.session.execute(imageFactsScript('#md-host'))).toEqual(expectedImageFacts(beacon, appImage));

    await runInPage(win.session, `window.corvanePreview.mountPreview([{ kind: 'deliverables', name: 'images.md', url: args[0] }], 0);`,
      [`${win.server.origin}/api/apps/workflows/t1/files/deliverables/images.md`]);
    await waitFor('the preview\'s images', () => win.session.execute<boolean>(allLoaded('.fp-markdown')), 30_000, 200);
    expect(await win.session.execute(imageFactsScript('.fp-markdown'))).toEqual(expectedImageFacts(beacon, appImage));
    await win.session.screenshot(artifactPath('window-markdown-images.png'));
    expect(foreign.requests).toEqual([]);

    const before = win.fixture.opened().length;
    await win.session.click(await win.session.findElement('.fp-markdown .ast-img-link'));
    await waitFor('the opener call', () => win.fixture.opened().length > before, 20_000, 100);
    expect(win.fixture.opened().slice(before)).toEqual([beacon]);
    expect(foreign.requests).toEqual([]);
  });
});
