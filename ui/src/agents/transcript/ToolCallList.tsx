import { useEffect, useRef, useState } from 'react';
import { ToolResultView, toolDisplayName, toolSummary } from '../tools';
import { formatBytes, formatDuration, grouped } from './format';
import { activateOnKey, useNow } from './hooks';
import { LiveBrowserBlock } from './LiveBrowserBlock';
import { LiveCodeBlock } from './LiveCodeBlock';
import type { PendingTool, ToolCall } from './types';

const CODE_TOOLS = new Set(['execute_lab_code', 'bash']);
const FILE_WRITERS = new Set(['write_artifact', 'fill_template', 'generate_pdf', 'export_file']);

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** A pending tool's name for a line of text: no MCP server prefix, words capitalised. */
export function pendingToolLabel(name: string): string {
  return name
    .replace(/^mcp_.*?__/, '')
    .replace(/_/g, ' ')
    .replace(/\S+/g, (w) => w[0].toUpperCase() + w.slice(1));
}

function writtenFiles(calls: ToolCall[]): { name: string; hint: string | null }[] {
  const files: { name: string; hint: string | null }[] = [];
  for (const call of calls) {
    if (call.is_error || !FILE_WRITERS.has(call.name)) continue;
    const args = call.args ?? {};
    const key = ['filename', 'name', 'path', 'output_path'].find((k) => args[k] !== undefined && args[k] !== null && args[k] !== '');
    if (!key) continue;
    const m = /(\d+)\s*(?:fields?|records?|rows?)\b/i.exec(typeof call.result === 'string' ? call.result : '');
    files.push({ name: String(args[key]), hint: m ? `${m[1]} fields updated` : null });
  }
  return files;
}

function durationColor(ms: number): string {
  if (ms < 1000) return 'var(--text-secondary)';
  if (ms < 5000) return 'var(--text)';
  if (ms < 15000) return 'var(--tool-slow-text)';
  return 'var(--tool-error-text)';
}

export function ToolCallRow({ call }: { call: ToolCall }) {
  const [expanded, setExpanded] = useState(!!call.is_error);
  const toggle = () => setExpanded((v) => !v);
  let summary: ReturnType<typeof toolSummary> = null;
  try {
    summary = toolSummary(call.name, call.args, call.result, call.is_error);
  } catch {
    summary = null;
  }
  let argsText = '';
  try {
    argsText = JSON.stringify(call.args ?? null, null, 2) ?? '';
  } catch {
    argsText = '';
  }
  const showArgs = argsText !== '' && argsText !== '{}' && argsText !== 'null';
  const ms = typeof call.duration_ms === 'number' ? call.duration_ms : null;
  const bytes = typeof call.bytes === 'number' && call.bytes > 0 ? call.bytes : 0;
  return (
    <div className={`tx-tool-row${call.is_error ? ' tx-tool-error' : ' tx-quiet'}`}>
      <div
        className="tx-tool-head"
        role="button"
        tabIndex={0}
        aria-expanded={expanded}
        title={`${call.name} — click to ${expanded ? 'collapse' : 'expand'}`}
        onClick={toggle}
        onKeyDown={activateOnKey(toggle)}
      >
        <span className="tx-chevron" aria-hidden="true">{expanded ? '▾' : '▸'}</span>
        <span className="tx-dot" style={{ width: 5, height: 5, background: call.is_error ? 'var(--danger-mark)' : 'var(--success-mark)' }} />
        <span className="tx-tool-name">{toolDisplayName(call.name)}</span>
        {summary?.badge && <span className="tx-badge" style={{ color: summary.badgeColor ?? undefined }}>{summary.badge}</span>}
        {summary?.facts?.map((f, i) => <span key={i} className="tx-fact">{f}</span>)}
        {ms !== null && <span className="tx-duration" style={{ color: durationColor(ms) }} title={`${ms}ms`}>· {formatDuration(ms)}</span>}
        {bytes > 0 && <span className="tx-size" title={`${grouped(bytes)} bytes`}>· {formatBytes(bytes)}</span>}
      </div>
      {expanded && (
        <div className="tx-tool-body">
          {showArgs && (
            <details className="tx-args">
              <summary>args</summary>
              <pre style={{ maxHeight: 200, overflow: 'auto' }}>{argsText}</pre>
            </details>
          )}
          <ToolResultView toolName={call.name} args={call.args} result={call.result} isError={call.is_error} />
        </div>
      )}
    </div>
  );
}

