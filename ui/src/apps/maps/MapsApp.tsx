// The Maps app: every location leaf of the store on a tiled map, the
// results panel's and the graph root's locations over it, markers coloured by
// traversal level, a search over coordinates, places and local entries, and a
// card for the chosen location that can create an instance there.
import type L from 'leaflet';
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { MapContainer, TileLayer } from 'react-leaflet';
import { readInTurn } from '../../api/apiHelpers';
import { api } from '../../api/endpoints';
import { ofOtherStore } from '../../api/storeEvents';
import type { AppProps } from '../../boot/appRegistry';
import { highlightBus, useHighlights } from '../../cards';
import { HideModeToggle } from '../../controls';
import { normaliseLocationValue, type LocationRecord } from '../../fields/location';
import { useChoiceLine } from '../../state/choice';
import { isObject } from '../../graph/graphFilters';
import { isScopeEnded } from '../../state/sessionScope';
import { getCachedTraversal, getTraversalCookie, selectLeafRootLevelOne, setTraversalCookie } from '../../graph/traversal';
import { isEditableTarget, isModalOpen, TraversalControls } from '../../traversal';
import { focusGraphOn, leafTypeOf, useInstanceIds, useRootKey } from '../shared/workspace';
import { installLeafletCss, MapPanes, MarkerLayer, PANES, SizeKeeper, type MarkerSpec } from './MapsLayers';
import {
  antimeridianBounds, colonKey, coordKey, createPrefill, dashKey, DEFAULT_CENTRE, entryKey, entryLabel, extractLocations,
  fitPadding, hasCoords, measureInsets, LEVEL_COLOURS, levelColour, listingOf, locationTypes, MAP_BOUNDS, MUTED_COLOUR, parseLocationValue,
  projectionKey, resultsPanelLocations, rootDashKey, searchTextOf, shouldResolveRoot, splitLeafRoot, suggestionsFor, VERIFIED_COLOUR,
  wantsPlaces, zoomInTarget, type Listing, type LocationEntry, type OverlayLocation, type ParsedLocation, type PlaceSuggestion,
  type Insets, type Prediction,
} from './mapsModel';
import { MAPS_TILE_ATTRIBUTION, mapsTileUrl, pageMapStyle, type MapStyle } from './mapsTiles';
import './maps.css';

export const RELOAD_DELAY_MS = 150;
export const AUTOCOMPLETE_DELAY_MS = 220;
export const CREATE_EVENT = 'corvane:create-instance-with-prefill';
const HIDE_ON = 'Disable hide mode (show all map locations) [H]';
const HIDE_OFF = 'Enable hide mode (show only results-panel instances) [H]';
const RELOAD_EVENTS = ['corvane:refresh', 'instance-created', 'instance-edited'];

type Unmatched = Partial<ParsedLocation> & { instanceKey?: string; petioleName?: string; leafType?: string };
type CardMode = 'stored' | 'search' | 'projection';
interface Point { lat: number; lng: number; label?: string; placeId?: string }

const errorText = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : fallback);
const tutorial = (name: string) => window.dispatchEvent(new CustomEvent('corvane:tutorial-action', { detail: { name, appId: 'maps' } }));
const fixed5 = (n: number | undefined) => (n ?? 0).toFixed(5);

function readLevels(rootKey: string): Record<string, number> {
  const levels = getCachedTraversal(rootKey)?.levels;
  const out: Record<string, number> = {};
  if (isObject(levels)) for (const [k, v] of Object.entries(levels)) if (typeof v === 'number') out[k] = v;
  return out;
}

const cookieRootKey = () => {
  try {
    return getTraversalCookie()?.rootKey ?? '';
  } catch {
    return '';
  }
};

const instanceKeyOf = (inst: unknown): string | null => (isObject(inst) && typeof inst.instanceType === 'string'
  ? `${inst.instanceType}:${String(inst.instanceId ?? inst.instance_id)}` : null);

async function copyText(t: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(t);
    return;
  } catch {
    // no clipboard here: the hidden-field copy below
  }
  const area = document.createElement('textarea');
  area.value = t;
  area.style.cssText = 'position:fixed;opacity:0;left:-1000px';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}

