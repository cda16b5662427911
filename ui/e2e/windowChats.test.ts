// A chat in the real corvane-os window: the program relays the round table of
// a chat that pauses on a write, the approval card writes the approved record
// through the stand-in, and the record comes back through the daemon's graph
// routes.
import { beforeAll, describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { waitFor } from './support/daemonStack';
import { useHarnessWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';

const skip = skipUnless('chats in the real window', automationRequirement());

describe.skipIf(skip)('chats in the real window (desktop relay)', () => {

  const win = useHarnessWindow('window-chats-last.png', { styleSheets: false });

  beforeAll(async () => {
    await runInPage(win.session, `
      if (!window.corvane.bridge.isDesktop()) throw new Error('not in desktop mode');
      window.corvane.api.setApiBaseUrl(args[0]);`, [win.stack.apiBase]);
  }, 300_000);

  it('relays a chat\'s round table into the transcript; an approved write reaches the daemon\'s graph routes', async () => {
    await runInPage(win.session, `
      const base = window.corvane.api.getApiBaseUrl();
      const agents = ['ui_rt_approval', 'ui_helper'];
      const res = await fetch(base + '/apps/chats', {
        method: 'POST', headers: window.corvaneChats.chatClient.chatHeaders(window.corvane.api.activeStoreId()),
        body: JSON.stringify({ conv_id: 'win-people', title: 'win', agent_ids: agents, moderator_id: agents[0], initial_message: 'Add them.' }),
      });
      if (!res.ok) throw new Error('create failed: ' + res.status);
      await window.corvaneChats.mountChatRun({ chatId: 'win-people', moderatorId: agents[0], participantIds: agents });
      await window.corvaneChats.chatClient.dispatchChatRoundTable('win-people', { store: window.corvane.api.activeStoreId() });`);
    const count = (css: string) => runInPage<number>(win.session, 'return document.querySelectorAll(args[0]).length;', [css]);
    await waitFor('the approval card', async () => (await count('[data-testid="write-approval"] [data-fc]')) === 3, 60_000, 200);
    // the relayed round table named its participants in the transcript header
    const header = await runInPage<string>(win.session, 'return document.querySelector(".rt-header")?.textContent ?? "";');
    expect(header).toContain('Round Table · 2 agents · moderator Wren Writer');
    await win.session.screenshot(artifactPath('window-chats-approval.png'));
    await runInPage(win.session, `
      const row = document.querySelector('[data-fc="fc-gated"]');
      [...row.querySelectorAll('button')].find((b) => b.textContent === 'Approve').click();`);
    await waitFor('the gated write', async () => (await count('[data-fc="fc-gated"][data-write="written"]')) === 1, 30_000, 200);
    await runInPage(win.session, `
      document.querySelector('.wa-header').click();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'y', ctrlKey: true, bubbles: true }));`);
    await waitFor('the decision', () => runInPage<number>(win.session, 'return window.corvaneChats.decided.length;').then((n) => n === 1), 30_000, 200);
    const posts = (await win.stack.calls()).filter((c) => c.method === 'POST' && c.path.startsWith('/api/apps/workflows/chat-win-people/'))
      .map((c) => c.path.split('/').pop());
    expect(posts).toEqual(['approve-one', 'approve']);
    const name = 'Grace Gated chat-win-people';
    await waitFor('the write in the daemon', async () => {
      const res = await fetch(`${win.stack.apiBase}/graph/query_processed?store_id=default&of_branch=text&value=${encodeURIComponent(name)}`);
      return res.ok && ((await res.json()) as { instances: unknown[] }).instances.length > 0;
    }, 30_000, 200);
    const [run] = await win.stack.calls('/api/apps/agent/round-table');
    expect(run.body).toMatchObject({ task_id: 'chat-win-people', chat_mode: true, max_turns: 12 });
  });
});
