// Agent runs in desktop mode, in the real corvane-os window: the page invokes
// the program's commands, the program relays the stand-in's stream through the
// test daemon, and the page's listeners hear the same events as in browser
// mode, apart from the three the relay drops. One program start serves all.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  eventNames as names,
  interfaceName,
  payloadsOf as ofName,
  runActionInWindow,
  UI_ALL_ORDER,
} from './support/agentRunPage';
import { artifactPath } from './support/browser';
import { TRANSCRIPT_AGENT, TRANSCRIPT_TASK, transcriptPage, UI_ALL_STATE, UI_ALL_TRANSCRIPT } from './support/runTranscript';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';

const skip = skipUnless('agent runs in the real window', automationRequirement());

const BROWSER_ONLY = new Set(['turn_retracted', 'score', 'note_start']);

describe.skipIf(skip)('agent runs in the real window (desktop relay)', () => {
  let zone = '';

  const win = useHarnessWindow('window-agent-runs-last.png', { styleSheets: false });

  beforeAll(async () => {
    zone = await runInPage<string>(win.session, `
      if (!window.corvane.bridge.isDesktop()) throw new Error('not in desktop mode');
      window.corvane.api.setApiBaseUrl(args[0]);
      return window.corvane.api.resolveTimeZone();`, [win.stack.apiBase]);
  }, 300_000);

  beforeEach(async () => {
    await win.stack.reset();
  });

  it('relays a run to the page listeners: every relayed event in order, then one task:completed', async () => {
    const rec = await runActionInWindow(win.session, { op: 'dispatch', params: { task_id: 'ui-win-all', agent_id: 'ui_all' } });
    expect(rec.timedOut).toBe(false);
    const relayed = UI_ALL_ORDER.filter((n) => !BROWSER_ONLY.has(n)).map(interfaceName);
    expect(names(rec.events)).toEqual(['task:dispatched', relayed[0], 'session:started', ...relayed.slice(1), 'task:completed']);
    const [dispatched] = ofName(rec.events, 'task:dispatched');
    expect(dispatched.session_id).toMatch(/^ses-ui-win-all-\d+$/);
    expect(ofName(rec.events, 'session:started')).toEqual([{ task_id: 'ui-win-all', session_id: dispatched.session_id, agent_id: 'ui_all' }]);
    // the backend's records arrive unchanged apart from their number, which grows from 1
    const seqs = rec.events.filter(([n]) => n.startsWith('agent:')).map(([, p]) => p._seq as number);
    expect(seqs[0]).toBe(1);
    expect(seqs.every((s, i) => i === 0 || s > seqs[i - 1])).toBe(true);
    expect(ofName(rec.events, 'agent:token')).toEqual([{ task_id: 'ui-win-all', delta: 'Hello ', _seq: 2 }]);
    expect(ofName(rec.events, 'agent:tool_args_delta')).toEqual([expect.objectContaining({
      task_id: 'ui-win-all', id: 'call-1', args_json_so_far: '{"code": "1+1"}' })]);
    expect(ofName(rec.events, 'agent:error')).toEqual([expect.objectContaining({ task_id: 'ui-win-all', message: 'tool exploded' })]);
    expect(ofName(rec.events, 'task:completed')).toEqual([expect.objectContaining({
      task_id: 'ui-win-all', status: 'completed', deliverable_id: 'inst-ui-all' })]);
    expect(rec.ends).toBe(1);

    // What the page heard, shown in the window for the screenshot.
    await runInPage(win.session, `
      const note = document.createElement('pre');
      note.style.cssText = 'position:fixed;left:10px;top:60px;z-index:99999;background:#fff;color:#000;padding:8px;font:12px monospace';
      note.textContent = 'relayed to the page:\\n' + args[0].join('\\n');
      document.body.appendChild(note);
      return true;`, [names(rec.events)]);
    await win.session.screenshot(artifactPath('window-agent-runs-relay.png'));

    const [call] = await win.stack.calls('/api/apps/agent/execute');
    expect(call.body).toMatchObject({ task_id: 'ui-win-all', agent_id: 'ui_all', session_id: dispatched.session_id });
    expect(call.headers['x-zentha-store']).toBeUndefined();
    expect(call.headers['x-timezone']).toBe(zone);
  });

  it('a relayed run fills the page store as in browser mode, and its transcript shows the run', async () => {
    const view = transcriptPage({ session: win.session });
    await view.mount();
    const rec = await runActionInWindow(win.session, { op: 'dispatch', params: { task_id: TRANSCRIPT_TASK, agent_id: TRANSCRIPT_AGENT } });
    expect(rec.timedOut).toBe(false);
    expect(names(rec.events).at(-1)).toBe('task:completed');

    // the same end state as in browser mode; the melody never arrives, as its events are not relayed
    // the store hears the bus on its own listeners: wait for it to settle rather than assume it did first
    await expect.poll(async () => (await view.digest()).state, { timeout: 30_000 }).toEqual(UI_ALL_STATE);
    const digest = await view.digest();
    expect(digest.melody).toEqual({ melody: null, note: null });

    const shown = await view.read(UI_ALL_TRANSCRIPT.length);
    expect(shown.timedOut).toBe(false);
    expect(shown.turns).toEqual(UI_ALL_TRANSCRIPT);
    await win.session.screenshot(artifactPath('window-run-transcript.png'));
  });

  it('a task id the program refuses ends as agent:error and task:failed', async () => {
    const rec = await runActionInWindow(win.session, { op: 'dispatch', params: { task_id: 'a/b', agent_id: 'ui_basic' } });
    expect(rec.events).toEqual([
      ['agent:error', { task_id: 'a/b', message: 'Invalid task_id' }],
      ['task:failed', { task_id: 'a/b', status: 'failed', deliverable_id: null }]]);
    expect(await win.stack.calls('/api/apps/agent/execute')).toEqual([]);
  });

  it('continues a task through continue_agent and cancels one through cancel_dispatch', async () => {
    const cont = await runActionInWindow(win.session, {
      op: 'continue',
      params: { task_id: 'ui-win-cont', agent_id: 'ui_continue', session_dir: win.fixture.storageDir, from_round: 3, store_id: 'fieldwork' },
    });
    expect(cont.result).toEqual({ task_id: 'ui-win-cont', status: 'completed', deliverable_id: 'inst-ui-continue', total_rounds: 4, error: null });
    expect(names(cont.events)).toEqual(['task:dispatched', 'agent:token', 'agent:token', 'agent:round', 'task:completed']);
    const [call] = await win.stack.calls('/api/apps/agent/continue');
    expect(call.headers['x-zentha-store']).toBe('fieldwork');
    expect(call.headers['x-timezone']).toBe(zone);

    const cancelled = await runActionInWindow(win.session, {
      op: 'dispatch', params: { task_id: 'ui-win-cancel', agent_id: 'ui_slow' }, cancelAfterTokens: 2 });
    expect(cancelled.cancel).toEqual({ task_id: 'ui-win-cancel', cancelled_local: true, cancelled_backend: true });
    // The relay closes a cancelled run with its own "task:failed" and then the closing one, both "cancelled".
    const ends = cancelled.events.filter(([n]) => n.startsWith('task:') && n !== 'task:dispatched');
    expect(ends.length).toBeGreaterThanOrEqual(1);
    for (const [name, p] of ends) expect([name, p.task_id, p.status]).toEqual(['task:failed', 'ui-win-cancel', 'cancelled']);
    const firstEnd = cancelled.events.indexOf(ends[0]);
    expect(cancelled.events[firstEnd - 1]).toEqual(['agent:error', { task_id: 'ui-win-cancel', message: 'Cancelled by user' }]);
    expect((await win.stack.calls('/api/apps/workflows/ui-win-cancel/cancel')).map((c) => c.method)).toEqual(['POST']);
  });
});
