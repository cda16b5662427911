// @vitest-environment jsdom
// A write or a run belongs to the store the user began it in. Each row starts
// in store "acme" and the user switches to "fieldwork" while the action is on
// its way: a write's first answer is held at the peer across the switch; a
// paused run (started for real in "acme") is switched away from before the
// user decides on its card. Every request of the action, picked by its path,
// still names "acme".
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { dispatchWorkflowRun, offerWorkflowRun, WorkflowRunPrompt } from '../agents/workflowRun';
import { activeStoreId, clearAuthSession, clearFormCache, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { WriteApprovalCard } from '../approvals/WriteApprovalCard';
import { dispatchChatRoundTable } from '../chats/chatClient';
import { QuestionCard } from '../chats/roundTable/QuestionCard';
import { clearClearanceCache } from '../graph/graphClient';
import { endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import type { ArrivedRequest } from '../testing/loopbackServer';
import { CreatePanel } from './panels';

// A busy machine answers slowly; the waits are for conditions, never for time.
configure({ asyncUtilTimeout: 15_000 });

const BEGUN_IN = 'acme';
const SWITCHED_TO = 'fieldwork';

const FORMS: Record<string, unknown> = {
  Person: { type: 'Person', title: 'Person', fields: [{ name: 'hasName', ofBranch: 'text', placeholder: 'Person name' }] },
  Document: { type: 'Document', title: 'Document', fields: [
    { name: 'hasName', ofBranch: 'text', placeholder: 'Title' },
    { name: 'hasFile', ofBranch: 'Document', placeholder: 'File', api: 'file_upload' },
  ] },
};

const prepared = (chat: string) => ({
  task_id: `chat-${chat}`, agent_id: 'ada', session_dir: '/s', agent_ids: ['ada', 'bo'], moderator_id: 'ada', resume: true,
});
const resume = (task: string) => ({ resume: { task_id: task, agent_id: 'ada', session_dir: '/s', from_round: 1, injection: null } });

function answer(req: ArrivedRequest): [number, unknown] {
  const path = req.path.split('?')[0];
  const form = /^\/api\/form$/.test(path) ? FORMS[new URL(req.path, 'http://x').searchParams.get('type') ?? ''] : undefined;
  if (form) return [200, form];
  const chat = /^\/api\/apps\/chats\/([^/]+)\/(dispatch|answer-question)$/.exec(path);
  if (chat && chat[2] === 'dispatch') return [200, prepared(chat[1])];
  // chat "resumed" goes on from its answer; chat "again" must start its run over
  if (chat) return [200, chat[1] === 'resumed' ? resume(`chat-${chat[1]}`) : { resume: null, redispatch: true }];
  // the backend knows the store of the run that asked the question the page did not start
  if (path === '/api/apps/workflows/chat-elsewhere/status') return [200, { task_id: 'chat-elsewhere', store: BEGUN_IN }];
  const approval = /^\/api\/apps\/workflows\/([^/]+)\/(approve-one|approve|answer-question|pre-executed|dispatch)$/.exec(path);
  if (approval?.[2] === 'pre-executed') return [200, { entries: {} }];
  if (approval?.[2] === 'approve-one') return [200, { is_error: false, result: 'ok', instance_id: 'P-9', model_name: 'Person', object_key: 'person_instance', version: 1 }];
  if (approval?.[2] === 'approve' || approval?.[2] === 'answer-question') return [200, resume(decodeURIComponent(approval[1]))];
  if (approval?.[2] === 'dispatch') return [200, { task_id: approval[1], agent_id: 'ada', session_dir: '/s', mode: 'single', agent_ids: ['ada'] }];
  switch (path) {
    case '/api/apps/clearance_admin/my-clearance': return [200, { clearance_level: 5 }];
    case '/api/leaves-values-resolved': return [200, {}];
    case '/api/instance-ids': return [200, {}];
    case '/api/form/validate': return [200, { ok: true, record: { id: 'P-1' } }];
    case '/api/artifact/upload': return [200, { ok: true, stored_name: 'stored.pdf' }];
    case '/api/instances': return [200, { record: { id: 'P-1' } }];
    // a run's stream is not the subject here: an empty one ends it
    case '/api/apps/agent/execute':
    case '/api/apps/agent/round-table':
    case '/api/apps/agent/continue': return [200, {}];
    default: return [404, { detail: 'Not Found' }];
  }
}

let peer: HeldPeer;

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
  setSelectedStore('default');
});

