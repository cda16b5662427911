// The command menu: sources of commands registered with the provider, and a
// fuzzy-filtered dialog over all of them (Cmd/Ctrl+K).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { Command } from 'cmdk';
import * as Dialog from '@radix-ui/react-dialog';
import { FilePlus, LayoutGrid } from 'lucide-react';
import { launcherTiles } from '../boot/appRegistry';
import { isModalOpen } from '../traversal/modal';
import './shell.css';

export interface CommandActions {
  openApp(appId: string): void;
  createInstance(instanceType: string): void;
  /** Instance types offered by the create source. */
  instanceTypes?: readonly string[];
}

export interface CommandItem {
  id: string;
  category?: string;
  title: string;
  description?: string;
  keywords?: string[];
  Icon?: ComponentType<{ size?: number }> | null;
  shortcut?: string;
  perform(actions: CommandActions): void;
}

export interface CommandSource {
  id: string;
  priority: number;
  getItems(actions: CommandActions): CommandItem[];
}

export interface CommandPaletteApi {
  isOpen: boolean;
  open(): void;
  close(options?: { restoreFocus?: boolean }): void;
  toggle(): void;
  registerSource(source: CommandSource): () => void;
  sources: CommandSource[];
  actionCtx: CommandActions;
}

/** The apps of the launcher (not the coming-soon tiles), one item each. */
export const appsSource: CommandSource = {
  id: 'apps',
  priority: 100,
  getItems: () =>
    launcherTiles()
      .filter((a) => !a.comingSoon)
      .map((a) => ({
        id: `app:${a.id}`,
        category: 'Apps',
        title: a.name,
        description: `Open ${a.name}`,
        keywords: [a.id],
        Icon: LayoutGrid,
        perform: (actions) => actions.openApp(a.id),
      })),
};

export const createInstancesSource: CommandSource = {
  id: 'create-instances',
  priority: 90,
  getItems: (actions) =>
    (actions.instanceTypes ?? []).map((type) => ({
      id: `create:${type}`,
      category: 'Create',
      title: type,
      description: `Create ${type}`,
      keywords: ['create', 'new'],
      Icon: FilePlus,
      perform: (a) => a.createInstance(type),
    })),
};

export const DEFAULT_COMMAND_SOURCES: readonly CommandSource[] = [appsSource, createInstancesSource];

const HIDDEN_CREATE_TITLES = new Set(['Communication', 'Envelope', 'Doc', 'Artifact']);

/** Every source's items (failing sources skipped, hidden create items left out), by category in first-seen order. */
export function collectCommandGroups(sources: readonly CommandSource[], actions: CommandActions): { category: string; items: CommandItem[] }[] {
  const groups = new Map<string, CommandItem[]>();
  for (const source of sources) {
    let items: CommandItem[];
    try {
      items = source.getItems(actions) ?? [];
    } catch (e) {
      console.warn(`[command-menu] source ${source.id} failed:`, e);
      continue;
    }
    for (const item of items) {
      if (item.category === 'Create' && HIDDEN_CREATE_TITLES.has(item.title)) continue;
      const category = item.category || 'Other';
      if (!groups.has(category)) groups.set(category, []);
      groups.get(category)!.push(item);
    }
  }
  return [...groups].map(([category, items]) => ({ category, items }));
}

const Ctx = createContext<CommandPaletteApi | null>(null);

export function useCommandPalette(): CommandPaletteApi {
  const api = useContext(Ctx);
  if (!api) throw new Error('useCommandPalette outside CommandPaletteProvider');
  return api;
}

export function useOptionalCommandPalette(): CommandPaletteApi | null {
  return useContext(Ctx);
}

export function CommandPaletteProvider({ actions, children, defaultSources = DEFAULT_COMMAND_SOURCES }: {
  actions: CommandActions;
  children?: ReactNode;
  defaultSources?: readonly CommandSource[];
}) {
  const [isOpen, setOpen] = useState(false);
  const [registered, setRegistered] = useState<CommandSource[]>([]);
  const returnFocus = useRef<HTMLElement | null>(null);
  const openRef = useRef(false);
  openRef.current = isOpen;

  const open = useCallback(() => {
    if (openRef.current) return;
    try {
      returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    } catch {
      returnFocus.current = null;
    }
    setOpen(true);
  }, []);
  const close = useCallback((options?: { restoreFocus?: boolean }) => {
    setOpen(false);
    const target = returnFocus.current;
    returnFocus.current = null;
    if (options?.restoreFocus === false || !target) return;
    setTimeout(() => {
      try {
        target.focus();
      } catch {
        // the element went away
      }
    }, 0);
  }, []);
  const toggle = useCallback(() => (openRef.current ? close() : open()), [open, close]);
  const registerSource = useCallback((source: CommandSource) => {
    setRegistered((list) => [...list.filter((s) => s.id !== source.id), source]);
    return () => setRegistered((list) => list.filter((s) => s !== source));
  }, []);

  const sources = useMemo(() => {
    const byId = new Map<string, CommandSource>();
    for (const s of [...defaultSources, ...registered]) byId.set(s.id, s);
    return [...byId.values()].sort((a, b) => b.priority - a.priority);
  }, [defaultSources, registered]);

  // Cmd/Ctrl+K toggles the menu; another dialog keeps the keys while it is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey || e.key.toLowerCase() !== 'k') return;
      if (!openRef.current && isModalOpen()) return;
      e.preventDefault();
      e.stopPropagation();
      toggle();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [toggle]);

  const api = useMemo(() => ({ isOpen, open, close, toggle, registerSource, sources, actionCtx: actions }),
    [isOpen, open, close, toggle, registerSource, sources, actions]);
  return <Ctx.Provider value={api}>{children}</Ctx.Provider>;
}

