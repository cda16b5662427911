// The Monetary app: every money leaf of the store in one display currency,
// over a date window, as net flow, rings, a balance curve, a converter and
// the latest transactions per instance.
import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { List, type RowComponentProps } from 'react-window';
import { api } from '../../api/endpoints';
import { ofOtherStore } from '../../api/storeEvents';
import { isScopeEnded } from '../../state/sessionScope';
import type { AppProps } from '../../boot/appRegistry';
import { HideModeToggle } from '../../controls';
import { isObject } from '../../graph/graphFilters';
import { RAIL_CLEAR, TraversalControls } from '../../traversal';
import { focusGraphOn, leafTypeOf, prefetchInstance, useInstanceIds, useRootKey } from '../shared/workspace';
import { useChoiceLine } from '../../state/choice';
import { BalanceChart, CashFlowDonut } from './MonetaryCharts';
import {
  addDays, balanceSeries, COLOURS, convert, dateWindow, DISPLAY_CURRENCIES, figures, filterRows, formatMoney,
  latestVersions, MONEY_BRANCHES, readNavigator, recordDate, SPANS, startOfDay, transactions, windowLabel,
  type MonetaryRecord, type Rates, type Span, type TransactionRowData,
} from './monetaryModel';
import './monetary.css';

export const RATES_EVERY_MS = 300_000;
export const ROW_HEIGHT = 56;
const SYMBOLS = DISPLAY_CURRENCIES.join(',');
const HIDE_ON = 'Disable hide mode (show all monetary instances) [H]';
const HIDE_OFF = 'Enable hide mode (show only results-panel instances) [H]';

const errorText = (err: unknown, fallback: string) => (err instanceof Error && err.message ? err.message : fallback);

function touchesMoney(e: Event): boolean {
  const inst = (e as CustomEvent<unknown>).detail;
  const leaves = isObject(inst) ? inst.leafValues : null;
  if (!isObject(leaves)) return false;
  return Object.values(leaves).some((l) => isObject(l) && typeof l.ofBranch === 'string' && MONEY_BRANCHES.has(l.ofBranch));
}

const instanceKey = (inst: unknown): string | null => {
  if (!isObject(inst)) return null;
  const type = inst.instanceType ?? inst.instance_type;
  const id = inst.instanceId ?? inst.instance_id;
  return typeof type === 'string' && (typeof id === 'string' || typeof id === 'number') ? `${type}:${id}` : null;
};

function useBoxSize<T extends HTMLElement>(): [(el: T | null) => void, { width: number; height: number }] {
  const [size, setSize] = useState({ width: 0, height: 0 });
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: T | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize((s) => (s.width === r.width && s.height === r.height ? s : { width: r.width, height: r.height }));
    };
    measure();
    if (typeof ResizeObserver !== 'undefined') {
      observer.current = new ResizeObserver(measure);
      observer.current.observe(el);
    }
  }, []);
  return [ref, size];
}

interface RowProps {
  rows: TransactionRowData[];
  currency: string;
  selectable: (row: TransactionRowData) => boolean;
  onPick: (row: TransactionRowData) => void;
  onHover: (row: TransactionRowData) => void;
}

export function TransactionRow({ row, currency, selectable, onPick, onHover, style }: {
  row: TransactionRowData; currency: string; selectable: boolean; style?: CSSProperties;
  onPick: (row: TransactionRowData) => void; onHover: (row: TransactionRowData) => void;
}) {
  const hasIn = row.inflow > 0;
  const hasOut = row.outflow > 0;
  const accent = hasOut && !hasIn ? COLOURS.outflow : hasIn && !hasOut ? COLOURS.inflow : COLOURS.value;
  return (
    <div className="mon-row" style={{ ...style, cursor: selectable ? 'pointer' : 'default', borderLeftColor: accent }}
      data-row={row.key} onClick={() => onPick(row)} onMouseEnter={() => onHover(row)}>
      <span className="mon-row-icon" style={{ background: hasIn ? 'var(--success-bg)' : 'var(--danger-bg)', color: hasIn ? 'var(--money-in)' : 'var(--money-out)' }}>
        {hasIn ? '↓' : '↑'}
      </span>
      <span className="mon-row-text">
        <span className="mon-row-title">{row.title || `${row.type} ${row.id}`}</span>
        <span className="mon-muted">{row.type}:{row.id} · {row.date || row.timestamp.split('T')[0]}</span>
      </span>
      <span className="mon-row-amounts">
        {hasIn && <span style={{ color: 'var(--money-in)' }}>+{formatMoney(row.inflow, currency)}</span>}
        {hasOut && <span style={{ color: 'var(--money-out)' }}>-{formatMoney(Math.abs(row.outflow), currency)}</span>}
      </span>
    </div>
  );
}

