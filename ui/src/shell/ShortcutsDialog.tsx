// The keyboard shortcuts reference: sections by app, searchable.
import { useEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { createPortal } from 'react-dom';
import { findApp } from '../boot/appRegistry';

export interface ShortcutSection {
  id: string;
  title: string;
  /** The app whose icon the section shows. */
  appId?: string;
  items: { keys: string; description: string }[];
}

const s = (keys: string, description: string) => ({ keys, description });

export const ShortcutSections: readonly ShortcutSection[] = [
  { id: 'system', title: 'System (works in every app)', items: [
    s('Cmd/Ctrl+Shift+/', 'Focus the Results filter search'),
    s('Cmd/Ctrl+/', 'Focus the main search bar'),
    s('Cmd/Ctrl+K', 'Open the command menu'),
    s('Cmd/Ctrl+T', 'Toggle between Results and Create'),
    s('Cmd/Ctrl+I', 'Toggle the AI (mini assistant) panel on / off'),
    s('/', 'Switch to AI panel and focus the message composer'),
    s('A', 'Toggle BFS / DFS traversal algorithm'),
    s('Cmd/Ctrl+L', 'Log out of the account'),
    s('Cmd/Ctrl+R', 'Refresh Corvane'),
    s('0-9', 'Jump to traversal depth (0 = root only)'),
    s('+', 'Increase traversal depth by one'),
    s('-', 'Decrease traversal depth by one'),
    s('Cmd/Ctrl+=', 'Zoom in (make everything bigger)'),
    s('Cmd/Ctrl+-', 'Zoom out (make everything smaller)'),
    s('Cmd/Ctrl+0', 'Reset zoom to default'),
  ] },
  { id: 'calendar', title: 'Calendar app', appId: 'calendar', items: [
    s('Y / M / W / D', 'Switch to Year, Month, Week, or Day view'),
    s('T', 'Jump back to today'),
    s('Left Arrow / Right Arrow', 'Move to the previous or next range'),
  ] },
  { id: 'assistant', title: 'Assistant app', items: [s('/', 'Focus the message composer')] },
  { id: 'maps', title: 'Maps app', appId: 'maps', items: [
    s('/', 'Focus the Maps search'),
    s('H', 'Toggle hide / quiet mode (pre-traversal)'),
    s('C', 'Fit all map nodes to view'),
    s('Shift+C', 'Fit highlighted map nodes to view'),
  ] },
  { id: 'monetary', title: 'Monetary app', appId: 'monetary', items: [s('H', 'Toggle hide / quiet mode')] },
  { id: 'ontology', title: 'Ontology app', appId: 'd3graph', items: [
    s('H', 'Toggle hide / quiet mode'),
    s('C', 'Fit highlighted Ontology nodes to view'),
  ] },
  { id: 'timeline', title: 'Timeline app', appId: 'timeline', items: [
    s('H', 'Toggle hide / quiet mode'),
    s('C', 'Fit highlighted Timeline nodes to view'),
  ] },
  { id: 'agents', title: 'Agents app', appId: 'workflows', items: [
    s('Cmd/Ctrl+Y', 'Approve all pending tool calls in order'),
    s('Cmd/Ctrl+N', 'Reject the current gated tool call'),
  ] },
  { id: 'vault', title: 'Files app', appId: 'vault', items: [s('H', 'Toggle hide / quiet mode')] },
  { id: 'notebook', title: 'Lab app', appId: 'notebook', items: [
    s('Shift+Enter', 'Run cell and advance to the next'),
    s('Ctrl/Cmd+Enter', 'Run cell in place'),
    s('Tab', 'Insert indentation (4 spaces)'),
    s('/', 'Focus the session search'),
  ] },
];

/** Sections whose title, or any item's keys or description, contains the text (any case). */
export function filterShortcutSections(sections: readonly ShortcutSection[], text: string): ShortcutSection[] {
  const q = text.trim().toLowerCase();
  if (!q) return [...sections];
  return sections.filter((sec) => sec.title.toLowerCase().includes(q)
    || sec.items.some((i) => i.keys.toLowerCase().includes(q) || i.description.toLowerCase().includes(q)));
}

/** Key caps of one shortcut: alternatives split at " / ", combinations at "+", a lone "+" kept. */
export function keyCaps(keys: string): string[][] {
  return keys.split(' / ').map((alt) => (alt === '+' ? ['+'] : alt.split('+')));
}

export function ShortcutsDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(ShortcutSections[0].id);
  const searchRef = useRef<HTMLInputElement>(null);
  const visible = useMemo(() => filterShortcutSections(ShortcutSections, query), [query]);
  const current = visible.find((sec) => sec.id === selected) ?? visible[0] ?? null;

  useEffect(() => {
    if (!open) return;
    setQuery('');
    searchRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, onClose]);

  if (!open) return null;
  const iconOf = (sec: ShortcutSection): ComponentType | null => (sec.appId ? findApp(sec.appId)?.icon ?? null : null);
  // on the page's own layer: inside the shell its stacking would put it under the release-notes card
  return createPortal(
    <div className="shortcuts-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}
      style={{ position: 'fixed', inset: 0, zIndex: 200000, background: 'rgba(0,0,0,0.6)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <div role="dialog" aria-modal="true" aria-label="Keyboard shortcuts" className="shortcuts-dialog"
        style={{ width: 950, height: 650, maxWidth: '94vw', maxHeight: '90vh', display: 'flex', flexDirection: 'column', background: 'var(--bg-elev, #111)', color: 'var(--text, #eee)', border: '1px solid var(--border, #333)' }}>
        <div style={{ display: 'flex', alignItems: 'center', padding: 12, gap: 12 }}>
          <h2 style={{ margin: 0, fontSize: 14, letterSpacing: 1 }}>KEYBOARD SHORTCUTS</h2>
          <input ref={searchRef} value={query} onChange={(e) => setQuery(e.target.value)} placeholder="SEARCH SHORTCUTS..." aria-label="Search shortcuts" style={{ flex: 1 }} />
          <button type="button" onClick={onClose}>CLOSE</button>
        </div>
        <div style={{ display: 'flex', flex: 1, minHeight: 0 }}>
          <ul role="list" style={{ listStyle: 'none', margin: 0, padding: 0, width: 300, overflowY: 'auto' }}>
            {visible.length === 0 && <li className="shortcuts-empty">No matches found.</li>}
            {visible.map((sec) => {
              const Icon = iconOf(sec);
              return (
                <li key={sec.id}>
                  <button type="button" data-section={sec.id} aria-pressed={current?.id === sec.id} onClick={() => setSelected(sec.id)}
                    style={{ width: '100%', textAlign: 'left', display: 'flex', gap: 8, padding: 8, background: 'transparent', color: 'inherit', border: 'none' }}>
                    {Icon && <Icon />}
                    <span>{sec.title.toUpperCase()}</span>
                    <span style={{ marginLeft: 'auto', color: 'var(--text-secondary)' }}>{`${sec.items.length}${sec.items.length === 1 ? ' shortcut' : ' shortcuts'}`}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          <div className="shortcuts-items" style={{ flex: 1, overflowY: 'auto', padding: 12 }}>
            {!current ? (
              <div>SELECT A SECTION</div>
            ) : (
              current.items.map((item) => (
                <div key={item.keys + item.description} className="shortcut-row" style={{ display: 'flex', gap: 12, padding: '4px 0' }}>
                  <span style={{ minWidth: 200 }}>
                    {keyCaps(item.keys).map((combo, i) => (
                      <span key={i}>
                        {i > 0 && ' / '}
                        {combo.map((k, j) => <kbd key={j} style={{ border: '1px solid var(--border, #444)', borderRadius: 3, padding: '0 4px', marginRight: 2 }}>{k}</kbd>)}
                      </span>
                    ))}
                  </span>
                  <span>{item.description}</span>
                </div>
              ))
            )}
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
