// The console's lists: users, agents, MCP servers, provider keys, templates
// and the clearance activity. Each is drawn from the loaded records; the
// console owns loading and the changing requests.
import { ChevronDown, ChevronRight, CircleArrowDown, CircleArrowUp, Copy, Eye, EyeOff, Lock, Pencil, Shield, Trash2, User, X } from 'lucide-react';
import { useState, type MouseEvent } from 'react';
import {
  activityLines, levelInfo, localTime, maskKey, mcpStatusLook, MUTED, num, providerLook, text, isRecord, type ApiKeyRow,
} from './accessModel';

export function LevelBadge({ level }: { level: number }) {
  const info = levelInfo(level);
  return (
    <span className="access-badge" style={{ color: info.colour, borderColor: info.colour }} data-level={level}>
      <Shield size={11} aria-hidden="true" /> {info.label.toUpperCase()}
    </span>
  );
}

function CopyId({ id }: { id: string }) {
  return (
    <span className="access-id">
      <code>{id}</code>
      <button type="button" className="access-icon" title="Copy to clipboard" aria-label="Copy to clipboard"
        onClick={(e) => {
          e.stopPropagation();
          void navigator.clipboard?.writeText(id).catch(() => undefined);
        }}><Copy size={13} /></button>
    </span>
  );
}

function Empty({ loading, loadingText, emptyText }: { loading: boolean; loadingText: string; emptyText: string }) {
  return <div className="access-empty">{loading ? loadingText : emptyText}</div>;
}

type ClickHandler = (e: MouseEvent<HTMLElement>) => void;

// ---- users -------------------------------------------------------------------------------------

export interface UsersProps {
  users: Record<string, unknown>[];
  loading: boolean;
  selected: string;
  onSelect(id: string): void;
  onEdit(id: string): void;
  onGrant(id: string, anchor: HTMLElement): void;
}

export function UsersSection({ users, loading, selected, onSelect, onEdit, onGrant }: UsersProps) {
  if (!users.length) return <Empty loading={loading} loadingText="Loading users..." emptyText="No user instances found. Use the + in the header to create one." />;
  return (
    <ol className="access-rows">
      {users.map((u, i) => {
        const id = text(u.id);
        const root = i === 0;
        const person = text(u.linked_person);
        return (
          <li key={id || i} className={`access-row${selected === `User:${id}` ? ' selected' : ''}`} data-user={id}
            onClick={() => onSelect(id)}>
            <span className="access-num">{i + 1}</span>
            <User size={14} aria-hidden="true" />
            <span className="access-title">{text(u.username)}</span>
            {root && <span className="access-tag">root</span>}
            {person && <span className="access-tag">person {person}</span>}
            <span className="access-meta">{text(u.status)}</span>
            <span className="access-meta">{localTime(text(u.created_at))}</span>
            <CopyId id={id} />
            <button type="button" className="access-icon" title="Edit user" aria-label="Edit user"
              onClick={(e) => { e.stopPropagation(); onEdit(id); }}><Pencil size={13} /></button>
            {root
              ? <span className="access-icon" title="Root admin — locked" aria-label="Root admin — locked"><Lock size={13} /></span>
              : <button type="button" className="access-icon access-grant" title="Grant clearance" aria-label="Grant clearance"
                onClick={(e) => { e.stopPropagation(); onGrant(id, e.currentTarget); }}><CircleArrowUp size={13} /></button>}
            <LevelBadge level={num(u.clearance_level)} />
          </li>
        );
      })}
    </ol>
  );
}

// ---- agents ------------------------------------------------------------------------------------

export interface AgentsProps {
  agents: Record<string, unknown>[];
  loading: boolean;
  myLevel: number;
  selected: string;
  onSelect(id: string): void;
  onEdit(id: string): void;
  onGrant(id: string, anchor: HTMLElement): void;
  onRevoke(id: string): void;
}

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();

