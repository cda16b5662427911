// Agent runs in browser mode: the page posts to the backend through the real
// daemon, reads the stand-in's event stream itself and raises the run events
// on its own bus. Task ids keep clear of the stand-in's cancel triggers.
import { describe, expect, it } from 'vitest';
import {
  eventNames as names,
  interfaceName,
  payloadsOf as ofName,
  runActionInBrowser,
  UI_ALL_ORDER,
} from './support/agentRunPage';
import { useBrowserSuite } from './support/browserSuite';
import type { StandinCall } from './support/daemonStack';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('agent runs in Chromium', browserRequirement());

const ZONE = 'Europe/Berlin';

function header(call: StandinCall, name: string): string | undefined {
  return call.headers[name.toLowerCase()];
}

describe.skipIf(skip)('agent runs in browser mode', () => {
  const suite = useBrowserSuite();
  const open = (ctx: Parameters<typeof suite.open>[0], expectedErrors: RegExp[] = []) =>
    suite.open(ctx, { timezoneId: ZONE, expectedErrors });

  it('one run raises every event of its stream in order, numbered, and one task:completed', async (ctx) => {
    const { page } = await open(ctx);
    await page.evaluate(() => window.corvane.api.setAuthSession('tok-runs', 'S-1001'));
    const rec = await runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'dispatch', params: { task_id: 'ui-all-1', agent_id: 'ui_all' },
    });
    expect(rec.timedOut).toBe(false);
    const expected = ['task:dispatched', 'agent:session_meta', 'session:started',
      ...UI_ALL_ORDER.slice(1).map(interfaceName), 'task:completed'];
    expect(names(rec.events)).toEqual(expected);
    const [dispatched] = ofName(rec.events, 'task:dispatched');
    expect(Object.keys(dispatched)).toEqual(['task_id', 'agent_id', 'session_id']);
    expect(dispatched.session_id).toMatch(/^ses-web-ui-all-1-\d+$/);
    expect(ofName(rec.events, 'session:started')).toEqual([{ task_id: 'ui-all-1', session_id: dispatched.session_id, agent_id: 'ui_all' }]);
    // every backend event carries its number in the stream; the unknown one used none before "done"
    const numbered = rec.events.filter(([n]) => n.startsWith('agent:')).map(([, p]) => p._seq);
    expect(numbered).toEqual(UI_ALL_ORDER.map((_, i) => i + 1));
    expect(ofName(rec.events, 'agent:token')).toEqual([{ task_id: 'ui-all-1', delta: 'Hello ', _seq: 2 }]);
    expect(ofName(rec.events, 'agent:error')).toEqual([{ task_id: 'ui-all-1', message: 'tool exploded', _seq: 31 }]);
    expect(ofName(rec.events, 'task:completed')).toEqual([{ task_id: 'ui-all-1', status: 'completed', deliverable_id: 'inst-ui-all' }]);
    expect(rec.ends).toBe(1);

    const [call] = await suite.stack.calls('/api/apps/agent/execute');
    expect(call.method).toBe('POST');
    expect(Object.entries(call.body as object)).toEqual([
      ['task_id', 'ui-all-1'], ['agent_id', 'ui_all'], ['session_dir', ''], ['delegation_depth', 0],
      ['parent_session_id', null], ['visited_agent_ids', []], ['max_rounds', 8]]);
    expect([header(call, 'authorization'), header(call, 'x-staff-id'), header(call, 'x-zentha-store'),
      header(call, 'x-timezone')]).toEqual(['Bearer tok-runs', 'S-1001', undefined, ZONE]);
  });

  it('sends the round-table body and the store and zone headers of each case', async (ctx) => {
    const { page } = await open(ctx);
    // [selected store in the page, store_id of the request, X-Zentha-Store the backend sees]
    const cases: [string, string | undefined, string | undefined][] = [
      ['', undefined, undefined],
      ['', 'default', undefined],
      ['acme', undefined, 'acme'],
      ['acme', '  ', 'acme'],
      ['acme', ' fieldwork ', 'fieldwork'],
      ['acme', 'default', undefined],
    ];
    for (const [i, [selected, storeId]] of cases.entries()) {
      await page.evaluate((s) => window.corvane.api.setSelectedStore(s), selected);
      const rec = await runActionInBrowser(page, {
        base: suite.stack.apiBase, op: 'dispatch',
        params: { task_id: `ui-rt-${i}`, agent_id: 'ui_basic', mode: 'round_table', agent_ids: ['ui_basic', 'ui_helper'],
          instance_id: i === 1 ? 'PE-1' : '', store_id: storeId },
      });
      expect(rec.ends, `case ${i}`).toBe(1);
    }
    const calls = await suite.stack.calls('/api/apps/agent/round-table');
    expect(calls).toHaveLength(cases.length);
    for (const [i, [, , want]] of cases.entries()) {
      const call = calls.find((c) => (c.body as { task_id: string }).task_id === `ui-rt-${i}`)!;
      expect(header(call, 'x-zentha-store'), `case ${i}`).toBe(want);
      expect(header(call, 'x-timezone'), `case ${i}`).toBe(ZONE);
      expect(header(call, 'authorization'), `case ${i}`).toBeUndefined();
      const body = Object.entries(call.body as object);
      expect(body, `case ${i}`).toEqual([
        ['task_id', `ui-rt-${i}`], ['agent_ids', ['ui_basic', 'ui_helper']], ['moderator_id', 'ui_basic'], ['session_dir', ''],
        ['max_turns', 12], ['resume', false], ['chat_mode', false], ['agent_mode', false],
        ...(i === 1 ? [['instance_id', 'PE-1']] : [])]);
    }
    await page.evaluate(() => window.corvane.api.setSelectedStore(''));
  });

  it('a continue resolves to the outcome and applies a stream without session_meta', async (ctx) => {
    const { page } = await open(ctx);
    const rec = await runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'continue',
      params: { task_id: 'ui-cont-1', agent_id: 'ui_continue', session_dir: '/sessions/ui-cont-1', from_round: 3,
        session_id: 'ses-given' },
    });
    expect(rec.result).toEqual({ task_id: 'ui-cont-1', status: 'completed', deliverable_id: 'inst-ui-continue', total_rounds: 4, error: null });
    expect(names(rec.events)).toEqual(['task:dispatched', 'agent:token', 'agent:token', 'agent:round', 'task:completed']);
    expect(rec.events[0][1]).toEqual({ task_id: 'ui-cont-1', agent_id: 'ui_continue', session_id: 'ses-given', continued_from_round: 3 });
    expect(rec.events.slice(1, 4).map(([, p]) => p._seq)).toEqual([1, 2, 3]);
    const [call] = await suite.stack.calls('/api/apps/agent/continue');
    expect(Object.entries(call.body as object)).toEqual([['task_id', 'ui-cont-1'], ['agent_id', 'ui_continue'],
      ['session_id', 'ses-given'], ['session_dir', '/sessions/ui-cont-1'], ['from_round', 3], ['injection', null]]);
    expect(header(call, 'x-timezone')).toBe(ZONE);
  });

  it('cancelling mid-run ends it once as cancelled and posts one cancel; an unknown task still posts', async (ctx) => {
    const { page } = await open(ctx);
    const rec = await runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'dispatch', params: { task_id: 'ui-cancel-1', agent_id: 'ui_slow' }, cancelAfterTokens: 3,
    });
    expect(rec.cancel).toEqual({ task_id: 'ui-cancel-1', cancelled_local: true, cancelled_backend: true });
    expect(rec.ends).toBe(1);
    expect(ofName(rec.events, 'task:completed')).toEqual([]);
    expect(ofName(rec.events, 'task:failed')).toEqual([{ task_id: 'ui-cancel-1', status: 'cancelled', deliverable_id: null }]);
    expect(rec.events.slice(-2)).toEqual([
      ['agent:error', { task_id: 'ui-cancel-1', message: 'Cancelled by user' }],
      ['task:failed', { task_id: 'ui-cancel-1', status: 'cancelled', deliverable_id: null }]]);
    expect(await page.evaluate(() => window.corvane.agents.runControllers.has('ui-cancel-1'))).toBe(false);
    const cancels = await suite.stack.calls('/api/apps/workflows/ui-cancel-1/cancel');
    expect(cancels.map((c) => c.method)).toEqual(['POST']);
    expect(header(cancels[0], 'x-timezone')).toBe(ZONE);

    const unknown = await runActionInBrowser(page, { op: 'cancel', params: { task_id: 'ui-unknown-7' }, noWait: true });
    expect(unknown.cancel).toEqual({ task_id: 'ui-unknown-7', cancelled_local: false, cancelled_backend: true });
    expect(unknown.events).toEqual([]);
    expect(await suite.stack.calls('/api/apps/workflows/ui-unknown-7/cancel')).toHaveLength(1);
  });

  it('a run that ends does not take the cancel handle of a newer run of the same task', async (ctx) => {
    const { page } = await open(ctx);
    const got = await page.evaluate(async (base) => {
      const { agents, api } = window.corvane;
      api.setApiBaseUrl(base);
      const seen: [string, string, unknown][] = [];
      let firstEnd!: () => void;
      let slowToken!: () => void;
      const ended = new Promise<void>((r) => { firstEnd = r; });
      const tokened = new Promise<void>((r) => { slowToken = r; });
      const removers = await Promise.all(['agent:token', 'task:completed', 'task:failed'].map((n) =>
        agents.listenAppEvent<Record<string, unknown>>(n, (e) => {
          if (e.payload.task_id !== 'ui-twice') return;
          seen.push([n, String(e.payload.status ?? ''), e.payload.delta]);
          if (n === 'task:completed') firstEnd();
          if (n === 'agent:token' && String(e.payload.delta).startsWith('t')) slowToken();
        })));
      // the quick run starts first, the slow one right after: the slow run holds the task's handle
      agents.dispatchAgentTask({ task_id: 'ui-twice', agent_id: 'ui_basic' });
      agents.dispatchAgentTask({ task_id: 'ui-twice', agent_id: 'ui_slow' });
      const within = (what: string, event: Promise<void>) => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        return Promise.race([event, new Promise<never>((_, reject) => {
          timer = setTimeout(() => reject(new Error(`no ${what} within 30 s`)), 30_000);
        })]).finally(() => clearTimeout(timer));
      };
      await within('end of the quick run', ended);
      await within('token of the slow run', tokened);
      const cancel = await agents.cancelAgentTask({ task_id: 'ui-twice' });
      for (let i = 0; i < 600 && !seen.some(([n]) => n === 'task:failed'); i++) await new Promise((r) => setTimeout(r, 50));
      removers.forEach((r) => r());
      return { cancel, ends: seen.filter(([n]) => n.startsWith('task:')).map(([n, s]) => `${n} ${s}`) };
    }, suite.stack.apiBase);
    expect(got.cancel).toEqual({ task_id: 'ui-twice', cancelled_local: true, cancelled_backend: true });
    expect(got.ends).toEqual(['task:completed completed', 'task:failed cancelled']);
  });

  it('failed runs: 503, done failed, no done, a CRLF stream, invalid JSON and a status that is not text', async (ctx) => {
    const { page } = await open(ctx, [/status of 503/]);
    const run = (task: string, agent: string) => runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'dispatch', params: { task_id: task, agent_id: agent } });

    const unavailable = await run('ui-503', 'http503');
    expect(names(unavailable.events)).toEqual(['task:dispatched', 'agent:error', 'task:failed']);
    expect(unavailable.events[1][1].message).toMatch(/^Error: 503 \{.*engine starting/);
    expect(unavailable.events[2][1]).toEqual({ task_id: 'ui-503', status: 'failed', deliverable_id: null });

    const failed = await run('ui-failed', 'ui_failed');
    expect(failed.events.slice(-2)).toEqual([
      ['agent:error', { task_id: 'ui-failed', message: 'Model quota exceeded' }],
      ['task:failed', { task_id: 'ui-failed', status: 'failed', deliverable_id: null }]]);

    const open_ = await run('ui-nodone', 'ui_nodone');
    expect(names(open_.events)).toEqual(['task:dispatched', 'agent:session_meta', 'session:started', 'agent:token', 'task:failed']);
    expect(open_.events[4][1]).toEqual({ task_id: 'ui-nodone', status: 'failed', deliverable_id: null });

    const crlf = await run('ui-crlf', 'ui_crlf');
    expect(names(crlf.events)).toEqual(['task:dispatched', 'task:failed']);

    const bad = await run('ui-badjson', 'ui_badjson');
    expect(ofName(bad.events, 'agent:token').map((p) => [p.delta, p._seq])).toEqual([['before', 2], ['after', 4]]);
    expect(ofName(bad.events, 'task:completed')).toHaveLength(1);

    const numberStatus = await run('ui-status', 'ui_status_number');
    expect(ofName(numberStatus.events, 'task:failed')).toEqual([{ task_id: 'ui-status', status: 'failed', deliverable_id: null }]);
    for (const r of [unavailable, failed, open_, crlf, bad, numberStatus]) expect(r.ends).toBe(1);
  });

  it('prepares workflow runs: one round-table agent runs single, two run a round table, an unknown id fails', async (ctx) => {
    const { page } = await open(ctx, [/status of 404/]);
    await page.evaluate(() => window.corvane.api.setSelectedStore('fieldwork'));
    const single = await runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'workflow', params: { workflow_id: 'ui-wf-rt1' }, taskId: 'ui-wf-rt1' });
    expect((single.result as { prep: unknown }).prep).toMatchObject({ task_id: 'ui-wf-rt1', mode: 'round_table', agent_ids: ['ui_basic'] });
    expect(ofName(single.events, 'task:completed')).toEqual([{ task_id: 'ui-wf-rt1', status: 'completed', deliverable_id: 'inst-ui-basic' }]);
    const [exec] = await suite.stack.calls('/api/apps/agent/execute');
    expect(exec.body).toMatchObject({ task_id: 'ui-wf-rt1', agent_id: 'ui_basic', session_dir: expect.stringMatching(/sessions\/ui-wf-rt1$/) });
    expect(header(exec, 'x-zentha-store')).toBe('fieldwork');
    const [prep] = await suite.stack.calls('/api/apps/workflows/ui-wf-rt1/dispatch');
    expect([prep.method, prep.body, header(prep, 'x-zentha-store'), header(prep, 'x-timezone')]).toEqual(['POST', null, 'fieldwork', ZONE]);

    const table = await runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'workflow', params: { workflow_id: 'ui-wf-rt2' }, taskId: 'ui-wf-rt2' });
    expect(table.ends).toBe(1);
    const [rt] = await suite.stack.calls('/api/apps/agent/round-table');
    expect(rt.body).toMatchObject({ task_id: 'ui-wf-rt2', agent_ids: ['ui_basic', 'ui_helper'], moderator_id: 'ui_basic', max_turns: 30 });

    const absent = await runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'workflow', params: { workflow_id: 'absent-wf' }, taskId: 'absent-wf' });
    expect(absent.error).toBe('Failed to prepare workflow run: Workflow not found: absent-wf');
    expect(absent.events).toEqual([]);
    await page.evaluate(() => window.corvane.api.setSelectedStore(''));
  });

  it('offers a workflow run after a create: "Run now" dispatches and opens Workflows, "Skip" and failures', async (ctx) => {
    const { page } = await open(ctx, [/status of 404/]);
    const created = await page.evaluate(async (base) => {
      const { api, endpoints } = window.corvane;
      api.setApiBaseUrl(base);
      const signed = await api.login('S-1001', 'corvane-demo') as { access_token: string };
      api.setAuthSession(signed.access_token, 'S-1001');
      return endpoints.createInstance('Company', { name: 'Prompted Works' }) as Promise<{ id: string }>;
    }, suite.stack.apiBase);
    // Mounts the prompt of each offer inside a box standing for the notification, which counts the clicks that reach it.
    const offer = (createdRecord: unknown, values: unknown) => page.evaluate(([c, v]) => {
      const w = window as unknown as { offers: unknown[]; boxClicks: number; opened: unknown[] };
      w.offers ??= [];
      w.boxClicks ??= 0;
      if (!w.opened) {
        w.opened = [];
        window.addEventListener('app:open-app', (e) => w.opened.push((e as CustomEvent).detail));
      }
      return window.corvane.agents.offerWorkflowRun(c, v as Record<string, unknown>, (n) => {
        const box = document.createElement('div');
        box.className = 'toast-box';
        box.addEventListener('click', () => { w.boxClicks += 1; });
        const host = document.createElement('div');
        box.appendChild(host);
        document.body.appendChild(box);
        w.offers.push({ kind: n.kind, duration: n.duration, message: n.message });
        window.corvane.mount(host, n.content);
      });
    }, [createdRecord, values] as const);

    expect(await offer(created, { hasAgentAssignee: [' ', null] })).toBe(false);
    expect(await offer(created, { hasAgentAssignee: ['ui_basic', '', null] })).toBe(true);
    const prompt = page.getByTestId('workflow-run-prompt').last();
    await expect.poll(() => prompt.innerText()).toContain(`Saved ${created.id} · 1 agent assigned`);
    expect(await prompt.innerText()).toContain('Dispatch a workflow run now, or skip and run it later from Workflows.');
    expect(await page.evaluate(() => (window as unknown as { offers: unknown[] }).offers))
      .toEqual([{ kind: 'success', duration: 12_000, message: `Saved ${created.id} · 1 agent assigned` }]);
    await prompt.getByRole('button', { name: 'Run now' }).click();
    await prompt.getByText('Workflow run dispatched. Opening Workflows…').waitFor({ timeout: 30_000 });
    expect(await prompt.getByRole('button').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { opened: unknown[] }).opened)).toEqual([{ app: 'workflows', taskId: created.id }]);
    await expect.poll(async () => (await suite.stack.calls('/api/apps/agent/execute')).length, { timeout: 30_000 }).toBe(1);
    expect((await suite.stack.calls(`/api/apps/workflows/${created.id}/dispatch`)).length).toBe(1);

    expect(await offer({ id: 'absent-offer' }, { hasAgentAssignee: ['a', 'b', 'c'] })).toBe(true);
    const failing = page.getByTestId('workflow-run-prompt').last();
    await expect.poll(() => failing.innerText()).toContain('Saved absent-offer · 3 agents assigned · round-table');
    await failing.getByRole('button', { name: 'Run now' }).click();
    await expect.poll(async () => (await suite.stack.calls('/api/apps/workflows/absent-offer/dispatch')).length, { timeout: 30_000 }).toBe(1);
    // back to the offer, without a message, and ready again
    await failing.getByRole('button', { name: 'Run now' }).waitFor({ timeout: 30_000 });
    expect(await failing.getByRole('button', { name: 'Run now' }).isEnabled()).toBe(true);
    expect(await failing.innerText()).not.toContain('Failed');
    await failing.getByRole('button', { name: 'Skip' }).click();
    await failing.getByText('Skipped. You can run it later from Workflows.').waitFor({ timeout: 30_000 });
    expect(await failing.getByRole('button').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { boxClicks: number }).boxClicks)).toBe(0);
  });
});