afterAll(async () => {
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
const arrivedSince = (since: number, path: string) => peer.arrived.slice(since).filter((r) => r.method === 'POST' && pathOf(r) === path);

/** Starts chat `chat`'s run in the store selected now, as a send does, and waits until the run's request arrived. */
async function startChatRun(chat: string) {
  const since = peer.arrived.length;
  await dispatchChatRoundTable(chat, { store: activeStoreId() });
  await waitFor(() => expect(arrivedSince(since, '/api/apps/agent/round-table'), 'the run was never started').toHaveLength(1));
}

const submitTwice = () => {
  fireEvent.click(document.querySelector('.submit-bar-submit')!);
  fireEvent.click(document.querySelector('.submit-bar-submit')!);
};

const createPanel = (type: string) => (
  <ToastProvider>
    <CreatePanel instanceTypes={[type]} instanceTypeDescriptions={{}} selectedInstanceType={type} onInstanceTypeChange={() => undefined} />
  </ToastProvider>
);

interface Row {
  /** Draws the view (and starts a paused run) in the store the action begins in. */
  begin: () => Promise<void>;
  /** A write's first request, whose answer the peer holds across the switch; none for a continuation. */
  held?: string;
  /** What the user does. */
  act: () => void;
  /** The paths of every request of the action. */
  requests: string[];
}

const ROWS: [string, Row][] = [
  ['the Create panel saves a record, its validation held', {
    begin: async () => {
      render(createPanel('Person'));
      fireEvent.change(await screen.findByLabelText('Person name'), { target: { value: 'Ada' } });
    },
    held: '/api/form/validate',
    act: submitTwice,
    requests: ['/api/form/validate', '/api/instances'],
  }],
  ['the Create panel saves a record with a file, its upload held', {
    begin: async () => {
      render(createPanel('Document'));
      fireEvent.change(await screen.findByLabelText('Title'), { target: { value: 'Forecast' } });
      fireEvent.change(screen.getByLabelText('File files'), { target: { files: [new File(['%PDF'], 'a.pdf', { type: 'application/pdf' })] } });
    },
    held: '/api/artifact/upload',
    act: submitTwice,
    requests: ['/api/artifact/upload', '/api/form/validate', '/api/instances'],
  }],
  ['a workflow\'s "Run now", its preparation held', {
    begin: async () => {
      render(<WorkflowRunPrompt instanceId="wf-1" subject="1 agent assigned" />);
    },
    held: '/api/apps/workflows/wf-1/dispatch',
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Run now' })),
    requests: ['/api/apps/workflows/wf-1/dispatch', '/api/apps/agent/execute'],
  }],
  ['an answer that resumes the run', {
    begin: async () => {
      await startChatRun('resumed');
      render(<QuestionCard request={{ task_id: 'chat-resumed', fc_id: 'fc-q', question: 'Which year?', options: ['2025', '2026'] }} mode="chat" resourceId="resumed" />);
    },
    act: () => {
      fireEvent.click(screen.getByText('2026'));
      fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    },
    requests: ['/api/apps/chats/resumed/answer-question', '/api/apps/agent/continue'],
  }],
  ['approved writes that continue the run', {
    begin: async () => {
      await startChatRun('approved');
      render(<ToastProvider><WriteApprovalCard taskId="chat-approved" toolName="zentha_write" gatedFcId="fc-g"
        toolArgs={{ object_key: 'person_instance', petioles: { hasName: 'Grace' } }} /></ToastProvider>);
      await screen.findByRole('button', { name: 'Approve' });
    },
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Approve' })),
    requests: ['/api/apps/workflows/chat-approved/approve-one', '/api/apps/workflows/chat-approved/approve', '/api/apps/agent/continue'],
  }],
  ['an answer that starts the round table again', {
    begin: async () => {
      await startChatRun('again');
      render(<QuestionCard request={{ task_id: 'chat-again', fc_id: 'fc-q', question: 'Which year?', options: ['2025', '2026'] }} mode="chat" resourceId="again" />);
    },
    act: () => {
      fireEvent.click(screen.getByText('2025'));
      fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    },
    requests: ['/api/apps/chats/again/answer-question', '/api/apps/chats/again/dispatch', '/api/apps/agent/round-table'],
  }],
];

/** Waits for one request of each path, and gives the store each names. */
async function storesNamed(since: number, paths: string[]): Promise<Record<string, (string | string[] | undefined)[]>> {
  for (const path of paths) {
    await waitFor(() => expect(arrivedSince(since, path).length, `${path} never arrived`).toBeGreaterThan(0));
  }
  return Object.fromEntries(paths.map((path) => [path, arrivedSince(since, path).map((r) => r.headers['x-zentha-store'])]));
}

describe.each(ROWS)('%s', (_name, row) => {
  it(`begun in ${BEGUN_IN}, switched to ${SWITCHED_TO} on its way: every request names ${BEGUN_IN}`, async () => {
    switchStore(BEGUN_IN);
    await row.begin();
    const since = peer.arrived.length;
    if (row.held) {
      const path = row.held;
      peer.hold((req) => req.method === 'POST' && pathOf(req) === path);
      row.act();
      await peer.heldBack();
      switchStore(SWITCHED_TO);
      peer.release();
      await peer.answered();
    } else {
      // a paused run: the user switches, then decides on the card the panel still shows
      switchStore(SWITCHED_TO);
      row.act();
    }
    const named = await storesNamed(since, row.requests);
    expect(named).toEqual(Object.fromEntries(row.requests.map((path) => [path, [BEGUN_IN]])));
  });
});

describe('a paused run\'s card drawn after the switch', () => {
  it('continues in the store the page started the run in, not the one the card was drawn in', async () => {
    switchStore(BEGUN_IN);
    await startChatRun('redrawn');
    switchStore(SWITCHED_TO);
    const since = peer.arrived.length;
    render(<ToastProvider><WriteApprovalCard taskId="chat-redrawn" toolName="zentha_write" gatedFcId="fc-g"
      toolArgs={{ object_key: 'person_instance', petioles: { hasName: 'Grace' } }} /></ToastProvider>);
    fireEvent.click(await screen.findByRole('button', { name: 'Approve' }));
    const requests = ['/api/apps/workflows/chat-redrawn/approve-one', '/api/apps/workflows/chat-redrawn/approve', '/api/apps/agent/continue'];
    expect(await storesNamed(since, requests)).toEqual(Object.fromEntries(requests.map((path) => [path, [BEGUN_IN]])));
  });

  it('of a run this page did not start: continues in the store the backend tells for the run', async () => {
    switchStore(BEGUN_IN);
    render(<QuestionCard request={{ task_id: 'chat-elsewhere', fc_id: 'fc-q', question: 'Which year?', options: ['2025'] }}
      mode="workflow" resourceId="chat-elsewhere" />);
    switchStore(SWITCHED_TO);
    const since = peer.arrived.length;
    fireEvent.click(screen.getByText('2025'));
    fireEvent.click(screen.getByRole('button', { name: 'Submit' }));
    const requests = ['/api/apps/workflows/chat-elsewhere/answer-question', '/api/apps/agent/continue'];
    expect(await storesNamed(since, requests)).toEqual(Object.fromEntries(requests.map((path) => [path, [BEGUN_IN]])));
  });
});

it('the run a record saved in one store offers goes to that store, though "Run now" is clicked after a switch', async () => {
  switchStore(BEGUN_IN);
  offerWorkflowRun({ record: { id: 'wf-3' } }, { hasAgentAssignee: 'A-1' }, (n) => render(n.content), BEGUN_IN);
  switchStore(SWITCHED_TO);
  const since = peer.arrived.length;
  fireEvent.click(screen.getByRole('button', { name: 'Run now' }));
  const requests = ['/api/apps/workflows/wf-3/dispatch', '/api/apps/agent/execute'];
  expect(await storesNamed(since, requests)).toEqual(Object.fromEntries(requests.map((path) => [path, [BEGUN_IN]])));
});

// the same action begun after the switch is the new store's: the rows above do not pass by naming one store always
it(`a workflow run begun after the switch names ${SWITCHED_TO}`, async () => {
  switchStore(BEGUN_IN);
  switchStore(SWITCHED_TO);
  const since = peer.arrived.length;
  await dispatchWorkflowRun('wf-2');
  const requests = ['/api/apps/workflows/wf-2/dispatch', '/api/apps/agent/execute'];
  expect(await storesNamed(since, requests)).toEqual(Object.fromEntries(requests.map((path) => [path, [SWITCHED_TO]])));
});
