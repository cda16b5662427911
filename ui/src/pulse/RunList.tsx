// The runs of the selected trigger, newest first, as collapsible cards. Cards
// are memoised and get their run objects from the run store, which keeps
// unchanged runs as the same objects, so a re-listing re-renders only the runs
// that changed.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, Clock, ExternalLink, FlaskConical, Inbox, Loader2, RotateCcw, Webhook } from 'lucide-react';
import { api } from '../api/endpoints';
import { formatDuration } from '../agents/transcript/format';
import type { RoundRecord } from './analyticsModel';
import { usePulseActions } from './pulseContext';
import type { PulseAgentEntry, PulseRun } from './pulseRunStore';
import { asText, displayValue, isObject, plural, relativeTime, sizeText } from './runFormat';
import { BLUE, GREEN, GREY, RED } from './triggers';
import { isScopeEnded } from '../state/sessionScope';
import './pulse.css';

export const RUN_PAGE = 50;
export const AGENT_POLL_MS = 1500;

const seg = (s: string) => encodeURIComponent(s);
const modifierClick = (e: MouseEvent) => e.metaKey || e.ctrlKey || e.shiftKey || e.altKey;

export interface RunListProps {
  runs: readonly PulseRun[];
  triggerType: string;
  triggerId: string;
  pulseBase: string;
  onReplay?: (run: PulseRun) => void;
  emptyHint?: string;
}

export function RunList({ runs, triggerType, triggerId, pulseBase, onReplay, emptyHint }: RunListProps) {
  const newestFirst = useMemo(() => [...runs].reverse(), [runs]);
  const [shown, setShown] = useState(RUN_PAGE);
  const sentinel = useRef<HTMLDivElement | null>(null);
  useEffect(() => setShown(RUN_PAGE), [triggerType, triggerId]);
  const remaining = Math.max(0, newestFirst.length - shown);
  const more = useCallback(() => setShown((n) => n + RUN_PAGE), []);

  useEffect(() => {
    const el = sentinel.current;
    if (!el || remaining === 0 || typeof IntersectionObserver !== 'function') return;
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) more();
    }, { rootMargin: '400px' });
    io.observe(el);
    return () => io.disconnect();
  }, [remaining, more]);

  if (newestFirst.length === 0) {
    return (
      <div className="pulse-empty" data-testid="pulse-runs-empty">
        <Inbox size={28} aria-hidden="true" />
        <div className="pulse-empty-title">No runs yet</div>
        {emptyHint && <div className="pulse-muted">{emptyHint}</div>}
      </div>
    );
  }
  return (
    <div className="pulse-run-list" data-testid="pulse-run-list">
      {newestFirst.slice(0, shown).map((run, i) => (
        <div key={run.run_name ?? `__idx_${i}`} className="pulse-card-slot">
          <RunCard
            run={run}
            triggerType={triggerType}
            triggerId={triggerId}
            pulseBase={pulseBase}
            canReplay={!!onReplay}
            onReplay={onReplay}
            defaultExpanded={i === 0 || run.status === 'failed'}
          />
        </div>
      ))}
      {remaining > 0 && (
        <div ref={sentinel} className="pulse-more">
          <button type="button" onClick={more}>
            {`Show ${Math.min(RUN_PAGE, remaining)} more · ${remaining} older runs`}
          </button>
        </div>
      )}
    </div>
  );
}

export function runError(run: PulseRun): string | null {
  const e = run.error ?? run.result?.error;
  return e === undefined || e === null || e === '' ? null : String(e);
}

export function runAgents(run: PulseRun): Record<string, PulseAgentEntry> {
  if (isObject(run.agents)) return run.agents as Record<string, PulseAgentEntry>;
  if (isObject(run.result?.agents)) return run.result!.agents as Record<string, PulseAgentEntry>;
  return {};
}

export function runExpressions(run: PulseRun): string[] {
  const list = isObject(run.input) && Array.isArray(run.input.expressions) ? run.input.expressions : [];
  return list.map((e) => asText(e)).filter((e) => e.trim() !== '');
}

/** The card's colour: red for a failure or an error, blue running, green only for "succeeded", else grey. */
export function runCardColour(run: PulseRun): string {
  if (run.status === 'failed' || runError(run)) return RED;
  if (run.status === 'running') return BLUE;
  if (run.status === 'succeeded') return GREEN;
  return GREY;
}

