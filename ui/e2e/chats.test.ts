// Chats in browser mode against the real daemon and the stand-in: the chat
// client's requests as the backend receives them, a round table streamed into
// the transcript, and a question answered from its card. Chat ids keep clear
// of the stand-in's cancel triggers ("no…", "hang…").
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('chats in Chromium', browserRequirement());

interface NewChat {
  conv_id: string;
  moderator_id: string;
  agent_ids: string[];
}

/** Creates a chat through the daemon with a chosen id (ids with "/" go out percent-encoded). */
async function createChat(page: Page, chat: NewChat): Promise<void> {
  await page.evaluate(async (c) => {
    const base = window.corvane.api.getApiBaseUrl();
    const res = await fetch(`${base}/apps/chats`, {
      method: 'POST', headers: window.corvaneChats.chatClient.chatHeaders(window.corvane.api.activeStoreId()),
      body: JSON.stringify({ ...c, title: `chat ${c.conv_id}`, initial_message: 'Compare the two plans.' }),
    });
    if (!res.ok) throw new Error(`create failed: ${res.status}`);
  }, chat);
}

describe.skipIf(skip)('chats in browser mode', () => {
  const suite = useBrowserSuite();
  const open = async (ctx: Parameters<typeof suite.open>[0], expectedErrors: RegExp[] = []) => {
    const tp = await suite.open(ctx, { expectedErrors });
    await tp.page.evaluate((base) => window.corvane.api.setApiBaseUrl(base), suite.stack.apiBase);
    return tp;
  };

  it('sends chat ids as one encoded segment, the store header, and reads the backend\'s errors', async (ctx) => {
    const { page } = await open(ctx, [/404 \(Not Found\)/]);
    await page.evaluate(() => {
      window.corvane.api.setAuthSession('tok-chats', 'S-1001');
      window.corvane.api.setSelectedStore('fieldwork');
    });
    await createChat(page, { conv_id: 'team/plans', moderator_id: 'ui_rt_chat', agent_ids: ['ui_rt_chat', 'ui_helper'] });
    const got = await page.evaluate(async () => {
      const c = window.corvaneChats.chatClient;
      const store = window.corvane.api.activeStoreId();
      const chat = await c.getChat('team/plans', store);
      await c.injectChatMessage('team/plans', 'hello', [], {}, store);
      const missing = await c.getChat('lost-chat', store).then(() => 'found', (e: Error) => e.message);
      const list = await c.listChats(store);
      return { id: chat.conv_id, injections: (await c.getChat('team/plans', store)).human_injections?.length, missing, list: list.map((x) => x.conv_id) };
    });
    expect(got).toEqual({ id: 'team/plans', injections: 2, missing: 'Failed to get chat: Chat not found', list: ['team/plans'] });
    const calls = (await suite.stack.calls()).filter((c) => c.path.startsWith('/api/apps/chats/'));
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual([
      'GET /api/apps/chats/team%2Fplans', 'POST /api/apps/chats/team%2Fplans/inject', 'GET /api/apps/chats/lost-chat',
      'GET /api/apps/chats/team%2Fplans']);
    expect(calls[1].body).toEqual({ text: 'hello', mentions: [] });
    expect([calls[0].headers.authorization, calls[0].headers['x-staff-id'], calls[0].headers['x-zentha-store']])
      .toEqual(['Bearer tok-chats', 'S-1001', 'fieldwork']);
  });

  it('streams a round table into the transcript: turns, hand-off, synthesis and the run request', async (ctx) => {
    const { page } = await open(ctx);
    await createChat(page, { conv_id: 'plans-rt', moderator_id: 'ui_rt_chat', agent_ids: ['ui_rt_chat', 'ui_helper'] });
    await page.evaluate(async () => {
      await window.corvaneChats.mountChatRun({ chatId: 'plans-rt', moderatorId: 'ui_rt_chat', participantIds: ['ui_rt_chat', 'ui_helper'] });
      await window.corvaneChats.chatClient.dispatchChatRoundTable('plans-rt', { store: window.corvane.api.activeStoreId() });
    });
    const chat = page.locator('[data-testid="round-table"][data-task="chat-plans-rt"]');
    await chat.locator('[data-turn="3"]').waitFor({ timeout: 30_000 });
    await expect.poll(() => chat.locator('.tx-turn').count(), { timeout: 30_000 }).toBe(4);
    expect(await chat.locator('.tx-turn').nth(2).innerText()).toContain('A is cheaper, B is faster.');
    expect(await chat.locator('.rt-header').innerText()).toContain('Round Table · 2 agents · moderator Ada Lovelace');
    expect(await chat.locator('[data-turn="1"] .tx-handoff').innerText()).toBe('→ Grace Hopper');
    expect(await chat.locator('[data-turn="2"][data-speaker="ui_helper"]').innerText()).toContain('Plan B is faster.');
    expect(await chat.locator('[data-turn="3"]').innerText()).toContain('· synthesis');
    expect(await chat.locator('[data-testid="injection-card"]').innerText()).toContain('Compare the two plans.');
    const [run] = await suite.stack.calls('/api/apps/agent/round-table');
    expect(run.body).toMatchObject({ task_id: 'chat-plans-rt', moderator_id: 'ui_rt_chat', agent_ids: ['ui_rt_chat', 'ui_helper'],
      max_turns: 12, chat_mode: true, agent_mode: false, resume: false });
    await page.screenshot({ path: artifactPath('chats-round-table.png') });
  });

  it('a question card with two questions keeps Submit shut until both are answered, then resumes the run', async (ctx) => {
    const { page } = await open(ctx);
    await createChat(page, { conv_id: 'resume-q', moderator_id: 'ui_rt_question', agent_ids: ['ui_rt_question', 'ui_helper'] });
    await page.evaluate(async () => {
      await window.corvaneChats.mountChatRun({ chatId: 'resume-q', moderatorId: 'ui_rt_question', participantIds: ['ui_rt_question', 'ui_helper'] });
      await window.corvaneChats.chatClient.dispatchChatRoundTable('resume-q', { agentMode: true, store: window.corvane.api.activeStoreId() });
    });
    const card = page.locator('[data-testid="question-card"]');
    await card.waitFor({ timeout: 30_000 });
    const submit = card.getByRole('button', { name: 'Submit' });
    expect(await card.innerText()).toContain('1. Which scope?');
    await card.getByText('Everything').click();
    expect(await submit.isDisabled()).toBe(true);
    await card.getByText('PDF').click();
    await card.getByText('CSV').click();
    expect(await submit.isDisabled()).toBe(false);
    await submit.click();
    await expect.poll(async () => (await suite.stack.calls('/api/apps/agent/continue')).length, { timeout: 30_000 }).toBe(1);
    const [answer] = await suite.stack.calls('/api/apps/chats/resume-q/answer-question');
    expect(answer.body).toEqual({ answers: { scope: { selected_ids: ['all'] }, fmt: { selected_ids: ['pdf', 'csv'] } }, cancelled: false });
    const [cont] = await suite.stack.calls('/api/apps/agent/continue');
    expect(cont.body).toMatchObject({ task_id: 'chat-resume-q', agent_id: 'ui_continue', from_round: 1, injection: 'answered' });
    const [run] = await suite.stack.calls('/api/apps/agent/round-table');
    expect(run.body).toMatchObject({ max_turns: 20, agent_mode: true });
    await card.waitFor({ state: 'detached', timeout: 30_000 });
  });

  it('reads the agent roster, and falls back to the store\'s Agent instances when the roster answers 404', async (ctx) => {
    const { page } = await open(ctx, [/404 \(Not Found\)/]);
    const roster = await page.evaluate(() => window.corvaneChats.chats.loadAgentRoster());
    expect(roster.map((a) => [a.agent_id, a.display_name])).toEqual([
      ['ui_rt_chat', 'Ada Lovelace'], ['ui_helper', 'Grace Hopper'], ['ui_rt_question', 'Quinn Asker'], ['ui_rt_approval', 'Wren Writer']]);
    await suite.stack.script({ path: '/api/apps/agent/roster', method: 'GET', status: 404, count: 1 });
    const fallback = await page.evaluate(async () => {
      const session = await window.corvane.api.login('S-1001', 'corvane-demo');
      window.corvane.api.setAuthSession(session.access_token as string, 'S-1001');
      window.corvane.api.setSelectedStore('agents');
      return window.corvaneChats.chats.loadAgentRoster();
    });
    expect(fallback.length).toBeGreaterThan(0);
    expect(fallback.every((a) => ['a1', 'a2', 'a3'].includes(a.agent_id))).toBe(true);
    const [query] = await suite.stack.calls('/api/query-processed');
    expect(query.body).toEqual({ ofBranch: 'Agent', value: '*' });
  });
});

