// The Agents app in Chromium against the real daemon and stand-in: a chat
// created from the new-chat screen (its title from the first message), its
// round table streamed into the chat view and the list refreshed when the run
// ends; a message to a running chat; mentions as sent; participant changes;
// a write approval shown again from the chat record after its run ended; the
// shell's compact chats panel. Chat ids keep clear of the stand-in's cancel
// triggers ("no…", "hang…").
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the chats workspace in Chromium', browserRequirement());
const NOT_FOUND = [/404 \(Not Found\)/];

async function createChat(page: Page, conv_id: string, agent_ids: string[]): Promise<void> {
  await page.evaluate(async ([id, agents]) => {
    const res = await fetch(`${window.corvane.api.getApiBaseUrl()}/apps/chats`, {
      method: 'POST', headers: window.corvaneChats.chatClient.chatHeaders(window.corvane.api.activeStoreId()),
      body: JSON.stringify({ conv_id: id, title: `chat ${id}`, agent_ids: agents, moderator_id: agents[0], initial_message: 'Compare the two plans.' }),
    });
    if (!res.ok) throw new Error(`create failed: ${res.status}`);
  }, [conv_id, agent_ids] as const);
}

describe.skipIf(skip)('the chats workspace (browser mode)', () => {
  const suite = useBrowserSuite();
  const open = async (ctx: Parameters<typeof suite.open>[0]) => {
    const tp = await suite.open(ctx, { expectedErrors: NOT_FOUND });
    await tp.page.evaluate((base) => window.corvane.api.setApiBaseUrl(base), suite.stack.apiBase);
    return tp.page;
  };
  const mount = (page: Page, kind: 'app' | 'panel' = 'app') => page.evaluate((k) => window.corvaneChats.mountChatsApp(k), kind);
  const editor = (page: Page) => page.locator('[data-testid="table-composer"] .ast-composer-editor');

  it('creates a chat titled from its first message, streams its round table, and refreshes the list when the run ends', async (ctx) => {
    const page = await open(ctx);
    await mount(page);
    await page.locator('[data-testid="new-chat"] [data-testid="agent-picker"]', { hasText: 'Ada Lovelace' }).waitFor({ timeout: 30_000 });
    const first = `Plan the migration of the archive ${'x'.repeat(40)}`;
    expect(first).toHaveLength(74);
    await page.locator('[data-testid="new-chat"] .ast-composer-editor').click();
    await page.keyboard.type(first);
    await page.keyboard.press('Enter');
    const view = page.locator('[data-testid="chat-view"] [data-testid="round-table"]');
    await view.locator('[data-turn="3"]').waitFor({ timeout: 30_000 });
    const [created] = (await suite.stack.calls('/api/apps/chats')).filter((c) => c.method === 'POST');
    const title = (created.body as { title: string }).title;
    expect(title).toBe(`${first.slice(0, 57)}…`);
    expect(created.body).toMatchObject({ agent_ids: ['ui_rt_chat'], moderator_id: 'ui_rt_chat', initial_message: first });
    const [run] = await suite.stack.calls('/api/apps/agent/round-table');
    expect(run.body).toMatchObject({ chat_mode: true, agent_mode: true, max_turns: 20 });
    // the run's end reloads the list: the row shows the stored status
    await expect.poll(async () => page.locator('.cl-row .cl-dot').first().getAttribute('title'), { timeout: 30_000 }).toBe('completed');
    expect(await page.locator('.cl-row .cl-title').first().innerText()).toBe(title);
    expect(await view.locator('.tx-turn').count()).toBe(3);
    expect(await view.locator('[data-turn="2"]').innerText()).toContain('Plan B is faster.');
    await page.screenshot({ path: artifactPath('chats-workspace-streamed.png') });
  });

  it('a message to a running chat is injected once and starts no second run; a typed mention goes out with its agent', async (ctx) => {
    const page = await open(ctx);
    await createChat(page, 'busy-1', ['ui_rt_chat', 'ui_helper']);
    // the backend already runs this chat
    await page.evaluate(() => window.corvaneChats.chatClient.prepareChatDispatch('busy-1', window.corvane.api.activeStoreId()));
    await mount(page);
    await page.getByText('chat busy-1').click();
    await page.getByText('Spinning up the round-table…').or(page.locator('[data-testid="round-table"]')).first().waitFor({ timeout: 30_000 });
    await editor(page).click();
    await page.keyboard.type('@Ada_Lovelace hi');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await suite.stack.calls('/api/apps/chats/busy-1/inject')).length, { timeout: 30_000 }).toBe(1);
    const [inject] = await suite.stack.calls('/api/apps/chats/busy-1/inject');
    expect(inject.body).toMatchObject({ text: '@Ada Lovelace hi', mentions: ['ui_rt_chat'] });
    // the detail is reloaded after the inject; nothing starts another run
    await expect.poll(async () => (await suite.stack.calls('/api/apps/chats/busy-1')).length, { timeout: 30_000 }).toBeGreaterThan(1);
    expect(await suite.stack.calls('/api/apps/chats/busy-1/dispatch')).toHaveLength(1);
    expect(await suite.stack.calls('/api/apps/agent/round-table')).toHaveLength(0);
  });

  it('picking another agent sends its participant changes; a reordered list sends exactly one promote_moderator', async (ctx) => {
    const page = await open(ctx);
    await createChat(page, 'team-1', ['ui_rt_chat', 'ui_helper']);
    await mount(page);
    await page.getByText('chat team-1').click();
    const picker = page.locator('[data-testid="table-composer"] [data-testid="agent-picker"]');
    await expect.poll(() => picker.innerText(), { timeout: 30_000 }).toBe('Ada Lovelace +1');
    await picker.click();
    await page.getByRole('option', { name: /Grace Hopper/ }).click();
    await expect.poll(async () => (await suite.stack.calls('/api/apps/chats/team-1/participants')).length, { timeout: 30_000 }).toBe(1);
    const [change] = await suite.stack.calls('/api/apps/chats/team-1/participants');
    expect(change.body).toEqual({ operations: [{ op: 'remove', agent_id: 'ui_rt_chat' }, { op: 'promote_moderator', agent_id: 'ui_helper' }] });
    await expect.poll(() => picker.innerText(), { timeout: 30_000 }).toBe('Grace Hopper');

    await createChat(page, 'team-2', ['ui_rt_chat', 'ui_helper']);
    const moderator = await page.evaluate(async () => {
      const c = window.corvaneChats;
      const ops = c.chats.participantOperations(['ui_rt_chat', 'ui_helper'], 'ui_rt_chat', ['ui_helper', 'ui_rt_chat']);
      await c.chatClient.updateParticipants('team-2', ops, window.corvane.api.activeStoreId());
      return (await c.chatClient.getChat('team-2', window.corvane.api.activeStoreId())).moderator_id;
    });
    const [reorder] = await suite.stack.calls('/api/apps/chats/team-2/participants');
    expect(reorder.body).toEqual({ operations: [{ op: 'promote_moderator', agent_id: 'ui_helper' }] });
    expect(moderator).toBe('ui_helper');
  });

  it('a write the run waits on shows from the chat record after the run ended, also in a freshly opened app', async (ctx) => {
    const page = await open(ctx);
    await createChat(page, 'write-1', ['ui_rt_approval', 'ui_helper']);
    await mount(page);
    await page.getByText('chat write-1').click();
    await editor(page).click();
    await page.keyboard.type('Add them.');
    await page.keyboard.press('Enter');
    const rows = page.locator('[data-testid="write-approval"] [data-fc]');
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(3);
    // the run has ended (the list shows its stored status) and the card stays
    await expect.poll(async () => page.locator('.cl-row .cl-dot').first().getAttribute('title'), { timeout: 30_000 }).toBe('awaiting_approval');
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(3);
    await page.reload();
    await page.waitForFunction(() => window.corvaneHarnessReady === true, undefined, { timeout: 30_000 });
    await page.evaluate((base) => window.corvane.api.setApiBaseUrl(base), suite.stack.apiBase);
    await mount(page);
    await page.getByText('chat write-1').click();
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(3);
    expect(await page.locator('[data-fc="fc-gated"]').innerText()).toContain('Grace Gated chat-write-1');
    await page.screenshot({ path: artifactPath('chats-workspace-approval.png') });
  });

  it('the compact panel keeps the chat list in a drawer over the chat', async (ctx) => {
    const page = await open(ctx);
    await createChat(page, 'panel-1', ['ui_rt_chat']);
    await mount(page, 'panel');
    await page.getByTitle('Open history').click();
    const drawer = page.locator('.chats-drawer');
    await drawer.getByText('chat panel-1').click();
    await page.locator('[data-testid="chat-view"][data-chat="panel-1"]').waitFor({ timeout: 30_000 });
    const widths = await page.evaluate(() => [document.querySelector('.chats-panel')!.clientWidth, document.querySelector('.chats-drawer')!.clientWidth]);
    expect(Math.abs(widths[1] - widths[0] / 1.618)).toBeLessThan(2);
    await page.locator('[data-testid="chats-drawer-backdrop"]').click({ position: { x: widths[0] - 10, y: 200 } });
    await drawer.waitFor({ state: 'detached', timeout: 30_000 });
    expect(await page.getByTitle('Open history').count()).toBe(1);
  });
});
