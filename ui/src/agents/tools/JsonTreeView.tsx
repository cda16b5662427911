import { Check, ChevronDown, ChevronRight, Copy } from 'lucide-react';
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import { useCopied } from '../markdown/useCopied';
import { ExternalLink } from './LinkifiedText';
import { parseJson, type Json } from './text';

const LONG_STRING = 160;
const COPIED_MS = 900;

/** A whole http(s) address of 8 to 2000 characters without blanks, angle brackets or quotes. */
export function isLinkString(s: string): boolean {
  return s.length >= 8 && s.length <= 2000 && /^https?:\/\/[^\s<>"']+$/.test(s);
}

function childPath(path: string, key: string | number): string {
  return `${path}.${key}`;
}

function CopyValue({ path, value }: { path: string; value: Json }) {
  const [copied, copy] = useCopied(COPIED_MS);
  return (
    <button
      type="button"
      className="jt-copy"
      title={`Copy ${path}`}
      aria-label={`Copy ${path}`}
      onClick={(e) => {
        e.stopPropagation();
        void copy(typeof value === 'string' ? value : JSON.stringify(value, null, 2));
      }}
    >
      {copied ? <Check size={11} /> : <Copy size={11} />}
    </button>
  );
}

function StringValue({ value }: { value: string }) {
  const [expanded, setExpanded] = useState(false);
  if (isLinkString(value)) {
    return <ExternalLink href={value} style={{ color: 'var(--json-string)' }}>{JSON.stringify(value)}</ExternalLink>;
  }
  if (value.length > LONG_STRING) {
    const shown = expanded ? value : value.slice(0, LONG_STRING);
    return (
      <span className="jt-string">
        {JSON.stringify(shown)}
        {!expanded && <span className="jt-dim">{`…+${value.length - LONG_STRING} chars`}</span>}{' '}
        <button type="button" className="jt-more" onClick={() => setExpanded(!expanded)}>{expanded ? 'collapse' : 'expand'}</button>
      </span>
    );
  }
  return <span className="jt-string">{JSON.stringify(value)}</span>;
}

function Scalar({ value }: { value: Json }) {
  if (value === null) return <span className="jt-null">null</span>;
  if (typeof value === 'string') return <StringValue value={value} />;
  if (typeof value === 'boolean') return <span className="jt-bool">{String(value)}</span>;
  return <span className="jt-number">{String(value)}</span>;
}

interface NodeProps {
  name: string | number | null;
  value: Json;
  path: string;
  depth: number;
  last: boolean;
}

function JsonNode({ name, value, path, depth, last }: NodeProps) {
  const container = typeof value === 'object' && value !== null;
  const [open, setOpen] = useState(depth === 0);
  const label =
    name === null ? null : typeof name === 'number'
      ? <span className="jt-index">{name}: </span>
      : <span className="jt-key">{name}: </span>;
  const comma = last ? null : <span className="jt-punct">,</span>;
  const row = (content: ReactNode, toggle?: () => void) => (
    <div
      className="jt-row"
      title={path}
      style={{ paddingLeft: 8 + 14 * depth }}
      onClick={toggle}
      onKeyDown={toggle ? (e: KeyboardEvent) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          toggle();
        }
      } : undefined}
      role={toggle ? 'button' : undefined}
      tabIndex={toggle ? 0 : undefined}
      aria-expanded={toggle ? open : undefined}
    >
      {content}
      <CopyValue path={path} value={value} />
    </div>
  );
  if (!container) return row(<>{label}<Scalar value={value} />{comma}</>);
  const isArray = Array.isArray(value);
  const entries: [string | number, Json][] = isArray ? value.map((v, i) => [i, v]) : Object.entries(value);
  const [openB, closeB] = isArray ? ['[', ']'] : ['{', '}'];
  if (entries.length === 0) return row(<>{label}<span className="jt-punct">{openB + closeB}</span>{comma}</>);
  const toggle = () => setOpen((o) => !o);
  const chevron = open ? <ChevronDown size={12} className="jt-chevron" /> : <ChevronRight size={12} className="jt-chevron" />;
  if (!open) {
    const count = `${entries.length} ${isArray ? (entries.length === 1 ? 'item' : 'items') : entries.length === 1 ? 'key' : 'keys'}`;
    return row(<>{chevron}{label}<span className="jt-punct">{openB}</span><span className="jt-dim">{` ${count} `}</span><span className="jt-punct">{closeB}</span>{comma}</>, toggle);
  }
  return (
    <>
      {row(<>{chevron}{label}<span className="jt-punct">{openB}</span></>, toggle)}
      {entries.map(([k, v], i) => (
        <JsonNode key={String(k)} name={k} value={v} path={childPath(path, k)} depth={depth + 1} last={i === entries.length - 1} />
      ))}
      <div className="jt-row jt-close" style={{ paddingLeft: 8 + 14 * depth }}>
        <span className="jt-punct">{closeB}</span>{comma}
      </div>
    </>
  );
}

/** A collapsible view of a JSON value (texts that parse as JSON are shown parsed). */
export function JsonTreeView({ data, maxHeight = 360 }: { data: unknown; maxHeight?: number }) {
  let value: Json = data as Json;
  if (typeof data === 'string') {
    const parsed = parseJson(data);
    if (parsed !== undefined) value = parsed;
  }
  if (value === undefined) value = null;
  return (
    <div className="jt-tree" style={{ maxHeight, overflow: 'auto' }}>
      <JsonNode name={null} value={value} path="$" depth={0} last />
    </div>
  );
}
