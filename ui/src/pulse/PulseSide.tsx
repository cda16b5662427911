// The Pulse app's side panel (trigger list, run files) and its trigger header.

import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import {
  BarChart3, Clock, Code2, Copy, File, FileText, Image, Loader2, Play, Plus, RefreshCw, Search, Square, Webhook, X,
} from 'lucide-react';
import { api } from '../api/endpoints';
import { isScopeEnded } from '../state/sessionScope';
import { usePulseActions, type PulseFileRef } from './pulseContext';
import type { PulseRun } from './pulseRunStore';
import { asText, plural, relativeTime, shortRelative, sizeText } from './runFormat';
import {
  fileRunColour, liveStatus, matchesQuery, rowStatusColour, statusBadge, type PulseTriggerView, type TriggerKind,
} from './triggers';

export const FILES_POLL_MS = 1500;
const FILE_PAGE = 50;

const KindIcon = ({ kind }: { kind: TriggerKind }) =>
  kind === 'cron' ? <Clock size={13} aria-label="cron" /> : <Webhook size={13} aria-label="webhook" />;

export function StatusBadge({ status }: { status: string | null | undefined }) {
  const look = statusBadge(status);
  return (
    // the status colour frames the badge; its text stays in the text colour, readable in both themes
    <span className="pulse-badge" data-testid="pulse-status-badge" style={{ color: 'var(--text)', borderColor: look.colour }}>
      {look.spin && <Loader2 size={10} className="pulse-spin" aria-hidden="true" />}
      {look.label}
    </span>
  );
}

function useCopied(): [boolean, (text: string | null) => void] {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 900);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = (text: string | null) => {
    if (!text) return;
    try {
      navigator.clipboard?.writeText(text).then(() => setCopied(true), () => undefined);
    } catch {
      // clipboard refused: nothing to say
    }
  };
  return [copied, copy];
}

export interface TriggerHeaderProps {
  trigger: PulseTriggerView;
  analyticsOpen: boolean;
  refreshing: boolean;
  onToggleAnalytics: () => void;
  onRefresh: () => void;
}

export function TriggerHeader({ trigger, analyticsOpen, refreshing, onToggleAnalytics, onRefresh }: TriggerHeaderProps) {
  const [copied, copy] = useCopied();
  const lastRunAt = trigger.lastRun?.started_at ?? trigger.lastRunAtLeaf ?? null;
  return (
    <div className="pulse-header" data-testid="pulse-trigger-header">
      <div className="pulse-header-row">
        <KindIcon kind={trigger.kind} />
        <b>{trigger.name}</b>
        <StatusBadge status={trigger.lastRun?.status ?? trigger.status} />
        {!trigger.enabled && (
          <span className="pulse-badge" style={{ color: 'var(--text-muted)' }} title="Trigger is disabled — cron won't fire, webhooks return 409">Disabled</span>
        )}
        <span style={{ marginLeft: 'auto', display: 'flex', gap: 4 }}>
          {trigger.webhookUrl && (
            <button type="button" className="pulse-ghost" title={trigger.webhookUrl} onClick={() => copy(trigger.webhookUrl)}>
              {copied ? 'Copied' : 'Copy URL'}
            </button>
          )}
          <button type="button" className="pulse-ghost" aria-pressed={analyticsOpen} onClick={onToggleAnalytics}>
            <BarChart3 size={12} aria-hidden="true" /> Analytics
          </button>
          <button type="button" className="pulse-ghost" title="Refresh runs" disabled={refreshing} onClick={onRefresh}>
            <RefreshCw size={12} className={refreshing ? 'pulse-spin' : undefined} aria-hidden="true" /> Refresh
          </button>
        </span>
      </div>
      <div className="pulse-muted">
        {`${trigger.triggerType} · ${trigger.detail}`} <span>{'branch main'}</span>
      </div>
      <div className="pulse-figures">
        <span>Runs <b data-testid="pulse-figure-runs">{trigger.runCount}</b></span>
        <span>Expr <b>{trigger.expressionCount}</b></span>
        <span>Last <b>{relativeTime(lastRunAt)}</b></span>
        <span>ID <b>{trigger.triggerId}</b></span>
      </div>
    </div>
  );
}

