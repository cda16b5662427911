// The workspace shell in the real corvane-os window (desktop mode), signed in
// against a test daemon and its stand-in over the sample store (plus one
// hyperlink leaf): the shell and its workspaces, keys sent through the
// driver's keyboard (page zoom, command menu, reload), a hyperlink value
// handed to the opener, and pipelines run by the program's own core, whose
// progress the shell shows. One program start serves all.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { artifactPath } from './support/browser';
import {
  SAMPLE_DESCRIBER, SAMPLE_ONTOLOGY, waitFor, type StackOptions, type StoreDescription,
} from './support/daemonStack';
import { useShellWindow } from './support/harnessWindow';
import { skipUnless } from './support/tools';
import { automationRequirement, runInPage } from './support/windowPage';
import { KEY, type WindowSession } from './support/windowDriver';

const skip = skipUnless('workspace shell in the real window', automationRequirement());

const SITE = 'northwind.example/about';

/** The sample store with a hyperlink leaf on company c1 (a bare host with a path). */
function stackOptions(): Omit<StackOptions, 'origins'> {
  const described = spawnSync(process.execPath, [SAMPLE_DESCRIBER], { encoding: 'utf8', timeout: 60_000 });
  if (described.status !== 0) throw new Error(`samples/describe.mjs failed: ${described.stderr}`);
  const store = JSON.parse(described.stdout) as StoreDescription;
  const rows = store.files.find((f) => f.path === 'fragments/default/part-0001.parquet')!.rows;
  const name = rows.find((r) => r.object_key === 'company' && r.instance_id === 'c1' && r.petiole_slot === 'name')!;
  rows.push({ ...name, petiole_slot: 'website', of_branch: 'Hyperlink', value_type: 3, value_str: SITE });
  const ontology = JSON.parse(readFileSync(SAMPLE_ONTOLOGY, 'utf8')) as {
    objects: Record<string, { petiole: Record<string, unknown> }>;
  };
  ontology.objects.company.petiole.website = { ofBranch: 'Hyperlink', cardinality: 1 };
  return { store, ontology };
}

const screenOf = (s: WindowSession) =>
  s.execute<string | null>(`const e = document.querySelector('[data-boot-screen]'); return e && e.getAttribute('data-boot-screen');`);

async function waitScreen(s: WindowSession, name: string, ms = 60_000) {
  await waitFor(`the ${name} screen`, async () => (await screenOf(s).catch(() => null)) === name, ms, 200);
}

/** A screenshot once two frames were painted after the call. */
async function shot(s: WindowSession, name: string): Promise<string> {
  await s.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  const file = artifactPath(name);
  await s.screenshot(file);
  return file;
}

const exists = (s: WindowSession, css: string) => s.execute<boolean>('return !!document.querySelector(arguments[0])', [css]);

/** Keys go to the page itself, not to a field that happens to hold the focus. */
const blur = (s: WindowSession) => s.execute('if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();');

