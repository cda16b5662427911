// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';
import { ToastProvider } from '../telemetry/toasts';
import { INVALID_JSON, WriteApprovalCard, type WriteApprovalCardProps } from './WriteApprovalCard';
import { approvalItems, fieldKind, fieldLabel, itemSubtitle, itemTitle, objectTypeOf, writeRecords } from './writeRecords';
import { approveTask, fetchPreExecuted } from './approvalRequests';
import { choiceLine } from '../state/choice';
import { ChoiceSupersededError, runInScope } from '../state/sessionScope';

describe('write records', () => {
  it.each([
    ['PersonRecord_instance', 'Person Record'], ['person_instance', 'Person'], ['research_note', 'Research note'], ['', ''],
  ])('object key %j reads %j', (key, type) => expect(objectTypeOf(key)).toBe(type));

  it.each([['hasFirstName', 'First Name'], ['name', 'name'], ['hash', 'h']])('petiole %j reads %j', (key, label) => expect(fieldLabel(key)).toBe(label));

  it.each([
    ['outputFile', 'x', 'file'], ['report_filename', 'x', 'file'], ['hasArtifact', 'x', 'file'], ['taskRef', 'x', 'id'],
    ['assigned_agent', 'x', 'id'], ['personId', 'x', 'id'], ['body', '  <!DOCTYPE html><p>', 'html'], ['body', '<head>', 'html'],
    ['body', '# Title', 'markdown'], ['body', '- item', 'markdown'], ['body', '#nospace', 'text'],
  ])('field %s = %j is %s', (key, value, kind) => expect(fieldKind(key, value)).toBe(kind));

  it('derives one view per record, its op, fields, title and subtitle', () => {
    const records = writeRecords({ records: [
      { object_key: 'person_instance', petioles: { hasEmail: { value: 'a@b' }, hasTitle: 'Dr', hasAge: { n: 3 }, hasNote: { value: null } } },
      { object_key: 'company', instance_id: 'CO1', petioles: { hasName: 'Acme' } },
    ] });
    expect(records.map((r) => [r.objectType, r.op, r.instanceId])).toEqual([['Person', 'create', ''], ['Company', 'update', 'CO1']]);
    expect(records[0].fields.map((f) => [f.label, f.value])).toEqual([['Email', 'a@b'], ['Title', 'Dr'], ['Age', '{"n":3}'], ['Note', '']]);
    expect(itemTitle(records)).toBe('Person +1');
    expect(itemSubtitle(records)).toBe('Dr');
    expect(itemSubtitle(writeRecords({ object_key: 'x', petioles: { hasBody: 'y'.repeat(70) } }))).toBe(`${'y'.repeat(60)}…`);
    expect(itemTitle(writeRecords('not an object'))).toBe('Write');
  });
});

// ---- the card against a loopback backend ----

let server: LoopbackServer;
let approveStatus: number[] = [];
let preExecuted: Record<string, unknown> = {};
const paths = () => server.arrived.map((r) => `${r.method} ${r.path}`);
const bodyAt = (suffix: string) => server.arrived.filter((r) => r.path.endsWith(suffix)).map((r: ArrivedRequest) => JSON.parse(r.body) as Record<string, unknown>);

beforeEach(async () => {
  approveStatus = [];
  preExecuted = {};
  localStorage.clear();
  sessionStorage.clear();
  server = await startLoopbackServer((req, res) => {
    if (req.path.endsWith('/pre-executed')) return sendJson(res, 200, { entries: preExecuted });
    if (req.path.endsWith('/approve-one')) {
      const body = JSON.parse(req.body) as { fc_id: string };
      return sendJson(res, 200, { is_error: false, result: 'ok', instance_id: `PE-${body.fc_id}`, model_name: 'Person', object_key: 'person_instance', version: 1 });
    }
    if (req.path.endsWith('/approve')) {
      const status = approveStatus.shift() ?? 200;
      return status === 200 ? sendJson(res, 200, {}) : sendJson(res, status, { detail: 'store is read-only' });
    }
    if (req.path === '/api/apps/agent/continue') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.end('event: done\ndata: {"status":"completed"}\n\n');
      return;
    }
    sendJson(res, 200, { ok: true });
  });
  setApiBaseUrl(`${server.origin}/api`);
});
afterEach(async () => {
  cleanup();
  await server.close();
});

const write = (name: string) => ({ object_key: 'person_instance', petioles: { hasName: name } });
const gated: WriteApprovalCardProps = { taskId: 'task-1', toolName: 'zentha_write', toolArgs: write('Grace'), gatedFcId: 'fc-g' };
const withDeferred: WriteApprovalCardProps = {
  ...gated,
  pendingAfterApproval: [
    { id: 'fc-d1', name: 'zentha_write', args: write('Alan') },
    { id: 'fc-s', name: 'web_search', args: { query: 'x' } },
    { id: 'fc-d2', name: 'zentha_write', args: write('Edsger') },
  ],
};

