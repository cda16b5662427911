// @vitest-environment jsdom
// A run's continuations belong to the run's store, whatever store is shown
// when the user decides. A paused run this page did not start (the page was
// reloaded while it waited) is known to the backend, which answers the store
// of its task: the cards ask it, and send nothing of the continuation until
// it has answered. The Workflows app mounts its cards anew at every switch,
// so each row draws the card after the switch, as the app does.
//
// And the workflow run a saved record offers goes to the store the record was
// saved in, though "Run now" is clicked after a switch.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, clearFormCache, setApiBaseUrl, setAuthSession, setSelectedStore, takeStoreFallbacks } from '../api/requestLayer';
import { WriteApprovalCard } from '../approvals/WriteApprovalCard';
import { QuestionCard } from '../chats/roundTable/QuestionCard';
import { clearClearanceCache } from '../graph/graphClient';
import { CreatePanel } from '../shell/panels';
import { endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';

// A busy machine answers slowly; the waits are for conditions, never for time.
configure({ asyncUtilTimeout: 15_000 });

const MAIN = 'default';
const FIELD = 'fieldwork';

/** The store each paused run's task was started in, as the backend knows it. */
const RUN_STORES: Record<string, string> = {
  'wf-main-approve': MAIN,
  'wf-field-approve': FIELD,
  'wf-main-answer': MAIN,
  'wf-main-held': MAIN,
};

const FORMS: Record<string, unknown> = {
  Workflow: { type: 'Workflow', title: 'Workflow', fields: [
    { name: 'hasName', ofBranch: 'text', placeholder: 'Workflow name' },
    { name: 'hasAgentAssignee', ofBranch: 'text', placeholder: 'Agent assignee' },
  ] },
};

const resume = (task: string) => ({ resume: { task_id: task, agent_id: 'ui_continue', session_dir: '/s', from_round: 1, injection: null } });

function answer(req: ArrivedRequest): [number, unknown] {
  const url = new URL(req.path, 'http://peer');
  const path = url.pathname;
  if (path === '/api/form') return FORMS[url.searchParams.get('type') ?? ''] ? [200, FORMS[url.searchParams.get('type')!]] : [404, { detail: 'Not Found' }];
  const task = /^\/api\/apps\/workflows\/([^/]+)\/([a-z-]+)$/.exec(path);
  if (task) {
    const id = decodeURIComponent(task[1]);
    switch (task[2]) {
      case 'status':
        if (id.startsWith('wf-busy')) return [503, { detail: 'engine starting' }];
        // as the stand-in answers: the store of the task's latest run, none for a task no run was started for
        return [200, { task_id: id, store: RUN_STORES[id] ?? null }];
      case 'pre-executed': return [200, { entries: {} }];
      case 'approve-one': return [200, { is_error: false, result: 'ok', instance_id: 'P-9', model_name: 'Person', object_key: 'person_instance', version: 1 }];
      case 'approve':
      case 'answer-question': return [200, resume(id)];
      case 'dispatch': return [200, { task_id: id, agent_id: 'ui_basic', session_dir: '/s', mode: 'single', agent_ids: ['ui_basic'] }];
      default: return [404, { detail: 'Not Found' }];
    }
  }
  switch (path) {
    case '/api/apps/clearance_admin/my-clearance': return [200, { clearance_level: 5 }];
    case '/api/leaves-values-resolved': return [200, {}];
    case '/api/instance-ids': return [200, {}];
    case '/api/form/validate': return [200, { ok: true, record: { id: 'wf-saved' } }];
    case '/api/instances': return [200, { record: { id: 'wf-saved' } }];
    // a run's stream is not the subject here: an empty one ends it
    case '/api/apps/agent/execute':
    case '/api/apps/agent/continue': return [200, {}];
    default: return [404, { detail: 'Not Found' }];
  }
}

let peer: HeldPeer;
const client = trackFetches();
const pageDone = () => client.idle(peer, act);

beforeAll(async () => {
  peer = await startHeldPeer(answer);
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  peer.stopHolding();
  peer.release();
  clearFormCache();
  clearClearanceCache();
  setSelectedStore(MAIN);
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  vi.restoreAllMocks();
  await peer.close();
});

/** The user switches workspace as the shell does. */
function switchStore(id: string) {
  setSelectedStore(id);
  endStoreData();
}

const pathOf = (req: ArrivedRequest) => req.path.split('?')[0];
/** The store a request names, as the backend reads it: "default" when it names none. */
const storeOf = (req: ArrivedRequest) => {
  const named = req.headers['x-zentha-store'];
  return typeof named === 'string' && named.trim() ? named.trim() : MAIN;
};
const sentSince = (since: number, path: string) => peer.arrived.slice(since).filter((r) => r.method === 'POST' && pathOf(r) === path);

/** Waits for one request of each path, and gives the store each names. */
async function storesNamed(since: number, paths: string[]): Promise<Record<string, string[]>> {
  for (const path of paths) {
    await waitFor(() => expect(sentSince(since, path).length, `${path} never arrived`).toBeGreaterThan(0));
  }
  return Object.fromEntries(paths.map((path) => [path, sentSince(since, path).map(storeOf)]));
}

const approvalCard = (task: string) => (
  <ToastProvider>
    <WriteApprovalCard taskId={task} toolName="zentha_write" gatedFcId="fc-g"
      toolArgs={{ object_key: 'person_instance', petioles: { hasName: 'Grace' } }} />
  </ToastProvider>
);
const approve = async () => {
  fireEvent.click(await screen.findByRole('button', { name: 'Approve' }));
};
const approveRequests = (task: string) =>
  [`/api/apps/workflows/${task}/approve-one`, `/api/apps/workflows/${task}/approve`, '/api/apps/agent/continue'];

interface Row {
  /** The store of the paused run; the page shows it first, then the user switches to the other. */
  runStore: string;
  draw: () => void;
  act: () => Promise<void>;
  requests: string[];
}

const ROWS: [string, Row][] = [
  ['approving a write of a paused Main run, in Field office', {
    runStore: MAIN,
    draw: () => render(approvalCard('wf-main-approve')),
    act: approve,
    requests: approveRequests('wf-main-approve'),
  }],
  ['approving a write of a paused Field office run, in Main', {
    runStore: FIELD,
    draw: () => render(approvalCard('wf-field-approve')),
    act: approve,
    requests: approveRequests('wf-field-approve'),
  }],
  ['answering the question of a paused Main workflow run, in Field office', {
    runStore: MAIN,
    draw: () => render(<QuestionCard request={{ task_id: 'wf-main-answer', fc_id: 'fc-q', question: 'Which year?', options: ['2025'] }}
      mode="workflow" resourceId="wf-main-answer" />),
    act: async () => {
      fireEvent.click(screen.getByText('2025'));
      fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    },
    requests: ['/api/apps/workflows/wf-main-answer/answer-question', '/api/apps/agent/continue'],
  }],
];

describe.each(ROWS)('%s', (_name, row) => {
  it('every request of the continuation names the run\'s store', async () => {
    switchStore(row.runStore);
    switchStore(row.runStore === MAIN ? FIELD : MAIN);
    takeStoreFallbacks();
    const since = peer.arrived.length;
    row.draw();
    await row.act();
    expect(await storesNamed(since, row.requests)).toEqual(Object.fromEntries(row.requests.map((path) => [path, [row.runStore]])));
    expect(takeStoreFallbacks(), 'requests that fell back to the store shown').toEqual([]);
  });
});

describe('an approval given before the backend has told the run\'s store', () => {
  it('sends nothing until it has, then names the run\'s store', async () => {
    switchStore(MAIN);
    switchStore(FIELD);
    takeStoreFallbacks();
    const since = peer.arrived.length;
    const told = peer.hold((req) => pathOf(req) === '/api/apps/workflows/wf-main-held/status');
    render(approvalCard('wf-main-held'));
    await approve();
    await pageDone();
    const requests = approveRequests('wf-main-held');
    expect(requests.map((path) => sentSince(since, path).length), 'requests sent before the run\'s store was known').toEqual([0, 0, 0]);
    expect(told.taken.length, 'the backend was asked the run\'s store').toBe(1);
    peer.release();
    expect(await storesNamed(since, requests)).toEqual(Object.fromEntries(requests.map((path) => [path, [MAIN]])));
    expect(takeStoreFallbacks(), 'requests that fell back to the store shown').toEqual([]);
  });
});

describe('an approval of a run whose store the backend cannot tell now', () => {
  it('is refused with a clear error, and nothing is sent', async () => {
    switchStore(MAIN);
    switchStore(FIELD);
    const since = peer.arrived.length;
    render(approvalCard('wf-busy-1'));
    await approve();
    await pageDone();
    expect(approveRequests('wf-busy-1').map((path) => sentSince(since, path).length), 'continuation requests sent').toEqual([0, 0, 0]);
    expect(await screen.findByText(/Could not tell the workspace of this run \(503 engine starting\)/)).toBeTruthy();
  });
});

describe('an approval of a task the backend knows no run of', () => {
  it('is the user\'s action: it names the store shown when the user approves', async () => {
    switchStore(MAIN);
    switchStore(FIELD);
    takeStoreFallbacks();
    const since = peer.arrived.length;
    render(approvalCard('wf-unknown'));
    await approve();
    const requests = approveRequests('wf-unknown');
    expect(await storesNamed(since, requests)).toEqual(Object.fromEntries(requests.map((path) => [path, [FIELD]])));
    expect(takeStoreFallbacks(), 'requests that fell back to the store shown').toEqual([]);
  });
});

describe('the workflow run a saved record offers', () => {
  it('goes to the store of the save, though "Run now" is clicked after a switch', async () => {
    switchStore(MAIN);
    render(
      <ToastProvider>
        <CreatePanel instanceTypes={['Workflow']} instanceTypeDescriptions={{}} selectedInstanceType="Workflow" onInstanceTypeChange={() => undefined} />
      </ToastProvider>,
    );
    fireEvent.change(await screen.findByLabelText('Workflow name'), { target: { value: 'Quarterly review' } });
    fireEvent.change(screen.getByLabelText('Agent assignee'), { target: { value: 'ui_basic' } });
    // the first press arms the save, the second saves
    fireEvent.click(document.querySelector('.submit-bar-submit')!);
    fireEvent.click(document.querySelector('.submit-bar-submit')!);
    const runNow = await screen.findByRole('button', { name: 'Run now' });
    await pageDone();
    switchStore(FIELD);
    takeStoreFallbacks();
    const since = peer.arrived.length;
    fireEvent.click(runNow);
    const requests = ['/api/apps/workflows/wf-saved/dispatch', '/api/apps/agent/execute'];
    expect(await storesNamed(since, requests)).toEqual(Object.fromEntries(requests.map((path) => [path, [MAIN]])));
    expect(takeStoreFallbacks(), 'requests that fell back to the store shown').toEqual([]);
  });
});
