// The agent tools editor: one row per chosen bundle or MCP server, and an add
// list over the bundles and servers the backend offers. Single tools that a
// bundle already carries are folded into that bundle once the lists load.
import { Boxes, Plus, Server, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useOutsidePress } from '../state/useOutsidePress';
import { listStyle } from './AgentModelField';
import { foldToolsIntoBundles, isBundleToken, loadToolCatalogue, toolTokens, type ToolCatalogue } from './agentValues';
import { COLORS, editorLabel, type FieldEditorProps, type FieldLike } from './FieldFrame';
import { listPlacement } from './ZonePicker';

export interface AgentToolFieldProps {
  label: string;
  values: string[];
  onChange(list: string[]): void;
  disabled?: boolean;
  error?: string;
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

export function AgentToolField({ label, values, onChange, disabled, error }: AgentToolFieldProps) {
  const chosen = values.filter((v) => v !== '');
  const [catalogue, setCatalogue] = useState<ToolCatalogue>({ tools: [], bundles: [] });
  const [loading, setLoading] = useState(true);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [placement, setPlacement] = useState({ openBelow: true, height: 240 });
  const root = useRef<HTMLDivElement | null>(null);
  const latest = useRef({ chosen, onChange });
  latest.current = { chosen, onChange };

  useEffect(() => {
    let live = true;
    loadToolCatalogue().then((c) => {
      if (!live) return;
      setCatalogue(c);
      setLoading(false);
    }, () => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  // Once, when the lists arrive: single tools become the bundle carrying them.
  useEffect(() => {
    if (loading || catalogue.bundles.length === 0) return;
    const { chosen: now, onChange: write } = latest.current;
    const folded = foldToolsIntoBundles(now, catalogue.bundles);
    if (!sameList(folded, now)) write(folded);
  }, [loading, catalogue]);

  useOutsidePress(open, root, () => setOpen(false));

  const bundleByToken = new Map(catalogue.bundles.map((b) => [b.token, b]));
  const entryByName = new Map(catalogue.tools.map((t) => [t.name, t]));
  const mcp = catalogue.tools.filter((t) => t.kind === 'mcp');
  const q = query.trim().toLowerCase();
  const has = (s: unknown) => typeof s === 'string' && s.toLowerCase().includes(q);
  const bundleCandidates = catalogue.bundles.filter((b) => !chosen.includes(b.token))
    .filter((b) => !q || has(b.label) || has(b.token) || has(b.description) || b.members.some(has));
  const mcpCandidates = mcp.filter((t) => !chosen.includes(t.name)).filter((t) => !q || has(t.name) || has(t.description) || has(t.server));
  const candidates = [...bundleCandidates.map((b) => b.token), ...mcpCandidates.map((t) => t.name)];
  const allChosen = catalogue.bundles.every((b) => chosen.includes(b.token)) && mcp.every((t) => chosen.includes(t.name));

  const add = (token: string) => {
    onChange([...chosen, token]);
    setQuery('');
  };
  const remove = (token: string) => {
    const next = chosen.filter((t) => t !== token);
    onChange(next.length ? next : ['']);
  };

  const row = (token: string) => {
    const bundle = isBundleToken(token) ? bundleByToken.get(token) : undefined;
    const entry = entryByName.get(token);
    let body;
    let tip: string;
    if (bundle) {
      tip = `${bundle.description ?? ''}\n\nIncludes: ${bundle.members.join(', ')}`;
      body = <><Boxes size={12} aria-hidden /> <span>{bundle.label}</span> <span style={{ color: COLORS.muted }}>{bundle.members.length} tools</span></>;
    } else if (entry && entry.kind === 'mcp' && entry.server) {
      tip = entry.description || token;
      body = <><Server size={12} aria-hidden /> <span>{entry.server}</span> <span style={{ color: COLORS.muted }}>{(entry.tools ?? []).length} tools</span></>;
    } else {
      tip = entry?.description || token;
      body = <span>{token}</span>;
    }
    return (
      <div key={token} className="agent-tool-row" data-token={token} title={tip} style={{ display: 'flex', alignItems: 'center', gap: 6, padding: '2px 4px' }}>
        {body}
        {!disabled && (
          <button type="button" aria-label={`Remove ${token}`} onClick={() => remove(token)} style={{ marginLeft: 'auto', border: 'none', background: 'transparent' }}>
            <X size={12} aria-hidden />
          </button>
        )}
      </div>
    );
  };

  return (
    <div ref={root} className="agent-tool-field" data-invalid={error ? 'true' : undefined}
      style={{ position: 'relative', borderLeft: `3px solid ${error ? COLORS.danger : 'transparent'}`, paddingLeft: 4 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12 }}>
        <span>{label}</span>
        <button type="button" title="Add tool" aria-label="Add tool" disabled={disabled} onClick={() => {
          if (root.current) setPlacement(listPlacement(root.current.getBoundingClientRect(), window.innerHeight, 200, 100));
          setOpen(!open);
          setQuery('');
        }}>
          <Plus size={12} aria-hidden />
        </button>
      </div>
      {chosen.map(row)}
      {open && (
        <div className="agent-tool-list" style={listStyle(placement.openBelow, placement.height)}>
          <input autoFocus aria-label="Search tools" placeholder={loading ? 'Loading tools…' : 'Search tools…'} value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                e.stopPropagation();
                if (candidates.length === 1) add(candidates[0]);
              } else if (e.key === 'Escape') {
                e.stopPropagation();
                setOpen(false);
              }
            }}
            style={{ width: '100%', boxSizing: 'border-box' }} />
          {candidates.length === 0 ? (
            <div style={{ padding: '4px 8px', color: COLORS.muted }}>{loading ? 'Loading…' : catalogue.tools.length + catalogue.bundles.length > 0 && allChosen ? 'All tools already added' : 'No matching tools'}</div>
          ) : (
            <>
              {bundleCandidates.length > 0 && <div style={{ fontSize: 11, color: COLORS.muted, padding: '2px 8px' }}>Bundles</div>}
              {bundleCandidates.map((b) => (
                <div key={b.token} role="option" aria-selected={false} tabIndex={-1} title={`Includes: ${b.members.join(', ')}`}
                  onClick={() => add(b.token)} style={{ padding: '3px 8px', cursor: 'pointer' }}>
                  <div><strong>{b.label}</strong> <span style={{ color: COLORS.muted }}>{b.members.length} tools</span></div>
                  <div style={{ fontSize: 11, color: COLORS.muted, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}>{b.description}</div>
                </div>
              ))}
              {mcpCandidates.length > 0 && <div style={{ fontSize: 11, color: COLORS.muted, padding: '2px 8px' }}>MCP Servers</div>}
              {mcpCandidates.map((t) => (
                <div key={t.name} role="option" aria-selected={false} tabIndex={-1} onClick={() => add(t.name)} style={{ padding: '3px 8px', cursor: 'pointer' }}>
                  <strong>{t.server || t.name}</strong> <span style={{ color: COLORS.muted }}>{(t.tools ?? []).length} tools</span>
                </div>
              ))}
            </>
          )}
          <div style={{ fontSize: 11, color: COLORS.muted, padding: '2px 8px' }}>{chosen.length} / {catalogue.bundles.length + mcp.length} selected</div>
        </div>
      )}
      {error && <div className="field-error" style={{ color: COLORS.danger, fontSize: 11 }}>{error}</div>}
    </div>
  );
}

/** The tool editor under the common editor contract: the value is the token list. */
export function AgentToolEditor({ field, value, onChange, disabled, error }: FieldEditorProps) {
  const write = onChange as unknown as (list: string[]) => void;
  return <AgentToolField label={editorLabel(field as FieldLike)} values={toolTokens(value)} onChange={(list) => write(list.length ? list : [''])} disabled={disabled} error={error} />;
}
