// Decisions of the tutorial that do not need a page: panel chains, the mode
// gate, button labels and where the card goes.
import { PANEL_TUTORIALS, tgt, type TutorialStep } from './tutorialContent';

export type ChainAnswer = { status: 'navigated'; nextId: string } | { status: 'complete' };

export const isPanelTutorial = (id: string) => (PANEL_TUTORIALS as readonly string[]).includes(id);

const RESULTS = 'panel:results';
const SEARCH = 'panel:search';
const CREATE = 'panel:create';

/** The order of the panel tutorials when `id` starts the chain. */
export function panelSequence(id: string, createVisible: boolean): string[] {
  if (id === RESULTS) return [RESULTS, SEARCH, CREATE];
  if (id === CREATE) return [CREATE, SEARCH, RESULTS];
  if (id === SEARCH) return createVisible ? [SEARCH, CREATE, RESULTS] : [SEARCH, RESULTS, CREATE];
  return [];
}

/** Where "next" leads from `id`: any id outside the panels goes where it names; panels follow the chain. */
export function resolveChained(id: string, nextId: string, chain: string[] | null, createVisible: boolean): ChainAnswer {
  if (!isPanelTutorial(id)) return { status: 'navigated', nextId };
  const sequence = chain ?? panelSequence(id, createVisible);
  const at = Math.max(0, sequence.indexOf(id));
  const next = sequence[at + 1];
  return next ? { status: 'navigated', nextId: next } : { status: 'complete' };
}

const PANEL_LABEL: Record<string, string> = { [RESULTS]: 'Results', [CREATE]: 'Create', [SEARCH]: 'Utility Bar' };

/** The label of the forward button. */
export function nextButtonLabel(opts: { isLast: boolean; step: TutorialStep; peek: ChainAnswer | null }): string {
  const { isLast, step, peek } = opts;
  if (!isLast) return 'Next';
  if (peek?.status === 'complete') return 'Finish';
  if (step.nextTutorialId && peek?.status === 'navigated' && peek.nextId !== step.nextTutorialId) {
    return `Continue: ${PANEL_LABEL[peek.nextId] ?? 'Next'}`;
  }
  return step.nextButtonLabel || 'Finish';
}

export type PanelMode = 'results' | 'create';

/** The step shown instead of one that lives in the hidden panel. */
export function gateStep(where: PanelMode): TutorialStep {
  const name = where === 'results' ? 'Results' : 'Create';
  return {
    id: `gate:${where}`,
    title: `${name} tab`,
    actionTitle: `Switch to ${name}`,
    actionBody: `This step is in ${name}. Use the Utility Bar to switch tabs.`,
    body: 'Click the tab in the Utility Bar, or press Ctrl+T (Cmd+T on Mac).',
    hint: `Action required: click ${name} (or press Ctrl+T / Cmd+T).`,
    target: `${tgt('panel:mode-switch')}, ${tgt(`panel:${where}:show`)}`,
    placement: 'top',
    requiredEvent: where === 'results' ? 'global:enter-results-mode' : 'global:enter-create-mode',
    autoAdvanceOnRequiredEvent: false,
  };
}

export interface Box { left: number; top: number; right: number; bottom: number; width: number; height: number }

export const CARD_GAP = 12;
export const CARD_MAX_TOP_RESERVE = 272;

export function cardWidth(windowWidth: number): number {
  return Math.min(360, Math.min(520, Math.max(280, windowWidth - 24)));
}

/** The side the card goes to: the asked one, or for "auto" the first with room (bottom, top, right, left). */
export function chooseSide(box: Box, placement: TutorialStep['placement'], win: { width: number; height: number }): 'top' | 'bottom' | 'left' | 'right' {
  if (placement && placement !== 'auto') return placement;
  if (win.height - box.bottom >= 220) return 'bottom';
  if (box.top >= 220) return 'top';
  if (win.width - box.right >= 260) return 'right';
  return 'left';
}

/**
 * The card's left and top. A "top" card grows upward from its bottom edge,
 * so its `bottom` (distance from the window's bottom) is given instead of a top.
 */
export function placeCard(box: Box, placement: TutorialStep['placement'], win: { width: number; height: number }) {
  const width = cardWidth(win.width);
  const side = chooseSide(box, placement, win);
  let left: number;
  let top: number | null = null;
  let bottom: number | null = null;
  if (side === 'bottom') {
    left = box.left + box.width / 2 - width / 2;
    top = box.bottom + CARD_GAP;
  } else if (side === 'top') {
    left = box.left + box.width / 2 - width / 2;
    bottom = win.height - box.top + CARD_GAP;
  } else if (side === 'right') {
    left = box.right + CARD_GAP;
    top = box.top + box.height / 2 - 120;
  } else {
    left = box.left - CARD_GAP - width;
    top = box.top + box.height / 2 - 120;
  }
  left = Math.min(Math.max(left, CARD_GAP), win.width - CARD_GAP - width);
  if (top !== null) top = Math.max(CARD_GAP, Math.min(top, win.height - CARD_MAX_TOP_RESERVE));
  return { side, width, left, top, bottom };
}

/** The four scrim rectangles around a box grown by the padding and clamped to the window. */
export function scrimRects(box: Box, padding: number, win: { width: number; height: number }, dpr = 1) {
  const round = (v: number) => Math.round(v * dpr) / dpr;
  const l = round(Math.max(0, box.left - padding));
  const t = round(Math.max(0, box.top - padding));
  const r = round(Math.min(win.width, box.right + padding));
  const b = round(Math.min(win.height, box.bottom + padding));
  return {
    hole: { left: l, top: t, width: Math.max(0, r - l), height: Math.max(0, b - t) },
    rects: [
      { left: 0, top: 0, width: win.width, height: t },
      { left: 0, top: b, width: win.width, height: Math.max(0, win.height - b) },
      { left: 0, top: t, width: l, height: Math.max(0, b - t) },
      { left: r, top: t, width: Math.max(0, win.width - r), height: Math.max(0, b - t) },
    ],
  };
}