export interface TriggerListProps {
  triggers: PulseTriggerView[];
  selectedKey: string | null;
  filter: 'all' | TriggerKind;
  onFilter: (f: 'all' | TriggerKind) => void;
  analyticsKey: string | null;
  testing: Readonly<Record<string, boolean>>;
  loading: Readonly<Record<string, boolean>>;
  onSelect: (t: PulseTriggerView) => void;
  onTest: (t: PulseTriggerView) => void;
  onCreateInstance?: (type: string) => void;
  onValueSelect?: (type: string, id: string) => void;
}

const keyOf = (t: PulseTriggerView) => `${t.triggerType}:${t.triggerId}`;

export function TriggerList(props: TriggerListProps) {
  const { triggers, selectedKey, filter, onFilter, analyticsKey, testing, loading, onSelect, onTest, onCreateInstance, onValueSelect } = props;
  const { openPulseAnalytics } = usePulseActions();
  const [query, setQuery] = useState('');
  const [, copy] = useCopied();
  const failing = triggers.filter((t) => t.lastRun?.status === 'failed').length;
  const live = triggers.filter((t) => liveStatus(t) === 'running').length;
  const off = triggers.filter((t) => !t.enabled).length;
  const shown = triggers.filter((t) => (filter === 'all' || t.kind === filter) && matchesQuery(t, query));
  const stop = (fn: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  };
  return (
    <div className="pulse-side" data-testid="pulse-trigger-list">
      <div className="pulse-tabs" role="group" aria-label="Trigger kind filter">
        {(['all', 'cron', 'webhook'] as const).map((k) => (
          <button key={k} type="button" aria-pressed={filter === k} onClick={() => onFilter(k)}>
            {k === 'all' ? 'All' : k === 'cron' ? 'Cron' : 'Webhook'}
          </button>
        ))}
      </div>
      <div className="pulse-counters pulse-muted" data-testid="pulse-counters">
        {failing > 0 && <span className="pulse-red" title={plural(failing, 'trigger') + ' failing'}>{`${failing} failing`}</span>}
        {live > 0 && <span style={{ color: 'var(--info-text)' }}>{`${live} live`}</span>}
        {off > 0 && <span title={`${off} disabled`}>{`${off} off`}</span>}
        <span>{triggers.length}</span>
      </div>
      <div className="pulse-counters">
        <button type="button" className="pulse-ghost" title="Create a new cron trigger instance" onClick={() => onCreateInstance?.('CronTrigger')}>
          <Plus size={11} aria-hidden="true" /> Cron
        </button>
        <button type="button" className="pulse-ghost" title="Create a new webhook trigger instance" onClick={() => onCreateInstance?.('WebhookTrigger')}>
          <Plus size={11} aria-hidden="true" /> Webhook
        </button>
      </div>
      <div className="pulse-search">
        <Search size={12} aria-hidden="true" />
        <input value={query} placeholder="Search triggers…" onChange={(e) => setQuery(e.target.value)} />
        {query && <button type="button" className="pulse-ghost" title="Clear" onClick={() => setQuery('')}><X size={11} aria-hidden="true" /></button>}
      </div>
      {shown.length === 0 && <div className="pulse-muted">{triggers.length === 0 ? 'No triggers yet' : 'No matches'}</div>}
      {shown.map((t) => {
        const key = keyOf(t);
        const status = liveStatus(t);
        const isTesting = !!testing[key];
        const busy = isTesting || !!loading[key];
        const lastRunning = t.lastRun?.status === 'running';
        return (
          <div key={key} className="pulse-trigger-row" data-testid="pulse-trigger-row" data-key={key}
            data-selected={selectedKey === key ? 'true' : 'false'} data-enabled={t.enabled ? 'true' : 'false'} onClick={() => onSelect(t)}>
            <KindIcon kind={t.kind} />
            <span className="pulse-dot" data-testid="pulse-row-status" data-status={status} style={{ background: rowStatusColour(status) }} />
            <span className="pulse-trigger-name">{t.name || t.triggerId}</span>
            <span className="pulse-muted pulse-mono pulse-trigger-id" title={`Open ${t.triggerId} in InstanceResults`}
              onClick={stop(() => onValueSelect?.(t.triggerType, t.triggerId))}>{t.triggerId}</span>
            <span className="pulse-muted pulse-trigger-runs">{`· ${plural(t.runCount, 'run')}`}</span>
            <button type="button" className="pulse-ghost" title="Open session analytics" aria-pressed={analyticsKey === key}
              onClick={stop(() => openPulseAnalytics({ scope: 'trigger' }, { triggerType: t.triggerType, triggerId: t.triggerId }))}>
              <BarChart3 size={11} aria-hidden="true" />
            </button>
            {t.webhookUrl && (
              <button type="button" className="pulse-ghost" title="Copy webhook URL" onClick={stop(() => copy(t.webhookUrl))}>
                <Copy size={11} aria-hidden="true" />
              </button>
            )}
            <button type="button" className="pulse-ghost" data-testid="pulse-test-button" disabled={busy}
              title={isTesting ? 'Testing…' : lastRunning ? 'Already running' : 'Run test'} onClick={stop(() => onTest(t))}>
              {isTesting ? <Loader2 size={11} className="pulse-spin" aria-hidden="true" /> : lastRunning ? <Square size={11} fill="currentColor" aria-hidden="true" /> : <Play size={11} aria-hidden="true" />}
            </button>
          </div>
        );
      })}
    </div>
  );
}

