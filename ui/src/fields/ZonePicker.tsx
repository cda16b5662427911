// The zone button and its filterable list, shared by the time and time-zone editors.
import { useMemo, useRef, useState } from 'react';
import { useOutsidePress } from '../state/useOutsidePress';
import { COLORS, segmentButton } from './FieldFrame';
import { shortOffset, supportedZones, userTimeZone, zoneLabel } from './timeValues';

export interface ZonePickerProps {
  zone: string;
  fallback: readonly string[];
  disabled?: boolean;
  showOffsets?: boolean;
  onPick(zone: string): void;
}

/** Where a list under (or over) an anchor goes and how tall it may be. */
export function listPlacement(rect: { top: number; bottom: number }, viewport: number, minFree = 220, minHeight = 160) {
  const below = viewport - rect.bottom;
  const above = rect.top;
  const openBelow = below >= minFree || below > above;
  return { openBelow, height: Math.max(minHeight, (openBelow ? below : above) - 10) };
}

export function ZonePicker({ zone, fallback, disabled, showOffsets, onPick }: ZonePickerProps) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [placement, setPlacement] = useState({ openBelow: true, height: 240 });
  const root = useRef<HTMLDivElement | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const own = userTimeZone();

  const zones = useMemo(() => {
    const all = supportedZones(fallback);
    return [own, ...all.filter((z) => z !== own)];
  }, [fallback, own]);
  const shown = zones.filter((z) => z.toLowerCase().includes(filter.toLowerCase()));

  useOutsidePress(open, root, () => setOpen(false));

  const toggle = () => {
    if (!open && button.current) {
      setPlacement(listPlacement(button.current.getBoundingClientRect(), window.innerHeight));
    }
    setFilter('');
    setOpen(!open);
  };

  return (
    <div ref={root} style={{ position: 'relative', display: 'flex', flex: 1 }}>
      <button
        ref={button}
        type="button"
        className="zone-button"
        title={zone || undefined}
        disabled={disabled}
        onClick={toggle}
        style={{ ...segmentButton, flex: 1, textAlign: 'left', color: zone ? 'inherit' : COLORS.muted }}
      >
        {zone ? zoneLabel(zone) : 'Select timezone…'}
      </button>
      {open && (
        <div
          role="listbox"
          aria-label="Time zones"
          style={{
            position: 'absolute',
            [placement.openBelow ? 'top' : 'bottom']: '100%',
            left: 0,
            zIndex: 50,
            minWidth: 240,
            maxHeight: placement.height,
            display: 'flex',
            flexDirection: 'column',
            background: 'var(--overlay-panel-bg, #fff)',
            border: '1px solid var(--overlay-panel-border, #ccc)',
            borderRadius: 6,
            boxShadow: 'var(--elev-shadow, 0 4px 12px rgba(0,0,0,.2))',
          }}
        >
          <input
            autoFocus
            placeholder="Filter timezones…"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            style={{ margin: 4 }}
          />
          <div style={{ overflowY: 'auto' }}>
            {shown.length === 0 && <div style={{ padding: 6, color: COLORS.muted }}>No matching zones</div>}
            {shown.map((z) => (
              <div
                key={z}
                role="option"
                aria-selected={z === zone}
                onClick={() => {
                  onPick(z);
                  setOpen(false);
                }}
                style={{ display: 'flex', gap: 6, padding: '3px 8px', cursor: 'pointer', fontWeight: z === zone ? 'bold' : undefined }}
              >
                <span style={{ flex: 1 }}>{z}</span>
                {z === own && <span style={{ color: COLORS.muted }}>you</span>}
                {showOffsets && <span style={{ color: COLORS.muted }}>{shortOffset(z)}</span>}
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
