// The administrator's clearance console: only for clearance 5, and only after
// the administrator re-enters their password, which is then held in memory
// (never stored, never logged) and sent with every changing request.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import type { StoreWork } from '../api/requestLayer';
import { useStoreWork } from '../api/storeWorkContext';
import { getTraversalCookie } from '../graph/traversal';
import { chooseInstanceRoot } from '../forms/rootChoice';
import { choiceLine, useChoiceLine, type ChoiceLine } from '../state/choice';
import { isScopeEnded } from '../state/sessionScope';
import { useOutsidePress } from '../state/useOutsidePress';
import { TraversalControls } from '../traversal';
import { accessApi } from './accessApi';
import { apiKeyRows, isRecord, isServersBlock, levelInfo, levelRange, serverFromFields, serverFromJson, text, num, type ApiKeyRow } from './accessModel';
import { InstanceFormDialog } from '../forms';
import { useInstanceFormOpener, type InstanceFormRequest, type OpenInstanceForm } from './instanceFormSeam';
import { ModelsSection } from './ModelsSection';
import { ActivitySection, AgentsSection, ApiKeysSection, McpSection, TemplatesSection, UsersSection } from './sections';
import './access.css';

export const REFRESH_MS = 5000;
const DENIED = 'Clearance level 5 (Top Secret / SCI) is required to access this panel.';

export type SectionId = 'users' | 'agents' | 'mcp' | 'keys' | 'models' | 'templates' | 'activity';

const SECTIONS: { id: SectionId; name: string; plus?: string }[] = [
  { id: 'users', name: 'Users', plus: 'New User' },
  { id: 'agents', name: 'Agents', plus: 'New Agent' },
  { id: 'mcp', name: 'MCP Servers', plus: 'New MCP Server' },
  { id: 'keys', name: 'API Keys', plus: 'New API Key' },
  { id: 'models', name: 'Models' },
  { id: 'templates', name: 'Templates', plus: 'Register Template' },
  { id: 'activity', name: 'Activity' },
];

export interface AccessAppProps {
  isActive: boolean;
  openInstanceForm?: OpenInstanceForm | null;
}

interface Lists {
  grants: unknown[];
  users: Record<string, unknown>[];
  agents: Record<string, unknown>[];
  events: unknown[];
  servers: Record<string, unknown>[];
  keys: ApiKeyRow[];
  templates: Record<string, unknown>[];
}

const EMPTY: Lists = { grants: [], users: [], agents: [], events: [], servers: [], keys: [], templates: [] };

type Popover =
  | { kind: 'grant'; subjectId: string; subjectType: 'user' | 'agent'; top: number; right: number }
  | { kind: 'reclassify'; type: string; id: string; current: number | null; top: number; right: number };

type Gate = { state: 'checking' } | { state: 'denied' } | { state: 'locked'; level: number } | { state: 'open'; level: number };

function subjectOf(rootKey: string): { type: string; id: string } | null {
  if (!rootKey || rootKey.startsWith('leaf::') || rootKey.startsWith('type::')) return null;
  const at = rootKey.indexOf(':');
  if (at < 1 || at === rootKey.length - 1) return null;
  return { type: rootKey.slice(0, at), id: rootKey.slice(at + 1) };
}

function place(anchor: HTMLElement): { top: number; right: number } {
  const r = anchor.getBoundingClientRect();
  return { top: r.bottom + 6, right: Math.max(0, window.innerWidth - r.right) };
}

function cookieRoot(): string {
  try {
    return getTraversalCookie()?.rootKey ?? '';
  } catch {
    return '';
  }
}

