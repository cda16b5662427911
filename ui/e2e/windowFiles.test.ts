// The Files app in the real corvane-os window (desktop mode) against the real
// daemon and the stand-in's vault: a row's Download goes to the shell's opener
// (the fixture's recording `xdg-open`) with the attachment address, and the
// page stays where it was.
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage, signInInPage } from './support/windowPage';

const skip = skipUnless('the Files app in the real window', automationRequirement());

describe.skipIf(skip)('the Files app in the real window', () => {

  const win = useHarnessWindow('window-files-last.png');

  it('Download hands the attachment address to the opener', async () => {
    await signInInPage(win.session, win.stack.apiBase);
    await runInPage(win.session, `window.corvaneDataApps.mountApp('vault');`);
    const row = '[data-stored-name="vault/figures.csv"]';
    await waitFor('the vault rows', () => win.session.execute<boolean>(`return !!document.querySelector('${row}')`), 60_000, 200);
    const page = await win.session.currentUrl();
    await win.session.click(await win.session.findElement(`${row} .vault-actions button:first-child`));
    await waitFor('the opener call', () => win.fixture.opened().length > 0, 30_000, 100);
    expect(win.fixture.opened()).toEqual([`${win.stack.apiBase}/apps/vault/artifact/vault/figures.csv?store=default&download=1`]);
    expect(await win.session.currentUrl()).toBe(page);
    await win.session.screenshot(artifactPath('window-files.png'));
  });
});
