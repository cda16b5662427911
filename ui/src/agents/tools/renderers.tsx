// The result renderers of the built-in tools, registered in lookup order. Each
// draws nothing when the result is not what it reads, leaving it to the
// renderers after it and finally to the generic view.
import { createContext, useContext, useState } from 'react';
import { artifactUrl } from '../../api';
import { useFileStore } from '../../api/fileStoreContext';
import { dispatchWindowEvent } from '../../state/windowEvents';
import { JsonTreeView } from './JsonTreeView';
import { ExternalLink, LinkifiedText } from './LinkifiedText';
import { actionProps, Badge, Label, pinInstance, pinLeaf, TextToggle } from './parts';
import {
  codeArgument,
  codeSections,
  readFetchedPage,
  readPath,
  readQueryInstances,
  readSearchHits,
  readTraversal,
  splitInstanceKey,
} from './parse';
import { registerToolResultRenderer, type ToolResultProps } from './registry';
import { AMBER, BLUE, CYAN, GREEN, ORANGE, PURPLE, RED, VIOLET } from './summaries';
import { argsObject, byteLength, clip, counted, firstText, isObject, jsonObject, kb, lineCount, resultText, type JsonObject } from './text';
import { isFileReadTool, isWebFetchTool, isWebSearchTool } from './toolNames';

const asText = (v: unknown): string => (v == null ? '' : typeof v === 'string' ? v : JSON.stringify(v) ?? '');

// ---- store writes -----------------------------------------------------------------

/** "hasFirstName" → "First Name". */
export function fieldLabel(key: string): string {
  return key.replace(/^has(?=[A-Z])/, '').replace(/(?<=[^\s])(?=[A-Z])/g, ' ');
}

function fieldValue(v: unknown): string {
  const values = isObject(v) && Array.isArray(v.values) ? v.values : [];
  const text = values.map((x) => (isObject(x) && 'value' in x ? asText(x.value) : asText(x))).join(', ');
  return text.length > 120 ? `${text.slice(0, 117)}…` : text;
}

const RAW_LIMIT = 1500;

export function WriteResultView({ result, approvedBy }: ToolResultProps) {
  const [raw, setRaw] = useState(false);
  const r = jsonObject(result);
  // a refused write (ok false) is no instance: the generic view shows what came back
  if (!r || !r.ok) return null;
  const isUpdate = !!r.is_update;
  const model = firstText(r, 'model_name', 'object_key');
  const instance = isObject(r.instance) ? r.instance : null;
  const author = firstText(r, 'created_by') ?? firstText(instance, 'created_by_staff_id');
  const approver = approvedBy || firstText(r, 'approved_by');
  const orderSource = Array.isArray(r.petioleOrder) ? r.petioleOrder : instance && Array.isArray(instance.petioleOrder) ? instance.petioleOrder : null;
  const order = orderSource ? orderSource.filter((k): k is string => typeof k === 'string') : null;
  // a field is an entry holding its values; other entries are bookkeeping
  const keys = instance
    ? [...new Set(order ?? Object.keys(instance))].filter((k) => Object.hasOwn(instance, k) && isObject(instance[k]) && Array.isArray((instance[k] as JsonObject).values))
    : [];
  const text = resultText(result);
  return (
    <div className="tool-card">
      <div className="tool-row">
        <Badge color={GREEN}>{isUpdate ? 'Updated' : 'Created'}</Badge>
        {model && <span className="tool-strong">{model}</span>}
        {r.instance_id != null && <span className="tool-mono">{asText(r.instance_id)}</span>}
        {r.version != null && r.version !== '' && <span className="tool-dim">v{asText(r.version)}</span>}
      </div>
      {(author || approver) && (
        <div className="tool-dim tool-byline">
          {author && <>{isUpdate ? 'Edited by' : 'Created by'} {author}</>}
          {author && approver && ' · '}
          {approver && <>Approved by {approver}</>}
        </div>
      )}
      {keys.length > 0 && (
        <div className="tool-fields">
          {keys.slice(0, 5).map((k) => (
            <div key={k} className="tool-field">
              <span className="tool-field-label">{fieldLabel(k)}</span>
              <span>{fieldValue(instance![k])}</span>
            </div>
          ))}
          {keys.length > 5 && <div className="tool-dim">+{keys.length - 5} more fields</div>}
        </div>
      )}
      {r.timestamp != null && <div className="tool-dim">{asText(r.timestamp)}</div>}
      <TextToggle onClick={() => setRaw(!raw)}>raw</TextToggle>
      {raw && <pre className="tool-pre">{text.length > RAW_LIMIT ? `${text.slice(0, RAW_LIMIT)}\n...` : text}</pre>}
    </div>
  );
}