export function MapsApp({ isActive: activeProp, instances, onValueSelect }: Partial<AppProps>) {
  const isActive = activeProp !== false;
  const [listing, setListing] = useState<Listing | null>(null);
  const [listingError, setListingError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const kept = useRef<unknown[] | null>(null);
  const [typeMapToken, setTypeMapToken] = useState(0);
  const ids = useInstanceIds(typeMapToken);
  const [rootKey, setRootKey] = useRootKey();
  const [levels, setLevels] = useState<Record<string, number>>(() => readLevels(cookieRootKey()));
  const [hide, setHide] = useState(false);
  const [style, setStyle] = useState<MapStyle>(pageMapStyle);
  const { selectedInstanceKey } = useHighlights();

  const [storedKey, setStoredKey] = useState('');
  const [unmatched, setUnmatched] = useState<Unmatched | null>(null);
  const [cardOpen, setCardOpen] = useState(false);
  const [cardMode, setCardMode] = useState<CardMode>('stored');
  const lastRootSelection = useRef('');
  const suppressFly = useRef(false);
  const suppressOverlay = useRef(false);

  const [search, setSearch] = useState('');
  const deferredSearch = useDeferredValue(search);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [predictions, setPredictions] = useState<Prediction[]>([]);
  const [placesLoading, setPlacesLoading] = useState(false);
  const [placesError, setPlacesError] = useState<string | null>(null);
  const [searchMarker, setSearchMarker] = useState<Point | null>(null);
  const [rootPoint, setRootPoint] = useState<Point | null>(null);
  const [recommended, setRecommended] = useState<string[] | null>(null);
  const [recLoading, setRecLoading] = useState(false);
  const [recError, setRecError] = useState<string | null>(null);

  const mapRef = useRef<L.Map | null>(null);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const cardRef = useRef<HTMLDivElement | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  // Three lines of choices, each answered only while it is the newest on its line: the
  // autocomplete of the text typed, the place picked from the suggestions, the graph root.
  const places = useChoiceLine({ store: true });
  const picks = useChoiceLine({ store: true });
  const roots = useChoiceLine({ store: true });
  const placesTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fitted = useRef(false);
  const pendingReload = useRef(false);
  const activeRef = useRef(isActive);
  activeRef.current = isActive;
  // apps stay mounted while hidden: no tile is asked for before the map has first been shown
  const [everShown, setEverShown] = useState(isActive);
  useEffect(() => {
    if (isActive) setEverShown(true);
  }, [isActive]);

  useEffect(() => installLeafletCss(), []);

  // ---- the listing ---------------------------------------------------------------------------
  // a reload supersedes the listing before it: an older answer that comes last is dropped
  const listings = useChoiceLine({ store: true });
  const load = useCallback(async () => {
    const listed = listings.begin();
    setLoading(true);
    try {
      const found = await listed.run(() => readInTurn<{ listing: Listing; instances?: unknown[] }>([
        async () => {
          const answer = (await api.getInstancesAllWithTimestamps()) as Record<string, unknown> | unknown[] | null;
          const list = Array.isArray(answer) ? answer : isObject(answer) && Array.isArray(answer.instances) ? answer.instances : null;
          if (!list) throw new Error('no instances');
          return { listing: listingOf(extractLocations(list)), instances: list };
        },
        async () => {
          const fallback = (await api.getMapsLocations()) as Listing | null;
          if (!fallback || !Array.isArray(fallback.locations)) throw new Error('Failed to load locations');
          return { listing: fallback };
        },
      ]));
      if (found.instances) kept.current = found.instances;
      setListing(found.listing);
      setListingError(null);
    } catch (err) {
      // a listing a switch, a sign-out or a newer reload ended is no failure: the load that ended it lists again
      if (!isScopeEnded(err)) setListingError(errorText(err, 'Failed to load locations'));
    } finally {
      if (listed.current()) setLoading(false);
    }
  }, [listings]);

  useEffect(() => {
    if (isActive && (!listing && !loading && !listingError)) void load();
    if (isActive && pendingReload.current) {
      pendingReload.current = false;
      void load();
      setTypeMapToken((t) => t + 1);
    }
  }, [isActive]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onReload = (e: Event) => {
      if (ofOtherStore(e)) return;
      if (!activeRef.current) {
        pendingReload.current = true;
        return;
      }
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void load();
        setTypeMapToken((t) => t + 1);
      }, RELOAD_DELAY_MS);
    };
    const onTheme = () => setStyle(pageMapStyle());
    const onTraversal = () => setLevels(readLevels(cookieRootKey()));
    for (const n of RELOAD_EVENTS) window.addEventListener(n, onReload);
    window.addEventListener('corvane:theme-changed', onTheme);
    window.addEventListener('corvane:theme-toggle', onTheme);
    window.addEventListener('corvane:traversal-cache-updated', onTraversal);
    return () => {
      if (timer) clearTimeout(timer);
      for (const n of RELOAD_EVENTS) window.removeEventListener(n, onReload);
      window.removeEventListener('corvane:theme-changed', onTheme);
      window.removeEventListener('corvane:theme-toggle', onTheme);
      window.removeEventListener('corvane:traversal-cache-updated', onTraversal);
    };
  }, [load]);

  // ---- derived lists and lookups -------------------------------------------------------------
  const panelKeys = useMemo(() => new Set((instances ?? []).map(instanceKeyOf).filter((k): k is string => !!k)), [instances]);
  const entries = listing?.locations ?? [];
  const visible = useMemo(() => (hide ? entries.filter((e) => panelKeys.has(colonKey(e))) : entries), [entries, hide, panelKeys]);
  const drawn = useMemo(() => visible.filter(hasCoords), [visible]);
  const searchTexts = useMemo(() => visible.map(searchTextOf), [visible]);
  const overlays = useMemo(() => resultsPanelLocations(instances ?? []), [instances]);
  const lookups = useMemo(() => {
    const byKey = new Map<string, LocationEntry>();
    const pidFirst = new Map<string, string>();
    const coordFirst = new Map<string, string>();
    const pidAll = new Map<string, LocationEntry[]>();
    const coordAll = new Map<string, LocationEntry[]>();
    for (const e of entries) {
      const k = entryKey(e);
      byKey.set(k, e);
      const pid = e.location.place_id;
      const ck = coordKey(e.location.lat, e.location.lng);
      if (pid && !pidFirst.has(pid)) pidFirst.set(pid, k);
      if (ck && !coordFirst.has(ck)) coordFirst.set(ck, k);
      if (hasCoords(e)) {
        if (pid) (pidAll.get(pid) ?? pidAll.set(pid, []).get(pid)!).push(e);
        if (ck) (coordAll.get(ck) ?? coordAll.set(ck, []).get(ck)!).push(e);
      }
    }
    return { byKey, pidFirst, coordFirst, pidAll, coordAll };
  }, [entries]);
  const matchKey = useCallback((l: { placeId?: string; lat?: number; lng?: number }): string => {
    if (l.placeId && lookups.pidFirst.has(l.placeId)) return lookups.pidFirst.get(l.placeId)!;
    return lookups.coordFirst.get(coordKey(l.lat, l.lng)) ?? '';
  }, [lookups]);
  const samePlace = useCallback((placeId: string | null | undefined, lat?: number, lng?: number): LocationEntry[] =>
    (placeId && lookups.pidAll.get(placeId)?.length ? lookups.pidAll.get(placeId)! : lookups.coordAll.get(coordKey(lat, lng)) ?? []), [lookups]);

  const rootDash = rootDashKey(rootKey);
  const levelOf = useCallback((type: string, id: string): number | null => {
    const l = levels[`${type}-${id}`] ?? levels[`${type}:${id}`];
    return typeof l === 'number' ? l : null;
  }, [levels]);
  const inTraversal = useCallback((type: string, id: string) => levelOf(type, id) !== null || rootDash === `${type}-${id}`, [levelOf, rootDash]);

  // ---- map motions ---------------------------------------------------------------------------
  // The panel and the card cover parts of the map: their extents, kept while the app is shown,
  // measured at most once a frame and stored only when they moved by more than half a pixel.
  const mainRef = useRef<HTMLDivElement | null>(null);
  const insetsRef = useRef<Insets>({ left: 420, right: 0, bottom: 0 });
  const insets = useCallback(() => insetsRef.current, []);

  const fitTo = useCallback((points: { lat: number; lng: number }[]) => {
    const attempt = () => {
      const map = mapRef.current;
      if (!map) return;
      const size = map.getSize();
      if (!size.x || !size.y) {
        requestAnimationFrame(attempt);
        return;
      }
      const b = antimeridianBounds(points);
      if (!b) return;
      const pad = fitPadding(b, insets());
      map.fitBounds(b, { paddingTopLeft: pad.topLeft, paddingBottomRight: pad.bottomRight, maxZoom: points.length === 1 ? 10 : 16, animate: false });
    };
    attempt();
  }, [insets]);

  const fly = useCallback((p: { lat: number; lng: number }, zoom = 15) => mapRef.current?.flyTo([p.lat, p.lng], zoom), []);
  const zoomIn = useCallback((p: { lat: number; lng: number }) => {
    const map = mapRef.current;
    if (map) map.flyTo([p.lat, p.lng], zoomInTarget(map.getZoom()));
  }, []);
  const panIntoView = useCallback((p: { lat: number; lng: number }) => {
    const map = mapRef.current;
    if (!map) return;
    const centreLng = map.getCenter().lng;
    let lng = p.lng;
    while (lng - centreLng > 180) lng -= 360;
    while (lng - centreLng < -180) lng += 360;
    const left = insets().left + 12;
    map.panInside([p.lat, lng], { paddingTopLeft: [left, 12], paddingBottomRight: [12, 12], animate: true, duration: 0.45 });
  }, [insets]);

  // ---- selection -----------------------------------------------------------------------------
  const makeRoot = useCallback((label: string, flags: { fly?: boolean; overlay?: boolean } = {}) => {
    if (!label || label.includes('unresolved location')) return;
    if (flags.fly) suppressFly.current = true;
    if (flags.overlay) suppressOverlay.current = true;
    const key = `leaf::Location::${label}`;
    setRootKey(key);
    try {
      selectLeafRootLevelOne('Location', label);
    } catch {
      setTraversalCookie({ rootKey: key, traversal: null });
    }
    onValueSelect?.('Location', label);
  }, [onValueSelect, setRootKey]);

  const selectEntry = useCallback((key: string, e: LocationEntry, opts: { setRoot?: boolean; panIntoView?: boolean; suppressFly?: boolean; suppressSelectionOverlay?: boolean } = {}) => {
    setStoredKey(key);
    setCardOpen(true);
    setCardMode('stored');
    setUnmatched(null);
    highlightBus.selectInstance(dashKey(e));
    const focused = panelKeys.has(colonKey(e)) && inTraversal(e.instanceType, e.instanceId);
    if (opts.setRoot ?? !focused) makeRoot(entryLabel(e), { fly: opts.suppressFly, overlay: opts.suppressSelectionOverlay });
    if (opts.panIntoView !== false && hasCoords(e)) panIntoView({ lat: e.location.lat!, lng: e.location.lng! });
  }, [panelKeys, inTraversal, makeRoot, panIntoView]);

  const adopt = useCallback((l: Unmatched, mode?: CardMode) => {
    const k = matchKey(l);
    if (k) {
      setStoredKey(k);
      setUnmatched(null);
    } else {
      setStoredKey('');
      setUnmatched(l);
    }
    if (mode) setCardMode(mode);
    setCardOpen(true);
  }, [matchKey]);

  // ---- following the graph root --------------------------------------------------------------
  useEffect(() => {
    if (!isActive) {
      roots.end();
      return;
    }
    const root = roots.begin();
    const split = splitLeafRoot(rootKey);
    if (!split) {
      setRootPoint(null);
      return;
    }
    if (suppressOverlay.current) {
      suppressOverlay.current = false;
      setRootPoint(null);
      return;
    }
    const noFly = suppressFly.current;
    suppressFly.current = false;
    const apply = (p: ParsedLocation) => {
      setRootPoint({ lat: p.lat, lng: p.lng, label: p.label, placeId: p.placeId });
      if (!noFly) fly(p);
      const key = projectionKey(p);
      if (key === lastRootSelection.current) return;
      lastRootSelection.current = key;
      adopt(p, 'projection');
    };
    const parsed = parseLocationValue(split.value);
    if (parsed) {
      apply(parsed);
      return;
    }
    if (!shouldResolveRoot(split.leafType, split.value)) {
      setRootPoint(null);
      return;
    }
    let value: unknown = split.value;
    try {
      value = JSON.parse(split.value);
    } catch {
      // a plain text is resolved as it is
    }
    root.run(() => normaliseLocationValue(value)).then((loc: LocationRecord) => {
      if (typeof loc.lat !== 'number' || typeof loc.lng !== 'number') {
        setRootPoint(null);
        return;
      }
      apply({ lat: loc.lat, lng: loc.lng, label: String(loc.formatted_address || loc.query || ''),
        placeId: typeof loc.place_id === 'string' ? loc.place_id : undefined });
    }).catch((err: unknown) => {
      // a newer root took over
      if (!isScopeEnded(err)) setRootPoint(null);
    });
  }, [rootKey, listing, isActive]); // eslint-disable-line react-hooks/exhaustive-deps

  // an unmatched location finds its entry once the listing has it
  useEffect(() => {
    if (!cardOpen || !unmatched || storedKey || !entries.length) return;
    const k = matchKey(unmatched);
    if (k) {
      setStoredKey(k);
      setUnmatched(null);
    }
  }, [listing]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (isActive) return;
    setCardOpen(false);
    setUnmatched(null);
  }, [isActive]);

  // ---- fitting -------------------------------------------------------------------------------
  const highlightedEntries = useMemo(() => {
    if (selectedInstanceKey) return drawn.filter((e) => dashKey(e) === selectedInstanceKey);
    return drawn.filter((e) => entryKey(e) === storedKey);
  }, [drawn, selectedInstanceKey, storedKey]);

  const fitAll = useCallback(() => fitTo(drawn.map((e) => ({ lat: e.location.lat!, lng: e.location.lng! }))), [drawn, fitTo]);
  const fitHighlighted = useCallback(() => {
    const pts: { lat: number; lng: number }[] = [];
    if (rootPoint) pts.push(rootPoint);
    for (const o of overlays) pts.push(o);
    const hl = new Set(highlightedEntries.map(entryKey));
    for (const e of drawn) {
      if (levelOf(e.instanceType, e.instanceId) !== null || rootDash === dashKey(e) || hl.has(entryKey(e))) {
        pts.push({ lat: e.location.lat!, lng: e.location.lng! });
      }
    }
    const seen = new Set<string>();
    const unique = pts.filter((p) => {
      const k = coordKey(p.lat, p.lng);
      if (seen.has(k)) return false;
      seen.add(k);
      return true;
    });
    if (unique.length) fitTo(unique);
    else fitAll();
  }, [rootPoint, overlays, highlightedEntries, drawn, levelOf, rootDash, fitTo, fitAll]);

  useEffect(() => {
    if (!isActive || fitted.current || !drawn.length || !mapRef.current) return;
    fitted.current = true;
    fitAll();
  }, [isActive, drawn, fitAll]);

  // a selected instance comes into view
  useEffect(() => {
    if (!isActive || !selectedInstanceKey) return;
    const e = drawn.find((d) => dashKey(d) === selectedInstanceKey);
    if (e) panIntoView({ lat: e.location.lat!, lng: e.location.lng! });
    else {
      const o = overlays.find((l) => l.instanceKey.replace(':', '-') === selectedInstanceKey);
      if (o) panIntoView(o);
    }
  }, [selectedInstanceKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- keys ----------------------------------------------------------------------------------
  useEffect(() => {
    if (!isActive) return;
    const onKey = (e: KeyboardEvent) => {
      if (isModalOpen() || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === '/') {
        const f = document.activeElement as HTMLElement | null;
        if (f && f.tagName !== 'SELECT' && isEditableTarget(f)) return;
        e.preventDefault();
        searchRef.current?.focus();
        return;
      }
      if (isEditableTarget(e.target) || isEditableTarget(document.activeElement)) return;
      if (e.key === 'c' || e.key === 'C') {
        if (e.shiftKey) fitHighlighted();
        else fitAll();
        if (drawn.length) tutorial('maps:fit');
      } else if ((e.key === 'h' || e.key === 'H') && !rootKey) {
        toggleHide();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }); // fresh handlers each render: they read the current lists

  const toggleHide = () => setHide((h) => {
    if (!h) tutorial('maps:hide-outside');
    return !h;
  });

  // ---- places --------------------------------------------------------------------------------
  const onSearchChange = (t: string) => {
    setSearch(t);
    setOpen(true);
    if (placesTimer.current) clearTimeout(placesTimer.current);
    placesTimer.current = null;
    if (!wantsPlaces(t)) {
      places.end();
      setPredictions([]);
      setPlacesLoading(false);
      setPlacesError(null);
      return;
    }
    placesTimer.current = setTimeout(() => {
      placesTimer.current = null;
      const asked = places.begin();
      setPlacesLoading(true);
      asked.run(() => api.placesAutocomplete(t.trim())).then((answer) => {
        const a = isObject(answer) ? answer : {};
        if (a.ok === true) {
          setPredictions(Array.isArray(a.predictions) ? (a.predictions as Prediction[]) : []);
          setPlacesError(null);
        } else {
          const e = [a.error_message, a.error, a.status].find((v) => typeof v === 'string' && v);
          setPredictions([]);
          setPlacesError((e as string | undefined) ?? 'Places error');
        }
        setPlacesLoading(false);
      }, (err: unknown) => {
        if (isScopeEnded(err)) return; // a newer text superseded this one
        setPredictions([]);
        setPlacesError(errorText(err, 'Places error'));
        setPlacesLoading(false);
      });
    }, AUTOCOMPLETE_DELAY_MS);
  };
  useEffect(() => () => {
    if (placesTimer.current) clearTimeout(placesTimer.current);
  }, []);

  const suggestions = useMemo(() => suggestionsFor(deferredSearch, predictions, visible, searchTexts),
    [deferredSearch, predictions, visible, searchTexts]);
  useEffect(() => setActive(0), [suggestions.length]);

  const resolvePlace = async (value: unknown, given?: { query?: string }) => {
    const picked = picks.begin();
    try {
      const loc = await picked.run(() => normaliseLocationValue(value));
      if (typeof loc.lat !== 'number' || typeof loc.lng !== 'number') throw new Error('Normalize failed');
      const label = String(loc.formatted_address || loc.query || '');
      const query = (typeof loc.query === 'string' && loc.query.trim()) || given?.query?.trim() || undefined;
      fly({ lat: loc.lat, lng: loc.lng });
      setSearchMarker({ lat: loc.lat, lng: loc.lng, label });
      const rec: Unmatched = { lat: loc.lat, lng: loc.lng, label, query };
      if (typeof loc.place_id === 'string') rec.placeId = loc.place_id;
      if (typeof loc.provider === 'string' && loc.provider.trim()) rec.provider = loc.provider.trim();
      if (typeof loc.location_type === 'string' && loc.location_type.trim()) rec.locationType = loc.location_type.trim();
      if (Array.isArray(loc.types)) rec.types = loc.types.filter((t): t is string => typeof t === 'string' && !!t);
      if (typeof loc.user_confirmed === 'boolean') rec.userConfirmed = loc.user_confirmed;
      if (typeof loc.confirmed_at === 'string' && loc.confirmed_at) rec.confirmedAt = loc.confirmed_at;
      if (typeof loc.verified === 'boolean') rec.verified = loc.verified;
      adopt(rec, 'search');
    } catch (err) {
      if (!isScopeEnded(err)) setPlacesError(errorText(err, 'Normalize failed'));
    }
  };

  const pick = (s: PlaceSuggestion) => {
    // a place still being resolved is no longer the one picked
    picks.end();
    if (s.kind === 'coords') {
      fly(s);
      setSearchMarker({ lat: s.lat, lng: s.lng, label: s.label });
      setOpen(false);
      setSearch(s.label);
      setCardMode('search');
      setStoredKey('');
      setUnmatched({ lat: s.lat, lng: s.lng, label: s.label, query: s.label });
      setCardOpen(true);
    } else if (s.kind === 'place') {
      setSearch(s.description);
      setOpen(false);
      void resolvePlace({ place_id: s.id, formatted_address: s.description, query: s.description, description: s.description, types: s.types },
        { query: s.description });
    } else {
      selectEntry(s.key, s.item);
      if (hasCoords(s.item)) {
        const p = { lat: s.item.location.lat!, lng: s.item.location.lng!, label: s.label };
        fly(p);
        setSearchMarker(p);
      }
      setOpen(false);
    }
  };

  // ---- recommended types ---------------------------------------------------------------------
  useEffect(() => {
    if (recommended !== null || recLoading || !cardOpen || cardMode !== 'search' || !unmatched || storedKey) return;
    setRecLoading(true);
    (async () => {
      try {
        const known = kept.current;
        setRecommended(await readInTurn<string[]>([
          async () => {
            if (known) return locationTypes(known);
            const answer = (await api.getInstancesAllWithTimestamps()) as Record<string, unknown> | null;
            if (!isObject(answer) || !Array.isArray(answer.instances)) throw new Error('no instances');
            kept.current = answer.instances;
            return locationTypes(answer.instances);
          },
          async () => {
            const a = (await api.getInstanceTypesWithLocationLeaf()) as Record<string, unknown> | null;
            if (!isObject(a) || a.ok !== true) throw new Error('Failed to load recommendations');
            return Array.isArray(a.instance_types) ? a.instance_types.filter((t): t is string => typeof t === 'string' && !!t) : [];
          },
        ]));
      } catch (err) {
        if (!isScopeEnded(err)) {
          setRecError(errorText(err, 'Failed to load recommendations'));
          setRecommended([]);
        }
      } finally {
        setRecLoading(false);
      }
    })();
  }, [cardOpen, cardMode, unmatched, storedKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- markers -------------------------------------------------------------------------------
  const storedEntry = storedKey ? lookups.byKey.get(storedKey) : undefined;
  const associated = useCallback((placeId: string | null | undefined, lat?: number, lng?: number, own?: string) => {
    const texts = new Set(samePlace(placeId, lat, lng).map((e) => `${e.instanceType}:${e.instanceId} · ${e.petioleName}`));
    const list = [...texts].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()));
    return own && texts.has(own) ? [own, ...list.filter((t) => t !== own)] : list;
  }, [samePlace]);

  const listingSpecs = useMemo<MarkerSpec[]>(() => drawn.map((e) => {
    const key = entryKey(e);
    const level = levelOf(e.instanceType, e.instanceId);
    const highlighted = selectedInstanceKey ? dashKey(e) === selectedInstanceKey : key === storedKey;
    const l = e.location;
    return {
      key, kind: 'listing', lat: l.lat!, lng: l.lng!, highlighted,
      colour: level !== null ? levelColour(level) : l.verified ? VERIFIED_COLOUR : MUTED_COLOUR,
      tooltip: () => ({
        title: entryLabel(e), subtitle: [colonKey(e), e.petioleName],
        meta: [level !== null ? `level ${level}` : '', l.verified ? 'verified' : 'unverified',
          l.user_confirmed ? 'confirmed' : '', l.provider ? `provider: ${l.provider}` : '',
          typeof l.location_type === 'string' ? `type: ${l.location_type}` : '', `${fixed5(l.lat)}, ${fixed5(l.lng)}`].filter(Boolean),
        types: (l.types ?? []).filter((t): t is string => typeof t === 'string'),
        listTitle: 'Associated instances', list: associated(l.place_id, l.lat, l.lng, `${colonKey(e)} · ${e.petioleName}`),
      }),
      onClick: () => {
        setRootPoint(null);
        selectEntry(key, e, { panIntoView: false, suppressFly: true, suppressSelectionOverlay: true });
      },
      onDoubleClick: () => zoomIn({ lat: l.lat!, lng: l.lng! }),
    };
  }), [drawn, levelOf, selectedInstanceKey, storedKey, associated, selectEntry, zoomIn]);

  const isCurrent = useCallback((o: OverlayLocation) => {
    if (storedEntry && o.placeId && storedEntry.location.place_id === o.placeId) return true;
    const subject = storedEntry ? { lat: storedEntry.location.lat, lng: storedEntry.location.lng, placeId: storedEntry.location.place_id ?? undefined } : unmatched;
    if (!subject) return false;
    if (o.placeId && subject.placeId === o.placeId) return true;
    return typeof subject.lat === 'number' && typeof subject.lng === 'number' && Math.abs(subject.lat - o.lat) < 1e-7 && Math.abs(subject.lng - o.lng) < 1e-7;
  }, [storedEntry, unmatched]);

  const overlaySpecs = useMemo<MarkerSpec[]>(() => overlays.map((o) => {
    const [type, id] = [o.instanceKey.slice(0, o.instanceKey.indexOf(':')), o.instanceKey.slice(o.instanceKey.indexOf(':') + 1)];
    const level = levelOf(type, id);
    return {
      key: o.key, kind: 'results', lat: o.lat, lng: o.lng, highlighted: isCurrent(o), colour: levelColour(level ?? 1),
      tooltip: () => ({
        title: o.label || `${o.lat}, ${o.lng}`, subtitle: [o.instanceKey, o.petioleName, o.leafType],
        meta: [o.verified ? 'verified' : '', o.userConfirmed === undefined ? '' : o.userConfirmed ? 'confirmed' : 'unconfirmed',
          o.provider ? `provider: ${o.provider}` : '', o.locationType ? `type: ${o.locationType}` : '', `${fixed5(o.lat)}, ${fixed5(o.lng)}`].filter(Boolean),
        types: o.types, listTitle: 'Associated instances', list: associated(o.placeId, o.lat, o.lng),
      }),
      onClick: () => {
        adopt({ ...o });
        makeRoot(o.label, { fly: true, overlay: true });
      },
      onDoubleClick: () => zoomIn(o),
    };
  }), [overlays, levelOf, isCurrent, associated, adopt, makeRoot, zoomIn]);

  const topSpecs = useMemo<MarkerSpec[]>(() => {
    const out: MarkerSpec[] = [];
    if (rootPoint) {
      out.push({
        key: 'root', kind: 'root', lat: rootPoint.lat, lng: rootPoint.lng, highlighted: true, colour: LEVEL_COLOURS[0], radius: 8,
        tooltip: () => ({ title: rootPoint.label || `${rootPoint.lat}, ${rootPoint.lng}`,
          meta: [rootPoint.placeId ? `place_id: ${rootPoint.placeId}` : '', `${fixed5(rootPoint.lat)}, ${fixed5(rootPoint.lng)}`].filter(Boolean),
          listTitle: 'Associated instances', list: associated(rootPoint.placeId, rootPoint.lat, rootPoint.lng) }),
        onClick: () => {
          if (rootPoint.label) makeRoot(rootPoint.label, { fly: true, overlay: true });
          adopt({ ...rootPoint });
        },
        onDoubleClick: () => zoomIn(rootPoint),
      });
    }
    if (searchMarker) {
      out.push({
        key: 'search', kind: 'search', lat: searchMarker.lat, lng: searchMarker.lng, highlighted: true, radius: 8, colour: LEVEL_COLOURS[0],
        tooltip: () => ({ title: searchMarker.label || `${searchMarker.lat}, ${searchMarker.lng}`, meta: [`${fixed5(searchMarker.lat)}, ${fixed5(searchMarker.lng)}`] }),
        onClick: () => {
          const label = searchMarker.label?.trim() || `${fixed5(searchMarker.lat)}, ${fixed5(searchMarker.lng)}`;
          makeRoot(label, { fly: true, overlay: true });
          setCardMode('search');
          setStoredKey('');
          setUnmatched({ lat: searchMarker.lat, lng: searchMarker.lng, label });
          setCardOpen(true);
        },
        onDoubleClick: () => zoomIn(searchMarker),
      });
    }
    return out;
  }, [rootPoint, searchMarker, associated, makeRoot, adopt, zoomIn]);

  // ---- the card ------------------------------------------------------------------------------
  const cardSubject = storedEntry && hasCoords(storedEntry) ? 'stored' : unmatched ? 'unmatched' : null;
  const cardShown = isActive && cardOpen && !!cardSubject;
  useEffect(() => {
    if (!isActive) return;
    let frame: number | null = null;
    const measure = () => {
      frame = null;
      const map = mapRef.current;
      if (!map) return;
      const next = measureInsets(map.getContainer().getBoundingClientRect(), panelRef.current?.getBoundingClientRect(),
        cardRef.current?.getBoundingClientRect());
      const was = insetsRef.current;
      if (Math.abs(next.left - was.left) <= 0.5 && Math.abs(next.right - was.right) <= 0.5 && Math.abs(next.bottom - was.bottom) <= 0.5) return;
      insetsRef.current = next;
      const main = mainRef.current;
      if (main) main.dataset.insets = `${next.left},${next.right},${next.bottom}`;
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    schedule();
    const vv = window.visualViewport;
    window.addEventListener('resize', schedule);
    vv?.addEventListener('resize', schedule);
    vv?.addEventListener('scroll', schedule);
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    for (const el of [mapRef.current?.getContainer(), panelRef.current, cardRef.current]) if (el) ro?.observe(el);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      window.removeEventListener('resize', schedule);
      vv?.removeEventListener('resize', schedule);
      vv?.removeEventListener('scroll', schedule);
      ro?.disconnect();
    };
  }, [isActive, cardShown]);
  const chipsOf = (): string[] => {
    if (cardSubject === 'stored' && storedEntry) {
      const same = storedEntry.location.place_id && lookups.pidAll.get(storedEntry.location.place_id)?.length
        ? lookups.pidAll.get(storedEntry.location.place_id)! : lookups.coordAll.get(coordKey(storedEntry.location.lat, storedEntry.location.lng)) ?? [storedEntry];
      return [...new Set(same.map(colonKey))];
    }
    return unmatched?.instanceKey ? [unmatched.instanceKey] : [];
  };
  const chipClick = (key: string, double: boolean) => {
    const i = key.indexOf(':');
    const type = key.slice(0, i);
    const id = key.slice(i + 1);
    highlightBus.selectInstance(`${type}-${id}`);
    if (!double && panelKeys.has(key) && inTraversal(type, id)) return;
    void focusGraphOn(type, id);
    setRootKey(key);
    window.dispatchEvent(new CustomEvent('corvane:valuegraph-recenter', { detail: { rootKey: key } }));
    if (!double) onValueSelect?.(leafTypeOf(ids, type) ?? type, id);
  };
  const closeCard = () => {
    setCardOpen(false);
    setUnmatched(null);
  };

  const renderCard = () => {
    if (!isActive || !cardOpen || !cardSubject) return null;
    const stored = cardSubject === 'stored' ? storedEntry! : null;
    const title = stored ? (stored.location.formatted_address?.trim() || entryLabel(stored)) : (unmatched?.label || '(unresolved location)');
    const query = stored ? stored.location.query ?? '' : unmatched?.query ?? '';
    const lat = stored ? stored.location.lat : unmatched?.lat;
    const lng = stored ? stored.location.lng : unmatched?.lng;
    const verified = stored ? stored.location.verified : unmatched?.verified;
    const coords = `${fixed5(lat)}, ${fixed5(lng)}`;
    const provider = stored ? stored.location.provider : unmatched?.provider;
    const locType = stored ? (typeof stored.location.location_type === 'string' ? stored.location.location_type : '') : unmatched?.locationType;
    const types = (stored ? (stored.location.types ?? []).filter((t): t is string => typeof t === 'string').slice(0, 3) : unmatched?.types ?? []);
    const create = () => {
      const prefillOf = (type: string) => ({ instanceType: type, source: 'maps:search-geotag',
        prefill: createPrefill({ label: title, lat, lng, provider: unmatched?.provider, placeId: unmatched?.placeId, verified: unmatched?.verified,
          locationType: unmatched?.locationType, types: unmatched?.types }) });
      if (recLoading || recommended === null) return <div className="maps-muted">Loading…</div>;
      if (recError) return <div className="maps-error">{recError}</div>;
      if (!recommended.length) return <div className="maps-muted">No recommended types.</div>;
      return recommended.map((t) => (
        <button key={t} type="button" className="maps-create-type" title={`Create ${t} at this location`}
          onClick={() => window.dispatchEvent(new CustomEvent(CREATE_EVENT, { detail: prefillOf(t) }))}>＋ {t}</button>
      ));
    };
    return (
      <div className="maps-card" ref={cardRef} data-mode={cardMode}>
        <div className="maps-card-head">
          <div className="maps-card-title">{title}</div>
          <button type="button" aria-label="Close" className="maps-card-close" onClick={closeCard}>×</button>
        </div>
        <div className="maps-chips">
          {chipsOf().map((k) => (
            <button key={k} type="button" className="maps-instance-chip" title="Show in Results"
              onClick={() => chipClick(k, false)} onDoubleClick={() => chipClick(k, true)}>◆ {k}</button>
          ))}
        </div>
        {query && query.toLowerCase() !== title.toLowerCase() && <div className="maps-card-query">⌕ {query}</div>}
        <button type="button" className="maps-coords" title="Copy coordinates" onClick={() => void copyText(coords)}>
          {coords}{verified && <span className="maps-verified"> ✓</span>}
        </button>
        {!stored && cardMode === 'search' && <div className="maps-create"><div className="maps-muted">Create</div>{create()}</div>}
        {(provider || locType || types.length > 0) && (
          <div className="maps-card-strip">
            {provider && <span className="maps-smallcaps">{provider}</span>}
            {locType && <span className="maps-smallcaps">{locType}</span>}
            {types.map((t) => <span key={t} className="maps-chip">{t}</span>)}
          </div>
        )}
      </div>
    );
  };

  // ---- layout --------------------------------------------------------------------------------
  const onMap = useCallback((m: L.Map) => {
    mapRef.current = m;
  }, []);
  const first = drawn[0];
  const centre: [number, number] = first ? [first.location.lat!, first.location.lng!] : [DEFAULT_CENTRE.lat, DEFAULT_CENTRE.lng];
  const showSuggestions = open && (suggestions.length > 0 || placesLoading || !!placesError);

  return (
    <div className="maps-app">
      <div className="maps-main" ref={mainRef}>
        <div className="maps-canvas" data-tutorial="maps:canvas" data-style={style}>
          <MapContainer center={centre} zoom={18} zoomSnap={0.25} zoomDelta={1} wheelPxPerZoomLevel={120} zoomControl={false}
            attributionControl={false} keyboard={false} maxBounds={MAP_BOUNDS} maxBoundsViscosity={1} worldCopyJump
            doubleClickZoom={false} style={{ position: 'absolute', inset: 0 }}>
            <MapPanes />
            <SizeKeeper isActive={isActive} onMap={onMap} />
            {everShown && <TileLayer key={style} url={mapsTileUrl(style)} attribution={MAPS_TILE_ATTRIBUTION} subdomains="abcd" maxZoom={20} />}
            <MarkerLayer name="listing" specs={listingSpecs} />
            <MarkerLayer name="results" specs={overlaySpecs} pane={PANES.results[0]} />
            <MarkerLayer name="top" specs={topSpecs} pane={PANES.root[0]} />
          </MapContainer>
        </div>
        <div className="maps-panel" ref={panelRef}>
          <input ref={searchRef} className="maps-search" placeholder="Search places, coords, instances…" value={search}
            onChange={(e) => onSearchChange(e.target.value)} onFocus={() => setOpen(true)}
            onBlur={() => setTimeout(() => setOpen(false), 200)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                setOpen(false);
                (e.target as HTMLInputElement).blur();
                return;
              }
              if (!suggestions.length) return;
              if (e.key === 'ArrowDown') {
                e.preventDefault();
                setActive((i) => (i + 1) % suggestions.length);
              } else if (e.key === 'ArrowUp') {
                e.preventDefault();
                setActive((i) => (i - 1 + suggestions.length) % suggestions.length);
              } else if (e.key === 'Enter') {
                e.preventDefault();
                pick(suggestions[Math.min(active, suggestions.length - 1)]);
              }
            }} />
          {showSuggestions && (
            <div className="maps-suggestions" role="listbox">
              {suggestions.map((s, i) => (
                <div key={`${s.kind}:${s.kind === 'place' ? s.id : s.kind === 'local' ? s.key : s.label}`} role="option" aria-selected={i === active}
                  className="maps-suggestion" data-kind={s.kind} onMouseEnter={() => setActive(i)}
                  onMouseDown={(e) => e.preventDefault()} onClick={() => pick(s)}>
                  <span>{s.kind === 'place' ? s.description : s.label}</span><span className="maps-smallcaps">{s.kind}</span>
                </div>
              ))}
              {placesLoading && <div className="maps-muted">Loading places...</div>}
              {placesError && <div className="maps-error">{placesError}</div>}
            </div>
          )}
          <div className="maps-status">
            {listingError ? <span className="maps-error" role="alert">{listingError}</span>
              : listing ? <span>{listing.count_with_coords} of {listing.count} locations on the map</span>
                : <span className="maps-muted">Loading locations…</span>}
          </div>
          <div className="maps-credits">
            Map data <a href="https://www.openstreetmap.org/copyright" target="_blank" rel="noreferrer">OpenStreetMap</a>, tiles{' '}
            <a href="https://carto.com/attributions" target="_blank" rel="noreferrer">CARTO</a>, drawn with{' '}
            <a href="https://leafletjs.com" target="_blank" rel="noreferrer">Leaflet</a>
          </div>
        </div>
        {rootKey && (
          <div className="maps-legend" data-tutorial="maps:legend">
            {LEVEL_COLOURS.map((c, i) => <span key={c} className="maps-legend-item"><span className="maps-dot" style={{ background: c }} />{i}</span>)}
          </div>
        )}
        {renderCard()}
      </div>
      <TraversalControls isActive={isActive} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false} formationMode="grid"
        tutorialActionNamespace="maps" onToggleHide={toggleHide}
        footerChildren={<span data-tutorial="maps:hide-toggle"><HideModeToggle active={hide} disabled={!listing} onClick={toggleHide}
          titleOn={HIDE_ON} titleOff={HIDE_OFF} /></span>} />
    </div>
  );
}