export function AccessApp({ isActive, openInstanceForm }: AccessAppProps) {
  // The console's subject is a record of the store it shows: the store it was mounted in.
  const work = useStoreWork();
  const [gate, setGate] = useState<Gate>({ state: 'checking' });
  // the admin password lives here only, from its verification until Lock or unmount
  const password = useRef<string | null>(null);

  useEffect(() => {
    if (!isActive) return undefined;
    let alive = true;
    accessApi.myClearance()
      .then((level) => {
        if (!alive) return;
        if (level < 5) setGate({ state: 'denied' });
        else setGate((g) => (g.state === 'open' ? { state: 'open', level } : { state: 'locked', level }));
      })
      .catch(() => {
        if (alive) setGate({ state: 'denied' });
      });
    return () => {
      alive = false;
    };
  }, [isActive]);

  useEffect(() => () => {
    password.current = null;
  }, []);

  if (gate.state === 'checking') return <div className="access-app access-center">Checking clearance…</div>;
  if (gate.state === 'denied') {
    return (
      <div className="access-app access-center">
        <div className="access-denied">
          <h2>Access Denied</h2>
          <p>{DENIED}</p>
        </div>
      </div>
    );
  }
  if (gate.state === 'locked') {
    return <Verify onVerified={(pw) => {
      password.current = pw;
      setGate({ state: 'open', level: gate.level });
    }} />;
  }
  return (
    <Console isActive={isActive} myLevel={gate.level} password={password} openInstanceForm={openInstanceForm} work={work}
      onLock={() => {
        password.current = null;
        setGate({ state: 'locked', level: gate.level });
      }} />
  );
}

function Verify({ onVerified }: { onVerified(password: string): void }) {
  const [value, setValue] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!value || busy) return;
    setBusy(true);
    try {
      await accessApi.verifyPassword(value);
      onVerified(value);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Re-authentication failed.');
      setBusy(false);
    }
  };
  return (
    <div className="access-app access-center">
      <form className="access-verify" onSubmit={(e) => void submit(e)}>
        <h2>Admin Verification</h2>
        <p>Confirm access to clearance records</p>
        <input type="password" className="access-input" placeholder="Enter your password" aria-label="Password" value={value}
          autoComplete="current-password"
          onChange={(e) => {
            setValue(e.target.value);
            setError(null);
          }} />
        {error && <div className="access-error" role="alert">{error}</div>}
        <button type="submit" disabled={!value || busy}>{busy ? 'Verifying...' : 'Unlock'}</button>
      </form>
    </div>
  );
}

interface ConsoleProps {
  isActive: boolean;
  myLevel: number;
  /** The console's store: the classification, the reclassify and the agent form are of its records. */
  work: StoreWork;
  password: { current: string | null };
  openInstanceForm?: OpenInstanceForm | null;
  onLock(): void;
}

