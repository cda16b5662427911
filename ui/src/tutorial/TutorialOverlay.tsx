// One tutorial's spotlight and card: it dims everything but the element the
// step talks about, waits for the action a step asks for, and walks on.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTutorial } from './TutorialProvider';
import { REGION_PICKER_ID, tgt, type TutorialStep } from './tutorialContent';
import { gateStep, nextButtonLabel, placeCard, scrimRects, type Box, type PanelMode } from './tutorialLogic';
import { findTarget, isShown } from './visibility';

export const TARGET_NOT_FOUND = 'Target not found. Try navigating back or continue.';

export interface TutorialOverlayProps {
  id: string;
  title: string;
  steps: TutorialStep[];
}

function visibleArea(): PanelMode | null {
  const shown = (name: string) => [...document.querySelectorAll(tgt(name))].some(isShown);
  if (shown('panel:results-area')) return 'results';
  if (shown('panel:create-area')) return 'create';
  return null;
}

/** The panel a target lives in, when every element it matches is inside that panel. */
function targetArea(selector: string | undefined): PanelMode | null {
  if (!selector) return null;
  let all: Element[];
  try {
    all = [...document.querySelectorAll(selector)];
  } catch {
    return null;
  }
  if (all.length === 0) return null;
  for (const area of ['results', 'create'] as const) {
    if (all.every((el) => el.closest(tgt(`panel:${area}-area`)))) return area;
  }
  return null;
}

const toBox = (r: DOMRect): Box => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height });