describe.skipIf(skip)('workspace shell in the real window', () => {

  const win = useShellWindow('window-workspace-last.png', { stack: stackOptions });

  it('signed in: the shell in the window, its workspaces from the stand-in, and the leaves of the store', async () => {
    const tabs = () => win.session.execute<string[]>(
      `return [...document.querySelectorAll('[role="tablist"][aria-label="Workspaces"] [role="tab"]')].map((t) => t.textContent.trim());`);
    await waitFor('the workspaces', async () => (await tabs()).includes('Main'), 30_000, 200);
    expect(await tabs()).not.toEqual(expect.arrayContaining(['auth']));
    await waitFor('the leaves panel', () => exists(win.session, '.leaves-type-label'), 30_000, 200);
    expect(await win.session.windowHandles()).toHaveLength(1);
    expect(await win.session.execute('return location.origin')).toBe('corvane://localhost');
    await shot(win.session, 'window-workspace-shell.png');
  });

  it('keys through the driver: Ctrl+= zooms the document (the view keeps its own zoom), Ctrl+K opens the menu, Ctrl+R reloads', async () => {
    await blur(win.session);
    const view = () => win.session.execute<{ width: number; ratio: number; zoom: string; stored: string | null }>(
      `return { width: window.innerWidth, ratio: window.devicePixelRatio,
        zoom: document.documentElement.style.zoom, stored: localStorage.getItem('corvane:ui-zoom') };`);
    const before = await view();
    await win.session.pressKeys(KEY.Control, '=');
    await waitFor('the page zoom', async () => (await view()).zoom === '1.1', 15_000, 100);
    const zoomed = await view();
    expect(zoomed.stored).toBe('1.1');
    // the web view's own zoom would shrink the page's CSS width and change its pixel ratio
    expect([zoomed.width, zoomed.ratio]).toEqual([before.width, before.ratio]);
    await shot(win.session, 'window-workspace-zoomed.png');
    await win.session.pressKeys(KEY.Control, '0');
    await waitFor('the zoom reset', async () => (await view()).stored === '1', 15_000, 100);

    await win.session.pressKeys(KEY.Control, 'k');
    const menu = 'input[placeholder="What do you need?"]';
    await waitFor('the command menu', () => exists(win.session, menu), 15_000, 100);
    await waitFor('the menu input focused', () => win.session.execute<boolean>(
      `return document.activeElement === document.querySelector(arguments[0])`, [menu]), 15_000, 100);
    await shot(win.session, 'window-workspace-command-menu.png');
    await win.session.pressKeys(KEY.Escape);
    await waitFor('the menu closed', async () => !(await exists(win.session, menu)), 15_000, 100);

    await blur(win.session);
    await win.session.execute('window.__beforeReload = 1;');
    await win.session.pressKeys(KEY.Control, 'r');
    await waitFor('the reload', () => win.session.execute<boolean>(
      `return window.__beforeReload === undefined && document.readyState === 'complete'`).catch(() => false), 30_000, 200);
    // still signed in after the reload
    await waitScreen(win.session, 'shell');
    expect(await win.session.windowHandles()).toHaveLength(1);
  });

  it('a type click projects its instances and sets the Create type; a hyperlink value opens through the opener, never in a second view', async () => {
    await waitFor('the leaves panel', () => exists(win.session, '.leaves-type-label'), 30_000, 200);
    await win.session.execute(`[...document.querySelectorAll('.leaves-type-label')].find((e) => e.textContent.trim() === 'Company').click();`);
    const card = '.instance-card[data-instance-key="Company-c1"]';
    await waitFor('the company card', () => exists(win.session, card), 30_000, 200);
    // the type click projected the type's instances and made it the Create type
    expect(await win.session.execute<string[]>(
      `return [...document.querySelectorAll('.instance-card')].map((c) => c.getAttribute('data-instance-key')).sort()`))
      .toEqual(['Company-c1', 'Company-c2', 'Company-c3']);
    await waitFor('the Create type', () => win.session.execute<boolean>(
      `const s = document.querySelector('[aria-label="Instance type"]'); return !!s && s.getAttribute('value') === 'Company';`), 15_000, 100);
    if (!(await exists(win.session, `${card}[data-expanded="true"]`))) await win.session.click(await win.session.findElement(`${card} .instance-expand`));
    const link = `${card} .leaf-row[data-petiole="website"] a.leaf-link`;
    await waitFor('the hyperlink row', () => exists(win.session, link), 30_000, 200);
    expect(await win.session.execute('return document.querySelector(arguments[0]).getAttribute("href")', [link])).toBe(`https://${SITE}`);
    const page = await win.session.currentUrl();
    await win.session.click(await win.session.findElement(link));
    await waitFor('the opener call', () => win.fixture.opened().length > 0, 20_000, 100);
    expect(win.fixture.opened()).toEqual([`https://${SITE}`]);
    expect(await win.session.currentUrl()).toBe(page);
    expect(await win.session.windowHandles()).toHaveLength(1);
    await shot(win.session, 'window-workspace-hyperlink.png');
  });

  it('pipelines run by the core: retries in amber, then Done; three failures end red; a finished pipeline leaves after 5 s', async () => {
    await win.stack.reset();
    // Each phase request is held at the stand-in, under a name of its own in the order they come, until the
    // panel has drawn its phase running: every state stays on screen until it has been seen.
    const EXECUTE = '/api/apps/agent/execute';
    const TRIES = 7; // ok once, flaky2 and failing three times each
    const hold = (n: number) => `pipeline-phase-${n}`;
    for (let n = 1; n <= TRIES; n++) await win.stack.script({ path: EXECUTE, method: 'POST', hold: hold(n), count: 1 });
    // What the panel shows, as it changes: every phase box's text and colour per task, and when each pill
    // turned finished and when it went away. The panel's list opens as soon as the panel appears. And when
    // the page heard each pipeline end: the panel's removal timer starts as its own listener hears it, and
    // this one hears it right after.
    await runInPage(win.session, `
      const seen = window.__swarmSeen = { boxes: {}, finishedAt: {}, goneAt: {}, endedAt: {} };
      await window.__CORVANE_IPC__.listen('swarm:finished', (e) => {
        const task = e.payload && e.payload.task_id;
        if (task && !(task in seen.endedAt)) seen.endedAt[task] = performance.now();
      });
      const present = new Set();
      const look = () => {
        const toggle = document.querySelector('.swarm-progress-panel > button');
        if (toggle && !document.querySelector('.swarm-progress-panel .swarm-pill')) toggle.click();
        const now = new Set();
        document.querySelectorAll('.swarm-pill').forEach((pill) => {
          const task = pill.getAttribute('data-task-id');
          now.add(task);
          const status = pill.getAttribute('data-status');
          if ((status === 'completed' || status === 'failed') && !(task in seen.finishedAt)) seen.finishedAt[task] = performance.now();
          pill.querySelectorAll('.swarm-phase').forEach((box, i) => {
            const list = (seen.boxes[task + '#' + i] ||= []);
            const text = box.textContent.replace(/(Running|Done) [0-9.?]+s$/, '$1');
            const entry = text + ' | ' + getComputedStyle(box).color;
            if (list[list.length - 1] !== entry) list.push(entry);
          });
        });
        for (const task of present) if (!now.has(task) && !(task in seen.goneAt)) seen.goneAt[task] = performance.now();
        present.clear();
        now.forEach((t) => present.add(t));
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      look();
      return true;`);
    const start = (taskId: string, agentIds: string[]) => runInPage<{ task_id: string; pipeline_id: string; total_phases: number }>(
      win.session, `return await window.__CORVANE_IPC__.invoke('start_swarm', { params: { task_id: args[0], agent_ids: args[1] } });`, [taskId, agentIds]);
    const flaky = await start('win-flaky', ['ok', 'flaky2']);
    const failing = await start('win-failing', ['failing']);
    expect(flaky).toMatchObject({ task_id: 'win-flaky', total_phases: 2, pipeline_id: expect.stringMatching(/^swarm-win-flaky-\d+$/) });
    expect(failing).toMatchObject({ task_id: 'win-failing', total_phases: 1 });

    type Seen = {
      boxes: Record<string, string[]>; finishedAt: Record<string, number>; goneAt: Record<string, number>; endedAt: Record<string, number>;
    };
    const seen = () => win.session.execute<Seen>('return window.__swarmSeen');
    // the phase box of each agent, and what it shows while the agent's n-th try is on its way
    const BOX: Record<string, string> = { ok: 'win-flaky#0', flaky2: 'win-flaky#1', failing: 'win-failing#0' };
    const whileTrying = (agent: string, attempt: number) => (attempt === 1 ? `${agent}: Running` : `${agent}: Failed (retry ${attempt - 1}/3)`);
    const shown = async (agent: string, text: string) => ((await seen()).boxes[BOX[agent]] ?? []).some((e) => e.startsWith(text));
    for (let n = 1; n <= TRIES; n++) {
      // the stand-in gives its scripts out in the order of its call log: the n-th call is the one held under hold(n)
      const calls = (await waitFor(`phase request ${n} at the stand-in`, async () => {
        const c = await win.stack.calls(EXECUTE);
        return c.length >= n ? c : null;
      }, 60_000, 100))!;
      const agent = String((calls[n - 1].body as { agent_id?: unknown }).agent_id);
      const attempt = calls.slice(0, n).filter((c) => (c.body as { agent_id?: unknown }).agent_id === agent).length;
      const text = whileTrying(agent, attempt);
      await waitFor(`"${text}" on the panel`, () => shown(agent, text), 30_000, 100);
      await win.stack.release(hold(n));
    }
    await waitFor('both pipelines to finish', async () => {
      const s = await seen();
      return 'win-flaky' in s.finishedAt && 'win-failing' in s.finishedAt;
    }, 60_000, 200);
    await shot(win.session, 'window-workspace-pipelines.png');
    await waitFor('both pipelines to leave', async () => {
      const s = await seen();
      return 'win-flaky' in s.goneAt && 'win-failing' in s.goneAt;
    }, 60_000, 200);
    const s = await seen();

    // the status colours of the theme shown, as the page resolves them
    const [AMBER, RED, GREEN] = await runInPage<string[]>(win.session, `return args[0].map((token) => {
        const probe = document.createElement('span');
        probe.style.color = 'var(' + token + ')';
        document.body.append(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
      });`, [['--warning-text', '--danger-text', '--success-text']]);
    expect(new Set([AMBER, RED, GREEN]).size).toBe(3);
    const ends = (list: string[]) => list.filter((e) => /: (Failed|Done)/.test(e));
    expect(ends(s.boxes['win-flaky#0'])).toEqual([`ok: Done | ${GREEN}`]);
    expect(ends(s.boxes['win-flaky#1'])).toEqual([
      `flaky2: Failed (retry 1/3) | ${AMBER}`, `flaky2: Failed (retry 2/3) | ${AMBER}`, `flaky2: Done | ${GREEN}`]);
    expect(ends(s.boxes['win-failing#0'])).toEqual([
      `failing: Failed (retry 1/3) | ${AMBER}`, `failing: Failed (retry 2/3) | ${AMBER}`, `failing: Failed | ${RED}`]);
    // a finished pipeline stays five seconds, on the page's own clock from the first sign of its end there
    // (the end event heard, or the pill turned finished, whichever came first) to the pill gone: the panel's
    // timer starts as the page hears the end, and a span from the pill alone shrank by every moment its
    // drawing lagged behind on a busy machine
    for (const task of ['win-flaky', 'win-failing']) {
      expect(s.endedAt[task], `the end of ${task} heard by the page`).toBeTypeOf('number');
      const ended = Math.min(s.endedAt[task], s.finishedAt[task]);
      expect(s.goneAt[task] - ended, task).toBeGreaterThan(4_000);
    }

    // the phases went to the stand-in through the test daemon: three tries each for flaky2 and failing
    const tries = (await win.stack.calls('/api/apps/agent/execute')).map((c) => (c.body as { agent_id?: string }).agent_id);
    expect(tries.filter((a) => a === 'flaky2')).toHaveLength(3);
    expect(tries.filter((a) => a === 'failing')).toHaveLength(3);
  });
});
