// The card that asks the user to approve, adjust or deny the store writes an
// agent run is waiting on. Approved writes are carried out one by one at once;
// once every write is decided the outcome goes to the backend, which resumes
// or ends the run.

import { useCallback, useEffect, useRef, useState } from 'react';
import { getStaffId } from '../api';
import { continueAgentTask } from '../agents/runClient';
import { recordApprovalDecision } from '../agents/runState';
import { useRunStoreId } from '../agents/useRunStoreId';
import { isScopeEnded } from '../state/sessionScope';
import { useToast } from '../telemetry/toasts';
import { approveOne, approveTask, fetchPreExecuted, rejectTask, type ApproveBody } from './approvalRequests';
import { playApprovalChime } from './chime';
import { approvalItems, itemSubtitle, itemTitle, type ApprovalItem, type WriteRecordView } from './writeRecords';
import './approvals.css';

export type Decision = 'pending' | 'approved' | 'rejected';
export type WriteStatus = 'idle' | 'writing' | 'written' | 'failed';

export interface WriteResult {
  instanceId?: string | null;
  modelName?: string | null;
  objectKey?: string | null;
  version?: number | null;
  isError?: boolean;
  errorMessage?: string;
}

export interface ItemState {
  decision: Decision;
  editedArgs: string;
  argsError: string | null;
  adjusting: boolean;
  expanded: boolean;
  writeStatus: WriteStatus;
  writeResult: WriteResult | null;
}

export interface WriteApprovalCardProps {
  taskId: string;
  toolName: string;
  toolArgs: unknown;
  agentThought?: unknown;
  pendingAfterApproval?: unknown;
  gatedFcId?: unknown;
  onDecision?: () => void;
  /** Whether the card is shown in the active app; its keys act only then. */
  isActive?: boolean;
}

export const INVALID_JSON = 'Invalid JSON — fix the syntax before confirming.';

const pretty = (v: unknown) => JSON.stringify(v ?? {}, null, 2);
const initial = (item: ApprovalItem, i: number): ItemState => ({
  decision: 'pending', editedArgs: pretty(item.args), argsError: null, adjusting: false, expanded: i === 0, writeStatus: 'idle', writeResult: null,
});

function parse(textValue: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(textValue) as unknown };
  } catch {
    return { ok: false };
  }
}

/** Whether a key press is meant for the focused text, a dialog or another app rather than this card. */
function keyBelongsElsewhere(target: EventTarget | null, card: HTMLElement | null, isActive: boolean): boolean {
  if (!isActive || !card || !card.isConnected) return true;
  if (card.closest('[hidden],[inert],[aria-hidden="true"]')) return true;
  const focused = (target instanceof Element ? target : null) ?? document.activeElement;
  const editable = (el: Element | null) => !!el && (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement
    || el instanceof HTMLSelectElement || (el as HTMLElement).isContentEditable || el.closest('[contenteditable=""],[contenteditable="true"]') !== null);
  if (editable(focused) || editable(document.activeElement)) return true;
  const dialogs = document.querySelectorAll('[role="dialog"][aria-modal="true"], [role="alertdialog"], dialog[open]');
  return [...dialogs].some((d) => !d.contains(card));
}