function Console({ isActive, myLevel, password, openInstanceForm, work, onLock }: ConsoleProps) {
  const [lists, setLists] = useState<Lists>(EMPTY);
  const [loaded, setLoaded] = useState(false);
  const [section, setSection] = useState<SectionId>('users');
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [selected, setSelected] = useState(cookieRoot);
  const [classification, setClassification] = useState<number | null>(null);
  const [popover, setPopover] = useState<Popover | null>(null);
  const [form, setForm] = useState<'mcp' | 'template' | null>(null);
  const [placeholder, setPlaceholder] = useState<InstanceFormRequest | null>(null);
  const opener = useInstanceFormOpener(openInstanceForm);
  const alive = useRef(true);
  // Each section's list shows its newest load: the 5 s refresh and the reload after a change overlap,
  // and an older answer that comes last must not put back what the change replaced.
  const listLoads = useRef<Partial<Record<keyof Lists, ChoiceLine>>>({});

  useEffect(() => {
    alive.current = true;
    const lines = listLoads.current;
    return () => {
      alive.current = false;
      for (const line of Object.values(lines)) line.end();
    };
  }, []);

  // Loads on their way: the timed refresh waits for them, or a backend slower than the
  // refresh period would have every load superseded by the next and never show a list.
  const loading = useRef(0);
  const load = useCallback(async (which: (keyof Lists)[]) => {
    const loaders: Record<keyof Lists, () => Promise<unknown>> = {
      grants: accessApi.grants, users: accessApi.users, agents: accessApi.agents, events: accessApi.logs,
      servers: accessApi.mcpServers, keys: async () => apiKeyRows(await accessApi.apiInstances()), templates: accessApi.templates,
    };
    // a superseded load rejects, and a list whose load failed keeps what it shows
    loading.current += 1;
    let results: PromiseSettledResult<unknown>[];
    try {
      results = await Promise.allSettled(which.map((k) => (listLoads.current[k] ??= choiceLine({ store: true })).begin().run(loaders[k])));
    } finally {
      loading.current -= 1;
    }
    if (!alive.current) return;
    setLists((prev) => {
      const next = { ...prev } as Record<keyof Lists, unknown>;
      which.forEach((k, i) => {
        const r = results[i];
        // a failed load keeps what was shown
        if (r.status === 'fulfilled' && Array.isArray(r.value)) next[k] = k === 'keys' ? r.value : r.value.filter((x) => k === 'grants' || k === 'events' || isRecord(x));
      });
      return next as unknown as Lists;
    });
    setLoaded(true);
  }, []);

  const ALL: (keyof Lists)[] = ['grants', 'users', 'agents', 'events', 'servers', 'keys', 'templates'];
  useEffect(() => {
    void load(ALL);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [load]);

  useEffect(() => {
    if (!isActive) return undefined;
    const timer = setInterval(() => {
      if (loading.current === 0) void load(['users', 'agents', 'events', 'servers', 'keys', 'templates']);
    }, REFRESH_MS);
    return () => clearInterval(timer);
  }, [isActive, load]);

  // the selected subject follows the traversal root
  useEffect(() => {
    const onUpdated = (e: Event) => {
      const k = (e as CustomEvent<{ rootKey?: unknown } | null>).detail?.rootKey;
      setSelected(typeof k === 'string' ? k : cookieRoot());
    };
    window.addEventListener('corvane:traversal-cache-updated', onUpdated);
    return () => window.removeEventListener('corvane:traversal-cache-updated', onUpdated);
  }, []);

  const subject = subjectOf(selected);
  const isPerson = subject !== null && (subject.type === 'User' || subject.type === 'Agent');
  // The classification shown is the selected instance's: selecting another supersedes the read.
  const classificationLoads = useChoiceLine({ store: true });
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const readClassification = useCallback((type: string, id: string) => {
    classificationLoads.begin().run(() => accessApi.classification(work, type, id)).then(setClassification, () => undefined);
  }, [classificationLoads, work]);
  useEffect(() => {
    setClassification(null);
    if (!subject || isPerson) classificationLoads.end();
    else readClassification(subject.type, subject.id);
  }, [subject?.type, subject?.id, isPerson]); // eslint-disable-line react-hooks/exhaustive-deps

  // Cmd/Ctrl+ArrowRight folds the sidebar, ArrowLeft opens it
  useEffect(() => {
    if (!isActive) return undefined;
    type ClaimWindow = Window & { __corvaneHotkeyClaim?: (e: KeyboardEvent) => boolean };
    const w = window as ClaimWindow;
    const before = w.__corvaneHotkeyClaim;
    const claim = (e: KeyboardEvent): boolean => {
      if (!(e.metaKey || e.ctrlKey)) return false;
      if (e.key === 'ArrowRight' && sidebarOpen) {
        setSidebarOpen(false);
        return true;
      }
      if (e.key === 'ArrowLeft' && !sidebarOpen) {
        setSidebarOpen(true);
        return true;
      }
      return false;
    };
    w.__corvaneHotkeyClaim = claim;
    return () => {
      if (w.__corvaneHotkeyClaim === claim) w.__corvaneHotkeyClaim = before;
    };
  }, [isActive, sidebarOpen]);

  const select = (type: 'User' | 'Agent', id: string) => {
    setSelected(`${type}:${id}`);
    // the results show the user or agent picked here in place of whatever was asked before
    chooseInstanceRoot(type, id, { traverse: false });
  };

  const openForm = (objectType: string, storeId: string, mode: 'create' | 'edit', reload: (keyof Lists)[], instanceId?: string) => {
    let request: InstanceFormRequest;
    const close = () => setPlaceholder((p) => (p === request ? null : p));
    request = {
      objectType, storeId, mode, instanceId,
      onSaved: () => {
        close();
        void load(reload);
      },
      onClose: close,
    };
    if (opener) opener(request);
    else setPlaceholder(request);
  };
  const userForm = (mode: 'create' | 'edit', id?: string) => openForm('User', 'auth', mode, ['users'], id);
  const agentForm = (mode: 'create' | 'edit', id?: string) => openForm('Agent', work.store, mode, ['agents'], id);
  const keyForm = (mode: 'create' | 'edit', id?: string) => openForm('API', 'api', mode, ['keys'], id);

  const onPlus = (id: SectionId) => {
    if (id === 'users') userForm('create');
    else if (id === 'agents') agentForm('create');
    else if (id === 'keys') keyForm('create');
    else if (id === 'mcp') setForm('mcp');
    else if (id === 'templates') setForm('template');
  };

  const revoke = async (id: string) => {
    try {
      await accessApi.revoke(password.current, id);
    } catch (err) {
      window.alert(err instanceof Error && err.message ? err.message : 'Revoke failed.');
    }
    void load(['grants', 'users', 'agents']);
  };

  const deleteTemplate = async (id: string) => {
    if (!window.confirm(`Delete template "${id}"? This cannot be undone.`)) return;
    try {
      await accessApi.deleteTemplate(password.current, id);
      void load(['templates']);
    } catch (err) {
      window.alert(err instanceof Error && err.message ? err.message : 'Delete failed.');
    }
  };

  const counts: Record<SectionId, number> = {
    users: lists.users.length, agents: lists.agents.length, mcp: lists.servers.length, keys: lists.keys.length,
    models: 0, templates: lists.templates.length, activity: lists.events.length,
  };
  const current = SECTIONS.find((s) => s.id === section)!;
  const subjectLevel = subject && isPerson
    ? num((subject.type === 'User' ? lists.users : lists.agents).find((r) => text(r.id) === subject.id)?.clearance_level)
    : 0;

  return (
    <div className="access-app">
      <div className="access-console">
        <aside className={`access-sidebar${sidebarOpen ? '' : ' collapsed'}`} aria-label="Sections">
          <button type="button" className="access-sidebar-title" onClick={() => setSidebarOpen((o) => !o)}>Sections</button>
          {sidebarOpen && SECTIONS.map((s) => (
            <button key={s.id} type="button" className={`access-nav${s.id === section ? ' active' : ''}`} data-section={s.id}
              onClick={() => setSection(s.id)}>
              <span>{s.name}</span><span className="access-count">{counts[s.id]}</span>
            </button>
          ))}
        </aside>
        <main className="access-main">
          <header className="access-header">
            <h2>Clearance Admin</h2>
            <span className="access-section-title">{s2title(current.name, current.id, counts[current.id])}</span>
            {current.plus && (
              <button type="button" className="access-icon access-plus" title={current.plus} aria-label={current.plus} onClick={() => onPlus(current.id)}>+</button>
            )}
            {subject && isPerson && (
              <button type="button" className="access-small access-subject" title="Grant clearance to this subject"
                onClick={(e) => setPopover({ kind: 'grant', subjectId: subject.id, subjectType: subject.type === 'User' ? 'user' : 'agent', ...place(e.currentTarget) })}>
                {subject.type}:{subject.id} · {levelInfo(subjectLevel).label}
              </button>
            )}
            {subject && !isPerson && (
              <button type="button" className="access-small access-subject" title="Reclassify selected instance"
                onClick={(e) => setPopover({ kind: 'reclassify', type: subject.type, id: subject.id, current: classification, ...place(e.currentTarget) })}>
                {subject.type}:{subject.id}{classification !== null ? ` · ${levelInfo(classification).label}` : ''}
              </button>
            )}
            <span className="access-meta">Level {myLevel}</span>
            <button type="button" className="access-small" title="Lock Session" onClick={onLock}>Lock</button>
          </header>
          <div className="access-body">
            {section === 'users' && (
              <UsersSection users={lists.users} loading={!loaded} selected={selected} onSelect={(id) => select('User', id)}
                onEdit={(id) => userForm('edit', id)}
                onGrant={(id, anchor) => setPopover({ kind: 'grant', subjectId: id, subjectType: 'user', ...place(anchor) })} />
            )}
            {section === 'agents' && (
              <AgentsSection agents={lists.agents} loading={!loaded} myLevel={myLevel} selected={selected}
                onSelect={(id) => select('Agent', id)} onEdit={(id) => agentForm('edit', id)}
                onGrant={(id, anchor) => setPopover({ kind: 'grant', subjectId: id, subjectType: 'agent', ...place(anchor) })}
                onRevoke={(id) => void revoke(id)} />
            )}
            {section === 'mcp' && (
              <McpSection servers={lists.servers} loading={!loaded}
                onReconnect={(name) => void accessApi.reconnectMcpServer(name).catch(() => undefined).then(() => load(['servers']))}
                onRemove={(name) => void accessApi.removeMcpServer(name).catch(() => undefined).then(() => load(['servers']))} />
            )}
            {section === 'keys' && <ApiKeysSection keys={lists.keys} loading={!loaded} onEdit={(id) => keyForm('edit', id)} />}
            {section === 'models' && <ModelsSection isActive={isActive} />}
            {section === 'templates' && (
              <TemplatesSection templates={lists.templates} loading={!loaded} myLevel={myLevel} onDelete={(id) => void deleteTemplate(id)} />
            )}
            {section === 'activity' && <ActivitySection events={lists.events} users={lists.users} loading={!loaded} />}
          </div>
        </main>
        <TraversalControls isActive={isActive} hasGraph={selected !== ''} rootKey={selected} showFormationControls={false} formationMode="grid" />
      </div>
      {popover?.kind === 'grant' && (
        <LevelPopover title="Grant clearance" top={popover.top} right={popover.right} lines={[popover.subjectId]}
          levels={levelRange(1, myLevel)} initial={1} fallback="Grant failed."
          onClose={() => setPopover(null)}
          onConfirm={async (level) => {
            if (!password.current) throw new Error('Not authenticated.');
            await accessApi.grant(password.current, popover.subjectId, popover.subjectType, level);
            void load(['grants', 'users', 'agents', 'events']);
          }} />
      )}
      {popover?.kind === 'reclassify' && (
        <LevelPopover title="Reclassify instance" top={popover.top} right={popover.right}
          lines={[popover.type, popover.id, ...(popover.current !== null ? [`Current: ${levelInfo(popover.current).label}`] : [])]}
          levels={levelRange(0, myLevel)} initial={popover.current ?? 0} fallback="Reclassify failed."
          onClose={() => setPopover(null)}
          onConfirm={async (level) => {
            await accessApi.reclassify(work, password.current, popover.type, popover.id, level);
            // read again only while that instance is still the one selected
            if (selectedRef.current === `${popover.type}:${popover.id}`) readClassification(popover.type, popover.id);
            void load(['events']);
          }} />
      )}
      {form === 'mcp' && <McpForm onClose={() => setForm(null)} onAdded={() => {
        setForm(null);
        void load(['servers']);
      }} />}
      {form === 'template' && <TemplateForm myLevel={myLevel} onClose={() => setForm(null)} onRegistered={() => {
        setForm(null);
        void load(['templates']);
      }} />}
      {placeholder && (
        <InstanceFormDialog objectType={placeholder.objectType} storeId={placeholder.storeId} mode={placeholder.mode}
          instanceId={placeholder.instanceId} onSaved={placeholder.onSaved} onClose={placeholder.onClose} />
      )}
    </div>
  );
}

function s2title(name: string, id: SectionId, count: number): string {
  return id === 'models' ? name : `${name} (${count})`;
}

interface LevelPopoverProps {
  title: string;
  top: number;
  right: number;
  lines: string[];
  levels: number[];
  initial: number;
  fallback: string;
  onClose(): void;
  onConfirm(level: number): Promise<void>;
}

function LevelPopover({ title, top, right, lines, levels, initial, fallback, onClose, onConfirm }: LevelPopoverProps) {
  const [level, setLevel] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useOutsidePress(true, ref, onClose);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await onConfirm(level);
      onClose();
    } catch (err) {
      // work whose store ended stops there: it is no failure to show
      if (isScopeEnded(err)) {
        onClose();
        return;
      }
      setError(err instanceof Error && err.message ? err.message : fallback);
      setBusy(false);
    }
  };
  return (
    <div ref={ref} className="access-popover" role="dialog" aria-label={title} style={{ top, right }}>
      <div className="access-title">{title}</div>
      {lines.map((l) => <div key={l} className="access-meta">{l}</div>)}
      <select className="access-input" aria-label="Level" value={level} onChange={(e) => setLevel(Number(e.target.value))}>
        {levels.map((n) => <option key={n} value={n}>{`${n} — ${levelInfo(n).label}`}</option>)}
      </select>
      {error && <div className="access-error" role="alert">{error}</div>}
      <div className="access-modal-actions">
        <button type="button" disabled={busy} onClick={() => void confirm()}>{busy ? '…' : 'Confirm'}</button>
        <button type="button" onClick={onClose}>Cancel</button>
      </div>
    </div>
  );
}