export function AgentsSection({ agents, loading, myLevel, selected, onSelect, onEdit, onGrant, onRevoke }: AgentsProps) {
  if (!agents.length) return <Empty loading={loading} loadingText="Loading agents..." emptyText="No agent instances found. Use the + in the header to create one." />;
  return (
    <ol className="access-rows">
      {agents.map((a, i) => {
        const id = text(a.id);
        const name = text(a.name).trim();
        const role = text(a.role).trim();
        const system = a.is_system === true;
        const level = num(a.clearance_level);
        const about = [name && role && name !== role ? role : '', collapse(text(a.system_prompt))].filter(Boolean).join(' · ');
        const bindings = (Array.isArray(a.ontology_binding) ? a.ontology_binding : []).map(text).filter((b) => b.trim());
        return (
          <li key={id || i} className={`access-row${selected === `Agent:${id}` ? ' selected' : ''}`} data-agent={id}
            onClick={() => onSelect(id)}>
            <span className="access-num">{i + 1}</span>
            <span className="access-title">{name || role || 'Agent'}</span>
            {system && (
              <span className="access-tag" title="System agent — defined in ontology/agents.yaml. Clearance can still be adjusted, but the definition is read-only.">system</span>
            )}
            {about && <span className="access-meta access-about">{about}</span>}
            <span className="access-meta">{localTime(text(a.created_at))}</span>
            {a.max_rounds !== null && a.max_rounds !== undefined && <span className="access-meta">max {text(a.max_rounds)}</span>}
            {bindings.length > 0 && <span className="access-meta">ontology: {bindings.join(', ')}</span>}
            <CopyId id={id} />
            {!system && (
              <button type="button" className="access-icon" title="Edit agent" aria-label="Edit agent"
                onClick={(e) => { e.stopPropagation(); onEdit(id); }}><Pencil size={13} /></button>
            )}
            {!system && level > 0 && level <= myLevel && (
              <button type="button" className="access-icon access-revoke" title="Revoke clearance" aria-label="Revoke clearance"
                onClick={(e) => { e.stopPropagation(); onRevoke(id); }}><CircleArrowDown size={13} /></button>
            )}
            <button type="button" className="access-icon access-grant" title="Grant clearance" aria-label="Grant clearance"
              onClick={(e) => { e.stopPropagation(); onGrant(id, e.currentTarget); }}><CircleArrowUp size={13} /></button>
            <LevelBadge level={level} />
          </li>
        );
      })}
    </ol>
  );
}

// ---- MCP servers -------------------------------------------------------------------------------

export interface McpProps {
  servers: Record<string, unknown>[];
  loading: boolean;
  onReconnect(name: string): void;
  onRemove(name: string): void;
}