// ---- traversal --------------------------------------------------------------------

export function TraversalResultView({ result }: ToolResultProps) {
  const [open, setOpen] = useState(false);
  const t = readTraversal(resultText(result));
  if (!t) return null;
  const target = t.startKey ? splitInstanceKey(t.startKey) : null;
  return (
    <div className="tool-card">
      <div className="tool-row">
        {t.startKey && (
          <span className={target ? 'tool-pin' : undefined} {...(target ? actionProps(() => pinInstance(target.instanceType, target.instanceId), 'Pin in graph') : {})}>
            from {t.startKey}
          </span>
        )}
        <Badge color={BLUE}>{counted(t.instances, 'instances')}</Badge>
        <Badge color={BLUE}>{counted(t.edges, 'edges')}</Badge>
        {t.depths.length > 0 && <Badge>{t.depths.length} depth levels</Badge>}
      </div>
      {t.depths.length > 0 && (
        <>
          <TextToggle onClick={() => setOpen(!open)}>{open ? 'hide depth breakdown' : 'show depth breakdown'}</TextToggle>
          {open && (
            <div className="tool-fields">
              {t.depths.map((d) => (
                <div key={d.depth} className="tool-field">
                  <span className="tool-field-label">Depth {d.depth}:</span>
                  <span>{counted(d.count, 'instances')}</span>
                </div>
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}

// ---- query ------------------------------------------------------------------------

export function QueryResultTable({ result }: ToolResultProps) {
  const [all, setAll] = useState(false);
  const rows = readQueryInstances(resultText(result));
  if (rows.length === 0) return null;
  const columns = rows[0].leaves.slice(0, 3).map((l) => l.key);
  const shown = all ? rows : rows.slice(0, 5);
  return (
    <div className="tool-card">
      <div className="tool-row">
        <Badge color={GREEN}>{counted(rows.length, 'results')}</Badge>
        <span className="tool-strong">{rows[0].type}</span>
      </div>
      <table className="tool-table">
        <thead>
          <tr>
            <th>ID</th>
            {columns.map((c) => <th key={c}>{c}</th>)}
          </tr>
        </thead>
        <tbody>
          {shown.map((row, i) => (
            <tr key={`${row.id}-${i}`}>
              <td className="tool-pin tool-mono" {...actionProps(() => pinInstance(row.type, row.id), 'Pin in graph')}>{row.id}</td>
              {columns.map((c) => {
                const leaf = row.leaves.find((l) => l.key === c);
                if (!leaf) return <td key={c} />;
                return (
                  <td key={c} className="tool-pin" {...actionProps(() => pinLeaf(leaf.branch, leaf.value), leaf.value)}>
                    {clip(leaf.value, 40)}
                  </td>
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      {rows.length > 5 && <TextToggle onClick={() => setAll(!all)}>{all ? 'show less' : `show all ${rows.length}`}</TextToggle>}
    </div>
  );
}

// ---- artifacts --------------------------------------------------------------------

/**
 * A document-opening context for artifact cards; without one a card raises
 * "corvane:open-document". Either way the file names its store: that of the
 * run that wrote it, whichever store is shown when OPEN is pressed.
 */
export const OpenDocumentContext = createContext<((storedName: string, store: string) => void) | null>(null);

export function ArtifactResultCard({ args, result }: ToolResultProps) {
  const openDoc = useContext(OpenDocumentContext);
  const storeOf = useFileStore();
  const a = argsObject(args);
  const text = resultText(result);
  const r = jsonObject(result) ?? {};
  const storedName = firstText(r, 'stored_name');
  const name = firstText(r, 'filename') ?? firstText(a, 'filename') ?? 'file';
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1) : '';
  const content = typeof a.content === 'string' ? a.content : '';
  const size = typeof r.size === 'number' ? r.size : byteLength(content);
  const preview = /^(md|markdown)$/i.test(ext) && content ? content.split('\n').filter((l) => l.trim()).slice(0, 3) : [];
  const open = () => {
    if (!storedName) return;
    const store = storeOf(storedName);
    if (openDoc) openDoc(storedName, store);
    else dispatchWindowEvent('corvane:open-document', { storedName, store });
  };
  return (
    <div className="tool-card tool-artifact" onDoubleClick={storedName ? open : undefined}>
      <div className="tool-row">
        <span className="tool-strong">{name}</span>
        <Badge color={AMBER}>{kb(size)} KB</Badge>
        {ext && <Badge>.{ext}</Badge>}
        {storedName && <button type="button" className="tool-open" onClick={open}>OPEN</button>}
      </div>
      {preview.length > 0 && <div className="tool-preview">{preview.map((l, i) => <div key={i}>{l}</div>)}</div>}
      <div className="tool-dim" title={text}>{clip(text, 120)}</div>
    </div>
  );
}

// ---- code execution ---------------------------------------------------------------

export function CodeExecutionResult({ args, result }: ToolResultProps) {
  const [expanded, setExpanded] = useState(false);
  const storeOf = useFileStore();
  const text = resultText(result);
  const code = codeArgument(args);
  const lines = lineCount(code);
  const s = codeSections(text);
  const sections: [string, string][] = [];
  if (s.stdout) sections.push(['stdout', s.stdout]);
  if (s.stderr) sections.push(['stderr', s.stderr]);
  if (s.result && !s.chart) sections.push(['result', s.result]);
  if (s.error) sections.push(['error', s.error]);
  if (!sections.length && !s.chart) sections.push(['output', text.trim()]);
  return (
    <div className="tool-card">
      <div className="tool-row">
        <Badge color={CYAN}>Code Execution</Badge>
        {lines > 1 && <Badge>{counted(lines, 'lines')}</Badge>}
      </div>
      {code && (
        <>
          <pre className="tool-pre tool-code" style={expanded ? undefined : { maxHeight: 80, overflow: 'hidden' }}>{code}</pre>
          {lines > 4 && <TextToggle onClick={() => setExpanded(!expanded)}>{expanded ? 'collapse code' : 'expand code'}</TextToggle>}
        </>
      )}
      {sections.map(([name, body]) => (
        <div key={name} className={`tool-section${name === 'error' ? ' tool-section-error' : ''}`}>
          <Label style={name === 'error' ? { color: 'var(--danger-text)' } : undefined}>{name.toUpperCase()}</Label>
          <pre className="tool-pre" style={name === 'error' ? { color: 'var(--danger-text)' } : undefined}>{body}</pre>
        </div>
      ))}
      {s.chart && (
        <figure className="tool-chart">
          <img src={artifactUrl(s.chart, storeOf(s.chart))} alt={s.chart} />
          <figcaption className="tool-dim">Generated chart</figcaption>
        </figure>
      )}
    </div>
  );
}

// ---- planning and evaluation ----------------------------------------------------

const RISK: Record<string, string> = { low: GREEN, medium: AMBER, high: ORANGE, critical: RED };

export function ApprovalRequestResult({ result }: ToolResultProps) {
  const r = jsonObject(result);
  if (!r) return null;
  const risk = (firstText(r, 'risk_level', 'risk') ?? 'medium').toLowerCase();
  return (
    <div className="tool-card">
      <div className="tool-row">
        <span className="tool-strong">Approval Requested</span>
        <Badge color={RISK[risk] ?? AMBER}>{risk.toUpperCase()}</Badge>
        {r.approval_request_id != null && <span className="tool-mono tool-dim">{asText(r.approval_request_id)}</span>}
      </div>
      {r.action_description != null && <div>{asText(r.action_description)}</div>}
      {r.context_summary != null && <div className="tool-dim">{asText(r.context_summary)}</div>}
    </div>
  );
}

export function SubtaskResult({ result }: ToolResultProps) {
  const r = jsonObject(result);
  if (!r) return null;
  const deps = Array.isArray(r.depends_on) ? r.depends_on.map(asText) : [];
  return (
    <div className="tool-card">
      <div className="tool-row">
        {r.title != null && <span className="tool-strong">{asText(r.title)}</span>}
        {r.subtask_id != null && <Badge color={VIOLET}>{asText(r.subtask_id)}</Badge>}
      </div>
      {r.description != null && <div>{asText(r.description)}</div>}
      {deps.length > 0 && <div className="tool-dim">depends on: {deps.join(', ')}</div>}
    </div>
  );
}

export function EvaluationResult({ result }: ToolResultProps) {
  const [open, setOpen] = useState(false);
  const r = jsonObject(result);
  if (!r) return null;
  const color = r.pass ? GREEN : RED;
  return (
    <div className="tool-card" style={{ borderLeft: `3px solid ${color}` }}>
      <div className="tool-row">
        <span className="tool-strong" style={{ color }}>{firstText(r, 'verdict') ?? (r.pass ? 'PASS' : 'FAIL')}</span>
        {typeof r.score === 'number' && <Badge color={color}>{r.score}/10</Badge>}
      </div>
      {r.feedback != null && (
        <>
          <TextToggle onClick={() => setOpen(!open)}>{open ? 'hide feedback' : 'show feedback'}</TextToggle>
          {open && <LinkifiedText text={asText(r.feedback)} />}
        </>
      )}
    </div>
  );
}

// ---- web --------------------------------------------------------------------------

export function WebSearchResults({ result }: ToolResultProps) {
  const [all, setAll] = useState(false);
  const hits = readSearchHits(resultText(result));
  if (!hits.length) return null;
  const shown = all ? hits : hits.slice(0, 3);
  return (
    <div className="tool-card">
      <div className="tool-row"><Badge color={CYAN}>{counted(hits.length, 'results')}</Badge></div>
      {shown.map((h, i) => (
        <div key={i} className="tool-hit">
          <div>{h.url ? <ExternalLink href={h.url}>{h.title || h.url}</ExternalLink> : <span className="tool-strong">{h.title}</span>}</div>
          {h.description && <div className="tool-hit-desc">{clip(h.description, 240)}</div>}
          <div className="tool-dim">
            {h.url && clip(h.url, 70)}
            {h.published && ` · ${h.published.slice(0, 10)}`}
            {h.author && ` · ${h.author}`}
          </div>
        </div>
      ))}
      {hits.length > 3 && <TextToggle onClick={() => setAll(!all)}>{all ? 'show fewer' : `show all ${hits.length}`}</TextToggle>}
    </div>
  );
}

const BODY_PREVIEW = 600;

export function FetchedPageResult({ result }: ToolResultProps) {
  const [full, setFull] = useState(false);
  const text = resultText(result);
  const page = readFetchedPage(text, byteLength);
  const statusOk = page.status !== null && page.status >= 200 && page.status <= 399;
  const bodyKb = kb(byteLength(page.body));
  const fields = page.extracted ? Object.keys(page.extracted).length : 0;
  return (
    <div className="tool-card">
      <div className="tool-row">
        {page.url ? <ExternalLink href={page.url} title={page.url}>{clip(page.title, 60)}</ExternalLink> : <span className="tool-strong">{clip(page.title, 60)}</span>}
        {page.status !== null && <Badge color={statusOk ? GREEN : RED}>{page.status}</Badge>}
        <Badge>{kb(page.size)} KB</Badge>
        {page.extracted && <Badge color={PURPLE}>{counted(fields, 'extracted fields')}</Badge>}
      </div>
      {page.body && (
        <>
          <pre className="tool-pre" style={{ maxHeight: full ? 480 : 160, overflow: 'auto' }}>
            {full || page.body.length <= BODY_PREVIEW ? page.body : `${page.body.slice(0, BODY_PREVIEW)}\n…`}
          </pre>
          {page.body.length > BODY_PREVIEW && (
            <TextToggle onClick={() => setFull(!full)}>{full ? 'collapse' : `show full body (${bodyKb} KB)`}</TextToggle>
          )}
        </>
      )}
      {page.extracted && (
        <details className="tool-fold">
          <summary>extracted JSON ({counted(fields, 'fields')})</summary>
          <JsonTreeView data={page.extracted as JsonObject} maxHeight={240} />
        </details>
      )}
    </div>
  );
}

const FILE_PREVIEW = 1500;

export function FileReadResult({ args, result }: ToolResultProps) {
  const [all, setAll] = useState(false);
  const text = resultText(result);
  const size = kb(byteLength(text));
  return (
    <div className="tool-card">
      <div className="tool-row">
        <span className="tool-mono">{readPath(args)}</span>
        <Badge color={CYAN}>{lineCount(text)} lines</Badge>
        <Badge>{size} KB</Badge>
      </div>
      <pre className="tool-pre">{all || text.length <= FILE_PREVIEW ? text : `${text.slice(0, FILE_PREVIEW)}\n…`}</pre>
      {text.length > FILE_PREVIEW && <TextToggle onClick={() => setAll(!all)}>{all ? 'collapse' : `show all (${size} KB)`}</TextToggle>}
    </div>
  );
}

const is = (name: string) => (toolName: string) => toolName === name;

registerToolResultRenderer({ match: is('zentha_write'), Component: WriteResultView });
registerToolResultRenderer({ match: is('zentha_traverse'), Component: TraversalResultView });
registerToolResultRenderer({ match: is('zentha_query'), Component: QueryResultTable });
registerToolResultRenderer({ match: is('write_artifact'), Component: ArtifactResultCard });
registerToolResultRenderer({ match: is('execute_lab_code'), Component: CodeExecutionResult });
registerToolResultRenderer({ match: is('request_human_approval'), Component: ApprovalRequestResult });
registerToolResultRenderer({ match: is('create_subtask'), Component: SubtaskResult });
registerToolResultRenderer({ match: is('evaluate_output'), Component: EvaluationResult });
registerToolResultRenderer({ match: isWebSearchTool, Component: WebSearchResults });
registerToolResultRenderer({ match: isWebFetchTool, Component: FetchedPageResult });
registerToolResultRenderer({ match: isFileReadTool, Component: FileReadResult });