interface FlatFile {
  name: string;
  ext?: string;
  size?: number;
  origin?: string;
  agent_id?: string | null;
  url: string;
}

const CODE_EXT = new Set(['html', 'htm', 'js', 'ts', 'tsx', 'jsx', 'py', 'rs', 'css', 'yaml', 'yml', 'toml', 'json']);
const TEXT_EXT = new Set(['md', 'txt', 'csv']);
const IMAGE_EXT = new Set(['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp']);

function FileIcon({ ext }: { ext: string }) {
  if (CODE_EXT.has(ext)) return <Code2 size={12} aria-hidden="true" />;
  if (TEXT_EXT.has(ext)) return <FileText size={12} aria-hidden="true" />;
  if (IMAGE_EXT.has(ext)) return <Image size={12} aria-hidden="true" />;
  return <File size={12} aria-hidden="true" />;
}

export const fileKind = (origin: string | undefined): PulseFileRef['kind'] => (origin === 'agent_artifact' ? 'artifacts' : 'deliverables');

function RunFileRow({ run, triggerType, triggerId, tokens, expanded, onToggle, previewName }: {
  run: PulseRun;
  triggerType: string;
  triggerId: string;
  tokens: string[];
  expanded: boolean;
  onToggle: () => void;
  previewName: string | null;
}) {
  const { openRunFile, openPulseAnalytics } = usePulseActions();
  const [files, setFiles] = useState<FlatFile[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = asText(run.run_name);
  const status = asText(run.status);
  const running = status === 'running';
  const loaded = files !== null;
  // files fetched while the run was still going are fetched once more after it ends
  const [settled, setSettled] = useState(false);

  useEffect(() => {
    if (!expanded || (loaded && !running && settled)) return;
    let live = true;
    const load = () => {
      setLoading(true);
      api.pulseGetRunAllFiles(triggerType, triggerId, name).then((a) => {
        const answer = a as { ok?: boolean; files?: FlatFile[] };
        if (!live || !answer?.ok) return;
        setFiles(Array.isArray(answer.files) ? answer.files : []);
        setSettled(!running);
        setError(null);
      }, (err: unknown) => {
        if (live && !isScopeEnded(err)) setError(err instanceof Error && err.message ? err.message : 'Failed to load files');
      }).finally(() => {
        if (live) setLoading(false);
      });
    };
    load();
    const timer = running ? setInterval(load, FILES_POLL_MS) : null;
    return () => {
      live = false;
      if (timer) clearInterval(timer);
    };
  }, [expanded, loaded, running, settled, triggerType, triggerId, name]);

  const matching = (files ?? []).filter((f) =>
    tokens.every((tok) => `${f.name} ${f.ext ?? ''} ${f.agent_id ?? ''} ${f.origin ?? ''}`.toLowerCase().includes(tok)));
  if (tokens.length > 0 && loaded && matching.length === 0) return null;
  const count = loaded ? files!.length : typeof run.total_file_count === 'number' ? run.total_file_count : Array.isArray(run.artifacts) ? run.artifacts.length : 0;
  return (
    <div data-testid="pulse-files-run" data-run={name}>
      <div className="pulse-files-run" onClick={onToggle}>
        <span className="pulse-dot" style={{ background: fileRunColour(status) }} />
        <span className="pulse-strong">{name}</span>
        <span className="pulse-muted">{plural(count, 'file')}</span>
        <span className="pulse-muted">{shortRelative(run.started_at)}</span>
        {loading && <Loader2 size={10} className="pulse-spin" aria-hidden="true" />}
        <button type="button" className="pulse-ghost" title="Open run analytics" style={{ marginLeft: 'auto' }}
          onClick={(e) => { e.stopPropagation(); openPulseAnalytics({ scope: 'run', runName: name }); }}>
          <BarChart3 size={11} aria-hidden="true" />
        </button>
      </div>
      {expanded && (
        <div>
          {error && <div className="pulse-red">{error}</div>}
          {loaded && files!.length === 0 && !error && <div className="pulse-muted">{running ? 'Waiting for first file…' : 'No files produced'}</div>}
          {loaded && files!.length > 0 && tokens.length > 0 && matching.length === 0 && <div className="pulse-muted">No matches in this run</div>}
          {matching.map((f) => {
            const url = api.pulseRunFlatFileUrl(f.url);
            const size = typeof f.size === 'number' ? f.size : 0;
            const badge = f.origin === 'agent_deliverable' ? ['deliv', 'var(--accent-text)'] : f.origin === 'agent_artifact' ? ['agent', 'var(--text)'] : ['expr', 'var(--text-muted, #8b8f98)'];
            return (
              <a key={`${f.origin}/${f.agent_id}/${f.name}`} className="pulse-file-row" href={url} target="_blank" rel="noopener noreferrer"
                data-testid="pulse-file-row" data-previewed={previewName === f.name ? 'true' : 'false'}
                title={`${f.name} · ${size} bytes · ${asText(f.origin)}${f.agent_id ? ` · ${f.agent_id}` : ''}`}
                onClick={(e) => {
                  if (e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
                  e.preventDefault();
                  openRunFile({ url, name: f.name, kind: fileKind(f.origin), runName: name, origin: asText(f.origin), agentId: f.agent_id ?? null });
                }}>
                <FileIcon ext={(f.ext ?? '').toLowerCase()} />
                <span>{f.name}</span>
                <span className="pulse-badge" style={{ color: badge[1] }}>{badge[0]}</span>
                <span className="pulse-muted" style={{ marginLeft: 'auto' }}>{sizeText(size)}</span>
              </a>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function RunFilesPanel({ trigger, runs, previewName }: { trigger: PulseTriggerView; runs: readonly PulseRun[]; previewName: string | null }) {
  const newestFirst = useMemo(() => [...runs].reverse(), [runs]);
  const [shown, setShown] = useState(FILE_PAGE);
  const [query, setQuery] = useState('');
  const [toggled, setToggled] = useState<Record<string, boolean>>({});
  const list = useRef<HTMLDivElement | null>(null);
  const key = `${trigger.triggerType}:${trigger.triggerId}`;
  useEffect(() => {
    setShown(FILE_PAGE);
    setToggled({});
  }, [key]);
  const tokens = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const remaining = Math.max(0, newestFirst.length - shown);
  const onScroll = () => {
    const el = list.current;
    if (el && remaining > 0 && el.scrollHeight - el.scrollTop - el.clientHeight < 200) setShown((n) => n + FILE_PAGE);
  };
  return (
    <div className="pulse-side" data-testid="pulse-run-files" ref={list} onScroll={onScroll}>
      <div className="pulse-header-row">
        <b>Run files</b>
        <span className="pulse-badge">{`${trigger.kind}/${encodeURIComponent(trigger.triggerId)}`}</span>
      </div>
      <div className="pulse-search">
        <Search size={12} aria-hidden="true" />
        <input value={query} placeholder="Search files…" onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Escape' && query) { e.stopPropagation(); setQuery(''); } }} />
        {query && <button type="button" className="pulse-ghost" title="Clear (Esc)" onClick={() => setQuery('')}><X size={11} aria-hidden="true" /></button>}
      </div>
      {newestFirst.length === 0 && <div className="pulse-muted">No runs yet</div>}
      {newestFirst.slice(0, shown).map((run, i) => {
        const name = asText(run.run_name) || `__idx_${i}`;
        const expanded = toggled[name] ?? i === 0;
        return (
          <RunFileRow key={name} run={run} triggerType={trigger.triggerType} triggerId={trigger.triggerId} tokens={tokens}
            expanded={expanded} onToggle={() => setToggled((t) => ({ ...t, [name]: !expanded }))} previewName={previewName} />
        );
      })}
      {remaining > 0 && (
        <button type="button" className="pulse-ghost" onClick={() => setShown((n) => n + FILE_PAGE)}>
          {`Show ${Math.min(FILE_PAGE, remaining)} more · ${remaining} remaining`}
        </button>
      )}
    </div>
  );
}
