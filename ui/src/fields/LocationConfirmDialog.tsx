// Confirming a location on a map before it is stored: the value is resolved by
// the backend, may be searched again, and is written back marked as confirmed.
import * as Dialog from '@radix-ui/react-dialog';
import L from 'leaflet';
import leafletCss from 'leaflet/dist/leaflet.css?inline';
import markerIcon2x from 'leaflet/dist/images/marker-icon-2x.png';
import markerIcon from 'leaflet/dist/images/marker-icon.png';
import markerShadow from 'leaflet/dist/images/marker-shadow.png';
import { useEffect, useRef, useState } from 'react';
import { DIALOG_LIST_ROOM, useListPlacement } from './openLists';
import { useChoiceLine } from '../state/choice';
import { useOutsidePress } from '../state/useOutsidePress';
import { MapContainer, Marker, Popup, TileLayer, useMap } from 'react-leaflet';
import { COLORS } from './FieldFrame';
import {
  autocompletePlaces, confirmedRecord, dialogMode, locationText, normaliseLocationValue, parseLocationCoordinates,
  predictionRecord, type LocationRecord, type Prediction,
} from './location';
import { mapTileAttribution, mapTileUrl } from './mapTiles';

export const DEFAULT_POINT = { lat: 37.773972, lng: -122.431297 };

let markersInstalled = false;
// The map's style sheet goes in with the first dialog, so the map is laid out
// right wherever this module is loaded, also where no page style sheet links it.
function installMapAssets() {
  if (markersInstalled) return;
  markersInstalled = true;
  if (typeof document !== 'undefined' && leafletCss && !document.querySelector('style[data-leaflet]')) {
    const style = document.createElement('style');
    style.dataset.leaflet = 'true';
    style.textContent = leafletCss;
    document.head.appendChild(style);
  }
  delete (L.Icon.Default.prototype as unknown as { _getIconUrl?: unknown })._getIconUrl;
  L.Icon.Default.mergeOptions({ iconRetinaUrl: markerIcon2x, iconUrl: markerIcon, shadowUrl: markerShadow });
}

function Recentre({ lat, lng }: { lat: number; lng: number }) {
  const map = useMap();
  useEffect(() => {
    const timer = setTimeout(() => {
      map.invalidateSize();
      map.setView([lat, lng], 16, { animate: false });
    }, 60);
    return () => clearTimeout(timer);
  }, [map, lat, lng]);
  return null;
}

export interface LocationConfirmDialogProps {
  open: boolean;
  value: unknown;
  onClose(): void;
  onConfirm(record: LocationRecord): void;
}