export function McpSection({ servers, loading, onReconnect, onRemove }: McpProps) {
  const [open, setOpen] = useState<Set<string>>(new Set());
  if (!servers.length) return <Empty loading={loading} loadingText="Loading MCP servers..." emptyText="No MCP servers configured. Use the + in the header to add one." />;
  const toggle = (name: string) => setOpen((s) => {
    const next = new Set(s);
    if (next.has(name)) next.delete(name);
    else next.add(name);
    return next;
  });
  return (
    <ol className="access-rows">
      {servers.map((s, i) => {
        const name = text(s.name);
        const status = text(s.status);
        const look = mcpStatusLook(status);
        const tools = (Array.isArray(s.tools) ? s.tools : []).map(text);
        const args = (Array.isArray(s.args) ? s.args : []).map(text);
        const expanded = open.has(name);
        return (
          <li key={name || i} className="access-row access-block" data-server={name}>
            <div className="access-line">
              <span className="access-num">{i + 1}</span>
              <button type="button" className="access-icon" aria-label={expanded ? 'Collapse' : 'Expand'} onClick={() => toggle(name)}>
                {expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
              </button>
              <span className="access-title">{name}</span>
              <code className="access-meta">{[text(s.command), ...args].join(' ')}</code>
              <span className="access-meta">{tools.length} {tools.length === 1 ? 'tool' : 'tools'}</span>
              {(status === 'error' || status === 'disconnected') && (
                <button type="button" className="access-small" onClick={() => onReconnect(name)}>Reconnect</button>
              )}
              <button type="button" className="access-icon" title="Remove server" aria-label="Remove server" onClick={() => onRemove(name)}><X size={13} /></button>
              <span className="access-status" style={{ color: look.colour }}>{look.label}</span>
            </div>
            {expanded && (
              <div className="access-detail">
                {text(s.error) && <div className="access-error">{text(s.error)}</div>}
                {tools.length
                  ? <ul className="access-tools">{tools.map((t) => <li key={t}>{t}</li>)}</ul>
                  : <div className="access-empty">{status === 'connected' ? 'No tools registered' : 'Tools will appear when the server connects'}</div>}
              </div>
            )}
          </li>
        );
      })}
    </ol>
  );
}

// ---- provider keys -----------------------------------------------------------------------------

export interface KeysProps {
  keys: ApiKeyRow[];
  loading: boolean;
  onEdit(id: string): void;
}

export function ApiKeysSection({ keys, loading, onEdit }: KeysProps) {
  const [revealed, setRevealed] = useState<Set<string>>(new Set());
  if (!keys.length) return <Empty loading={loading} loadingText="Loading API keys..." emptyText="No API keys configured. Use the + in the header to add one." />;
  const stop = (fn: () => void): ClickHandler => (e) => {
    e.stopPropagation();
    fn();
  };
  return (
    <ol className="access-rows">
      {keys.map((k, i) => {
        const look = providerLook(k.keyType);
        const shown = revealed.has(k.id);
        return (
          <li key={k.id} className="access-row" data-key={k.id} onClick={() => onEdit(k.id)}>
            <span className="access-num">{i + 1}</span>
            <span className="access-title" style={{ color: look.colour === MUTED ? undefined : look.colour }}>{look.label}</span>
            <span aria-label={k.key ? 'Key present' : 'Key missing'}>{k.key ? '✓' : '⚠'}</span>
            <code className="access-key">{k.key ? (shown ? k.key : maskKey(k.key)) : '(no key)'}</code>
            <span className="access-meta">v{k.version}</span>
            {k.key && (
              <>
                <button type="button" className="access-icon" title={shown ? 'Hide key' : 'Reveal key'} aria-label={shown ? 'Hide key' : 'Reveal key'}
                  onClick={stop(() => setRevealed((s) => {
                    const next = new Set(s);
                    if (next.has(k.id)) next.delete(k.id);
                    else next.add(k.id);
                    return next;
                  }))}>{shown ? <EyeOff size={13} /> : <Eye size={13} />}</button>
                <button type="button" className="access-icon" title="Copy to clipboard" aria-label="Copy to clipboard"
                  onClick={stop(() => void navigator.clipboard?.writeText(k.key).catch(() => undefined))}><Copy size={13} /></button>
              </>
            )}
            <button type="button" className="access-icon" title="Edit API key" aria-label="Edit API key" onClick={stop(() => onEdit(k.id))}><Pencil size={13} /></button>
          </li>
        );
      })}
    </ol>
  );
}

// ---- templates ---------------------------------------------------------------------------------

export interface TemplatesProps {
  templates: Record<string, unknown>[];
  loading: boolean;
  myLevel: number;
  onDelete(id: string): void;
}

const FORMAT_COLOURS: Record<string, string> = { docx: 'var(--template-docx)', pdf: 'var(--template-pdf)' };

export function TemplatesSection({ templates, loading, myLevel, onDelete }: TemplatesProps) {
  const [open, setOpen] = useState<string | null>(null);
  if (!templates.length) return <Empty loading={loading} loadingText="Loading templates..." emptyText="No templates registered. Use the + in the header to register one." />;
  return (
    <ol className="access-rows">
      {templates.map((t, i) => {
        const id = text(t.id);
        const name = text(t.name);
        const fields = (Array.isArray(t.fields) ? t.fields : []).filter(isRecord);
        const format = text(t.format);
        const clearance = num(t.clearance);
        const expanded = open === id;
        return (
          <li key={id || i} className="access-row access-block" data-template={id}>
            <div className="access-line">
              <span className="access-num">{i + 1}</span>
              <button type="button" className="access-icon" aria-label={expanded ? 'Collapse' : 'Expand'} onClick={() => setOpen(expanded ? null : id)}>
                {expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
              </button>
              <span className="access-title">{name || id}</span>
              {name && name !== id && <code className="access-meta">{id}</code>}
              <span className="access-meta">{text(t.domain)}</span>
              <span className="access-meta">{text(t.description)}</span>
              <span className="access-meta">{fields.length} {fields.length === 1 ? 'field' : 'fields'}</span>
              <span className="access-meta">{localTime(text(t.registered_at))}</span>
              <span className="access-tag" style={{ color: FORMAT_COLOURS[format] ?? MUTED }}>{format}</span>
              <LevelBadge level={clearance} />
              {myLevel >= 3 && clearance <= myLevel && (
                <button type="button" className="access-icon" title="Delete template" aria-label="Delete template" onClick={() => onDelete(id)}><Trash2 size={13} /></button>
              )}
            </div>
            {expanded && (
              <div className="access-detail">
                {fields.length ? (
                  <ul className="access-fields">
                    {fields.map((f, j) => (
                      <li key={j}>
                        <code>{text(f.name)}</code>{' '}
                        <span style={{ color: f.type === 'generated' ? 'var(--warning-text)' : undefined }}>{text(f.type)}</span>
                        {f.required === true && <span className="access-tag">required</span>}
                        {text(f.description) && <span className="access-meta"> {text(f.description)}</span>}
                      </li>
                    ))}
                  </ul>
                ) : <div className="access-empty">No field schema registered</div>}
              </div>
            )}
          </li>
        );
      })}
    </ol>
  );
}

// ---- activity ----------------------------------------------------------------------------------

export function ActivitySection({ events, users, loading }: { events: unknown[]; users: Record<string, unknown>[]; loading: boolean }) {
  const names = new Map(users.map((u) => [text(u.id), text(u.username)] as [string, string]).filter(([id, n]) => id && n));
  const lines = activityLines(events, names);
  if (!lines.length) return <Empty loading={loading} loadingText="Loading activity log..." emptyText="No clearance events recorded yet." />;
  return (
    <ol className="access-rows access-activity">
      {lines.map((l) => (
        <li key={l.id} className="access-row">
          <span className="access-meta">{l.time}</span>
          <span className={`access-tag access-${l.kind}`}>{l.kind}</span>
          <span className="access-title">{l.subject}</span>
          {l.level && <span>→ {l.level}</span>}
          <span className="access-meta">{l.actor}</span>
        </li>
      ))}
    </ol>
  );
}