function SourceIcon({ source }: { source: string }) {
  if (source === 'cron') return <Clock size={12} aria-hidden="true" />;
  if (source === 'webhook') return <Webhook size={12} aria-hidden="true" />;
  if (source === 'replay') return <RotateCcw size={12} aria-hidden="true" />;
  return <FlaskConical size={12} aria-hidden="true" />;
}

export interface RunCardProps {
  run: PulseRun;
  triggerType: string;
  triggerId: string;
  pulseBase: string;
  canReplay: boolean;
  onReplay?: (run: PulseRun) => void;
  defaultExpanded?: boolean;
}

/** The card unmemoised: RunCard is it under a shallow props comparison. */
export function RunCardImpl({ run, triggerType, triggerId, pulseBase, canReplay, onReplay, defaultExpanded = true }: RunCardProps) {
  const [expanded, setExpanded] = useState(defaultExpanded);
  const { openPulseAnalytics } = usePulseActions();
  const colour = runCardColour(run);
  const red = colour === RED;
  const running = run.status === 'running';
  const error = runError(run);
  const expressions = runExpressions(run);
  const agents = runAgents(run);
  const agentKeys = Object.keys(agents);
  const artifacts = Array.isArray(run.artifacts) ? run.artifacts.map(asText) : [];
  const input = isObject(run.input) ? run.input : {};
  const result = run.result ?? {};
  const name = asText(run.run_name);
  const source = asText(run.source) || 'test';
  const dispatchMode = asText(input.dispatch_mode);

  const stop = (fn: () => void) => (e: MouseEvent) => {
    e.stopPropagation();
    fn();
  };

  return (
    <div className={`pulse-card${red ? ' pulse-card-red' : ''}`} data-testid="pulse-run-card" data-run={name} data-status={asText(run.status)}>
      <div className="pulse-card-head" onClick={() => setExpanded((x) => !x)}>
        {expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />}
        <span className="pulse-dot" data-testid="pulse-run-dot" data-colour={colour} style={{ background: colour }} />
        <span className="pulse-run-name">{name}</span>
        <span className="pulse-muted pulse-source" data-testid="pulse-run-source"><SourceIcon source={source} /> {source}</span>
        <span className="pulse-muted" data-testid="pulse-run-duration">{typeof run.duration_ms === 'number' ? formatDuration(run.duration_ms) : '—'}</span>
        <span className="pulse-muted" title={asText(run.started_at)}>{run.started_at ? relativeTime(run.started_at) : '—'}</span>
        {running && <Loader2 size={12} className="pulse-spin" aria-label="running" />}
        {!expanded && (
          <span className="pulse-muted" data-testid="pulse-run-summary">
            {`${expressions.length} expr`}
            {artifacts.length > 0 && ` · ${artifacts.length} art`}
            {error && ' · error'}
          </span>
        )}
        <span className="pulse-card-actions">
          <button type="button" className="pulse-ghost" title="Open run analytics"
            onClick={stop(() => openPulseAnalytics({ scope: 'run', runName: name }))}>Analytics</button>
          {canReplay && !running && (
            <button type="button" className="pulse-ghost" title="Replay this run" onClick={stop(() => onReplay?.(run))}>Replay</button>
          )}
        </span>
      </div>
      {expanded && (
        <div className="pulse-card-body">
          {error && <pre className="pulse-error-box" data-testid="pulse-run-error">{error}</pre>}
          {('webhook_payload' in input || 'webhook_headers' in input) && (
            <WebhookDelivery payload={input.webhook_payload} headers={input.webhook_headers} />
          )}
          {expressions.length > 0
            ? expressions.map((expr, i) => (
                <ExpressionBlock
                  key={i}
                  index={i + 1}
                  expression={expr}
                  stdout={i === 0 ? asText(result.stdout) : ''}
                  stderr={i === 0 ? asText(result.stderr) : ''}
                  result={i === 0 ? result.result : undefined}
                  failed={i === 0 && red}
                  defaultExpanded={expressions.length === 1 || (red && i === 0)}
                />
              ))
            : (
                <>
                  {agentKeys.length === 0 && !running && !error && !dispatchMode && (
                    <div className="pulse-muted pulse-hint" data-testid="pulse-no-expressions">
                      Trigger has no runnable expressions and no agent assignees. Add a <code>runsExpression</code> leaf or attach an agent to make it executable.
                    </div>
                  )}
                  {(asText(result.stdout) !== '' || asText(result.stderr) !== '') && (
                    <>
                      <OutputBlock label="stdout" content={asText(result.stdout)} />
                      <OutputBlock label="stderr" content={asText(result.stderr)} warning />
                    </>
                  )}
                </>
              )}
          {agentKeys.length > 0 && (
            <AgentDispatchList agents={agents} dispatchMode={dispatchMode} triggerType={triggerType} triggerId={triggerId} runName={name} />
          )}
          {artifacts.length > 0 && (
            <div className="pulse-section">
              <div className="pulse-section-title">{`Artifacts (${artifacts.length})`}</div>
              {artifacts.map((a) => (
                <a key={a} className="pulse-link" target="_blank" rel="noopener noreferrer"
                  href={`${pulseBase}/pulse/artifacts/${seg(triggerType)}/${seg(triggerId)}/${seg(name)}/${seg(a)}`}>
                  {a} <ExternalLink size={11} aria-hidden="true" />
                </a>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export const RunCard = memo(RunCardImpl);

function WebhookDelivery({ payload, headers }: { payload: unknown; headers: unknown }) {
  const [showHeaders, setShowHeaders] = useState(false);
  return (
    <div className="pulse-section" data-testid="pulse-webhook-delivery">
      <div className="pulse-section-title">
        Webhook delivery{' '}
        <button type="button" className="pulse-ghost" onClick={() => setShowHeaders((x) => !x)}>
          {showHeaders ? 'hide headers' : 'show headers'}
        </button>
      </div>
      {showHeaders && <OutputBlock label="headers" content={displayValue(headers)} />}
      <OutputBlock label="payload" content={displayValue(payload)} />
    </div>
  );
}

function Toggle({ onToggle, children, className }: { onToggle: () => void; children: ReactNode; className?: string }) {
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onToggle();
    }
  };
  return (
    <div role="button" tabIndex={0} className={className} onClick={onToggle} onKeyDown={onKey}>
      {children}
    </div>
  );
}

export interface ExpressionBlockProps {
  index: number;
  expression: string;
  stdout: string;
  stderr: string;
  result: unknown;
  failed: boolean;
  defaultExpanded?: boolean;
}

export function ExpressionBlock({ index, expression, stdout, stderr, result, failed, defaultExpanded }: ExpressionBlockProps) {
  const hasResult = result !== undefined && result !== null && result !== '';
  const [expanded, setExpanded] = useState(defaultExpanded ?? (failed || stdout !== '' || stderr !== '' || hasResult));
  const lines = expression.split('\n');
  return (
    <div className="pulse-expr" data-testid="pulse-expression" data-expanded={expanded ? 'true' : 'false'} data-failed={failed ? 'true' : 'false'}>
      <Toggle className="pulse-expr-head" onToggle={() => setExpanded((x) => !x)}>
        {expanded ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
        <span className="pulse-dot" style={{ background: failed ? RED : GREEN }} />
        <span className="pulse-strong">{`Expr ${index}`}</span>
        <span className="pulse-mono pulse-muted" title={expression}>{lines[0] + (lines.length > 1 ? ' …' : '')}</span>
      </Toggle>
      {expanded && (
        <div className="pulse-expr-body">
          <Section label="code" text={expression} />
          {stdout !== '' && <Section label="stdout" text={stdout} />}
          {stderr !== '' && <Section label="stderr" text={stderr} warning />}
          {hasResult && <Section label="result" text={typeof result === 'string' ? result : displayValue(result)} />}
        </div>
      )}
    </div>
  );
}

function Section({ label, text, warning }: { label: string; text: string; warning?: boolean }) {
  return (
    <div className="pulse-expr-section" data-section={label}>
      <div className="pulse-label">{label}</div>
      <pre className={`pulse-pre pulse-pre-260${warning ? ' pulse-warning' : ''}`}>{text}</pre>
    </div>
  );
}

export function OutputBlock({ label, content, warning }: { label: string; content: string; warning?: boolean }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 900);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = () => {
    try {
      navigator.clipboard?.writeText(content).then(() => setCopied(true), () => undefined);
    } catch {
      // no clipboard: nothing to say
    }
  };
  return (
    <div className="pulse-output" data-testid="pulse-output" data-label={label}>
      <div className="pulse-label">
        {label}{' '}
        <button type="button" className="pulse-ghost" title={copied ? 'Copied' : 'Copy to clipboard'} onClick={copy}>
          {copied ? 'copied' : 'copy'}
        </button>
      </div>
      <pre className={`pulse-pre pulse-pre-300${warning ? ' pulse-warning' : ''}`}>{content === '' ? `(no ${label})` : content}</pre>
    </div>
  );
}

function AgentDispatchList({ agents, dispatchMode, triggerType, triggerId, runName }: {
  agents: Record<string, PulseAgentEntry>;
  dispatchMode: string;
  triggerType: string;
  triggerId: string;
  runName: string;
}) {
  return (
    <div className="pulse-section" data-testid="pulse-agents">
      <div className="pulse-section-title">
        Agents dispatched{dispatchMode && <span className="pulse-muted">{` mode: ${dispatchMode}`}</span>}
      </div>
      {Object.entries(agents).map(([key, entry], i) => (
        <AgentDispatchEntry key={key} agentKey={key} entry={entry ?? {}} triggerType={triggerType} triggerId={triggerId}
          runName={runName} defaultExpanded={i === 0} />
      ))}
    </div>
  );
}

export function agentStatusColour(status: string): string {
  if (['succeeded', 'completed', 'done', 'ok'].includes(status)) return GREEN;
  if (['failed', 'error'].includes(status)) return RED;
  if (status === 'running') return BLUE;
  return 'var(--text-muted, #8b8f98)';
}

/** The entry's label and the directory its data lives under. */
export function agentLabel(agentKey: string, entry: PulseAgentEntry): { label: string; dir: string } {
  if (entry.mode === 'round_table') {
    const n = Array.isArray(entry.agent_ids) ? entry.agent_ids.length : 0;
    const mod = entry.moderator_id ? `, moderator ${entry.moderator_id}` : '';
    return { label: `round-table (${n} agents${mod})`, dir: 'round_table' };
  }
  return { label: agentKey, dir: agentKey };
}

interface AgentFile {
  name: string;
  size?: number;
  modified_at?: string;
}

export interface AgentDispatchEntryProps {
  agentKey: string;
  entry: PulseAgentEntry;
  triggerType: string;
  triggerId: string;
  runName: string;
  defaultExpanded?: boolean;
}

export function AgentDispatchEntry({ agentKey, entry, triggerType, triggerId, runName, defaultExpanded = false }: AgentDispatchEntryProps) {
  const [expanded, setExpanded] = useState(defaultExpanded);
  const [rounds, setRounds] = useState<RoundRecord[] | null>(null);
  const [files, setFiles] = useState<{ artifacts: AgentFile[]; deliverables: AgentFile[] } | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const { openRunFile } = usePulseActions();
  const status = (asText(entry.status) || 'unknown').toLowerCase();
  const { label, dir } = agentLabel(agentKey, entry);

  useEffect(() => {
    if (!expanded) return;
    let live = true;
    const load = () => {
      const fail = (err: unknown) => {
        if (live && !isScopeEnded(err)) setLoadError(err instanceof Error && err.message ? err.message : 'Failed to load agent data');
      };
      api.pulseGetRunAgentRounds(triggerType, triggerId, runName, dir).then((a) => {
        const answer = a as { ok?: boolean; rounds?: RoundRecord[] };
        if (live && answer?.ok) setRounds(Array.isArray(answer.rounds) ? answer.rounds : []);
      }, fail);
      api.pulseGetRunAgentFiles(triggerType, triggerId, runName, dir).then((a) => {
        const answer = a as { ok?: boolean; artifacts?: AgentFile[]; deliverables?: AgentFile[] };
        if (live && answer?.ok) {
          setFiles({ artifacts: Array.isArray(answer.artifacts) ? answer.artifacts : [],
            deliverables: Array.isArray(answer.deliverables) ? answer.deliverables : [] });
        }
      }, fail);
    };
    setLoadError(null);
    load();
    const timer = status === 'running' ? setInterval(load, AGENT_POLL_MS) : null;
    return () => {
      live = false;
      if (timer) clearInterval(timer);
    };
  }, [expanded, status, triggerType, triggerId, runName, dir]);

  const ownError = asText(entry.error);
  const fileCount = files ? files.artifacts.length + files.deliverables.length : 0;
  const fileRow = (kind: 'deliverables' | 'artifacts', f: AgentFile) => {
    const url = api.pulseRunAgentFileUrl(triggerType, triggerId, runName, dir, kind, f.name);
    const size = typeof f.size === 'number' ? f.size : 0;
    return (
      <a key={`${kind}/${f.name}`} className="pulse-agent-file" href={url} target="_blank" rel="noopener noreferrer"
        title={`${f.name} · ${size} bytes · ${asText(f.modified_at)}`}
        onClick={(e) => {
          if (modifierClick(e)) return;
          e.preventDefault();
          openRunFile({ url, name: f.name, kind, runName, origin: kind === 'deliverables' ? 'agent_deliverable' : 'agent_artifact', agentId: dir });
        }}>
        <u>{f.name}</u> <span className="pulse-muted">{sizeText(size, false)}</span>
      </a>
    );
  };
  return (
    <div className="pulse-agent" data-testid="pulse-agent-entry" data-agent={dir}>
      <Toggle className="pulse-agent-head" onToggle={() => setExpanded((x) => !x)}>
        {expanded ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
        <span className="pulse-dot" style={{ background: agentStatusColour(status) }} />
        <span className="pulse-strong" data-testid="pulse-agent-label">{label}</span>
        <span className="pulse-muted">{status}</span>
        {!expanded && rounds && <span className="pulse-muted">{`· ${plural(rounds.length, 'round')}`}</span>}
        {!expanded && files && <span className="pulse-muted">{`· ${plural(fileCount, 'file')}`}</span>}
        {ownError && <span className="pulse-red" title={ownError}>{`· ${ownError.length > 80 ? `${ownError.slice(0, 80)}…` : ownError}`}</span>}
      </Toggle>
      {expanded && (
        <div className="pulse-agent-body">
          {loadError && <div className="pulse-red">{loadError}</div>}
          {files && files.deliverables.length + files.artifacts.length > 0 && (
            <div className="pulse-agent-files">
              {files.deliverables.length > 0 && <div className="pulse-label">Deliverables</div>}
              {files.deliverables.map((f) => fileRow('deliverables', f))}
              {files.artifacts.length > 0 && <div className="pulse-label">Artifacts</div>}
              {files.artifacts.map((f) => fileRow('artifacts', f))}
            </div>
          )}
          {(rounds ?? []).length === 0 && !loadError && (
            <div className="pulse-muted">{status === 'running' ? 'Waiting for first round…' : 'No rounds recorded.'}</div>
          )}
          {(rounds ?? []).map((r, i) => (
            <RoundCard key={i} round={r} taskId={`pulse:${triggerId}:${runName}:${dir}`} />
          ))}
        </div>
      )}
    </div>
  );
}

function compactJson(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

const cut = (text: string, n: number) => (text.length > n ? `${text.slice(0, n)}...` : text);

export interface RoundCardProps {
  round: RoundRecord;
  taskId: string;
  /** A re-run from this round; Pulse never offers one. */
  onRerun?: (round: number) => void;
}

export function RoundCard({ round, taskId, onRerun }: RoundCardProps) {
  const [expanded, setExpanded] = useState(true);
  const [full, setFull] = useState<Set<number>>(() => new Set());
  const calls = Array.isArray(round.tool_calls) ? round.tool_calls : [];
  const failed = calls.some((c) => c?.is_error);
  const thought = asText(round.thought);
  const n = asText(round.round);
  return (
    <div className={`pulse-round${failed ? ' pulse-round-red' : ''}`} data-testid="pulse-round" data-task={taskId}>
      <div className="pulse-round-head" onClick={() => setExpanded((x) => !x)}>
        {expanded ? <ChevronDown size={12} aria-hidden="true" /> : <ChevronRight size={12} aria-hidden="true" />}
        <span className="pulse-strong">{`Round ${n}`}</span>
        <span className="pulse-muted">{asText(round.timestamp)}</span>
        {failed && <span className="pulse-tag-red">ERROR</span>}
        {!expanded && <span className="pulse-muted">{plural(calls.length, 'tool call')}</span>}
        {onRerun && (
          <button type="button" className="pulse-ghost" title={`Re-run from round ${n}`}
            onClick={(e) => { e.stopPropagation(); onRerun(Number(round.round)); }}>Re-run</button>
        )}
      </div>
      {expanded && (
        <div className="pulse-round-body">
          {thought && <div className="pulse-thought"><i>{thought.length > 300 ? `${thought.slice(0, 300)}...` : thought}</i></div>}
          {calls.map((c, i) => {
            const args = compactJson(c?.args ?? null);
            const result = asText(typeof c?.result === 'string' ? c.result : c?.result === undefined ? '' : displayValue(c.result));
            const whole = full.has(i);
            const isCut = args.length > 200 || result.length > 400;
            return (
              <div key={i} className={`pulse-call${c?.is_error ? ' pulse-call-red' : ''}`} data-testid="pulse-tool-call"
                onClick={() => isCut && setFull((s) => new Set(s).add(i))}>
                <b>{asText(c?.name)}</b>
                <div className="pulse-mono">{whole ? args : cut(args, 200)}</div>
                {result && <div className="pulse-mono pulse-muted">{whole ? result : cut(result, 400)}</div>}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