function ListRow({ index, style, rows, currency, selectable, onPick, onHover }: RowComponentProps<RowProps>) {
  const row = rows[index];
  return <TransactionRow row={row} currency={currency} selectable={selectable(row)} onPick={onPick} onHover={onHover} style={style} />;
}

export function MonetaryApp({ isActive = true, onValueSelect, onValueHover, instances }: Partial<AppProps>) {
  const [records, setRecords] = useState<MonetaryRecord[]>([]);
  const [dataError, setDataError] = useState<string | null>(null);
  const [rates, setRates] = useState<Rates | null>(null);
  const [provider, setProvider] = useState<string | null>(null);
  const [fetchedAt, setFetchedAt] = useState<number | null>(null);
  const [ratesLoading, setRatesLoading] = useState(false);
  const [rateWarning, setRateWarning] = useState<string | null>(null);
  const [currency, setCurrency] = useState('USD');
  const [convAmount, setConvAmount] = useState('100');
  const [convFrom, setConvFrom] = useState('USD');
  const [convTo, setConvTo] = useState('EUR');
  const [span, setSpan] = useState<Span>(30);
  const [anchor, setAnchor] = useState(() => startOfDay(Date.now()));
  const [navText, setNavText] = useState('');
  const [hide, setHide] = useState(false);
  const [filter, setFilter] = useState('');
  const deferredFilter = useDeferredValue(filter);
  const ids = useInstanceIds();
  const [rootKey] = useRootKey();
  const anchored = useRef(false);
  // the rates and the money leaves each show their newest load: a refresh supersedes the one before it
  const rateLoads = useChoiceLine({ store: true });
  const dataLoads = useChoiceLine({ store: true });
  const activeRef = useRef(isActive);
  activeRef.current = isActive;
  const [bandRef, band] = useBoxSize<HTMLDivElement>();
  const [chartRef, chart] = useBoxSize<HTMLDivElement>();
  const [listRef, listBox] = useBoxSize<HTMLDivElement>();

  const loadRates = useCallback(async () => {
    const load = rateLoads.begin();
    setRatesLoading(true);
    setRateWarning(null);
    try {
      const answer = (await load.run(() => api.getFxRates({ base: 'USD', symbols: SYMBOLS }))) as Record<string, unknown> | null;
      if (!answer || answer.ok !== true || !isObject(answer.rates)) {
        const e = answer && typeof answer.error === 'string' && answer.error ? answer.error : 'FX rates not available';
        throw new Error(e);
      }
      setRates(answer.rates);
      setProvider(typeof answer.provider === 'string' && answer.provider ? answer.provider : null);
      if (typeof answer.fetchedAt === 'number') setFetchedAt(answer.fetchedAt);
      if (answer.stale && typeof answer.warning === 'string' && answer.warning) setRateWarning(answer.warning);
    } catch (err) {
      if (!isScopeEnded(err)) setRateWarning(errorText(err, 'Failed to load FX rates.'));
    } finally {
      if (load.current()) setRatesLoading(false);
    }
  }, [rateLoads]);

  const loadData = useCallback(async () => {
    try {
      const answer = (await dataLoads.begin().run(() => api.getMonetaryData())) as Record<string, unknown> | null;
      if (!answer || answer.ok !== true) throw new Error('Backend returned not ok');
      setRecords(Array.isArray(answer.records) ? (answer.records as MonetaryRecord[]) : []);
      setDataError(null);
    } catch (err) {
      if (!isScopeEnded(err)) setDataError(errorText(err, 'Failed to load monetary data.'));
    }
  }, [dataLoads]);

  useEffect(() => {
    if (!isActive) return;
    void loadRates();
    void loadData();
    const timer = setInterval(() => void loadRates(), RATES_EVERY_MS);
    const onEdit = (e: Event) => {
      if (activeRef.current && !ofOtherStore(e) && touchesMoney(e)) void loadData();
    };
    window.addEventListener('instance-created', onEdit);
    window.addEventListener('instance-edited', onEdit);
    return () => {
      clearInterval(timer);
      window.removeEventListener('instance-created', onEdit);
      window.removeEventListener('instance-edited', onEdit);
    };
  }, [isActive, loadRates, loadData]);

  const panelKeys = useMemo(() => new Set((instances ?? []).map(instanceKey).filter((k): k is string => !!k)), [instances]);
  const latest = useMemo(() => latestVersions(records), [records]);
  const shown = useMemo(() => (hide ? latest.filter((r) => panelKeys.has(`${r.type}:${r.id}`)) : latest), [latest, hide, panelKeys]);

  useEffect(() => {
    if (anchored.current || !shown.length) return;
    const newest = shown.reduce((m, r) => Math.max(m, recordDate(r)), 0);
    if (newest > 0) {
      anchored.current = true;
      setAnchor(startOfDay(newest));
    }
  }, [shown]);

  const win = useMemo(() => dateWindow(shown, span, anchor), [shown, span, anchor]);
  const label = windowLabel(span, win.start, win.end);
  useEffect(() => setNavText(label), [label]);
  const figs = useMemo(() => figures(win.records, currency, rates), [win.records, currency, rates]);
  const series = useMemo(() => balanceSeries(win.records, currency, rates), [win.records, currency, rates]);
  const rows = useMemo(() => transactions(win.records, currency, rates), [win.records, currency, rates]);
  const visibleRows = useMemo(() => filterRows(rows, deferredFilter), [rows, deferredFilter]);

  const applyNav = () => {
    const out = readNavigator(navText);
    if (out.kind === 'all') setSpan('all');
    else if (out.kind === 'anchor') setAnchor(out.day);
    else setNavText(label);
  };

  const selectable = useCallback((row: TransactionRowData) => !!leafTypeOf(ids, row.type) && !!onValueSelect, [ids, onValueSelect]);
  const pick = useCallback((row: TransactionRowData) => {
    void focusGraphOn(row.type, row.id);
    const lt = leafTypeOf(ids, row.type);
    if (lt && onValueSelect) onValueSelect(lt, row.id);
  }, [ids, onValueSelect]);
  const hover = useCallback((row: TransactionRowData) => {
    const lt = leafTypeOf(ids, row.type);
    if (!lt) return;
    onValueHover?.(lt, row.id);
    prefetchInstance(row.type, row.id);
  }, [ids, onValueHover]);

  const positive = figs.net >= 0;
  const convValue = Number(convAmount.replace(/,/g, ''));
  const converted = convAmount.trim() && Number.isFinite(convValue) && rates ? formatMoney(convert(convValue, convFrom, convTo, rates), convTo) : '—';
  const rateTime = fetchedAt !== null && rates
    ? new Date(fetchedAt * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', hour12: false })
    : rates ? 'Live' : '—';
  const bandHeight = Math.min(300, Math.max(20, 0.55 * (typeof window !== 'undefined' ? window.innerHeight : 600)));
  const toggleHide = () => setHide((h) => !h);

  return (
    <div className="monetary-app">
      <div className={`mon-main ${RAIL_CLEAR}`}>
        <div className="mon-top">
          <input className="mon-nav" aria-label="Monetary date navigator" value={navText} onChange={(e) => setNavText(e.target.value)}
            onBlur={applyNav} onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); (e.target as HTMLInputElement).blur(); } }} />
          <button type="button" aria-label="Previous" disabled={span === 'all'} style={{ opacity: span === 'all' ? 0.35 : 1 }}
            onClick={() => span !== 'all' && setAnchor((a) => addDays(a, -span))}>‹</button>
          <button type="button" onClick={() => setAnchor(startOfDay(Date.now()))}>Today</button>
          <button type="button" aria-label="Next" disabled={span === 'all'} style={{ opacity: span === 'all' ? 0.35 : 1 }}
            onClick={() => span !== 'all' && setAnchor((a) => addDays(a, span))}>›</button>
          <span className="mon-spans">
            {SPANS.map((s) => (
              <button key={s.text} type="button" title={s.title} data-current={s.span === span || undefined}
                className={s.span === span ? 'mon-span-current' : undefined} onClick={() => setSpan(s.span)}>{s.text}</button>
            ))}
          </span>
        </div>
        <div className="mon-band" style={{ height: bandHeight }} ref={bandRef}>
          <div className="mon-donut-box" style={{ width: band.height || bandHeight, height: band.height || bandHeight }}>
            <CashFlowDonut inflow={figs.inflow} outflow={figs.outflow} count={figs.count} inSlices={figs.inSlices}
              outSlices={figs.outSlices} currency={currency} />
          </div>
          <div className="mon-summary">
            <div className="mon-net-row">
              <span className="mon-muted">Net Cash Flow</span>
              <span className="mon-net" data-net={figs.net} style={{ color: positive ? COLOURS.inflow : COLOURS.outflow }}>
                {positive ? '+' : '\u2212'}{formatMoney(Math.abs(figs.net), currency)}
              </span>
              <span className="mon-muted">Inflow</span><span className="mon-inflow">+{formatMoney(figs.inflow, currency)}</span>
              <span className="mon-muted">Outflow</span><span className="mon-outflow">-{formatMoney(figs.outflow, currency)}</span>
            </div>
            <div className="mon-chart" ref={chartRef}>
              <BalanceChart points={series} currency={currency} colour={positive ? COLOURS.inflow : COLOURS.outflow}
                width={chart.width} height={chart.height} />
            </div>
          </div>
        </div>
        <div className="mon-bar">
          <label>View in <select aria-label="Display currency" value={currency} onChange={(e) => setCurrency(e.target.value)}>
            {DISPLAY_CURRENCIES.map((c) => <option key={c}>{c}</option>)}
          </select></label>
          <button type="button" disabled={ratesLoading} title={provider ? `Rates via ${provider}` : 'Refresh FX rates'}
            onClick={() => void loadRates()}>{ratesLoading ? 'Updating…' : 'Update Rates'}</button>
          <span className="mon-rate-time">{rateTime}</span>
          {rateWarning && <span className="mon-warning" title={rateWarning}>⚠ {rateWarning}</span>}
          {dataError && <span className="mon-data-error" role="alert">⚠ {dataError}</span>}
          <span className="mon-converter">
            <span className="mon-muted">Converter</span>
            <input aria-label="Converter amount" placeholder="100" value={convAmount} onChange={(e) => setConvAmount(e.target.value)} />
            <select aria-label="Convert from" value={convFrom} onChange={(e) => setConvFrom(e.target.value)}>
              {DISPLAY_CURRENCIES.map((c) => <option key={c}>{c}</option>)}
            </select>
            <button type="button" title="Swap" aria-label="Swap" onClick={() => { setConvFrom(convTo); setConvTo(convFrom); }}>⇄</button>
            <select aria-label="Convert to" value={convTo} onChange={(e) => setConvTo(e.target.value)}>
              {DISPLAY_CURRENCIES.map((c) => <option key={c}>{c}</option>)}
            </select>
            <span className="mon-converted">{converted}</span>
          </span>
        </div>
        <div className="mon-list-head">
          <span className="mon-strong">Latest Transactions</span>
          <span className="mon-filter">
            <input placeholder="Filter transactions..." value={filter} onChange={(e) => setFilter(e.target.value)} />
            {filter ? <button type="button" aria-label="Clear filter" onClick={() => setFilter('')}>×</button> : <span aria-hidden="true">⌕</span>}
          </span>
        </div>
        <div className="mon-list" ref={listRef}>
          {!visibleRows.length && !dataError && (
            <div className="mon-empty">{deferredFilter.trim() ? 'No matching transactions found.' : 'No monetary leaves recorded yet.'}</div>
          )}
          {visibleRows.length > 0 && listBox.width > 0 && listBox.height > 0 && (
            <List rowComponent={ListRow} rowCount={visibleRows.length} rowHeight={ROW_HEIGHT}
              rowProps={{ rows: visibleRows, currency, selectable, onPick: pick, onHover: hover }}
              style={{ height: listBox.height, width: listBox.width }} className="mon-virtual" />
          )}
        </div>
      </div>
      <TraversalControls isActive={isActive} hasGraph={rootKey !== ''} rootKey={rootKey} showFormationControls={false}
        formationMode="grid" onToggleHide={toggleHide}
        footerChildren={<HideModeToggle active={hide} disabled={records.length === 0} onClick={toggleHide} titleOn={HIDE_ON} titleOff={HIDE_OFF} />} />
    </div>
  );
}