export function PendingToolLine({ tool }: { tool: PendingTool }) {
  const [shownAt] = useState(() => Date.now());
  const reported = typeof tool.progress_elapsed_ms === 'number';
  const now = useNow(500, !reported);
  const seconds = reported
    ? Math.round(tool.progress_elapsed_ms! / 1000)
    : Math.floor((now - (Number.isFinite(tool.started_at) ? tool.started_at : shownAt)) / 1000);
  return (
    <div className="tx-pending-line" data-tool-id={tool.id}>
      <span className="tx-pulse-dot" aria-hidden="true" style={{ background: 'var(--accent-mark)' }} />
      {pendingToolLabel(tool.tool_name ?? '')}
      {seconds > 0 && ` · ${seconds}s`}
      {tool.progress_message && ` — ${tool.progress_message}`}
    </div>
  );
}

export interface ToolCallListProps {
  calls: ToolCall[];
  pendingTools?: PendingTool[];
  isStreaming?: boolean;
  hasThought?: boolean;
  taskId?: string;
  runNumber?: number | string | null;
}

export function ToolCallList({ calls, pendingTools = [], isStreaming = false, hasThought = false, taskId, runNumber }: ToolCallListProps) {
  const pending = isStreaming ? pendingTools : [];
  const [expanded, setExpanded] = useState(true);
  const seenPending = useRef(pending.length);
  useEffect(() => {
    if (pending.length > seenPending.current) setExpanded(true);
    seenPending.current = pending.length;
  }, [pending.length]);

  if (!calls.length && !pending.length) return null;
  const code = pending.filter((t) => CODE_TOOLS.has(t.tool_name));
  const browser = pending.filter((t) => t.tool_name?.startsWith('browser_'));
  const other = pending.filter((t) => !CODE_TOOLS.has(t.tool_name) && !t.tool_name?.startsWith('browser_'));
  const errors = calls.filter((c) => c.is_error).length;
  const totalMs = calls.reduce((sum, c) => sum + (typeof c.duration_ms === 'number' ? c.duration_ms : 0), 0);

  let summary: string;
  let quiet = true;
  if (isStreaming && !calls.length) {
    summary = pending.length === 1 ? 'running 1 tool…' : `running ${pending.length} tools…`;
  } else if (errors) {
    summary = `${plural(calls.length, 'tool')} · ${plural(errors, 'error')}`;
    quiet = false;
  } else {
    summary = plural(calls.length, 'tool') + (totalMs > 0 ? ` · ${formatDuration(totalMs)}` : '');
  }
  const toggle = () => setExpanded((v) => !v);
  return (
    <div className="tx-tools" style={hasThought ? { marginTop: 6 } : undefined}>
      {writtenFiles(calls).map((f, i) => (
        <span key={i} className="tx-file-chip">📄 {f.name}{f.hint && <span className="tx-file-hint"> {f.hint}</span>}</span>
      ))}
      <div className={`tx-tools-summary${quiet ? ' tx-quiet' : ''}`} role="button" tabIndex={0} aria-expanded={expanded}
        style={quiet ? undefined : { color: 'var(--tool-error-text)' }} onClick={toggle} onKeyDown={activateOnKey(toggle)}>
        {summary}
      </div>
      {expanded && (
        <div className="tx-tools-body">
          {calls.map((call, i) => <ToolCallRow key={i} call={call} />)}
          {other.map((t, i) => <PendingToolLine key={t.id ?? `o${i}`} tool={t} />)}
          {code.map((t, i) => <LiveCodeBlock key={t.id ?? `c${i}`} tool={t} taskId={taskId} runNumber={runNumber} />)}
          {browser.map((t, i) => <LiveBrowserBlock key={t.id ?? `b${i}`} tool={t} />)}
        </div>
      )}
    </div>
  );
}
