import { useState } from 'react';
import { statusActionTitle, statusColor, taskMatches, typeNameFromObjectKey, type SessionTask } from './format';

export interface SessionListProps {
  tasks: SessionTask[];
  selectedTaskId?: string | null;
  dispatching?: ReadonlySet<string>;
  cancelling?: ReadonlySet<string>;
  onSelect: (id: string) => void;
  onDispatch: (id: string) => void;
  onCancel: (id: string) => void;
  onProjectInstance?: (typeName: string, id: string) => void;
  view?: string;
  onChangeView?: (view: string) => void;
}

const ICONS: Record<string, string> = {
  running: '⟳', completed: '✓', failed: '✕', queued: '◷', paused: '❚❚', cancelled: '⊘',
  awaiting_approval: '!', awaiting_user_input: '?', idle: '○', interrupted: '↯',
};
export const statusIcon = (status: string | null | undefined) => ICONS[status ?? ''] ?? ICONS.queued;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function SessionList({ tasks, selectedTaskId, dispatching, cancelling, onSelect, onDispatch, onCancel, onProjectInstance, view, onChangeView }: SessionListProps) {
  const [query, setQuery] = useState('');
  const awaiting = tasks.filter((t) => t.agent_status === 'awaiting_approval').length;
  const live = tasks.filter((t) => t.agent_status === 'running').length;
  const shown = tasks.filter((t) => taskMatches(t, query));
  return (
    <div className="sl-list">
      <div className="sl-header" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        {onChangeView ? (
          <div role="tablist" aria-label="Workspace channel">
            <button type="button" role="tab" aria-selected={(view ?? 'chats') === 'chats'} onClick={() => onChangeView('chats')}>Chats</button>
          </div>
        ) : <h3 className="sl-heading" style={{ margin: 0 }}>Sessions</h3>}
        <span style={{ flex: 1 }} />
        {awaiting > 0 && (
          <span className="sl-approvals sl-pulse" title={plural(awaiting, 'task awaiting approval', 'tasks awaiting approval')}>
            {plural(awaiting, 'approval', 'approvals')}
          </span>
        )}
        {live > 0 && <span className="sl-live">{live} live</span>}
        <span className="sl-total">{tasks.length}</span>
      </div>
      <div className="sl-search">
        <input type="text" placeholder="Search sessions…" value={query} onChange={(e) => setQuery(e.target.value)} />
        {query && <button type="button" onClick={() => setQuery('')}>Clear</button>}
      </div>
      {shown.length === 0 ? (
        <div className="sl-empty">{tasks.length === 0 ? 'No agent-assigned tasks yet' : 'No matches'}</div>
      ) : shown.map((t) => {
        const busy = !!(dispatching?.has(t.id) || cancelling?.has(t.id));
        const running = t.agent_status === 'running';
        return (
          <div key={t.id} className={t.id === selectedTaskId ? 'sl-row sl-selected' : 'sl-row'} data-task={t.id}
            onClick={() => onSelect(t.id)} style={{ display: 'flex', alignItems: 'center', gap: 8, cursor: 'pointer' }}>
            <span className={running ? 'sl-status sl-spin' : 'sl-status'} style={{ color: statusColor(t.agent_status) }} aria-hidden="true">
              {statusIcon(t.agent_status)}
            </span>
            <div style={{ flex: 1, minWidth: 0 }}>
              <div className="sl-title">
                {t.title || t.id}
                {t.agent_status === 'awaiting_approval' && <span className="sl-attention sl-pulse" title="Awaiting your approval"> (!)</span>}
              </div>
              {onProjectInstance ? (
                <button type="button" className="sl-id" title={`Open ${t.id} in InstanceResults`}
                  onClick={(e) => { e.stopPropagation(); onProjectInstance(typeNameFromObjectKey(t.object_key), t.id); }}>{t.id}</button>
              ) : <div className="sl-id">{t.id}</div>}
            </div>
            <button type="button" className="sl-action" title={statusActionTitle(t.agent_status)} disabled={busy}
              onClick={(e) => { e.stopPropagation(); if (running) onCancel(t.id); else onDispatch(t.id); }}>
              {busy ? <span className="fp-spinner" aria-hidden="true" /> : statusActionTitle(t.agent_status)}
            </button>
          </div>
        );
      })}
    </div>
  );
}