async function mount(props: WriteApprovalCardProps) {
  const onDecision = vi.fn();
  const view = render(<ToastProvider><WriteApprovalCard {...props} onDecision={onDecision} /></ToastProvider>);
  await waitFor(() => expect(paths()).toContain(`GET /api/apps/workflows/${encodeURIComponent(props.taskId)}/pre-executed`));
  return { onDecision, view };
}
const rows = () => [...document.querySelectorAll('[data-fc]')];
const buttonsIn = (fc: string, name: string) => [...document.querySelector(`[data-fc="${fc}"]`)!.querySelectorAll('button')].find((b) => b.textContent === name)!;

describe('approval requests', () => {
  // a choice that a newer one replaces as soon as its requests are out
  const superseded = <T,>(work: () => Promise<T>): Promise<T> => {
    const line = choiceLine({ store: false });
    const answer = runInScope(line.begin(), work);
    line.begin();
    return answer;
  };
  it.each<[string, () => Promise<unknown>]>([
    ['the writes already carried out (no empty answer)', () => fetchPreExecuted('task-1')],
    ['the decision (no "Approval failed")', () => approveTask('task-1', { decision_note: '' })],
  ])('a read of %s ended by a newer choice rejects with that end', async (_name, work) => {
    await expect(superseded(work)).rejects.toBeInstanceOf(ChoiceSupersededError);
  });
});