export function LocationConfirmDialog({ open, value, onClose, onConfirm }: LocationConfirmDialogProps) {
  const [resolving, setResolving] = useState(false);
  const [resolved, setResolved] = useState<LocationRecord | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [predictions, setPredictions] = useState<Prediction[]>([]);
  const [suggestOpen, setSuggestOpen] = useState(false);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [mode, setMode] = useState(() => dialogMode(value));
  const [backdrop] = useState(() => typeof document !== 'undefined' && !document.querySelector('[data-location-backdrop="true"]'));
  // the value resolved and the text searched are each the user's newest choice; an older one is aborted and dropped
  const resolveLine = useChoiceLine({ store: false });
  const searchLine = useChoiceLine({ store: false });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const searchBox = useRef<HTMLDivElement | null>(null);
  const searchInput = useRef<HTMLInputElement | null>(null);
  const suggestList = useRef<HTMLDivElement | null>(null);
  const listShown = suggestOpen && (predictions.length > 0 || searching || !!searchError);
  const placement = useListPlacement(listShown, searchInput, suggestList, DIALOG_LIST_ROOM);

  const resolve = async (input: unknown, fallbackText: string) => {
    const choice = resolveLine.begin();
    setResolving(true);
    setError(null);
    try {
      const record = await choice.run(() => normaliseLocationValue(input));
      setResolved(record);
      setSearch(locationText(record, 'dialog'));
    } catch (e) {
      if (!choice.current()) return;
      setResolved(null);
      setError(e instanceof Error && e.message ? e.message : 'Normalize failed');
      setSearch(fallbackText);
    } finally {
      if (choice.current()) setResolving(false);
    }
  };

  useEffect(() => {
    if (!open) return undefined;
    installMapAssets();
    setMode(dialogMode(value));
    setResolved(null);
    setPredictions([]);
    setSuggestOpen(false);
    void resolve(value, locationText(value, 'dialog'));
    return () => {
      resolveLine.end();
      searchLine.end();
      if (timer.current) clearTimeout(timer.current);
    };
    // A dialog resolves the value it was opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useOutsidePress(suggestOpen, searchBox, () => setSuggestOpen(false));

  const onSearchChange = (textValue: string) => {
    setSearch(textValue);
    if (timer.current) clearTimeout(timer.current);
    searchLine.end();
    const coords = parseLocationCoordinates(textValue);
    if (coords) {
      setSuggestOpen(false);
      setPredictions([]);
      timer.current = setTimeout(() => {
        setMode({ mode: 'coordinates', point: coords });
        void resolve({ lat: coords.lat, lng: coords.lng, query: textValue.trim() }, textValue);
      }, 260);
      return;
    }
    setSuggestOpen(true);
    setHighlight(0);
    if (textValue.trim().length < 3) {
      setPredictions([]);
      setSearching(false);
      return;
    }
    timer.current = setTimeout(async () => {
      const choice = searchLine.begin();
      setSearching(true);
      setSearchError(null);
      let answer: Awaited<ReturnType<typeof autocompletePlaces>>;
      try {
        answer = await choice.run(() => autocompletePlaces(textValue.trim(), 'Places error'));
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

  const choose = (p: Prediction) => {
    setSuggestOpen(false);
    setMode({ mode: 'address' });
    const record = predictionRecord(p);
    void resolve(record, p.description ?? '');
  };

  const point = mode.mode === 'coordinates'
    ? mode.point
    : resolved && typeof resolved.lat === 'number' && typeof resolved.lng === 'number' ? { lat: resolved.lat, lng: resolved.lng } : null;
  const originalText = locationText(value, 'dialog');
  const heading = resolving
    ? 'Confirm location'
    : mode.mode === 'coordinates'
      ? `${mode.point.lat}, ${mode.point.lng}`
      : resolved?.formatted_address || (resolved ? locationText(resolved, 'dialog') : '') || 'Confirm location';
  const confirmDisabled = resolving || !resolved;
  const status = mode.mode === 'coordinates'
    ? 'Verified · coordinates'
    : `${resolved?.verified ? 'Verified' : 'Unverified'}${resolved?.provider ? ` · ${resolved.provider}` : ''}`;

  return (
    <Dialog.Root open={open} onOpenChange={(o) => { if (!o) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay
          data-location-backdrop={backdrop ? 'true' : undefined}
          style={{ position: 'fixed', inset: 0, zIndex: 1000, background: backdrop ? 'var(--overlay-backdrop, rgba(0,0,0,.4))' : 'transparent', backdropFilter: backdrop ? 'blur(2px)' : undefined }}
        />
        <Dialog.Content
          className="location-confirm-dialog"
          aria-describedby={undefined}
          style={{
            position: 'fixed', zIndex: 1001, top: '50%', left: '50%', transform: 'translate(-50%, -50%)',
            width: 'min(900px, 94vw)', background: 'var(--overlay-panel-bg, #fff)', color: 'var(--text, #222)',
            border: '1px solid var(--overlay-panel-border, #ccc)', borderRadius: 10, padding: 16,
            display: 'flex', flexDirection: 'column', gap: 10,
          }}
        >
          <Dialog.Title style={{ margin: 0, fontSize: 16 }}>{heading}</Dialog.Title>
          <div style={{ fontSize: 12, color: COLORS.muted }}>Original: {originalText || '(empty)'}</div>
          <div style={{ display: 'flex', gap: 12, minHeight: 340 }}>
            <div className="location-map" style={{ flex: 1, minHeight: 340 }}>
              <MapContainer
                center={point ? [point.lat, point.lng] : [DEFAULT_POINT.lat, DEFAULT_POINT.lng]}
                zoom={point ? 15 : 10}
                style={{ height: 340, width: '100%' }}
                key={point ? `${point.lat},${point.lng}` : 'default'}
              >
                <TileLayer url={mapTileUrl()} attribution={mapTileAttribution()} />
                {point && (
                  <>
                    <Marker position={[point.lat, point.lng]}>
                      <Popup>{mode.mode === 'coordinates' ? `${point.lat}, ${point.lng}` : resolved?.formatted_address ?? ''}</Popup>
                    </Marker>
                    <Recentre lat={point.lat} lng={point.lng} />
                  </>
                )}
              </MapContainer>
            </div>
            <div style={{ width: 320, display: 'flex', flexDirection: 'column', gap: 8 }}>
              <div ref={searchBox} style={{ position: 'relative' }}>
                <label style={{ display: 'flex', flexDirection: 'column', gap: 4, fontSize: 12 }}>
                  Search address
                  <input
                    ref={searchInput}
                    value={search}
                    placeholder="Type an address…"
                    onChange={(e) => onSearchChange(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                        e.preventDefault();
                        if (predictions.length) setHighlight((h) => (h + (e.key === 'ArrowDown' ? 1 : predictions.length - 1)) % predictions.length);
                      } else if (e.key === 'Enter') {
                        e.preventDefault();
                        if (predictions.length > 0) choose(predictions[Math.min(highlight, predictions.length - 1)]);
                        else if (search.trim()) void resolve(search.trim(), search);
                      } else if (e.key === 'Escape' && suggestOpen) {
                        e.preventDefault();
                        e.stopPropagation();
                        setSuggestOpen(false);
                      }
                    }}
                  />
                </label>
                {listShown && (
                  <div ref={suggestList} role="listbox" aria-label="Address suggestions" data-placement={placement.openBelow ? 'below' : 'above'}
                    style={{ position: 'absolute', ...(placement.openBelow ? { top: '100%' } : { bottom: '100%' }), left: 0, right: 0, zIndex: 5, maxHeight: placement.height, overflowY: 'auto', background: 'var(--overlay-panel-bg, #fff)', border: '1px solid var(--overlay-panel-border, #ccc)', borderRadius: 6 }}>
                    {predictions.map((p, i) => (
                      <div key={p.place_id ?? i} role="option" aria-selected={i === highlight} onClick={() => choose(p)} style={{ padding: '4px 8px', cursor: 'pointer', background: i === highlight ? 'var(--hover-bg, #eee)' : undefined }}>
                        {p.description}
                      </div>
                    ))}
                    {(searching || searchError) && (
                      <div style={{ padding: '4px 8px', fontSize: 11, color: searchError ? COLORS.danger : COLORS.muted }}>{searching ? 'Searching…' : searchError}</div>
                    )}
                  </div>
                )}
              </div>
              <div className="location-details" style={{ fontSize: 12, display: 'flex', flexDirection: 'column', gap: 4 }}>
                {resolving ? (
                  <div>Resolving…</div>
                ) : error ? (
                  <div role="alert" style={{ color: COLORS.danger }}>{error}</div>
                ) : resolved ? (
                  <>
                    <div className="location-status">{status}</div>
                    {resolved.formatted_address || (point && mode.mode === 'coordinates') || (typeof resolved.lat === 'number') ? (
                      <>
                        {resolved.formatted_address && (<><strong>Formatted address</strong><span>{resolved.formatted_address}</span></>)}
                        {point && (<><strong>Coordinates</strong><span>{`${point.lat}, ${point.lng}`}</span></>)}
                      </>
                    ) : (
                      <div>No location details available.</div>
                    )}
                  </>
                ) : null}
              </div>
            </div>
          </div>
          <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
            <button type="button" onClick={onClose}>Cancel</button>
            <button
              type="button"
              disabled={confirmDisabled}
              onClick={() => {
                if (!resolved) return;
                onConfirm(confirmedRecord(resolved, mode, value));
                onClose();
              }}
            >
              {mode.mode === 'coordinates' ? 'Use these coordinates' : 'Use this address'}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