export function TutorialOverlay({ id, title, steps }: TutorialOverlayProps) {
  const tutorial = useTutorial();
  const active = tutorial.activeId === id && steps.length > 0;
  const [index, setIndex] = useState(0);
  const [satisfied, setSatisfied] = useState<Set<number>>(() => new Set());
  const [box, setBox] = useState<Box | null>(null);
  const [, setTick] = useState(0);
  const advancedFor = useRef<Set<number>>(new Set());

  useEffect(() => {
    if (!active) return;
    setIndex(0);
    setSatisfied(new Set());
    advancedFor.current = new Set();
  }, [active]);

  const at = Math.min(Math.max(0, index), Math.max(0, steps.length - 1));
  const real = steps[at];
  const isLast = at === steps.length - 1;

  // The mode gate: a step that lives in the hidden panel waits for the switch.
  let gate: PanelMode | null = null;
  if (active && real && typeof document !== 'undefined') {
    const where = targetArea(real.target);
    const shown = visibleArea();
    if (where && shown && where !== shown) gate = where;
  }
  const step = gate ? gateStep(gate) : real;

  const next = useCallback(() => {
    if (!real) return;
    if (at < steps.length - 1) {
      setIndex(at + 1);
      return;
    }
    if (real.nextTutorialId) {
      const answer = tutorial.openTutorialChained(id, real.nextTutorialId);
      if (answer.status === 'complete') tutorial.openTutorial(REGION_PICKER_ID);
      return;
    }
    tutorial.closeTutorial();
  }, [at, id, real, steps.length, tutorial]);

  const nextRef = useRef(next);
  nextRef.current = next;
  const stateRef = useRef({ at, real, gate, isLast });
  stateRef.current = { at, real, gate, isLast };

  // Tutorial actions: a required one unlocks Next and advances once; any action may change the gate.
  useEffect(() => {
    if (!active) return;
    const onAction = (e: Event) => {
      const name = (e as CustomEvent<{ name?: unknown } | null>).detail?.name;
      // the panel an action switches to is drawn after this event: look again once it is
      setTick((t) => t + 1);
      setTimeout(() => setTick((t) => t + 1), 0);
      const s = stateRef.current;
      if (!s.real || s.gate || !s.real.requiredEvent || name !== s.real.requiredEvent) return;
      setSatisfied((prev) => new Set(prev).add(s.at));
      if (s.real.autoAdvanceOnRequiredEvent === false || advancedFor.current.has(s.at)) return;
      if (s.isLast && s.real.nextTutorialId && tutorial.peekTutorialChained(id, s.real.nextTutorialId).status === 'complete') return;
      advancedFor.current.add(s.at);
      nextRef.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') tutorial.closeTutorial();
    };
    window.addEventListener('corvane:tutorial-action', onAction);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('corvane:tutorial-action', onAction);
      window.removeEventListener('keydown', onKey);
    };
  }, [active, id, tutorial]);

  // Target tracking.
  const target = active && step ? step.target : undefined;
  useLayoutEffect(() => {
    if (!active) return;
    let frame: number | null = null;
    let observed: Element | null = null;
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => measureSoon()) : null;
    const measure = () => {
      frame = null;
      const el = findTarget(target);
      if (el !== observed) {
        if (observed) ro?.unobserve(observed);
        if (el) ro?.observe(el);
        observed = el;
      }
      setBox(el ? toBox(el.getBoundingClientRect()) : null);
    };
    const measureSoon = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    const first = findTarget(target);
    if (first) {
      const r = first.getBoundingClientRect();
      if (r.height < 0.8 * window.innerHeight && (r.top < 12 || window.innerHeight - r.bottom < 12)) {
        try {
          first.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        } catch {
          // old engines
        }
      }
    }
    measure();
    window.addEventListener('scroll', measureSoon, true);
    window.addEventListener('resize', measureSoon);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      window.removeEventListener('scroll', measureSoon, true);
      window.removeEventListener('resize', measureSoon);
      ro?.disconnect();
    };
  }, [active, target, at, gate]);

  if (!active || !step || typeof document === 'undefined') return null;

  const several = steps.length > 1;
  const needsEvent = !!step.requiredEvent && !gate && !satisfied.has(at);
  const canNext = !gate && !needsEvent;
  const peek = real.nextTutorialId ? tutorial.peekTutorialChained(id, real.nextTutorialId) : null;
  const label = nextButtonLabel({ isLast, step: real, peek });
  const showButtons = several || !!real.nextTutorialId;
  const missing = !!step.target && !box;
  const win = { width: window.innerWidth, height: window.innerHeight };

  const buttons = showButtons && (
    <div className="tutorial-buttons" style={{ display: 'flex', justifyContent: 'space-between', gap: 8, marginTop: 12 }}>
      <button type="button" disabled={at === 0} onClick={() => setIndex(Math.max(0, at - 1))}>Back</button>
      <button type="button" disabled={!canNext} onClick={() => canNext && next()}>{label}</button>
    </div>
  );
  const missingNote = missing && <div className="tutorial-missing" style={{ color: 'var(--warning-text)', marginTop: 8 }}>{TARGET_NOT_FOUND}</div>;
  const cardStyle = {
    position: 'fixed' as const, pointerEvents: 'auto' as const, background: 'var(--tutorial-panel-bg)', color: 'var(--tutorial-text)',
    border: '1px solid var(--tutorial-panel-border)', borderRadius: 10, padding: 14, boxSizing: 'border-box' as const, fontSize: 13,
  };

  let content;
  if (box) {
    const { hole, rects } = scrimRects(box, step.spotlightPaddingPx ?? 0, win, window.devicePixelRatio || 1);
    const place = placeCard(box, step.placement ?? 'auto', win);
    content = (
      <>
        {rects.map((r, i) => <div key={i} className="tutorial-scrim" style={{ position: 'fixed', ...r, background: 'var(--tutorial-scrim)' }} />)}
        <div className="tutorial-frame" style={{ position: 'fixed', left: hole.left - 3, top: hole.top - 3, width: hole.width + 2, height: hole.height + 2, border: '2px solid var(--tutorial-accent)', borderRadius: 4 }} />
        <div role="dialog" aria-label={title} className="tutorial-card" data-side={place.side}
          style={{ ...cardStyle, width: place.width, left: place.left, ...(place.top !== null ? { top: place.top } : { bottom: place.bottom! }) }}>
          <div className="tutorial-heading" style={{ fontVariant: 'small-caps', color: 'var(--tutorial-muted)', fontSize: 11 }}>
            {title}{several ? ` — ${at + 1}/${steps.length}` : ''}
          </div>
          <div style={{ display: 'flex', alignItems: 'flex-start', gap: 8 }}>
            <h3 className="tutorial-title" style={{ flex: 1, margin: '4px 0', fontSize: 15 }}>{step.actionTitle ?? step.title}</h3>
            <button type="button" aria-label="Close" title="Close" onClick={tutorial.closeTutorial}>×</button>
          </div>
          {step.actionBody && <p className="tutorial-action-body" style={{ margin: '4px 0' }}>{step.actionBody}</p>}
          <p className="tutorial-body" style={{ margin: '4px 0', color: 'var(--tutorial-muted)' }}>{step.body}</p>
          {step.hint && <div className="tutorial-hint" style={{ borderTop: '1px solid var(--tutorial-separator)', paddingTop: 6, marginTop: 6 }}>{step.hint}</div>}
          {missingNote}
          {buttons}
        </div>
      </>
    );
  } else {
    content = (
      <>
        <div className="tutorial-scrim" style={{ position: 'fixed', inset: 0, background: 'var(--tutorial-scrim-strong)' }} />
        <div role="dialog" aria-label={title} className="tutorial-card" data-side="center"
          style={{ ...cardStyle, width: 520, maxWidth: '90vw', left: '50%', transform: 'translateX(-50%)', top: 80 }}>
          {several && <div className="tutorial-heading" style={{ color: 'var(--tutorial-muted)', fontSize: 11 }}>{at + 1}/{steps.length}</div>}
          <div className="tutorial-heading-title" style={{ color: 'var(--tutorial-muted)' }}>{title}</div>
          <h3 className="tutorial-title" style={{ margin: '4px 0', fontSize: 15 }}>{step.title}</h3>
          <p className="tutorial-body" style={{ margin: '4px 0' }}>{step.body}</p>
          {step.hint && <div className="tutorial-hint" style={{ fontStyle: 'italic', borderLeft: '2px solid var(--tutorial-separator)', paddingLeft: 8 }}>{step.hint}</div>}
          {missingNote}
          {buttons}
        </div>
      </>
    );
  }

  return createPortal(
    <div className="tutorial-overlay" data-tutorial-id={id} data-step-id={step.id}
      style={{ position: 'fixed', inset: 0, zIndex: 15000, pointerEvents: 'none' }}>
      {content}
    </div>,
    document.body,
  );
}
