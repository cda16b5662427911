// @vitest-environment jsdom
// A Lab notebook belongs to the store it is shown in. Each row signs in as
// S-1001 in Main (store "default"), runs cells whose first answer the peer
// holds back as a slow backend does, and switches to Field office
// ("fieldwork") as the shell does (the selected store changes, the old
// store's work ends, the app layer mounts anew). The peer keeps one kernel
// namespace per user, as the stand-in does, and scans the store its request
// names. Whatever order the answers come in, no cell goes out for Field
// office, Main's outputs show in Main only, and a projection of Main's is
// not applied while Field office is shown.
import { act, cleanup, configure, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore, takeStoreFallbacks } from '../api/requestLayer';
import { StoreWorkProvider } from '../api/storeWorkContext';
import { useResultsTraversal } from '../forms/useResultsTraversal';
import { endStoreData } from '../state/sessionScope';
import { startHeldPeer, trackFetches, type ClientFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { LabNotebook } from './LabNotebook';
import { adoptStorelessNotebooks, storeKeyPrefix, userKeyPrefix } from './notebookSessions';

// A busy machine answers slowly; the waits are for conditions, never for time.
configure({ asyncUtilTimeout: 15_000 });

const ME = 'S-1001';
const MAIN = 'default';
const FIELD = 'fieldwork';
const EXECUTE = '/api/apps/notebook/execute';

// ---- the stand-in kernel ------------------------------------------------------------------------------

const SITES: Record<string, [string, string][]> = {
  [MAIN]: [['s1', 'Harbour depot'], ['s2', 'Mill yard']],
  [FIELD]: [['s9', 'Ridge camp']],
};
const PERSONS: Record<string, [string, string][]> = {
  [MAIN]: [['p1', 'Ada Lovell']],
  [FIELD]: [['p7', 'Fiona Reyes']],
};

const SCAN_SITES = "sites = store.scan('Site')\nprint(', '.join(sites['hasName']))";
const SHOW_SITES = 'sites';
const SCAN_PERSONS = "store.scan('Person')";

const storeOf = (req: ArrivedRequest) => {
  const named = req.headers['x-zentha-store'];
  return typeof named === 'string' && named ? named : MAIN;
};

const table = (type: string, rows: [string, string][]) => ({
  type: 'dataframe', columns: ['instance_type', 'instance_id', 'hasName'], data: rows.map(([id, name]) => [type, id, name]),
  shape: [rows.length, 3],
});

/** The user's kernel namespace: the store each variable was scanned from. */
let namespace: Record<string, string> = {};

function kernel(req: ArrivedRequest): [number, unknown] {
  if (req.path === '/api/apps/notebook/health') return [200, { kernel_alive: true }];
  if (req.path === '/api/apps/notebook/reset') return [200, { ok: true }];
  if (req.path !== EXECUTE) return [404, { detail: 'Not Found' }];
  const code = (JSON.parse(req.body) as { code: string }).code;
  const store = storeOf(req);
  const ran = (stdout: string, result: unknown) => [200, { stdout, stderr: '', result, error: null }] as [number, unknown];
  if (code === SCAN_SITES) {
    namespace.sites = store;
    return ran(`${SITES[store].map(([, name]) => name).join(', ')}\n`, null);
  }
  if (code === SHOW_SITES) {
    const from = namespace.sites;
    return from ? ran('', table('Site', SITES[from])) : [200, { stdout: '', stderr: '', result: null, error: "NameError: name 'sites' is not defined" }];
  }
  if (code === SCAN_PERSONS) return ran('', table('Person', PERSONS[store]));
  return [200, { stdout: '', stderr: '', result: null, error: `SyntaxError: ${code}` }];
}

// ---- the page: the results panel stays, the app layer mounts anew at every switch, as in the shell ------

/** What the results panel was given to show, each list as "type:id". */
let resultsShown: string[][] = [];

function ResultsPanel() {
  useResultsTraversal(true, (list) => resultsShown.push(list.map((i) => `${i.instanceType}:${i.instanceId}`)));
  return null;
}

function Page({ generation }: { generation: number }) {
  return (
    <>
      <ResultsPanel />
      <StoreWorkProvider key={generation}>
        <LabNotebook isActive />
      </StoreWorkProvider>
    </>
  );
}

let peer: HeldPeer;
let client: ClientFetches;
let view: ReturnType<typeof render> | null = null;
let generation = 0;

/** The Lab of the store shown, once its kernel status is in. */
async function labShown(): Promise<void> {
  await screen.findByTitle('Kernel connected');
}

async function openLab(): Promise<void> {
  view = render(<Page generation={generation} />);
  await labShown();
}

/** The user picks another workspace: the shell stores the choice, ends the old store's work and mounts the apps anew. */
async function switchTo(store: string): Promise<void> {
  act(() => {
    setSelectedStore(store);
    endStoreData();
    generation += 1;
    view!.rerender(<Page generation={generation} />);
  });
  await labShown();
}

const cellsShown = () => [...document.querySelectorAll<HTMLElement>('.lab-cell')];

function writeCells(sources: string[]): void {
  sources.forEach((source, i) => {
    if (i > 0) fireEvent.click(within(document.querySelector<HTMLElement>('.lab-add')!).getByText('Code'));
    fireEvent.change(cellsShown()[i].querySelector('textarea')!, { target: { value: source } });
  });
}

interface LabView {
  /** Each cell's code, status and what its output reads. */
  cells: [string, string, string][];
}

const readLab = (): LabView => ({
  cells: cellsShown().map((c) => [
    c.querySelector('textarea')?.value ?? '', c.getAttribute('data-status') ?? '', c.querySelector('.lab-output')?.textContent ?? '']),
});

const FRESH: LabView = { cells: [['', 'idle', '']] };

/** Every cell sent to the kernel: its code and the store it named. */
const executes = () => peer.arrived.filter((r) => r.path === EXECUTE).map((r) => [(JSON.parse(r.body) as { code: string }).code, storeOf(r)]);

beforeAll(async () => {
  peer = await startHeldPeer(kernel);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterAll(async () => {
  await peer.close();
  vi.restoreAllMocks();
});

beforeEach(() => {
  localStorage.clear();
  namespace = {};
  resultsShown = [];
  generation = 0;
  peer.arrived.length = 0;
  setApiBaseUrl(`${peer.origin}/api`);
  setSelectedStore(MAIN);
  setAuthSession(`token-of-${ME}`, ME);
  client = trackFetches();
  takeStoreFallbacks();
});

afterEach(() => {
  cleanup();
  view = null;
  peer.stopHolding();
  peer.release();
  client.restore();
  clearAuthSession();
  setSelectedStore(MAIN);
});

describe('a run keeps the store it began in', () => {
  type Run = 'Run All' | 'Run';
  type Back = 'after the answer' | 'before the answer';

  it.each<[string, Run, string[], Back, LabView]>([
    ['"Run All" sends no further cell once Main is left, and the running cell\'s output is kept in Main',
      'Run All', [SCAN_SITES, SHOW_SITES], 'after the answer',
      { cells: [[SCAN_SITES, 'done', 'Harbour depot, Mill yard\n'], [SHOW_SITES, 'idle', '']] }],
    ['"Run All" left and come back to before its running cell answers: that output lands in the Lab shown',
      'Run All', [SCAN_SITES, SHOW_SITES], 'before the answer',
      { cells: [[SCAN_SITES, 'done', 'Harbour depot, Mill yard\n'], [SHOW_SITES, 'idle', '']] }],
    ['a cell run in Main answered while Field office is shown: sent for Main, shown back in Main',
      'Run', [SCAN_SITES], 'after the answer', { cells: [[SCAN_SITES, 'done', 'Harbour depot, Mill yard\n']] }],
    ['a cell run in Main answered once back in Main: shown in the Lab mounted again',
      'Run', [SCAN_SITES], 'before the answer', { cells: [[SCAN_SITES, 'done', 'Harbour depot, Mill yard\n']] }],
  ])('%s', async (_name, run, sources, back, mainAfter) => {
    // soft checks: a row that fails names every check it fails, not only the first
    peer.hold((req) => req.path === EXECUTE, 1);
    await openLab();
    writeCells(sources);
    if (run === 'Run All') fireEvent.click(screen.getByTitle('Run all cells'));
    else fireEvent.click(within(cellsShown()[0]).getByTitle('Run cell (Ctrl+Enter)'));
    await peer.heldBack(1);

    await switchTo(FIELD);
    expect.soft(readLab(), "Field office's Lab").toEqual(FRESH);
    if (back === 'before the answer') {
      await switchTo(MAIN);
      // the cell whose answer is on its way shows as running, and no other
      expect.soft(readLab().cells.map(([, status]) => status), "Main's Lab while its cell runs")
        .toEqual(sources.map((_s, i) => (i === 0 ? 'running' : 'idle')));
    }
    peer.release();
    await client.idle(peer, act);
    if (back === 'after the answer') {
      expect.soft(readLab(), "Field office's Lab once Main's cell answered").toEqual(FRESH);
      await switchTo(MAIN);
      await client.idle(peer, act);
    }

    expect.soft(executes(), 'the cells sent and the store each named').toEqual([[SCAN_SITES, MAIN]]);
    expect.soft(readLab(), "Main's Lab").toEqual(mainAfter);
    expect.soft(takeStoreFallbacks(), 'requests that named no store').toEqual([]);
  });
});

describe("a notebook's outputs belong to the store they were computed in", () => {
  it("Field office's Lab shows none of Main's outputs and cannot project them; a projection of Main's is dropped there", async () => {
    const projections: unknown[] = [];
    const listen = (e: Event) => projections.push((e as CustomEvent).detail);
    window.addEventListener('d3graph:instances', listen);
    try {
      await openLab();
      writeCells([SCAN_PERSONS]);
      fireEvent.click(within(cellsShown()[0]).getByTitle('Run cell (Ctrl+Enter)'));
      fireEvent.click(await screen.findByText('Project to Results'));
      expect.soft(projections).toEqual([expect.objectContaining({ source: 'notebook', store: MAIN })]);
      expect.soft(resultsShown).toEqual([['Person:p1']]);

      await switchTo(FIELD);
      await client.idle(peer, act);
      expect.soft(readLab(), "Field office's Lab").toEqual(FRESH);
      expect.soft(screen.queryByText('Project to Results')).toBeNull();

      // Main's projection, told again while Field office is shown, changes nothing there
      act(() => {
        window.dispatchEvent(new CustomEvent('d3graph:instances', { detail: projections[0] }));
      });
      expect.soft(resultsShown).toEqual([['Person:p1']]);

      // Field office's own outputs project into its results
      writeCells([SCAN_PERSONS]);
      fireEvent.click(within(cellsShown()[0]).getByTitle('Run cell (Ctrl+Enter)'));
      fireEvent.click(await screen.findByText('Project to Results'));
      expect.soft(projections.at(-1)).toEqual(expect.objectContaining({ source: 'notebook', store: FIELD }));
      expect.soft(resultsShown).toEqual([['Person:p1'], ['Person:p7']]);
      expect.soft(screen.getByText('Fiona Reyes')).toBeTruthy();
      expect.soft(screen.queryByText('Ada Lovell')).toBeNull();

      await switchTo(MAIN);
      await client.idle(peer, act);
      expect.soft(screen.getByText('Ada Lovell')).toBeTruthy();
      expect.soft(screen.queryByText('Fiona Reyes')).toBeNull();
      expect.soft(executes()).toEqual([[SCAN_PERSONS, MAIN], [SCAN_PERSONS, FIELD]]);
      expect.soft(takeStoreFallbacks(), 'requests that named no store').toEqual([]);
    } finally {
      window.removeEventListener('d3graph:instances', listen);
    }
  });
});

describe('notebooks kept per user before they were kept per store', () => {
  const SESSION = 'session-1-1';
  const session = (id: string, title: string) => ({ id, title, createdAt: '', updatedAt: '' });
  const cells = (source: string, stdout = '') =>
    [{ id: 'c1', type: 'code', source, status: stdout ? 'done' : 'idle', output: stdout ? { stdout, stderr: '', result: null, error: null, latencyMs: 3 } : null }];
  const put = (key: string, value: unknown) => localStorage.setItem(key, JSON.stringify(value));

  it("open in Main whole, and Field office's Lab starts its own", async () => {
    // the keys a user's notebooks were kept under before they named a store
    put(`notebook:user:${ME}:sessions`, [session(SESSION, 'Depot report')]);
    put(`notebook:user:${ME}:active_session`, SESSION);
    put(`notebook:user:${ME}:cells:${SESSION}`, cells('# Depot report\nprint(7)', '7\n'));
    await openLab();
    const kept: LabView = { cells: [['# Depot report\nprint(7)', 'done', '7\n']] };
    expect(readLab(), "Main's Lab").toEqual(kept);
    expect([...document.querySelectorAll('.lab-session-open')].map((b) => b.textContent)).toEqual(['Depot report']);

    await switchTo(FIELD);
    expect(readLab(), "Field office's Lab").toEqual(FRESH);
    expect([...document.querySelectorAll('.lab-session-open')].map((b) => b.textContent)).toEqual(['Untitled']);

    await switchTo(MAIN);
    expect(readLab(), "Main's Lab again").toEqual(kept);
    await client.idle(peer, act);
    expect(takeStoreFallbacks(), 'requests that named no store').toEqual([]);
  });

  type Keys = Record<string, unknown>;
  const notebookKeys = (): Keys => Object.fromEntries(Object.keys(localStorage).sort()
    .filter((k) => k.startsWith('notebook:')).map((k) => [k, JSON.parse(localStorage.getItem(k)!) as unknown]));

  // old: the user's keys without a store (names after the user's prefix); main: Main's keys before; after: every notebook key after.
  it.each<[string, old: Keys, main: Keys, after: (user: string, main: string) => Keys]>([
    ['a notebook without a store goes to Main, and its old keys go',
      { sessions: [session('s1', 'Old')], active_session: 's1', 'cells:s1': cells('old') }, {},
      (_u, m) => ({ [`${m}sessions`]: [session('s1', 'Old')], [`${m}active_session`]: 's1', [`${m}cells:s1`]: cells('old') })],
    ["Main's own sessions stay first, and the one it lists already keeps Main's entry",
      { sessions: [session('s1', 'Old'), session('s2', 'Older')] }, { sessions: [session('s2', 'Mine'), session('s3', 'Newer')] },
      (_u, m) => ({ [`${m}sessions`]: [session('s2', 'Mine'), session('s3', 'Newer'), session('s1', 'Old')] })],
    ["cells that differ from Main's copy stay where they are, and Main's copy is kept",
      { 'cells:s1': cells('written in an old tab') }, { 'cells:s1': cells('written since') },
      (u, m) => ({ [`${u}cells:s1`]: cells('written in an old tab'), [`${m}cells:s1`]: cells('written since') })],
    ["the notebook Main last had open stays the one that opens",
      { active_session: 's1' }, { active_session: 's2' },
      (u, m) => ({ [`${u}active_session`]: 's1', [`${m}active_session`]: 's2' })],
  ])('%s', (_name, old, main, after) => {
    const user = userKeyPrefix(ME);
    const mainPrefix = storeKeyPrefix(ME, MAIN);
    for (const [name, value] of Object.entries(old)) put(user + name, value);
    for (const [name, value] of Object.entries(main)) put(mainPrefix + name, value);
    put(`${storeKeyPrefix(ME, FIELD)}sessions`, [session('f1', 'Field')]);
    adoptStorelessNotebooks(ME);
    expect(notebookKeys()).toEqual({ ...after(user, mainPrefix), [`${storeKeyPrefix(ME, FIELD)}sessions`]: [session('f1', 'Field')] });
  });
});