export function WriteApprovalCard(props: WriteApprovalCardProps) {
  const { taskId, toolName, toolArgs, agentThought, pendingAfterApproval, gatedFcId, onDecision, isActive = true } = props;
  const toast = useToast();
  const items = approvalItems(toolName, toolArgs, gatedFcId, pendingAfterApproval);
  const [states, setStates] = useState<ItemState[]>(() => items.map(initial));
  const [busy, setBusy] = useState(false);
  const [showThought, setShowThought] = useState(false);
  const [reportFailed, setReportFailed] = useState(false);
  const statesRef = useRef(states);
  statesRef.current = states;
  const itemsRef = useRef(items);
  itemsRef.current = items;
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const inFlight = useRef(new Set<Promise<void>>());
  const cardRef = useRef<HTMLDivElement | null>(null);
  const runStoreId = useRunStoreId(taskId);

  const set = useCallback((fn: (all: ItemState[]) => ItemState[]) => {
    const next = fn(statesRef.current);
    statesRef.current = next;
    setStates(next);
  }, []);
  const patch = useCallback((i: number, p: Partial<ItemState>) => set((all) => all.map((s, j) => (j === i ? { ...s, ...p } : s))), [set]);

  // A new request (another number of writes) starts every item afresh.
  useEffect(() => {
    set(() => itemsRef.current.map(initial));
  }, [items.length, set]);

  useEffect(() => {
    cardRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
    playApprovalChime();
  }, [taskId]);

  // Writes the backend already carried out before the card appeared.
  useEffect(() => {
    if (!taskId || items.length === 0) return undefined;
    let live = true;
    void fetchPreExecuted(taskId).then((entries) => {
      if (!live || !Object.keys(entries).length) return;
      set((all) => all.map((s, i) => {
        const entry = entries[itemsRef.current[i]?.fcId];
        if (!entry) return s;
        if (entry.is_error) {
          return { ...s, writeStatus: 'failed', writeResult: { isError: true, errorMessage: typeof entry.result === 'string' && entry.result ? entry.result : 'write failed' } };
        }
        return { ...s, decision: 'approved', writeStatus: 'written', writeResult: { instanceId: entry.instance_id, modelName: entry.model_name, objectKey: entry.object_key, version: entry.version } };
      }));
    }, () => undefined); // an ended read: the card it was for is gone with its session
    return () => { live = false; };
  }, [taskId, items.length, set]);

  const writeOne = useCallback((i: number, argsOverride?: unknown) => {
    const item = itemsRef.current[i];
    if (!item || !item.fcId) return;
    const parsed = parse(statesRef.current[i]?.editedArgs ?? '');
    const args = argsOverride !== undefined ? argsOverride : parsed.ok ? parsed.value : item.args;
    patch(i, { writeStatus: 'writing' });
    // the write goes into the run's store, which the backend may still have to tell: nothing is sent before
    const store = runStoreId();
    const run = (async () => {
      try {
        const { ok, status, answer } = await approveOne(taskId, { fc_id: item.fcId, tool_name: item.toolName || 'zentha_write', tool_args: args },
          await store);
        if (!ok || answer.is_error) {
          const message = typeof answer.result === 'string' && answer.result ? answer.result : `HTTP ${status}`;
          patch(i, { writeStatus: 'failed', writeResult: { isError: true, errorMessage: message } });
        } else {
          patch(i, { writeStatus: 'written', writeResult: { instanceId: answer.instance_id, modelName: answer.model_name, objectKey: answer.object_key, version: answer.version } });
        }
      } catch (err) {
        // an ended session took the answer with it; that is no failed write to show
        if (isScopeEnded(err)) return;
        patch(i, { writeStatus: 'failed', writeResult: { isError: true, errorMessage: err instanceof Error ? err.message : String(err) } });
      }
    })();
    inFlight.current.add(run);
    void run.finally(() => inFlight.current.delete(run));
  }, [taskId, patch, runStoreId]);

  const finish = useCallback(async (decisions: Decision[]) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setReportFailed(false);
    const list = itemsRef.current;
    const fail = (err: unknown) => {
      // The user sees why, and can send the same decisions again; an ended read is no failure to show.
      if (!isScopeEnded(err)) toast.notify({ message: err instanceof Error ? err.message : String(err), kind: 'error' });
      busyRef.current = false;
      setBusy(false);
      setReportFailed(true);
    };
    // the decision, and the run it lets go on, belong to the store the run began in, not the one shown now
    let store: string;
    try {
      store = await runStoreId();
    } catch (err) {
      fail(err);
      return;
    }
    if (decisions[0] === 'rejected') {
      try {
        await rejectTask(taskId, store);
      } catch (err) {
        fail(err);
        return;
      }
      onDecision?.();
      return;
    }
    await Promise.allSettled([...inFlight.current]);
    const current = statesRef.current;
    const body: ApproveBody = { decision_note: '' };
    const first = parse(current[0]?.editedArgs ?? '');
    if (first.ok && JSON.stringify(first.value) !== JSON.stringify(toolArgs)) body.adjusted_args = first.value;
    if (list.length > 1) {
      body.deferred_decisions = list.slice(1).map((item, k) => {
        const decision = decisions[k + 1] ?? 'approved';
        const edited = parse(current[k + 1]?.editedArgs ?? '');
        const changed = decision === 'approved' && edited.ok && JSON.stringify(edited.value) !== JSON.stringify(item.args);
        return { decision, adjusted_args: changed && edited.ok ? edited.value : null };
      });
    }
    let answer;
    try {
      answer = await approveTask(taskId, body, store);
    } catch (err) {
      fail(err);
      return;
    }
    // Recorded only once the backend took the decision: recording drops the request, and with it this card.
    recordApprovalDecision(taskId, 'approved', getStaffId() ?? 'unknown', toolName, undefined);
    const r = answer?.resume;
    if (r) {
      void continueAgentTask({
        task_id: r.task_id, agent_id: r.agent_id, session_dir: r.session_dir, from_round: r.from_round,
        injection: r.injection ?? null, store_id: store,
      }).catch(() => undefined);
    }
    onDecision?.();
  }, [taskId, toolArgs, toolName, onDecision, toast, runStoreId]);

  const finishIfDecided = useCallback(() => {
    const all = statesRef.current;
    if (all.length && all.every((s) => s.decision !== 'pending')) void finish(all.map((s) => s.decision));
  }, [finish]);

  const decide = useCallback((i: number, decision: Decision) => {
    if (busyRef.current) return;
    if (i === 0 && decision === 'rejected') {
      set((all) => all.map((s) => ({ ...s, decision: 'rejected', adjusting: false })));
      void finish(statesRef.current.map((s) => s.decision));
      return;
    }
    const s = statesRef.current[i];
    if (!s) return;
    if (s.writeStatus === 'written' || (decision === 'approved' && s.decision === 'approved')) {
      // already written, or approved before (a resend after a failed report): no second write
      if (decision === 'rejected' && s.writeStatus === 'written') return;
      patch(i, { decision, adjusting: false });
    } else {
      patch(i, { decision, adjusting: false });
      if (decision === 'approved') writeOne(i);
    }
    finishIfDecided();
  }, [set, patch, writeOne, finish, finishIfDecided]);

  const confirmAdjust = useCallback((i: number) => {
    const s = statesRef.current[i];
    if (!s) return;
    const parsed = parse(s.editedArgs);
    if (!parsed.ok) {
      patch(i, { argsError: INVALID_JSON });
      return;
    }
    const written = s.writeStatus === 'written';
    patch(i, { adjusting: false, argsError: null, decision: 'approved' });
    if (!written) writeOne(i, parsed.value);
    finishIfDecided();
  }, [patch, writeOne, finishIfDecided]);

  const approveAll = useCallback(() => {
    set((all) => all.map((s) => ({ ...s, decision: 'approved', adjusting: false })));
    void finish(statesRef.current.map(() => 'approved'));
  }, [set, finish]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (busyRef.current || !(e.ctrlKey || e.metaKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      if (key !== 'y' && key !== 'n') return;
      if (keyBelongsElsewhere(e.target, cardRef.current, isActive)) return;
      e.preventDefault();
      if (key === 'y') approveAll();
      else decide(0, 'rejected');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [approveAll, decide, isActive]);

  const pending = states.filter((s) => s.decision === 'pending').length;
  const thought = typeof agentThought === 'string' ? agentThought : '';

  return (
    <div ref={cardRef} className="wa-card" data-testid="write-approval" data-task={taskId} data-busy={busy ? 'true' : undefined}>
      <div className="wa-header">
        <span className="wa-label">approval required</span>
        {items.length > 1 && <span className="wa-count">{pending ? `${pending} pending` : 'all decided'}</span>}
      </div>
      {items.map((item, i) => {
        const s = states[i] ?? initial(item, i);
        return (
          <ItemView key={`${item.fcId}-${i}`} item={item} state={s} busy={busy}
            onToggle={() => patch(i, { expanded: !s.expanded })}
            onApprove={() => {
              if (s.decision === 'approved' && s.writeStatus === 'failed') writeOne(i);
              else decide(i, 'approved');
            }}
            onDeny={() => decide(i, 'rejected')}
            onUndo={() => patch(i, { decision: 'pending' })}
            onAdjust={() => patch(i, { adjusting: !s.adjusting, expanded: true })}
            onEdit={(value) => patch(i, { editedArgs: value, argsError: null })}
            onConfirm={() => confirmAdjust(i)}
            onCancelAdjust={() => patch(i, { adjusting: false, argsError: null, editedArgs: pretty(item.args) })}
          />
        );
      })}
      {reportFailed && !busy && pending === 0 && (
        <div className="wa-actions">
          <button type="button" onClick={() => void finish(statesRef.current.map((x) => x.decision))}>Send again</button>
        </div>
      )}
      {thought && (
        <div className="wa-thought">
          <button type="button" className="wa-link" onClick={() => setShowThought((v) => !v)}>reasoning</button>
          {showThought && <pre>{thought.length > 900 ? `${thought.slice(0, 900)}\n…` : thought}</pre>}
        </div>
      )}
    </div>
  );
}

interface ItemViewProps {
  item: ApprovalItem;
  state: ItemState;
  busy: boolean;
  onToggle: () => void;
  onApprove: () => void;
  onDeny: () => void;
  onUndo: () => void;
  onAdjust: () => void;
  onEdit: (value: string) => void;
  onConfirm: () => void;
  onCancelAdjust: () => void;
}

function statusText(s: ItemState): string {
  if (s.writeStatus === 'written') return s.writeResult?.instanceId || 'written';
  if (s.decision === 'rejected') return 'denied';
  if (s.writeStatus === 'writing') return 'writing…';
  if (s.writeStatus === 'failed') return 'failed';
  return s.expanded ? '▾' : '▸';
}

function approveLabel(s: ItemState): string {
  if (s.decision !== 'approved') return 'Approve';
  if (s.writeStatus === 'writing') return 'Writing…';
  if (s.writeStatus === 'failed') return 'Retry';
  return 'Approved';
}

function ItemView({ item, state: s, busy, ...on }: ItemViewProps) {
  const op = item.records[0]?.op ?? 'create';
  const edge = s.writeStatus === 'written' || s.decision === 'approved' ? 'var(--success-mark)' : s.decision === 'rejected' ? 'var(--danger-mark)' : 'transparent';
  return (
    <div className="wa-item" data-fc={item.fcId} data-decision={s.decision} data-write={s.writeStatus} style={{ borderLeftColor: edge }}>
      <div className="wa-row" role="button" tabIndex={0} onClick={on.onToggle}
        onKeyDown={(e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); on.onToggle(); } }}>
        <span className="wa-op">{op}</span>
        <span className="wa-title">{itemTitle(item.records)}</span>
        <span className="wa-subtitle">{itemSubtitle(item.records)}</span>
        <span className="wa-status" data-testid="item-status">{statusText(s)}</span>
      </div>
      {s.expanded && item.records.map((r, k) => <RecordView key={k} record={r} several={item.records.length > 1} />)}
      {s.adjusting && (
        <div className="wa-adjust">
          <div className="wa-caption">Edit JSON — confirm to approve with changes</div>
          <textarea aria-label="Write arguments" value={s.editedArgs} spellCheck={false}
            style={{ borderColor: s.argsError ? 'var(--danger-mark)' : undefined }} onChange={(e) => on.onEdit(e.target.value)} />
          {s.argsError && <div className="wa-error">{s.argsError}</div>}
          <button type="button" onClick={on.onConfirm}>Confirm</button>
          <button type="button" onClick={on.onCancelAdjust}>Cancel</button>
        </div>
      )}
      {!busy && !s.adjusting && (
        <div className="wa-actions">
          {s.writeStatus === 'written' ? <span>Written</span>
            : s.decision === 'rejected' ? <button type="button" onClick={on.onUndo}>Denied · undo</button>
              : (
                <>
                  <button type="button" onClick={on.onApprove}>{approveLabel(s)}</button>
                  <button type="button" onClick={on.onAdjust}>Adjust</button>
                  <button type="button" onClick={on.onDeny}>Deny</button>
                </>
              )}
        </div>
      )}
    </div>
  );
}

function RecordView({ record, several }: { record: WriteRecordView; several: boolean }) {
  return (
    <div className="wa-record">
      {several && <div className="wa-caption">{record.objectType}{record.instanceId ? ` · ${record.instanceId}` : ''}</div>}
      {record.fields.map((f) => (
        <div key={f.key} className="wa-field" data-kind={f.kind}>
          <div className="wa-field-label">{f.label}</div>
          {f.kind === 'html' ? <iframe title={f.label} sandbox="" srcDoc={f.value} style={{ width: '100%', height: 160, border: 0 }} />
            : f.kind === 'markdown' ? <pre>{f.value.length > 500 ? `${f.value.slice(0, 500)}\n…` : f.value}</pre>
              : f.kind === 'id' ? <code className="wa-id">{f.value}</code>
                : <div className="wa-value">{f.value.length > 350 ? `${f.value.slice(0, 350)}…` : f.value}</div>}
        </div>
      ))}
    </div>
  );
}
