// The Access app in the real corvane-os window (desktop mode) against the
// real daemon and the stand-in: unlocking with the typed password, then
// deleting a template raises the web view's own script dialog, which the test
// accepts through WebDriver, and the delete carries the admin password.
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor, type DaemonStack } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage, signInInPage } from './support/windowPage';
import type { WindowSession } from './support/windowDriver';

const skip = skipUnless('the Access app in the real window', automationRequirement());

describe.skipIf(skip)('the Access app in the real window', () => {
  const win = useHarnessWindow('window-access-last.png');
  let stack: DaemonStack;
  let session: WindowSession;
  beforeAll(() => void ({ stack, session } = win));

  const present = (css: string) => () => session.execute<boolean>('return !!document.querySelector(arguments[0])', [css]);

  it('asks the confirmation as a script dialog of the web view and deletes with the password', async () => {
    await signInInPage(session, stack.apiBase);
    await runInPage(session, `window.corvaneDataApps.mountApp('clearance_admin');`);
    const field = 'input[placeholder="Enter your password"]';
    await waitFor('the verification screen', present(field), 60_000, 200);
    await session.sendKeys(await session.findElement(field), 'corvane-demo');
    await session.click(await session.findElement('.access-verify button[type="submit"]'));
    await waitFor('the console', present('[data-section="templates"]'), 30_000, 200);
    await session.click(await session.findElement('[data-section="templates"]'));
    const remove = '[data-template="nda-standard"] button[title="Delete template"]';
    await waitFor('the template row', present(remove), 30_000, 200);

    await session.click(await session.findElement(remove));
    expect(await session.alertText()).toBe('Delete template "nda-standard"? This cannot be undone.');
    await session.acceptAlert();

    await waitFor('the delete', async () => (await stack.calls('/api/apps/templates/nda-standard')).length === 1, 30_000, 200);
    const [sent] = await stack.calls('/api/apps/templates/nda-standard');
    expect(sent.method).toBe('DELETE');
    expect(sent.headers['x-admin-password']).toBe('corvane-demo');
    await waitFor('the row gone', async () => !(await present('[data-template="nda-standard"]')()), 30_000, 200);
    await session.screenshot(artifactPath('window-access.png'));
  });
});
