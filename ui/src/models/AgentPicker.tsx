// The pill that chooses the agent a message goes to.

import { useState } from 'react';
import { listStyle, pillStyle, usePopover } from './usePopover';

export interface AgentRecord {
  agent_id: string;
  display_name: string;
  role?: string;
}

export interface AgentPickerProps {
  roster: AgentRecord[];
  selectedIds: string[];
  onChange: (ids: string[]) => void;
  editable?: boolean;
  onClickReadOnly?: () => void;
}

export function agentPickerLabel(selected: AgentRecord[]): string {
  if (selected.length === 0) return 'Pick agent';
  if (selected.length === 1) return selected[0].display_name;
  return `${selected[0].display_name} +${selected.length - 1}`;
}

export function AgentPicker({ roster, selectedIds, onChange, editable = true, onClickReadOnly }: AgentPickerProps) {
  const pop = usePopover(() => setQuery(''));
  const [query, setQuery] = useState('');
  const selected = selectedIds.map((id) => roster.find((a) => a.agent_id === id)).filter((a): a is AgentRecord => !!a);
  const title = editable
    ? 'Pick participating agents'
    : selected.length ? selected.map((a) => a.display_name).join(' · ') : 'No participants';
  const q = query.trim().toLowerCase();
  const rows = roster.filter((a) => !q || [a.display_name, a.agent_id, a.role ?? ''].some((t) => t.toLowerCase().includes(q)));

  const onPill = () => {
    if (!editable) {
      onClickReadOnly?.();
      return;
    }
    pop.toggle();
  };

  return (
    <div ref={pop.rootRef} style={{ position: 'relative', display: 'inline-block' }}>
      <button type="button" data-testid="agent-picker" title={title} style={pillStyle} onClick={onPill}>
        {agentPickerLabel(selected)}
      </button>
      {pop.open && (
        <div role="listbox" aria-label="Agents" style={listStyle(pop.above)}>
          <input
            autoFocus
            placeholder="Search agents…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            style={{ width: '100%', boxSizing: 'border-box', marginBottom: 4 }}
          />
          {rows.length === 0 && <div style={{ color: 'var(--text-secondary)', padding: 6 }}>No agents found</div>}
          {rows.map((a) => {
            const checked = selectedIds.includes(a.agent_id);
            return (
              <div
                key={a.agent_id}
                role="option"
                aria-selected={checked}
                style={{ display: 'flex', gap: 6, padding: '4px 6px', cursor: 'pointer' }}
                onClick={() => {
                  onChange([a.agent_id]);
                  pop.close();
                  setQuery('');
                }}
              >
                <input type="radio" readOnly checked={checked} tabIndex={-1} />
                <span>{a.display_name}</span>
                {a.role ? <span style={{ color: 'var(--text-secondary)' }}>· {a.role}</span> : null}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
