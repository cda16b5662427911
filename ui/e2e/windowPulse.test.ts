// The Pulse app in the real corvane-os window (desktop mode): its event
// stream opens from the app page's own origin through the test daemon, and a
// cron run that the daemon's scheduler fires shows live and then completes.
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { HEARTBEAT, pulseStackOptions } from './support/pulseStack';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage, signInInPage } from './support/windowPage';

const skip = skipUnless('the Pulse app in the real window', automationRequirement());

describe.skipIf(skip)('the Pulse app in the real window', () => {
  const win = useHarnessWindow('window-pulse-last.png', { stack: () => pulseStackOptions(), styleSheets: false });

  it('opens the event stream from the app origin through the daemon and shows a fired run live', async () => {
    const { session, stack } = win;
    await signInInPage(session, stack.apiBase);
    const origin = await runInPage<string>(session, `
      window.corvaneDataApps.mountApp('pulse');
      return location.origin;`);
    expect(origin).toBe('corvane://localhost');
    await waitFor('the pulse event stream', () => runInPage<boolean>(session,
      'return window.corvane.pulse.pulseEventStream.state().open;'), 30_000, 250);
    expect(await runInPage<string>(session, 'return window.corvane.pulse.pulseEventStream.state().url;')).toBe(`${stack.apiBase}/pulse/events`);

    await waitFor('the heartbeat row', () => runInPage<boolean>(session, `
      const row = document.querySelector('[data-testid="pulse-trigger-row"][data-key="CronTrigger:${HEARTBEAT}"] .pulse-trigger-name');
      if (row) row.click();
      return !!document.querySelector('[data-testid="pulse-trigger-header"]')?.textContent?.includes('${HEARTBEAT}');`), 30_000, 250);
    const listed = await runInPage<string[]>(session, `
      return (window.corvane.pulse.getPulseRunSnapshot().runsByTrigger['CronTrigger:${HEARTBEAT}'] ?? []).map((r) => r.run_name);`);
    const fresh = await waitFor('a new running cron run', () => runInPage<string | null>(session, `
      const listed = args[0];
      for (const card of document.querySelectorAll('[data-testid="pulse-run-card"][data-status="running"]')) {
        const name = card.getAttribute('data-run');
        const source = card.querySelector('[data-testid="pulse-run-source"]')?.textContent?.trim();
        if (name && !listed.includes(name) && source === 'cron') return name;
      }
      return null;`, [listed]), 30_000, 200);
    await waitFor('the run completed', () => runInPage<boolean>(session,
      'return !!document.querySelector(`[data-testid="pulse-run-card"][data-run="${args[0]}"][data-status="succeeded"]`);', [fresh]), 30_000, 250);
    expect((await stack.calls('/api/pulse/events')).length).toBeGreaterThanOrEqual(1);
    // a run a second keeps the page busy: end the stream so that the picture can be taken
    await runInPage(session, 'window.corvane.pulse.pulseEventStream.stop();');
    await session.screenshot(artifactPath('window-pulse.png'));
  });
});
