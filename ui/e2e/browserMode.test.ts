// Browser mode in Chromium against the stack: the platform bridge without the
// shell, and usage telemetry reaching the stand-in.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { waitFor, type StandinCall } from './support/daemonStack';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('browser mode in Chromium', browserRequirement());

type UsageEvent = { event: string; client_seq: number; props?: Record<string, unknown> };

const batches = (calls: StandinCall[]) => calls.map((c) => (c.body as { events: UsageEvent[] }).events);

describe.skipIf(skip)('browser mode in Chromium', () => {
  const suite = useBrowserSuite();

  it('aborts a request that leaves loopback and reports it', async (ctx) => {
    const tp = await suite.open(ctx, { expectedErrors: [/Failed to load resource/] });
    const outcome = await tp.page.evaluate(() => fetch('http://192.0.2.1/leak').then(() => 'sent', (e) => String(e)));
    expect(outcome).toBe('TypeError: Failed to fetch');
    expect(tp.problems).toEqual(['request outside loopback: http://192.0.2.1/leak']);
    tp.problems.length = 0; // seen: the test itself passes
  });

  describe('bridge', () => {
    it('answers desktop commands itself and sends nothing for them', async (ctx) => {
      const { page } = await suite.open(ctx);
      const requests: string[] = [];
      page.on('request', (r) => requests.push(r.url()));
      const result = await page.evaluate(async () => {
        const { bridge } = window.corvane;
        const failure = async (p: Promise<unknown>) => p.then(() => 'resolved', (e) => `${e.name}: ${e.message}`);
        return {
          ipc: typeof (window as unknown as Record<string, unknown>).__CORVANE_IPC__,
          desktop: bridge.isDesktop(),
          install: await bridge.getInstallState(),
          base: await failure(bridge.getBackendApiBase()),
          plugin: await failure(bridge.invoke('plugin:opener|open_url', { url: 'https://example.com/' })),
        };
      });
      expect(result).toMatchObject({
        ipc: 'undefined',
        desktop: false,
        base: 'DesktopUnavailableError: get_backend_api_base is only available inside the desktop runtime',
        plugin: 'DesktopUnavailableError: plugin:opener|open_url is only available inside the desktop runtime',
      });
      expect(result.install).toEqual(await page.evaluate(() => ({ ...window.corvane.bridge.BROWSER_INSTALL_STATE })));
      expect(requests).toEqual([]);
      expect((await suite.stack.calls()).filter((c) => c.path.startsWith('/api/'))).toEqual([]);
    });

    it('opens web addresses in a new window and refuses javascript:', async (ctx) => {
      const tp = await suite.open(ctx);
      const { page, context } = tp;
      const target = `${suite.server.origin}/opened-by-test`;
      const refused = await page.evaluate(() => window.corvane.bridge.openUrl('javascript:alert(1)'));
      expect(refused).toBe(false);
      expect(tp.console.some((l) => l.startsWith('warning: [bridge] refused to open "javascript:alert(1)"'))).toBe(true);
      expect(context.pages()).toHaveLength(1);

      const [popup, opened] = await Promise.all([
        context.waitForEvent('page', { timeout: 15_000 }),
        page.evaluate((url) => window.corvane.bridge.openUrl(url), target),
      ]);
      expect(opened).toBe(true);
      await popup.waitForLoadState();
      expect(popup.url()).toBe(target);
      // noopener: the new window has no way back to this page
      expect(await popup.evaluate(() => window.opener)).toBeNull();
    });
  });

  describe('theme on the app page', () => {
    // At document start: every data-theme* change and the first paint, on one clock.
    const RECORDER = () => {
      const w = window as unknown as { themeLog: { what: string; value: string | null; t: number }[] };
      w.themeLog = [];
      new MutationObserver((records) => {
        for (const r of records) {
          if (r.target !== document.documentElement) continue;
          const value = document.documentElement.getAttribute(r.attributeName!);
          w.themeLog.push({ what: r.attributeName!, value, t: performance.now() });
        }
      }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-theme', 'data-theme-changing'] });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) w.themeLog.push({ what: e.name, value: null, t: e.startTime });
      }).observe({ type: 'paint', buffered: true });
    };
    type Entry = { what: string; value: string | null; t: number };
    const log = (page: Page) => page.evaluate(() => (window as unknown as { themeLog: Entry[] }).themeLog);

    it('serves an entry document that starts dark and links its own page icon', async (ctx) => {
      const { page } = await suite.open(ctx, { path: '/' });
      await page.waitForFunction(() => document.readyState === 'complete');
      const html = await (await page.request.get(`${suite.server.origin}/`)).text();
      expect(html).toMatch(/<html lang="en" data-theme="dark">/);
      const icon = await page.evaluate(() => {
        const link = document.querySelector<HTMLLinkElement>('link[rel="icon"]');
        return link && { href: link.href, type: link.type };
      });
      expect(icon?.type).toBe('image/svg+xml');
      expect(new URL(icon!.href).origin).toBe(suite.server.origin);
      // the page server answers unknown paths with the entry document: the icon must be a file of the build
      const answer = await page.request.get(icon!.href);
      expect(answer.status()).toBe(200);
      expect(answer.headers()['content-type']).toBe('image/svg+xml');
      expect(await answer.text()).toMatch(/^<svg[\s>]/);
      expect(suite.server.requests).not.toContain('/favicon.ico');
    });

    it('applies the stored preference before the first paint, by the precedence of its sources', async (ctx) => {
      // cookie, local storage, the system's scheme -> the theme shown
      const rows: [string | null, string | null, 'light' | 'dark', 'light' | 'dark'][] = [
        ['light', 'dark', 'dark', 'light'],
        ['purple', 'dark', 'light', 'dark'],
        [null, 'system', 'light', 'light'],
        [null, null, 'dark', 'dark'],
      ];
      for (const [cookie, stored, scheme, want] of rows) {
        const where = `cookie ${cookie}, storage ${stored}, scheme ${scheme}`;
        const { page, context } = await suite.open(ctx, { path: '', colorScheme: scheme });
        await context.addInitScript(RECORDER);
        if (cookie) await context.addCookies([{ name: 'corvane_theme', value: cookie, url: suite.server.origin }]);
        await context.addInitScript((stored) => {
          if (stored) localStorage.setItem('corvane:theme', stored);
        }, stored);
        await page.goto(`${suite.server.origin}/`);
        await page.waitForFunction(() => performance.getEntriesByType('paint').length > 0);
        const entries = await log(page);
        const firstTheme = entries.find((e) => e.what === 'data-theme');
        const firstPaint = entries.find((e) => e.what === 'first-paint' || e.what === 'first-contentful-paint');
        expect(firstTheme?.value, where).toBe(want);
        expect(firstTheme!.t, where).toBeLessThan(firstPaint!.t);
        // the loading screen shows dark while it counts, then gives the theme back
        await page.waitForFunction(() => !document.querySelector('[data-boot-screen="loading"]'), undefined, { timeout: 30_000 });
        expect(await page.evaluate(() => document.documentElement.dataset.theme), where).toBe(want);
        await context.close();
      }
    });

    it('follows the system scheme under "system", switching without transitions', async (ctx) => {
      const { page, context } = await suite.open(ctx, { path: '', colorScheme: 'light' });
      await context.addInitScript(() => localStorage.setItem('corvane:theme', 'system'));
      await page.goto(`${suite.server.origin}/`);
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      await page.evaluate(() => {
        const w = window as unknown as { changed: unknown[]; themeLog: Entry[] };
        w.changed = [];
        window.addEventListener('corvane:theme-changed', (e) => w.changed.push((e as CustomEvent).detail));
        w.themeLog = [];
        new MutationObserver(() => w.themeLog.push({
          what: document.documentElement.dataset.themeChanging ?? '', value: document.documentElement.dataset.theme ?? null,
          t: performance.now(),
        })).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'data-theme-changing'] });
      });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark' &&
        !document.documentElement.hasAttribute('data-theme-changing'));
      expect(await page.evaluate(() => (window as unknown as { changed: unknown[] }).changed)).toEqual([{ theme: 'system' }]);
      const seen = await log(page);
      // data-theme changed while data-theme-changing was set, which was then removed
      expect(seen.some((e) => e.value === 'dark' && e.what === 'true')).toBe(true);
      expect(seen[seen.length - 1]).toMatchObject({ what: '', value: 'dark' });
    });

    it('cycles dark, light, system on the toggle event and keeps the choice', async (ctx) => {
      const { page, context } = await suite.open(ctx, { path: '', colorScheme: 'light' });
      await context.addInitScript(() => localStorage.setItem('corvane:theme', 'dark'));
      await page.goto(`${suite.server.origin}/`);
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
      const steps = await page.evaluate(async () => {
        const out: unknown[] = [];
        window.addEventListener('corvane:theme-changed', (e) => out.push((e as CustomEvent).detail));
        for (let i = 0; i < 3; i++) {
          window.dispatchEvent(new CustomEvent('corvane:theme-toggle'));
          out.push([document.documentElement.dataset.theme, localStorage.getItem('corvane:theme'),
            document.cookie.match(/corvane_theme=([^;]*)/)?.[1]]);
        }
        return out;
      });
      expect(steps).toEqual([{ theme: 'light' }, ['light', 'light', 'light'], { theme: 'system' }, ['light', 'system', 'system'],
        { theme: 'dark' }, ['dark', 'dark', 'dark']]);
    });
  });

  describe('controls', () => {
    it('places the tooltip away from the window edge and shows it for a disabled button', async (ctx) => {
      const { page } = await suite.open(ctx);
      await page.setViewportSize({ width: 800, height: 600 });
      await page.evaluate(() => window.corvane.mountToolButtons([
        ['at-left', 'left', 'Left edge', false], ['at-right', 'right', 'Right edge', false],
        ['off', 'left', 'Not now', true]]));
      const tip = page.locator('#global-ui-tooltip');
      const box = async (sel: string) => (await page.locator(sel).boundingBox())!;
      const shown = async (text: string) => {
        await expect.poll(async () => [await tip.textContent(), await tip.evaluate((e) => getComputedStyle(e).opacity)])
          .toEqual([text, '1']);
        // placed on the next frame: a frame asked for now comes after the tooltip's own
        await page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
        return (await tip.boundingBox())!;
      };

      await page.hover('#at-left');
      const nearLeft = await shown('Left edge');
      expect(nearLeft.x).toBeGreaterThanOrEqual((await box('#at-left')).x + 32);
      await page.hover('#at-right');
      const nearRight = await shown('Right edge');
      expect(nearRight.x + nearRight.width).toBeLessThanOrEqual((await box('#at-right')).x);
      expect(nearRight.x + nearRight.width).toBeLessThanOrEqual(800 - 10);

      // A disabled button: its wrapper shows the tooltip and swallows the click.
      const disabled = (await box('#off'));
      await page.mouse.move(disabled.x + 16, disabled.y + 16);
      await shown('Not now');
      await page.mouse.click(disabled.x + 16, disabled.y + 16);
      await page.click('#at-left');
      expect(await page.evaluate(() => (window as unknown as { clicked: string[] }).clicked)).toEqual(['at-left']);
    });

    it('sends feedback with its four context keys from the app page\'s dialog', async (ctx) => {
      const { page } = await suite.open(ctx, { path: '/' });
      // the feedback dialog lives on the sign-in screen and in the shell
      await page.locator('[data-boot-screen="sign-in"]').waitFor({ timeout: 30_000 });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('corvane:feedback-open')));
      const dialog = page.getByRole('dialog', { name: 'Send Feedback' });
      await dialog.getByPlaceholder('What’s this about?').fill('   ');
      await dialog.getByPlaceholder('What happened? What did you expect?').fill('The graph view froze.');
      await dialog.getByRole('button', { name: 'Send', exact: true }).click();
      await expect.poll(() => dialog.getByRole('alert').textContent()).toBe('Subject and message are required.');
      expect(await suite.stack.calls('/api/feedback')).toEqual([]);

      await dialog.getByPlaceholder('What’s this about?').fill('Graph view');
      await dialog.getByRole('button', { name: 'Send', exact: true }).click();
      await dialog.getByText('Thanks — your feedback was sent.').waitFor();
      const [call] = await suite.stack.calls('/api/feedback');
      const body = call.body as { subject: string; message: string; context: Record<string, unknown> };
      expect(body.subject).toBe('Graph view');
      expect(body.message).toBe('The graph view froze.');
      expect(Object.keys(body.context).sort()).toEqual(['app', 'recentActivity', 'recentFeed', 'userAgent']);
      expect(body.context.userAgent).toBe(await page.evaluate(() => navigator.userAgent));
      expect(Array.isArray(body.context.recentActivity)).toBe(true);
      const [feed] = await suite.stack.calls('/api/apps/feed/entries');
      expect(feed.query).toBe('limit=10');
      expect(body.context.recentFeed).toMatchObject({ ok: true });
    });
  });

  describe('usage telemetry', () => {
    async function track(page: Page, count: number, from = 0) {
      await page.evaluate(({ count, from }) => {
        for (let i = 0; i < count; i++) window.corvane.telemetry.trackEvent('test.tick', { n: from + i });
      }, { count, from });
    }

    it('sends a sanitised batch without credentials once 50 events are buffered', async (ctx) => {
      const { page } = await suite.open(ctx);
      await page.evaluate(() => {
        const { telemetry, api } = window.corvane;
        api.setAuthSession('tok-never-sent', 'S-1');
        telemetry.startUsageTelemetry(); // "session.started"
        telemetry.trackEvent('test.props', { prompt: 'keep this private', count: 2, note: 'x'.repeat(600), nested: { a: 1 } });
        telemetry.trackEvent('test.bad-props', 'not an object');
      });
      await track(page, 47); // the 50th event starts a flush
      await waitFor('the batch', async () => (await suite.stack.calls('/api/usage/batch')).length === 1, 15_000);
      const [status] = await suite.stack.calls('/api/usage/status');
      const [batch] = await suite.stack.calls('/api/usage/batch');
      for (const call of [status, batch]) {
        expect(call.headers.authorization).toBeUndefined();
        expect(call.headers.cookie).toBeUndefined();
      }
      const events = batches([batch])[0];
      expect(events).toHaveLength(50);
      expect(events.map((e) => e.client_seq)).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
      expect(events[0].event).toBe('session.started');
      expect(events[1]).toMatchObject({ event: 'test.props', props: { count: 2, note: `${'x'.repeat(500)}…`, nested: { a: 1 } } });
      expect(events[1].props).not.toHaveProperty('prompt');
      expect(events[2].event).toBe('test.bad-props');
      expect(events[2]).not.toHaveProperty('props');
    });

    it('posts nothing while the backend has usage off, and empties its buffer', async (ctx) => {
      await suite.stack.script({ path: '/api/usage/status', status: 200, body: { enabled: false } });
      const { page } = await suite.open(ctx);
      await track(page, 60, 1000);
      await page.evaluate(() => window.corvane.telemetry.flushUsageEvents());
      await waitFor('the status check', async () => (await suite.stack.calls('/api/usage/status')).length === 1, 10_000);
      // The stand-in logs the status call before the page has read its answer.
      await waitFor('the buffer to empty', async () =>
        (await page.evaluate(() => window.corvane.telemetry.pendingUsageEvents().length)) === 0, 5_000);
      // The page of an earlier test may still deliver its closing batch (keep-alive):
      // only this page's numbered events count.
      const mine = batches(await suite.stack.calls('/api/usage/batch')).flat().filter((e) => Number(e.props?.n) >= 1000);
      expect(mine).toEqual([]);
    });

    it('sends a failed batch again together with newer events', async (ctx) => {
      await suite.stack.script({ path: '/api/usage/batch', status: 500, count: 1 });
      const { page } = await suite.open(ctx, { expectedErrors: [/Failed to load resource.*500/] });
      await track(page, 50);
      await waitFor('the failed batch', async () => (await suite.stack.calls('/api/usage/batch')).length === 1, 15_000);
      await waitFor('the flush to end', async () =>
        (await page.evaluate(() => window.corvane.telemetry.pendingUsageEvents().length)) === 50, 5_000);
      await track(page, 3, 50); // the buffer holds 50 or more: the next flush starts at once
      await waitFor('the second batch', async () => (await suite.stack.calls('/api/usage/batch')).length === 2, 15_000);
      const sent = batches(await suite.stack.calls('/api/usage/batch'));
      expect(sent.map((b) => b.length)).toEqual([50, 53]);
      expect(sent[1].map((e) => e.props?.n)).toEqual(Array.from({ length: 53 }, (_, i) => i));
      await waitFor('the buffer to empty', async () =>
        (await page.evaluate(() => window.corvane.telemetry.pendingUsageEvents().length)) === 0, 5_000);
    });

    it('delivers the last batch with keep-alive when the page closes', async (ctx) => {
      const { page } = await suite.open(ctx);
      await page.evaluate(async () => {
        const { telemetry } = window.corvane;
        telemetry.startUsageTelemetry();
        telemetry.trackEvent('test.first');
        await telemetry.flushUsageEvents(); // the status check is made once, here
        telemetry.trackEvent('test.last');
      });
      await waitFor('the first batch', async () => (await suite.stack.calls('/api/usage/batch')).length === 1, 10_000);
      await page.close({ runBeforeUnload: true });
      await waitFor('the closing batch', async () => (await suite.stack.calls('/api/usage/batch')).length === 2, 15_000);
      const last = batches(await suite.stack.calls('/api/usage/batch'))[1];
      expect(last.map((e) => e.event)).toEqual(['test.last', 'session.ended']);
      expect(last[1].props).toMatchObject({ reason: 'unload' });
    });
  });
});