export const PALETTE_CLOSE_MS = 200;

export function CommandPalette() {
  const palette = useCommandPalette();
  const { isOpen, close, sources, actionCtx } = palette;
  const [query, setQuery] = useState('');
  const [closing, setClosing] = useState(false);
  const wasOpen = useRef(isOpen);
  const inputRef = useRef<HTMLInputElement>(null);
  const present = isOpen || closing;

  useEffect(() => {
    if (isOpen) {
      wasOpen.current = true;
      setClosing(false);
      setQuery('');
      const raf = requestAnimationFrame(() => inputRef.current?.focus());
      return () => cancelAnimationFrame(raf);
    }
    if (!wasOpen.current) return;
    wasOpen.current = false;
    setClosing(true);
    const t = setTimeout(() => setClosing(false), PALETTE_CLOSE_MS);
    return () => clearTimeout(t);
  }, [isOpen]);

  const groups = useMemo(() => (present ? collectCommandGroups(sources, actionCtx) : []), [present, sources, actionCtx]);
  if (!present) return null;

  const choose = (item: CommandItem) => {
    close({ restoreFocus: false });
    try {
      item.perform(actionCtx);
    } catch (e) {
      console.warn('[command-menu] command failed:', e);
    }
  };

  return (
    <Dialog.Root open={isOpen} onOpenChange={(o) => !o && close()}>
      <Dialog.Portal forceMount>
        <Dialog.Overlay
          forceMount
          className="command-palette-backdrop"
          data-state={isOpen ? 'open' : 'closed'}
          style={{ position: 'fixed', inset: 0, zIndex: 250000, background: 'rgba(0,0,0,0.45)', backdropFilter: 'blur(4px)',
            opacity: isOpen ? 1 : 0, transition: 'opacity 150ms' }}
        />
        <Dialog.Content
          forceMount
          aria-modal="true"
          aria-describedby={undefined}
          className="command-palette"
          data-tutorial="command:palette"
          data-state={isOpen ? 'open' : 'closed'}
          onOpenAutoFocus={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => e.preventDefault()}
          style={{ position: 'fixed', zIndex: 250001, top: '15vh', left: '50%', width: 640, maxWidth: 'calc(100vw - 32px)', maxHeight: 480,
            transform: `translateX(-50%) translateY(${isOpen ? 0 : 8}px) scale(${isOpen ? 1 : 0.96})`, opacity: isOpen ? 1 : 0,
            transition: 'transform 200ms cubic-bezier(.16,1,.3,1), opacity 200ms cubic-bezier(.16,1,.3,1)',
            background: 'var(--bg-elev, #111)', color: 'var(--text, #eee)', border: '1px solid var(--border, #333)', borderRadius: 10,
            display: 'flex', flexDirection: 'column', overflow: 'hidden' }}
        >
          <Dialog.Title style={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)' }}>Command menu</Dialog.Title>
          <Command loop label="Command menu" style={{ display: 'flex', flexDirection: 'column', minHeight: 0 }}>
            <Command.Input ref={inputRef} data-tutorial="command:input" autoFocus value={query} onValueChange={setQuery} placeholder="What do you need?"
              style={{ padding: '12px 14px', border: 'none', borderBottom: '1px solid var(--border, #333)', background: 'transparent', color: 'inherit', fontSize: 14, outline: 'none' }} />
            <Command.List style={{ overflowY: 'auto', maxHeight: 420, padding: 6 }}>
              <Command.Empty style={{ padding: 12, fontSize: 13, color: 'var(--text-secondary)' }}>No matching commands found.</Command.Empty>
              {groups.map((g) => (
                <Command.Group key={g.category} heading={g.category}>
                  {g.items.map((item) => {
                    const Icon = item.Icon;
                    return (
                      <Command.Item key={item.id} value={item.id}
                        keywords={[item.title, item.description ?? '', g.category, ...(item.keywords ?? [])]}
                        onSelect={() => choose(item)}
                        style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 8px', borderRadius: 6, fontSize: 13, cursor: 'pointer' }}>
                        {Icon && <Icon size={14} />}
                        <span className="command-item-title">{item.title}</span>
                        {item.description && <span style={{ color: 'var(--text-secondary)' }}>• {item.description}</span>}
                        {item.shortcut && <kbd style={{ marginLeft: 'auto', fontSize: 11 }}>{item.shortcut}</kbd>}
                      </Command.Item>
                    );
                  })}
                </Command.Group>
              ))}
            </Command.List>
          </Command>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