function McpForm({ onClose, onAdded }: { onClose(): void; onAdded(): void }) {
  const [mode, setMode] = useState<'fields' | 'json'>('fields');
  const [name, setName] = useState('');
  const [command, setCommand] = useState('');
  const [args, setArgs] = useState('');
  const [env, setEnv] = useState('');
  const [json, setJson] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const block = mode === 'json' && isServersBlock(json);
  const canSend = mode === 'fields' ? name.trim() !== '' && command.trim() !== '' : json.trim() !== '';
  const connect = async () => {
    setError(null);
    let spec;
    if (mode === 'fields') spec = serverFromFields(name, command, args, env);
    else {
      const parsed = serverFromJson(json, name);
      if (!parsed.ok) {
        setError(parsed.error);
        return;
      }
      spec = parsed.value;
    }
    setBusy(true);
    try {
      await accessApi.addMcpServer(spec);
      onAdded();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Request failed');
      setBusy(false);
    }
  };
  return (
    <div className="access-modal-backdrop" role="presentation">
      <div className="access-modal" role="dialog" aria-modal="true" aria-label="New MCP Server">
        <h3>New MCP Server</h3>
        <div className="access-tabs">
          <button type="button" className={mode === 'fields' ? 'active' : ''} onClick={() => setMode('fields')}>Fields</button>
          <button type="button" className={mode === 'json' ? 'active' : ''} onClick={() => setMode('json')}>JSON</button>
        </div>
        {mode === 'json' && (
          <label>MCP JSON — paste a server config or a full mcpServers block
            <textarea className="access-input" rows={8} value={json} onChange={(e) => setJson(e.target.value)} />
          </label>
        )}
        {!block && (
          <label>Server Name<input className="access-input" placeholder="e.g. filesystem" value={name} onChange={(e) => setName(e.target.value)} /></label>
        )}
        {mode === 'fields' && (
          <>
            <label>Command<input className="access-input" placeholder="e.g. npx" value={command} onChange={(e) => setCommand(e.target.value)} /></label>
            <label>Arguments<input className="access-input" placeholder="-y @modelcontextprotocol/server-filesystem /tmp" value={args}
              onChange={(e) => setArgs(e.target.value)} /></label>
            <label>Environment (KEY=value, one per line)<textarea className="access-input" rows={3} value={env} onChange={(e) => setEnv(e.target.value)} /></label>
          </>
        )}
        {error && <div className="access-error" role="alert">{error}</div>}
        <div className="access-modal-actions">
          <button type="button" disabled={!canSend || busy} onClick={() => void connect()}>{busy ? 'Connecting...' : 'Connect'}</button>
          <button type="button" onClick={onClose}>Cancel</button>
        </div>
      </div>
    </div>
  );
}

