// The tutorial menu: a frame over each region of the workspace; a click
// starts that region's tutorial.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTutorial } from './TutorialProvider';
import { REGION_PICKER_ID, type TutorialRegion } from './tutorialContent';
import { findTarget } from './visibility';

export function TutorialRegionPicker({ regions }: { regions: TutorialRegion[] }) {
  const tutorial = useTutorial();
  const active = tutorial.activeId === REGION_PICKER_ID;
  const [boxes, setBoxes] = useState<{ region: TutorialRegion; rect: DOMRect }[]>([]);
  const [hover, setHover] = useState<string | null>(null);

  useEffect(() => {
    if (!active) return;
    const measure = () => setBoxes(regions.flatMap((region) => {
      const el = findTarget(region.target);
      return el ? [{ region, rect: el.getBoundingClientRect() }] : [];
    }));
    measure();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') tutorial.closeTutorial();
    };
    window.addEventListener('resize', measure);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('keydown', onKey);
    };
  }, [active, regions, tutorial]);

  if (!active || typeof document === 'undefined') return null;
  return createPortal(
    <div className="tutorial-region-picker" data-tutorial-id={REGION_PICKER_ID} style={{ position: 'fixed', inset: 0, zIndex: 15000 }}>
      <div style={{ position: 'fixed', inset: 0, background: 'var(--tutorial-scrim)' }} onClick={tutorial.closeTutorial} />
      <div style={{ position: 'fixed', top: 8, left: '50%', transform: 'translateX(-50%)', display: 'flex', gap: 12, alignItems: 'center', color: 'var(--tutorial-text)' }}>
        <strong>Select Region</strong>
        <button type="button" aria-label="Close" title="Close" onClick={tutorial.closeTutorial}>×</button>
      </div>
      {boxes.map(({ region, rect }) => {
        const inside = rect.top < 28;
        return (
          <button key={region.id} type="button" className="tutorial-region" data-region={region.id} title={`Start tutorial: ${region.title}`}
            aria-label={`Start tutorial: ${region.title}`}
            onMouseEnter={() => setHover(region.id)} onMouseLeave={() => setHover((h) => (h === region.id ? null : h))}
            onClick={() => tutorial.openTutorial(region.id)}
            style={{ position: 'fixed', left: rect.left, top: rect.top, width: rect.width, height: rect.height, background: 'transparent',
              border: '2px solid var(--tutorial-accent)', borderRadius: 6, cursor: 'pointer', padding: 0 }}>
            {hover === region.id && (
              <span className="tutorial-region-title" style={{ position: 'absolute', left: 0, ...(inside ? { top: 4 } : { top: -24 }),
                background: 'var(--tutorial-panel-bg)', color: 'var(--tutorial-text)', padding: '2px 6px', borderRadius: 4, whiteSpace: 'nowrap' }}>
                {region.title}
              </span>
            )}
          </button>
        );
      })}
    </div>,
    document.body,
  );
}
