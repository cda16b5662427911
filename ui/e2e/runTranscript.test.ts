// A run started from the page drives the page's agent run store, and a
// transcript drawn from the store's snapshot shows the run: one turn per round
// and per round-table turn, the tool rows of each, and the code tool with its
// code and output as it looked while it ran.
import { describe, expect, it } from 'vitest';
import { eventNames as names, runActionInBrowser } from './support/agentRunPage';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { TRANSCRIPT_AGENT, TRANSCRIPT_TASK, transcriptPage, UI_ALL_STATE, UI_ALL_TRANSCRIPT } from './support/runTranscript';
import { browserRequirement, skipUnless } from './support/tools';

// The code the stand-in's "ui_tools" run streams.
const TOOLS_CODE = 'print("a \u2192 b")\nx = 1\t# done\\';

const skip = skipUnless('run transcripts in Chromium', browserRequirement());

describe.skipIf(skip)('a run transcript from the page store (browser mode)', () => {
  const suite = useBrowserSuite();

  it('a dispatched run fills the store and its transcript', async (ctx) => {
    const { page } = await suite.open(ctx);
    const view = transcriptPage({ page });
    await view.mount();
    const rec = await runActionInBrowser(page, {
      base: suite.stack.apiBase, op: 'dispatch', params: { task_id: TRANSCRIPT_TASK, agent_id: TRANSCRIPT_AGENT },
    });
    expect(rec.timedOut).toBe(false);
    expect(names(rec.events).at(-1)).toBe('task:completed');

    // the store hears the bus on its own listeners: wait for it to settle rather than assume it did first
    await expect.poll(async () => (await view.digest()).state, { timeout: 30_000 }).toEqual(UI_ALL_STATE);
    const digest = await view.digest();
    // what only this mode hears: the melody and the note it reached
    expect(digest.melody).toEqual({ melody: ['T', 'A', 'R'], note: 1 });

    const shown = await view.read(UI_ALL_TRANSCRIPT.length);
    expect(shown.timedOut).toBe(false);
    expect(shown.turns).toEqual(UI_ALL_TRANSCRIPT);
    await page.locator('#transcript-host').screenshot({ path: artifactPath('run-transcript-browser.png') });
  });

  it('a code tool shows its streamed code and first output while it runs, and both tool rows once the round ends', async (ctx) => {
    const { page } = await suite.open(ctx);
    const task = 'ui-tx-tools';
    const view = transcriptPage({ page }, { task, agent: 'ui_tools' });
    await view.mount();
    const rec = await runActionInBrowser(page, { base: suite.stack.apiBase, op: 'dispatch', params: { task_id: task, agent_id: 'ui_tools' } });
    expect(rec.timedOut).toBe(false);
    expect(names(rec.events).at(-1)).toBe('task:completed');

    const shown = await view.read(2);
    expect(shown.timedOut).toBe(false);
    expect(shown.turns).toEqual([
      { speaker: 'ui_tools', role: '', thought: 'Ran the code and looked at the page.', tools: ['Run Code', 'Browse Web'], liveCode: [], stdout: [] },
      // the code arrived in pieces cut inside escapes, and reads whole
      { speaker: 'ui_tools', role: '· while the code ran', thought: '', tools: [], liveCode: [TOOLS_CODE], stdout: ['a \u2192 b\n'] },
    ]);
    const { state } = await view.digest();
    expect([state.pendingTools, state.streaming]).toEqual([[], '']);
    await page.locator('#transcript-host').screenshot({ path: artifactPath('run-transcript-tools-browser.png') });
  });
});
