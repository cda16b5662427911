// Which tutorial is open, and the chain of panel tutorials it belongs to.
// Progress lives in memory only.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { isPanelTutorial, panelSequence, resolveChained, type ChainAnswer, type PanelMode } from './tutorialLogic';
import { tgt } from './tutorialContent';
import { isShown } from './visibility';

export interface TutorialApi {
  activeId: string | null;
  openTutorial(id: string): void;
  openTutorialChained(id: string, nextId: string): ChainAnswer;
  peekTutorialChained(id: string, nextId: string): ChainAnswer;
  closeTutorial(): void;
  panelMode: PanelMode;
}

const TutorialContext = createContext<TutorialApi | null>(null);

const NONE: TutorialApi = {
  activeId: null,
  openTutorial: () => undefined,
  openTutorialChained: (_id, nextId) => ({ status: 'navigated', nextId }),
  peekTutorialChained: (_id, nextId) => ({ status: 'navigated', nextId }),
  closeTutorial: () => undefined,
  panelMode: 'results',
};

function createAreaVisible(): boolean {
  if (typeof document === 'undefined') return false;
  return [...document.querySelectorAll(tgt('panel:create-area'))].some(isShown);
}

export const TUTORIAL_COLOURS: [string, string, string][] = [
  ['--tutorial-scrim', 'rgba(0, 0, 0, 0.75)', 'rgba(255, 255, 255, 0.75)'],
  ['--tutorial-scrim-strong', 'rgba(0, 0, 0, 0.85)', 'rgba(255, 255, 255, 0.9)'],
  ['--tutorial-panel-bg', 'rgba(5, 5, 5, 0.85)', 'rgba(255, 255, 255, 0.9)'],
  ['--tutorial-panel-border', 'rgba(255, 255, 255, 0.1)', 'rgba(0, 0, 0, 0.08)'],
  ['--tutorial-separator', 'rgba(255, 255, 255, 0.08)', 'rgba(0, 0, 0, 0.06)'],
  ['--tutorial-text', '#f5f5f5', '#171717'],
  ['--tutorial-muted', '#999', '#666'],
  ['--tutorial-accent', '#f5f5f5', '#0a0a0a'],
];

/** Sets the tutorial's colours on the root element (light values under the light theme); returns the undo. */
export function applyTutorialColours(root: HTMLElement = document.documentElement): () => void {
  const light = root.getAttribute('data-theme') === 'light';
  for (const [name, dark, lightValue] of TUTORIAL_COLOURS) root.style.setProperty(name, light ? lightValue : dark);
  return () => {
    for (const [name] of TUTORIAL_COLOURS) root.style.removeProperty(name);
  };
}

export function TutorialProvider({ children }: { children?: ReactNode }) {
  const [activeId, setActiveId] = useState<string | null>(null);
  const [panelMode, setPanelMode] = useState<PanelMode>('results');
  const chain = useRef<string[] | null>(null);

  const openTutorial = useCallback((id: string) => {
    chain.current = isPanelTutorial(id) ? panelSequence(id, createAreaVisible()) : null;
    setActiveId(id);
  }, []);

  const peekTutorialChained = useCallback((id: string, nextId: string) =>
    resolveChained(id, nextId, chain.current, createAreaVisible()), []);

  const openTutorialChained = useCallback((id: string, nextId: string): ChainAnswer => {
    const answer = resolveChained(id, nextId, chain.current, createAreaVisible());
    if (answer.status === 'navigated') {
      if (isPanelTutorial(answer.nextId)) chain.current = chain.current ?? panelSequence(id, createAreaVisible());
      else chain.current = null;
      setActiveId(answer.nextId);
    }
    return answer;
  }, []);

  const closeTutorial = useCallback(() => {
    chain.current = null;
    setActiveId(null);
  }, []);

  useEffect(() => {
    const onAction = (e: Event) => {
      const name = (e as CustomEvent<{ name?: unknown } | null>).detail?.name;
      if (name === 'global:enter-create-mode') setPanelMode('create');
      else if (name === 'global:enter-results-mode') setPanelMode('results');
    };
    const onOpen = (e: Event) => {
      const id = (e as CustomEvent<{ id?: unknown } | null>).detail?.id;
      if (typeof id === 'string' && id) openTutorial(id);
    };
    window.addEventListener('corvane:tutorial-action', onAction);
    window.addEventListener('corvane:tutorial-open', onOpen);
    return () => {
      window.removeEventListener('corvane:tutorial-action', onAction);
      window.removeEventListener('corvane:tutorial-open', onOpen);
    };
  }, [openTutorial]);

  useEffect(() => (activeId ? applyTutorialColours() : undefined), [activeId]);

  const api = useMemo<TutorialApi>(() => ({ activeId, openTutorial, openTutorialChained, peekTutorialChained, closeTutorial, panelMode }),
    [activeId, openTutorial, openTutorialChained, peekTutorialChained, closeTutorial, panelMode]);
  return <TutorialContext.Provider value={api}>{children}</TutorialContext.Provider>;
}

export function useTutorial(): TutorialApi {
  return useContext(TutorialContext) ?? NONE;
}