function TemplateForm({ myLevel, onClose, onRegistered }: { myLevel: number; onClose(): void; onRegistered(): void }) {
  const [id, setId] = useState('');
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [domain, setDomain] = useState('');
  const [clearance, setClearance] = useState(0);
  const [file, setFile] = useState<File | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const canSend = id.trim() !== '' && name.trim() !== '' && file !== null;
  const register = async () => {
    if (!file) return;
    setBusy(true);
    setError(null);
    const form = new FormData();
    form.append('template_id', id.trim());
    form.append('name', name.trim());
    form.append('description', description.trim());
    form.append('domain', domain.trim());
    form.append('clearance', String(clearance));
    form.append('file', file);
    try {
      await accessApi.registerTemplate(form);
      onRegistered();
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : 'Registration failed.');
      setBusy(false);
    }
  };
  return (
    <div className="access-modal-backdrop" role="presentation">
      <div className="access-modal" role="dialog" aria-modal="true" aria-label="Register Template">
        <h3>Register Template</h3>
        <p className="access-hint">AcroForm PDF only. Field names are read from the PDF automatically.</p>
        <label>Template ID (slug)*<input className="access-input" placeholder="ca-pleading-paper" value={id} onChange={(e) => setId(e.target.value)} />
          <span className="access-hint">letters, digits, hyphens only</span></label>
        <label>Display Name*<input className="access-input" placeholder="California Pleading Paper" value={name} onChange={(e) => setName(e.target.value)} /></label>
        <label>Description<input className="access-input" placeholder="Standard California court pleading paper" value={description}
          onChange={(e) => setDescription(e.target.value)} /></label>
        <label>Domain<input className="access-input" placeholder="legal/pleading" value={domain} onChange={(e) => setDomain(e.target.value)} /></label>
        <label>{`Clearance (0–${myLevel})`}
          <select className="access-input" value={clearance} onChange={(e) => setClearance(Number(e.target.value))}>
            {levelRange(0, myLevel).map((n) => <option key={n} value={n}>{`${n} — ${levelInfo(n).label}`}</option>)}
          </select>
        </label>
        <div>
          <div>Fillable PDF (AcroForm)*</div>
          <input ref={fileInput} type="file" accept="application/pdf,.pdf" hidden aria-label="PDF file"
            onChange={(e) => setFile(e.target.files?.[0] ?? null)} />
          <button type="button" onClick={() => fileInput.current?.click()}>Choose PDF</button>{' '}
          <span className="access-meta">{file ? `${file.name} (${(file.size / 1024).toFixed(1)} KB)` : 'No file chosen'}</span>
          <div className="access-hint">Must have AcroForm fields — fields are detected automatically on upload</div>
        </div>
        {error && <div className="access-error" role="alert">{error}</div>}
        <div className="access-modal-actions">
          <button type="button" disabled={!canSend || busy} onClick={() => void register()}>{busy ? 'Registering...' : 'Register'}</button>
          <button type="button" onClick={onClose}>Cancel</button>
        </div>
      </div>
    </div>
  );
}
