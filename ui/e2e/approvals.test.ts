// Write approvals in browser mode against the real daemon and the stand-in: a
// round table pauses on a gated write with two more queued behind it; the card
// writes approved records through the stand-in's store (read back through the
// daemon's graph routes), reports the outcome and resumes the run.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('write approvals in Chromium', browserRequirement());
const AGENTS = ['ui_rt_approval', 'ui_helper'];

describe.skipIf(skip)('write approvals in browser mode', () => {
  const suite = useBrowserSuite();

  /** Opens the harness, starts a chat that pauses on approval and waits for its card. */
  async function pausedChat(ctx: Parameters<typeof suite.open>[0], chatId: string, expectedErrors: RegExp[] = []): Promise<Page> {
    const { page } = await suite.open(ctx, { expectedErrors });
    await page.evaluate(async ({ base, id, agents }) => {
      window.corvane.api.setApiBaseUrl(base);
      window.corvane.api.setAuthSession('tok-approvals', 'S-1001');
      const res = await fetch(`${base}/apps/chats`, {
        method: 'POST', headers: window.corvaneChats.chatClient.chatHeaders(window.corvane.api.activeStoreId()),
        body: JSON.stringify({ conv_id: id, title: id, agent_ids: agents, moderator_id: agents[0], initial_message: 'Add the three people.' }),
      });
      if (!res.ok) throw new Error(`create failed: ${res.status}`);
      await window.corvaneChats.mountChatRun({ chatId: id, moderatorId: agents[0], participantIds: agents });
      await window.corvaneChats.chatClient.dispatchChatRoundTable(id, { store: window.corvane.api.activeStoreId() });
    }, { base: suite.stack.apiBase, id: chatId, agents: AGENTS });
    await page.locator('[data-testid="write-approval"]').waitFor({ timeout: 30_000 });
    return page;
  }
  const posts = async (task: string) => (await suite.stack.calls()).filter((c) => c.method === 'POST' && c.path.startsWith(`/api/apps/workflows/${task}/`))
    .map((c) => c.path.slice(`/api/apps/workflows/${task}/`.length));
  const decided = (page: Page) => page.evaluate(() => window.corvaneChats.decided.length);

  it('approving the gated write stores it (read back through the daemon), then reports and resumes the run', async (ctx) => {
    const page = await pausedChat(ctx, 'team/people');
    const task = 'chat-team%2Fpeople';
    const card = page.locator('[data-testid="write-approval"]');
    expect(await card.locator('[data-fc]').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-fc')))).toEqual(['fc-gated', 'fc-def-1', 'fc-def-2']);
    expect(await card.locator('.wa-count').textContent()).toBe('3 pending');
    await card.locator('[data-fc="fc-gated"]').getByRole('button', { name: 'Approve', exact: true }).click();
    await card.locator('[data-fc="fc-gated"][data-write="written"]').waitFor({ timeout: 30_000 });
    await card.locator('[data-fc="fc-def-1"]').getByRole('button', { name: 'Deny', exact: true }).click();
    await card.locator('[data-fc="fc-def-2"]').getByRole('button', { name: 'Approve', exact: true }).click();
    await expect.poll(() => decided(page), { timeout: 30_000 }).toBe(1);
    expect(await posts(task)).toEqual(['approve-one', 'approve-one', 'approve']);
    const calls = await suite.stack.calls();
    const mine = calls.filter((c) => c.path.startsWith(`/api/apps/workflows/${task}/`));
    expect(mine.map((c) => c.headers.authorization)).toEqual(mine.map(() => 'Bearer tok-approvals'));
    const approve = mine.find((c) => c.path.endsWith('/approve'))!;
    expect(approve.body).toEqual({ decision_note: '', deferred_decisions: [{ decision: 'rejected', adjusted_args: null }, { decision: 'approved', adjusted_args: null }] });
    await expect.poll(async () => (await suite.stack.calls('/api/apps/agent/continue')).length, { timeout: 30_000 }).toBe(1);
    // the approved write comes back through the daemon's graph routes
    const name = 'Grace Gated chat-team/people';
    await expect.poll(async () => {
      const res = await fetch(`${suite.stack.apiBase}/graph/query_processed?store_id=default&of_branch=text&value=${encodeURIComponent(name)}`);
      return res.ok ? ((await res.json()) as { instances: unknown[] }).instances.length : -1;
    }, { timeout: 30_000 }).toBeGreaterThan(0);
    await page.screenshot({ path: artifactPath('approvals-decided.png') });
  });

  it('denying the gated write sends one reject and no write', async (ctx) => {
    const page = await pausedChat(ctx, 'deny-people');
    await page.locator('[data-fc="fc-gated"]').getByRole('button', { name: 'Deny', exact: true }).click();
    await expect.poll(() => decided(page), { timeout: 30_000 }).toBe(1);
    expect(await posts('chat-deny-people')).toEqual(['reject']);
  });

  it('Ctrl+Y in the JSON editor approves nothing; outside it approves all without per-item writes', async (ctx) => {
    const page = await pausedChat(ctx, 'keys-people');
    const row = page.locator('[data-fc="fc-def-2"]');
    await row.getByRole('button', { name: 'Adjust', exact: true }).click();
    const editor = row.getByLabel('Write arguments');
    await editor.click();
    await page.keyboard.press('Control+y');
    await page.keyboard.press('Control+n');
    // the editor's own undo/redo kept the focus; nothing went out
    expect(await posts('chat-keys-people')).toEqual([]);
    expect(await page.locator('[data-fc][data-decision="pending"]').count()).toBe(3);
    await page.locator('[data-testid="write-approval"] .wa-header').click();
    await page.keyboard.press('Control+y');
    await expect.poll(() => decided(page), { timeout: 30_000 }).toBe(1);
    expect(await posts('chat-keys-people')).toEqual(['approve']);
  });

  it('an approve answering 500 shows the backend\'s text, keeps the decisions and can be sent again', async (ctx) => {
    const page = await pausedChat(ctx, 'retry-people', [/500 \(Internal Server Error\)/]);
    await suite.stack.script({ path: '/api/apps/workflows/chat-retry-people/approve', method: 'POST', status: 500, body: { detail: 'graph store is read-only' }, count: 1 });
    await page.locator('[data-testid="write-approval"] .wa-header').click();
    await page.keyboard.press('Control+y');
    await page.getByText('Approval failed: graph store is read-only').waitFor({ timeout: 30_000 });
    expect(await decided(page)).toBe(0);
    expect(await page.locator('[data-fc][data-decision="approved"]').count()).toBe(3);
    await page.getByRole('button', { name: 'Send again', exact: true }).click();
    await expect.poll(() => decided(page), { timeout: 30_000 }).toBe(1);
    const approves = (await suite.stack.calls('/api/apps/workflows/chat-retry-people/approve'));
    expect(approves).toHaveLength(2);
    expect(approves[1].body).toEqual(approves[0].body);
  });
});