describe('WriteApprovalCard', () => {
  it('gives the gated and the two deferred writes a row each, and the other call none', async () => {
    await mount(withDeferred);
    expect(rows().map((r) => r.getAttribute('data-fc'))).toEqual(['fc-g', 'fc-d1', 'fc-d2']);
    expect(screen.getByText('3 pending')).toBeTruthy();
  });

  it('denying the gated write denies all: one reject and no approve-one', async () => {
    const { onDecision } = await mount(withDeferred);
    fireEvent.click(buttonsIn('fc-g', 'Deny'));
    await waitFor(() => expect(onDecision).toHaveBeenCalledTimes(1));
    expect(paths().filter((p) => p.startsWith('POST'))).toEqual(['POST /api/apps/workflows/task-1/reject']);
    expect(bodyAt('/reject')).toEqual([{ decision_note: '' }]);
    expect(rows().map((r) => r.getAttribute('data-decision'))).toEqual(['rejected', 'rejected', 'rejected']);
  });

  it('approving a single gated write sends approve-one, then approve without adjusted_args', async () => {
    setAuthSession('tok-a', 'S-7');
    const { onDecision } = await mount({ ...gated, taskId: 'a/b' });
    fireEvent.click(buttonsIn('fc-g', 'Approve'));
    await waitFor(() => expect(onDecision).toHaveBeenCalledTimes(1));
    expect(paths().filter((p) => p.startsWith('POST'))).toEqual(['POST /api/apps/workflows/a%2Fb/approve-one', 'POST /api/apps/workflows/a%2Fb/approve']);
    expect(bodyAt('/approve-one')).toEqual([{ fc_id: 'fc-g', tool_name: 'zentha_write', tool_args: write('Grace') }]);
    expect(bodyAt('/approve')).toEqual([{ decision_note: '' }]);
    const approve = server.arrived.find((r) => r.path.endsWith('/approve'))!;
    const pre = server.arrived.find((r) => r.path.endsWith('/pre-executed'))!;
    expect([approve.headers.authorization, approve.headers['x-staff-id'], pre.headers.authorization]).toEqual(['Bearer tok-a', 'S-7', 'Bearer tok-a']);
  });

  it('invalid adjusted JSON shows the error and sends nothing; a valid change goes out as adjusted_args', async () => {
    const { onDecision } = await mount(gated);
    fireEvent.click(buttonsIn('fc-g', 'Adjust'));
    const editor = screen.getByLabelText('Write arguments');
    fireEvent.change(editor, { target: { value: '{"object_key": ' } });
    fireEvent.click(screen.getByText('Confirm'));
    expect(screen.getByText(INVALID_JSON)).toBeTruthy();
    expect(paths().filter((p) => p.startsWith('POST'))).toEqual([]);
    fireEvent.change(editor, { target: { value: JSON.stringify(write('Grace H.')) } });
    expect(screen.queryByText(INVALID_JSON)).toBeNull();
    fireEvent.click(screen.getByText('Confirm'));
    await waitFor(() => expect(onDecision).toHaveBeenCalled());
    expect(bodyAt('/approve-one')[0].tool_args).toEqual(write('Grace H.'));
    expect(bodyAt('/approve')).toEqual([{ decision_note: '', adjusted_args: write('Grace H.') }]);
  });

  it('a pre-executed error marks its row failed and leaves it pending; a written one counts as approved', async () => {
    preExecuted = { 'fc-g': { is_error: true, result: 'duplicate name' }, 'fc-d1': { is_error: false, instance_id: 'PE-9', model_name: 'Person', object_key: 'person_instance', version: 1 } };
    await mount(withDeferred);
    await waitFor(() => expect(rows()[0].getAttribute('data-write')).toBe('failed'));
    expect(rows().map((r) => [r.getAttribute('data-decision'), r.querySelector('[data-testid="item-status"]')!.textContent]))
      .toEqual([['pending', 'failed'], ['approved', 'PE-9'], ['pending', '▸']]);
    expect(screen.getByText('2 pending')).toBeTruthy();
  });

  it('Ctrl+Y inside the JSON editor approves nothing; outside it approves all without per-item writes', async () => {
    const { onDecision } = await mount(withDeferred);
    fireEvent.click(buttonsIn('fc-d2', 'Adjust'));
    const editor = screen.getByLabelText('Write arguments');
    editor.focus();
    fireEvent.keyDown(editor, { key: 'y', ctrlKey: true });
    fireEvent.keyDown(editor, { key: 'n', ctrlKey: true });
    // a key the card takes decides at once (the card turns busy before it sends anything)
    expect(screen.getByTestId('write-approval').getAttribute('data-busy')).toBeNull();
    expect(paths().filter((p) => p.startsWith('POST'))).toEqual([]);
    editor.blur();
    fireEvent.keyDown(document.body, { key: 'y', ctrlKey: true });
    expect(screen.getByTestId('write-approval').getAttribute('data-busy')).toBe('true');
    await waitFor(() => expect(onDecision).toHaveBeenCalledTimes(1));
    expect(paths().filter((p) => p.startsWith('POST'))).toEqual(['POST /api/apps/workflows/task-1/approve']);
    expect(bodyAt('/approve')).toEqual([{ decision_note: '', deferred_decisions: [{ decision: 'approved', adjusted_args: null }, { decision: 'approved', adjusted_args: null }] }]);
  });

  it.each([
    ['another modal dialog is open', () => {
      const d = document.createElement('div');
      d.setAttribute('role', 'dialog');
      d.setAttribute('aria-modal', 'true');
      document.body.appendChild(d);
      return () => d.remove();
    }, true],
    ['the card is not in the active app', () => () => undefined, false],
  ])('Ctrl+Y does nothing while %s', async (_name, setUp, active) => {
    const tearDown = setUp();
    const onDecision = vi.fn();
    render(<WriteApprovalCard {...gated} isActive={active} onDecision={onDecision} />);
    await waitFor(() => expect(server.arrived.length).toBe(1));
    fireEvent.keyDown(document.body, { key: 'y', ctrlKey: true });
    // a key the card takes decides at once (the card turns busy before it sends anything)
    expect(screen.getByTestId('write-approval').getAttribute('data-busy')).toBeNull();
    expect(rows().map((r) => r.getAttribute('data-decision'))).toEqual(['pending']);
    expect(paths().filter((p) => p.startsWith('POST'))).toEqual([]);
    tearDown();
  });

  it('an approve answering 500 shows the backend text, keeps the decisions and lets the user send again', async () => {
    approveStatus = [500];
    const { onDecision } = await mount(withDeferred);
    fireEvent.click(buttonsIn('fc-d1', 'Deny'));
    fireEvent.click(buttonsIn('fc-g', 'Approve'));
    fireEvent.click(buttonsIn('fc-d2', 'Approve'));
    await waitFor(() => expect(screen.getByText('Approval failed: store is read-only')).toBeTruthy());
    expect(onDecision).not.toHaveBeenCalled();
    expect(rows().map((r) => r.getAttribute('data-decision'))).toEqual(['approved', 'rejected', 'approved']);
    fireEvent.click(await screen.findByRole('button', { name: 'Send again' }));
    await waitFor(() => expect(onDecision).toHaveBeenCalledTimes(1));
    const approves = bodyAt('/approve');
    expect(approves).toHaveLength(2);
    expect(approves[1]).toEqual(approves[0]);
    expect(approves[0].deferred_decisions).toEqual([{ decision: 'rejected', adjusted_args: null }, { decision: 'approved', adjusted_args: null }]);
    expect(bodyAt('/approve-one').map((b) => b.fc_id)).toEqual(['fc-g', 'fc-d2']);
  });

  it('a failed reject is shown too and the denial can be sent again', async () => {
    server.server.removeAllListeners('request');
    let rejects = 0;
    server.server.on('request', (req, res) => {
      res.setHeader('Access-Control-Allow-Origin', '*');
      if (req.url?.endsWith('/reject')) {
        rejects += 1;
        if (rejects === 1) return sendJson(res, 503, { detail: 'backend busy' });
      }
      sendJson(res, 200, { entries: {} });
    });
    const onDecision = vi.fn();
    render(<ToastProvider><WriteApprovalCard {...gated} onDecision={onDecision} /></ToastProvider>);
    fireEvent.click(buttonsIn('fc-g', 'Deny'));
    await waitFor(() => expect(screen.getByText('Rejection failed: backend busy')).toBeTruthy());
    fireEvent.keyDown(document.body, { key: 'n', ctrlKey: true });
    await waitFor(() => expect(onDecision).toHaveBeenCalledTimes(1));
    expect(rejects).toBe(2);
  });

  it('builds items only from zentha_write calls of the queue', () => {
    expect(approvalItems('zentha_write', {}, 'g', [{ id: 1, name: 'zentha_write', args: {} }, { id: 2, name: 'other' }, 'junk']).map((i) => i.fcId)).toEqual(['g', '1']);
  });
});
