// Kernel chart specifications drawn as interactive canvas charts: Vega-Lite
// through the Vega embedding library, with clicks and selections handed back.
import { useEffect, useRef, useState } from 'react';
import type { Result, VisualizationSpec } from 'vega-embed';
import { registerSessionCache } from '../state/sessionScope';
import { useResolvedTheme } from '../theme';
import { isActiveSelection, rowInSelection } from './chartSelection';

export const VEGA_LITE_SCHEMA = 'https://vega.github.io/schema/vega-lite/v5.json';
const SELECTION_DATASETS = ['data_0', 'source_0', 'data'];
const COMPOSITE_KEYS = ['vconcat', 'hconcat', 'concat', 'facet', 'repeat'];
/** The element the embedding library shows a mark's tooltip in, appended to the page's body. */
export const CHART_TOOLTIP_ID = 'vg-tooltip-element';

// A chart's tooltip shows the hovered row's values and stays in the page when
// the chart goes away under the pointer; those are the store's records, so it
// goes with the store as well as the session.
registerSessionCache('lab.chartTooltip', 'store',
  () => (typeof document !== 'undefined' ? document.getElementById(CHART_TOOLTIP_ID)?.remove() : undefined),
  () => (typeof document !== 'undefined' && document.getElementById(CHART_TOOLTIP_ID) ? 1 : 0));

export interface ChartViewProps {
  type: string;
  spec: unknown;
  onClickDatum?: (datum: unknown) => void;
  onSelectionChange?: (rows: Record<string, unknown>[]) => void;
}

type Spec = Record<string, unknown>;

/**
 * The spec as drawn: the v5 schema when it names none, and the autosize its
 * layout wants. A spec comes from the kernel, that is from whatever code ran
 * there: its `usermeta` can carry embedding options (an actions menu, a source
 * header written into a new window of this origin), and the embedding library
 * lets those win over the page's own, so it is dropped.
 */
export function prepareSpec(spec: Spec): Spec {
  const { usermeta: _usermeta, ...rest } = spec;
  const out: Spec = { ...rest };
  if (!out.$schema) out.$schema = VEGA_LITE_SCHEMA;
  const composite = COMPOSITE_KEYS.some((k) => k in spec);
  out.autosize = { type: composite ? 'pad' : 'fit', contains: 'padding' };
  return out;
}

type VegaView = Result['view'];

function selectionRows(view: VegaView): Record<string, unknown>[] {
  let fallback: Record<string, unknown>[] = [];
  for (const name of SELECTION_DATASETS) {
    try {
      const rows = view.data(name) as Record<string, unknown>[] | undefined;
      if (Array.isArray(rows) && rows.length) return rows;
      if (name === 'data_0' && Array.isArray(rows)) fallback = rows;
    } catch {
      // no such data set in this chart
    }
  }
  return fallback;
}

function paramNames(spec: Spec): string[] {
  const params = Array.isArray(spec.params) ? spec.params : [];
  return params.map((p) => (p && typeof p === 'object' ? (p as { name?: unknown }).name : undefined))
    .filter((n): n is string => typeof n === 'string' && n !== '');
}

export function ChartView({ type, spec, onClickDatum, onSelectionChange }: ChartViewProps) {
  const holder = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  // the chart is drawn again when the page's theme changes, so its canvas never keeps the other theme's colours
  const theme = useResolvedTheme();
  const handlers = useRef({ onClickDatum, onSelectionChange });
  handlers.current = { onClickDatum, onSelectionChange };
  let specText = '';
  try {
    specText = typeof spec === 'string' ? spec : JSON.stringify(spec) ?? '';
  } catch {
    specText = '';
  }

  useEffect(() => {
    if (type !== 'vega-lite' || !holder.current) return undefined;
    let parsed: unknown;
    try {
      parsed = JSON.parse(specText);
    } catch {
      parsed = null;
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
      setError('Invalid chart spec');
      return undefined;
    }
    setError(null);
    const full = prepareSpec(parsed as Spec);
    const el = holder.current;
    let gone = false;
    let result: Result | null = null;
    void (async () => {
      try {
        const { default: embed } = await import('vega-embed');
        if (gone) return;
        const r = await embed(el, full as VisualizationSpec, { actions: false, renderer: 'canvas', tooltip: { id: CHART_TOOLTIP_ID },
          ...(theme === 'dark' ? { theme: 'dark' as const } : {}) });
        if (gone) {
          r.finalize();
          return;
        }
        result = r;
        r.view.addEventListener('click', (_event, item) => {
          const datum = (item as { datum?: unknown } | null | undefined)?.datum;
          if (datum !== undefined && datum !== null) handlers.current.onClickDatum?.(datum);
        });
        for (const name of paramNames(full)) {
          try {
            r.view.addSignalListener(name, (_n, value: unknown) => {
              if (!isActiveSelection(value)) return;
              const rows = selectionRows(r.view).filter((row) => rowInSelection(row, value));
              if (rows.length) handlers.current.onSelectionChange?.(rows);
            });
          } catch (err) {
            console.debug('[CorvaneChart] no signal for param', name, err);
          }
        }
      } catch (err) {
        if (gone) return;
        console.error('[CorvaneChart] vega-embed error:', err);
        setError(`Chart error: ${err instanceof Error ? err.message : String(err)}`);
      }
    })();
    return () => {
      gone = true;
      result?.finalize();
      result = null;
    };
  }, [type, specText, theme]);

  if (type === 'plotly') {
    return (
      <div className="lab-chart lab-chart-note">
        Plotly rendering support coming soon. The spec is available in the kernel as <code>_</code>.
      </div>
    );
  }
  return (
    <div className="lab-chart" data-chart-type={type}>
      {error && <div className="lab-chart-error">{error}</div>}
      <div ref={holder} className="lab-chart-canvas" />
    </div>
  );
}
