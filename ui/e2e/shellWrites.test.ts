// What a user did shows in the whole interface (Chromium, the real daemon and
// the stand-in over the sample store), without a reload: the run that goes on
// after approved writes streams into the chat and the writes reach the leaves
// panel's counts; a message sent in Main whose run starts only after the user
// switched to Field office writes into Main, and Field office shows nothing of
// it; so does a record saved in Main whose validation answers after the switch,
// and a run started in Main whose writes the user approves in Field office,
// which also goes on in Main; a Lab's "Run All" begun in Main and held across
// a switch sends no cell for Field office; a Main chat's file opened from the
// AI panel in Field office is Main's; a created instance's type is listed under
// Instances; and keys typed into the Create panel's type picker never reach the
// traversal shortcuts.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import { useBrowserSuite } from './support/browserSuite';
import { lastCallSeq } from './support/sessionJourney';
import { browserRequirement, skipUnless } from './support/tools';

const skip = skipUnless('the workspace shell in Chromium', browserRequirement());
const T = { timeout: 30_000 };

describe.skipIf(skip)('what a user did shows in the workspace shell', () => {
  const suite = useBrowserSuite();

  /** The number the leaves panel's Instances section shows for a type, or null when the type is not listed. */
  const listed = (page: Page, type: string) => page.locator('.leaves-type-header[data-section="instances"]').evaluateAll(
    (rows, t) => {
      const row = rows.find((r) => r.querySelector('.leaves-type-label')?.textContent === t);
      return row ? Number(row.querySelector('.leaves-count')?.textContent) : null;
    }, type);

  /** From now on the page keeps the ends of the runs it hears, as "<task id> <event>", off its own run event bus. */
  async function hearRunEnds(page: Page) {
    await page.evaluate(() => {
      const g = globalThis as unknown as Record<symbol, EventTarget | undefined> & { __runEnds?: string[] };
      const bus = (g[Symbol.for('corvane.appEventBus')] ??= new EventTarget());
      const ends: string[] = (g.__runEnds = []);
      for (const name of ['task:completed', 'task:failed']) {
        bus.addEventListener(name, (e) => ends.push(`${String((e as CustomEvent<{ task_id?: unknown }>).detail?.task_id)} ${name}`));
      }
    });
  }

  /** Waits until the page has heard task `task`'s run complete. */
  async function runCompleted(page: Page, task: string) {
    await expect.poll(() => page.evaluate(() => (globalThis as unknown as { __runEnds?: string[] }).__runEnds ?? []),
      { ...T, message: `the page never heard the run of ${task} complete` }).toContain(`${task} task:completed`);
  }

  /** Shows workspace `store` and waits until its leaves are in. */
  async function showStore(page: Page, store: string) {
    await page.locator(`[role="tab"][data-store="${store}"]`).click();
    await page.locator(`[data-boot-screen="shell"][data-store-id="${store}"]`).waitFor(T);
    await expect.poll(() => page.locator('.leaves-type-header[data-section="instances"]').count(), T).toBeGreaterThan(0);
  }

  /** Creates a chat through the backend as another client would, and reloads: a fresh page lists it (the session stays signed in). */
  async function reloadWithChat(page: Page, chat: Record<string, unknown>) {
    await page.evaluate(async ([base, body]) => {
      const res = await fetch(`${base}/apps/chats`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${localStorage.getItem('authToken')}`, 'X-Staff-Id': 'S-1001' },
        body: JSON.stringify(body),
      });
      if (!res.ok) throw new Error(`create failed: ${res.status}`);
    }, [suite.stack.apiBase, chat] as const);
    await page.reload();
    await page.locator('[data-boot-screen="shell"]').waitFor(T);
  }

  /** The store a request the stand-in saw names: none is the default store, Main. */
  const storeOf = (call: { headers: Record<string, string> }) => call.headers['x-zentha-store'] ?? 'default';

  async function shot(page: Page, name: string) {
    const file = artifactPath(name);
    await page.screenshot({ path: file });
    console.info(`[e2e] screenshot: ${file}`);
  }

  it('approved writes: the continued run shows in the chat and the new people in the leaves panel', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await expect.poll(() => listed(page, 'Person'), T).toBe(7);
    await reloadWithChat(page, { conv_id: 'people', title: 'chat people', agent_ids: ['ui_rt_approval', 'ui_helper'],
      moderator_id: 'ui_rt_approval', initial_message: 'Add the three people.' });
    await expect.poll(() => listed(page, 'Person'), T).toBe(7);
    await page.locator('[data-app-id="workflows"]').getByText('chat people').first().click();
    await page.locator('[data-app-id="workflows"] [data-testid="table-composer"] .ast-composer-editor').click();
    await page.keyboard.type('Add them.');
    await page.keyboard.press('Enter');
    const card = page.locator('[data-app-id="workflows"] [data-testid="write-approval"]');
    await expect.poll(() => card.locator('[data-fc]').count(), T).toBe(3);
    for (const fc of ['fc-gated', 'fc-def-1', 'fc-def-2']) {
      await card.locator(`[data-fc="${fc}"]`).getByRole('button', { name: 'Approve', exact: true }).click();
      await card.locator(`[data-fc="${fc}"][data-write="written"]`).waitFor(T);
    }
    await expect.poll(async () => (await suite.stack.calls('/api/apps/agent/continue')).length, T).toBe(1);
    const view = page.locator('[data-app-id="workflows"] [data-testid="chat-view"]');
    await expect.poll(() => view.innerText(), T).toContain('Continued.');
    await expect.poll(() => listed(page, 'Person'), T).toBe(10);
    await shot(page, 'shellWrites-approved.png');
  });

  it('a message sent in Main whose run starts after a switch to Field office writes into Main only', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    // Main's count as the store holds it now (an earlier case of this file may have written people)
    await expect.poll(() => listed(page, 'Person'), T).not.toBeNull();
    const mainPersons = (await listed(page, 'Person'))!;
    await reloadWithChat(page, { conv_id: 'stay', title: 'chat stay', agent_ids: ['ui_writes'], moderator_id: 'ui_writes',
      initial_message: 'Add a person.' });
    await expect.poll(() => listed(page, 'Person'), T).toBe(mainPersons);
    await hearRunEnds(page);
    await page.locator('[data-app-id="workflows"]').getByText('chat stay').first().click();
    // the run's preparation is held back, as a slow backend holds it, until the user has switched workspace
    await suite.stack.script({ path: '/api/apps/chats/stay/dispatch', method: 'POST', hold: 'stay-dispatch', count: 1 });
    await page.locator('[data-app-id="workflows"] [data-testid="table-composer"] .ast-composer-editor').click();
    await page.keyboard.type('Add a person.');
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await suite.stack.calls('/api/apps/chats/stay/dispatch')).length, T).toBe(1);
    // Field office's own count, once its leaves are in
    await showStore(page, 'fieldwork');
    const fieldPersons = await listed(page, 'Person');
    await suite.stack.release('stay-dispatch');
    // the run starts once the preparation answers, after the switch, and names Main
    await expect.poll(async () => (await suite.stack.calls('/api/apps/agent/round-table')).length, T).toBe(1);
    const [run] = await suite.stack.calls('/api/apps/agent/round-table');
    // the switch took effect before the run went out
    const firstField = (await suite.stack.calls()).find((c) => c.headers['x-zentha-store'] === 'fieldwork');
    expect(firstField?.seq).toBeLessThan(run.seq);
    expect(run.headers['x-zentha-store'] ?? 'default').toBe('default');
    await runCompleted(page, 'chat-stay');
    expect(await listed(page, 'Person')).toBe(fieldPersons);
    expect(await page.getByText('Agent Person chat-stay').count()).toBe(0);
    await shot(page, 'shellWrites-run-field-office.png');
    await showStore(page, 'default');
    await expect.poll(() => listed(page, 'Person'), T).toBe(mainPersons + 1);
    await shot(page, 'shellWrites-run-main.png');
  });

  it('a record saved in Main whose validation answers after a switch to Field office is written into Main only', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await expect.poll(() => listed(page, 'Person'), T).not.toBeNull();
    const mainPersons = (await listed(page, 'Person'))!;
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    const picker = page.getByLabel('Instance type', { exact: true });
    await picker.click();
    await page.getByRole('option', { name: /^Person/ }).first().click();
    await expect.poll(() => picker.getAttribute('value'), T).toBe('Person');
    await page.locator('.instance-form [data-field="name"] input').first().fill('Held Harbour');
    // Once its required fields are in, the form checks the values on its own for the next id; that check
    // comes first.
    await expect.poll(async () => (await suite.stack.calls('/api/form/validate')).length, T).toBe(1);
    // Every check from now on is held back, as a slow backend holds it, until the user has switched workspace:
    // the save's own validation, and any the form makes of its own meanwhile, which change nothing.
    await suite.stack.script({ path: '/api/form/validate', method: 'POST', hold: 'save-validate' });
    await page.locator('.instance-form').getByRole('button', { name: 'Create Instance' }).click();
    const mark = await lastCallSeq(suite.stack);
    await page.locator('.instance-form').getByRole('button', { name: 'Confirm Zenthation?' }).click();
    // The save's validation: sent after the save was confirmed, for the record saved, and naming the store
    // the user confirmed it in (the form's own checks go with the store shown, and for Main name none).
    const saved = { instance_type: 'Person', values: { name: 'Held Harbour' } };
    const saveChecks = async () => (await suite.stack.calls('/api/form/validate')).filter((c) => c.seq > mark
      && 'x-zentha-store' in c.headers && JSON.stringify(c.body) === JSON.stringify(saved));
    await expect.poll(async () => (await saveChecks()).length, { ...T, message: 'the save\'s validation at the stand-in' }).toBe(1);
    const [validate] = await saveChecks();
    await showStore(page, 'fieldwork');
    const fieldPersons = await listed(page, 'Person');
    await suite.stack.release('save-validate');
    await expect.poll(async () => (await suite.stack.calls('/api/instances')).filter((c) => c.method === 'POST').length, T).toBe(1);
    const [write] = (await suite.stack.calls('/api/instances')).filter((c) => c.method === 'POST');
    expect([storeOf(validate), storeOf(write)]).toEqual(['default', 'default']);
    // the record written is the one its validation checked
    expect((write.body as { values?: unknown }).values).toEqual(saved.values);
    // the save is done once the form says so
    await page.locator('.instance-form[data-status="success"]').waitFor(T);
    expect(await listed(page, 'Person')).toBe(fieldPersons);
    expect(await page.getByText('Held Harbour').count()).toBe(0);
    await shot(page, 'shellWrites-save-field-office.png');
    await showStore(page, 'default');
    await expect.poll(() => listed(page, 'Person'), T).toBe(mainPersons + 1);
    await shot(page, 'shellWrites-save-main.png');
  });

  it('a run started in Main from the AI panel and approved in Field office writes and goes on in Main', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await expect.poll(() => listed(page, 'Person'), T).not.toBeNull();
    const mainPersons = (await listed(page, 'Person'))!;
    await reloadWithChat(page, { conv_id: 'panel', title: 'chat panel', agent_ids: ['ui_rt_approval', 'ui_helper'],
      moderator_id: 'ui_rt_approval', initial_message: 'Add the three people.' });
    await expect.poll(() => listed(page, 'Person'), T).toBe(mainPersons);
    await hearRunEnds(page);
    await page.locator('button[title="AI assistant"]').click();
    const panel = page.locator('[data-testid="chats-panel"]');
    await panel.getByRole('button', { name: 'Open history' }).click();
    await panel.getByText('chat panel').first().click();
    await panel.getByRole('button', { name: 'Close history' }).click();
    await panel.locator('[data-testid="table-composer"] .ast-composer-editor').click();
    await page.keyboard.type('Add them.');
    await page.keyboard.press('Enter');
    const card = panel.locator('[data-testid="write-approval"]');
    await expect.poll(() => card.locator('[data-fc]').count(), T).toBe(3);
    // the run waits for the user, who switches workspace before deciding; the panel keeps the chat and its card
    await showStore(page, 'fieldwork');
    const fieldPersons = await listed(page, 'Person');
    for (const fc of ['fc-gated', 'fc-def-1', 'fc-def-2']) {
      await card.locator(`[data-fc="${fc}"]`).getByRole('button', { name: 'Approve', exact: true }).click();
      await card.locator(`[data-fc="${fc}"][data-write="written"]`).waitFor(T);
    }
    await expect.poll(async () => (await suite.stack.calls('/api/apps/agent/continue')).length, T).toBe(1);
    await runCompleted(page, 'chat-panel');
    await expect.poll(() => panel.locator('[data-testid="chat-view"]').innerText(), T).toContain('Continued.');
    const decided = [
      ...await suite.stack.calls('/api/apps/workflows/chat-panel/approve-one'),
      ...await suite.stack.calls('/api/apps/workflows/chat-panel/approve'),
      ...await suite.stack.calls('/api/apps/agent/continue'),
    ];
    expect(decided.map((c) => `${c.path} ${storeOf(c)}`)).toEqual([
      ...Array.from({ length: 3 }, () => '/api/apps/workflows/chat-panel/approve-one default'),
      '/api/apps/workflows/chat-panel/approve default',
      '/api/apps/agent/continue default',
    ]);
    expect(await listed(page, 'Person')).toBe(fieldPersons);
    await shot(page, 'shellWrites-approved-field-office.png');
    await showStore(page, 'default');
    await expect.poll(() => listed(page, 'Person'), T).toBe(mainPersons + 3);
    await shot(page, 'shellWrites-approved-main.png');
  });

  it('"Run All" begun in Main, its first cell held across a switch, sends no cell for Field office', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await expect.poll(() => listed(page, 'Person'), T).not.toBeNull();
    await page.locator('[data-app-tile="notebook"]').click();
    const lab = page.locator('[data-app-id="notebook"][data-app-active="true"]');
    await lab.locator('.lab-kernel-dot.up').waitFor(T);
    // each cell keeps the types of the records its store scan reads: Main holds no sites, Field office does
    const scan = (name: string) => `${name} = sorted({r['instance_type'] for r in store.scan().to_dicts()})\nprint(${name})`;
    await lab.locator('.lab-cell textarea').first().fill(scan('first'));
    await lab.locator('.lab-add').getByRole('button', { name: 'Code' }).click();
    await lab.locator('.lab-cell textarea').nth(1).fill(scan('second'));
    const executes = () => suite.stack.calls('/api/apps/notebook/execute');
    const before = (await executes()).length;
    // the first cell's answer is held back, as a slow kernel holds it, until the user has switched workspace
    await suite.stack.script({ path: '/api/apps/notebook/execute', method: 'POST', hold: 'first-cell', count: 1 });
    await lab.getByRole('button', { name: 'Run All' }).click();
    await expect.poll(async () => (await executes()).length - before, T).toBe(1);
    await showStore(page, 'fieldwork');
    await suite.stack.release('first-cell');
    // back in Main, the held cell's answer is in Main's notebook: the loop had it, and went no further
    await showStore(page, 'default');
    await page.locator('[data-app-tile="notebook"]').click();
    const firstCell = page.locator('[data-app-id="notebook"][data-app-active="true"] .lab-cell').first();
    await firstCell.locator('.lab-stdout').waitFor(T);
    expect(await firstCell.locator('.lab-stdout').innerText()).toContain('Person');
    expect(await firstCell.locator('.lab-stdout').innerText()).not.toContain('Site');
    // what the kernel holds now, asked in Main: only the first cell ran, and on Main's records
    const mainLab = page.locator('[data-app-id="notebook"][data-app-active="true"]');
    await mainLab.locator('.lab-add').getByRole('button', { name: 'Code' }).click();
    const probe = mainLab.locator('.lab-cell').last();
    await probe.locator('textarea').fill("print([n for n in ('first', 'second') if n in globals()], 'Site' in first)");
    await probe.locator('textarea').press('Control+Enter');
    await probe.locator('.lab-stdout').waitFor(T);
    expect(await probe.locator('.lab-stdout').innerText()).toContain("['first'] False");
    const sent = (await executes()).slice(before);
    expect(sent.map((c) => storeOf(c))).toEqual(['default', 'default']);
    // the held first cell and the probe: the second cell was never sent, for either store
    expect(sent.map((c) => String((c.body as { code?: unknown }).code).split('\n')[0].slice(0, 8))).toEqual(['first = ', 'print([n']);
    await shot(page, 'shellWrites-run-all-main.png');
  });

  it('a file of a Main chat, pressed in the AI panel while Field office is shown, opens Main\'s file', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await expect.poll(() => listed(page, 'Person'), T).not.toBeNull();
    await reloadWithChat(page, { conv_id: 'card', title: 'chat card', agent_ids: ['ui_rt_chat', 'ui_helper'], moderator_id: 'ui_rt_chat',
      initial_message: 'Read the model card.', attached_documents: ['vault/model-card.md'] });
    await hearRunEnds(page);
    await page.locator('button[title="AI assistant"]').click();
    const panel = page.locator('[data-testid="chats-panel"]');
    await panel.getByRole('button', { name: 'Open history' }).click();
    await panel.getByText('chat card').first().click();
    await panel.getByRole('button', { name: 'Close history' }).click();
    // the chat's run begins in Main
    await panel.locator('[data-testid="table-composer"] .ast-composer-editor').click();
    await page.keyboard.type('Summarise it.');
    await page.keyboard.press('Enter');
    await runCompleted(page, 'chat-card');
    await showStore(page, 'fieldwork');
    const artifactAsks: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/artifact/')) artifactAsks.push(r.url());
    });
    await panel.locator('.ast-attachment[data-stored-name="vault/model-card.md"]').first().click();
    const overlay = page.locator('.shell-document-overlay');
    await expect.poll(() => overlay.innerText(), T).toContain('Forecast model card');
    expect(await overlay.innerText()).not.toContain('Failed to load');
    expect(artifactAsks.length).toBeGreaterThan(0);
    expect(artifactAsks.every((u) => new URL(u).searchParams.get('store') === 'default'), artifactAsks.join(', ')).toBe(true);
    await shot(page, 'shellWrites-main-file-in-field-office.png');
  });

  it('a created instance\'s type is listed under Instances with its new count', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await expect.poll(() => listed(page, 'Company'), T).toBe(3);
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    const picker = page.getByLabel('Instance type', { exact: true });
    await picker.click();
    await page.getByRole('option', { name: /^Company/ }).first().click();
    await expect.poll(() => picker.getAttribute('value'), T).toBe('Company');
    await page.locator('[data-field="name"] input').first().fill('Harbour Freight');
    // the submit button asks once more before it writes
    await page.locator('.instance-form').getByRole('button', { name: 'Create Instance' }).click();
    await page.locator('.instance-form').getByRole('button', { name: 'Confirm Zenthation?' }).click();
    await expect.poll(() => listed(page, 'Company'), T).toBe(4);
    await shot(page, 'shellWrites-created.png');
  });

  it('typing a type name into the Create panel\'s type picker leaves the traversal algorithm as it was', async (ctx) => {
    const page = await suite.openSignedIn(ctx);
    await page.locator('[data-app-tile="d3graph"]').click();
    const algo = page.locator('[data-app-id="d3graph"][data-app-active="true"] [data-tutorial="controls:algo-toggle"]');
    await algo.waitFor(T);
    const before = await algo.innerText();
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    const picker = page.getByLabel('Instance type', { exact: true });
    await picker.focus();
    await page.keyboard.type('Company');
    await expect.poll(() => picker.innerText(), T).toContain('Company');
    expect(await algo.innerText()).toBe(before);
    // outside a field the shortcut still works
    await page.keyboard.press('Escape');
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('a');
    await expect.poll(() => algo.innerText(), T).not.toBe(before);
  });
});
