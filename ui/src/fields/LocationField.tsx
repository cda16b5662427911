// A location field's suggestion input: place suggestions or a coordinates row
// while typing, and the confirmation dialog for every value chosen.
import { useEffect, useRef, useState } from 'react';
import { useChoiceLine } from '../state/choice';
import { useOutsidePress } from '../state/useOutsidePress';
import { COLORS, placeholderOf, segmentInput, type FieldLike } from './FieldFrame';
import { FORM_LIST_ROOM, useFieldList, useListPlacement } from './openLists';
import {
  autocompletePlaces, locationText, normaliseLocationValue, parseLocationCoordinates, predictionRecord,
  isEmptyLocation, type Coordinates, type LocationRecord, type Prediction,
} from './location';
import { LocationConfirmDialog } from './LocationConfirmDialog';

export const CONFIRM_LOCATION_EVENT = 'corvane:confirm-location';

export interface LocationFieldProps {
  field: FieldLike;
  value: unknown;
  onChange(value: unknown): void;
  disabled?: boolean;
  error?: string;
  index?: number;
  isMulti?: boolean;
}

export function LocationField({ field, value, onChange, disabled, error, index = 0, isMulti = false }: LocationFieldProps) {
  const list = useFieldList(isMulti ? `${field.name}:${index}` : field.name);
  const { open } = list;
  const [query, setQuery] = useState<string | null>(null);
  const [predictions, setPredictions] = useState<Prediction[]>([]);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [coords, setCoords] = useState<Coordinates | null>(null);
  const [resolving, setResolving] = useState(false);
  const [resolved, setResolved] = useState<LocationRecord | null>(null);
  const [resolveError, setResolveError] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [confirming, setConfirming] = useState<{ value: unknown } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // what the user typed last is the choice: an older search or resolution is aborted, and its answer dropped
  const typed = useChoiceLine({ store: false });
  const root = useRef<HTMLDivElement | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  const listBox = useRef<HTMLDivElement | null>(null);
  const placement = useListPlacement(open, input, listBox, FORM_LIST_ROOM);
  const latest = useRef(value);
  latest.current = value;

  const shown = open && query !== null ? query : locationText(value, 'input');

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const { close, closeAll } = list;
  useEffect(() => {
    const onConfirm = (e: Event) => {
      const d = (e as CustomEvent).detail as { fieldName?: string; index?: number; isMulti?: boolean } | undefined;
      if (!d || d.fieldName !== field.name) return;
      if (isMulti && (d.index ?? 0) !== index) return;
      if (isEmptyLocation(latest.current)) return;
      closeAll();
      setConfirming({ value: latest.current });
    };
    window.addEventListener(CONFIRM_LOCATION_EVENT, onConfirm);
    return () => window.removeEventListener(CONFIRM_LOCATION_EVENT, onConfirm);
  }, [field.name, index, isMulti, closeAll]);

  useOutsidePress(open, root, close);

  const search = (textValue: string) => {
    if (timer.current) clearTimeout(timer.current);
    typed.end();
    const point = parseLocationCoordinates(textValue);
    setCoords(point);
    setSearchError(null);
    if (point) {
      setPredictions([]);
      setSearching(false);
      timer.current = setTimeout(async () => {
        const choice = typed.begin();
        setResolving(true);
        setResolved(null);
        setResolveError(null);
        try {
          setResolved(await choice.run(() => normaliseLocationValue({ lat: point.lat, lng: point.lng, query: textValue.trim() })));
        } catch (e) {
          if (choice.current()) setResolveError(e instanceof Error ? e.message : 'Normalize failed');
        } finally {
          if (choice.current()) setResolving(false);
        }
      }, 220);
      return;
    }
    if (textValue.trim().length < 3) {
      setPredictions([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    timer.current = setTimeout(async () => {
      const choice = typed.begin();
      let answer: Awaited<ReturnType<typeof autocompletePlaces>>;
      try {
        answer = await choice.run(() => autocompletePlaces(textValue.trim(), 'Places API not configured'));
      } catch {
        return; // superseded: a newer search owns the list
      }
      setSearching(false);
      if (answer.ok) setPredictions(answer.predictions);
      else {
        setPredictions([]);
        setSearchError(answer.error);
      }
    }, 220);
  };

  const writeAndConfirm = (next: unknown, textShown?: string) => {
    onChange(next);
    closeAll();
    setQuery(textShown ?? null);
    setConfirming({ value: next });
  };

  const useCoordinates = () => {
    if (!coords) return;
    writeAndConfirm({ lat: coords.lat, lng: coords.lng, query: shown.trim() });
  };

  const startSearch = (textValue: string) => {
    list.openAlone();
    setHighlight(0);
    setQuery(textValue);
    search(textValue);
  };

  return (
    <div ref={root} className="location-field" style={{ position: 'relative' }}>
      <input
        ref={input}
        aria-label={field.display_name || 'Location'}
        value={shown}
        placeholder={placeholderOf(field, 'Type...')}
        disabled={disabled}
        data-invalid={error ? 'true' : undefined}
        style={{ ...segmentInput, width: '100%', boxSizing: 'border-box', border: `1px solid ${error ? COLORS.danger : 'var(--input-border, #ccc)'}`, borderRadius: 6 }}
        onFocus={(e) => {
          e.currentTarget.select();
          startSearch(e.currentTarget.value);
        }}
        onClick={(e) => {
          e.currentTarget.select();
          startSearch(e.currentTarget.value);
        }}
        onChange={(e) => {
          onChange(e.target.value);
          startSearch(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            if (predictions.length) setHighlight((h) => (h + (e.key === 'ArrowDown' ? 1 : predictions.length - 1)) % predictions.length);
          } else if (e.key === 'Enter') {
            if (coords) {
              e.preventDefault();
              useCoordinates();
            } else if (open && predictions.length > 0) {
              e.preventDefault();
              const p = predictions[Math.min(highlight, predictions.length - 1)];
              writeAndConfirm(predictionRecord(p), p.description);
            }
          } else if (e.key === 'Escape') {
            closeAll();
          } else if (e.key === 'Tab') {
            close();
            setHighlight(0);
          }
        }}
      />
      {open && (coords || predictions.length > 0 || searching || searchError || shown.trim().length >= 3) && (
        <div ref={listBox} role="listbox" aria-label="Location suggestions" data-field-list data-placement={placement.openBelow ? 'below' : 'above'}
          style={{ position: 'absolute', ...(placement.openBelow ? { top: '100%' } : { bottom: '100%' }), left: 0, right: 0, zIndex: 40, maxHeight: placement.height, overflowY: 'auto', background: 'var(--overlay-panel-bg, #fff)', border: '1px solid var(--overlay-panel-border, #ccc)', borderRadius: 6 }}>
          {coords ? (
            <>
              <div role="option" aria-selected onClick={useCoordinates} style={{ padding: '4px 8px', cursor: 'pointer' }}>
                {`Use coordinates: ${coords.lat}, ${coords.lng}`}
              </div>
              {resolved?.formatted_address && (
                <div role="option" aria-selected={false} onClick={() => writeAndConfirm(resolved)} style={{ padding: '4px 8px', cursor: 'pointer' }}>
                  {`Resolved: ${resolved.formatted_address}`}
                </div>
              )}
              {(resolving || resolveError) && (
                <div style={{ padding: '4px 8px', fontSize: 11, color: resolveError ? COLORS.danger : COLORS.muted }}>{resolving ? 'Resolving…' : resolveError}</div>
              )}
            </>
          ) : (
            <>
              {predictions.map((p, i) => (
                <div key={p.place_id ?? i} role="option" aria-selected={i === highlight} onClick={() => writeAndConfirm(predictionRecord(p), p.description)} style={{ padding: '4px 8px', cursor: 'pointer', background: i === highlight ? 'var(--hover-bg, #eee)' : undefined }}>
                  {p.description}
                </div>
              ))}
              <div className="location-footer" style={{ padding: '4px 8px', fontSize: 11, color: searchError ? COLORS.danger : COLORS.muted }}>
                {searching ? 'Searching…' : searchError ? searchError : predictions.length === 0 && shown.trim().length >= 3 ? 'No matches' : null}
              </div>
            </>
          )}
        </div>
      )}
      {confirming && (
        <LocationConfirmDialog
          open
          value={confirming.value}
          onClose={() => setConfirming(null)}
          onConfirm={(record) => onChange(record)}
        />
      )}
    </div>
  );
}
