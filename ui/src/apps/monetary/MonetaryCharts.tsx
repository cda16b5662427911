// The two drawings of the Monetary app: the inflow/outflow rings and the
// running-balance curve, both plain SVG sized to their boxes.
import { useId, useMemo, useRef, useState, type MouseEvent } from 'react';
import {
  chartPoints, COLOURS, formatMoney, formatMoneyAxis, monotonePath, xTickIndices, yAxis, type BalancePoint, type Slice,
} from './monetaryModel';

// The colours are tokens that differ by theme, so they reach the SVG paint
// through style, where var() is ordinary CSS.
const R_IN = 46;
const R_OUT = 46 - 8 - 4;
const STROKE = 8;

export interface CashFlowDonutProps {
  inflow: number;
  outflow: number;
  count: number;
  inSlices: Slice[];
  outSlices: Slice[];
  currency: string;
}

export function CashFlowDonut({ inflow, outflow, count, inSlices, outSlices, currency }: CashFlowDonutProps) {
  const [side, setSide] = useState<'in' | 'out' | null>(null);
  const I = Math.max(0, inflow);
  const O = Math.abs(outflow);
  const total = I + O;
  if (total === 0) {
    return <div className="mon-donut mon-donut-empty" data-empty="true"><div className="mon-donut-hole" /></div>;
  }
  const big = Math.max(I, O);
  const ring = (r: number, share: number, colour: string, which: 'in' | 'out') => {
    const c = 2 * Math.PI * r;
    return (
      <g key={which} opacity={side && side !== which ? 0.3 : 1}>
        <circle cx={50} cy={50} r={r} fill="none" stroke="currentColor" strokeOpacity={0.08} strokeWidth={STROKE} />
        {share > 0 && <circle cx={50} cy={50} r={r} fill="none" style={{ stroke: colour }} strokeWidth={STROKE} strokeLinecap="round"
          strokeDasharray={`${share * c} ${c}`} data-ring={which} />}
      </g>
    );
  };
  const onMove = (e: MouseEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const x = ((e.clientX - box.left) / box.width) * 100 - 50;
    const y = ((e.clientY - box.top) / box.height) * 100 - 50;
    const d = Math.hypot(x, y);
    setSide(Math.abs(d - R_IN) <= 4 && I > 0 ? 'in' : Math.abs(d - R_OUT) <= 4 && O > 0 ? 'out' : null);
  };
  const list = side === 'in' ? inSlices : outSlices;
  const amount = side === 'in' ? I : O;
  return (
    <div className="mon-donut">
      <svg viewBox="0 0 100 100" onMouseMove={onMove} onMouseLeave={() => setSide(null)} role="img" aria-label="Cash flow">
        <g transform="rotate(-90 50 50)">
          {ring(R_IN, I / big, COLOURS.inflow, 'in')}
          {ring(R_OUT, O / big, COLOURS.outflow, 'out')}
        </g>
      </svg>
      <div className="mon-donut-centre">
        <div className="mon-muted">Total Volume</div>
        <div className="mon-strong">{formatMoney(I + O, currency)}</div>
        {count !== 0 && <div className="mon-muted">{count} events</div>}
      </div>
      {side && (
        <div className="mon-tooltip mon-donut-tip" role="tooltip">
          <div className="mon-strong">{side === 'in' ? 'Inflow' : 'Outflow'}</div>
          <div>{side === 'out' ? '-' : ''}{formatMoney(amount, currency)} · {((amount / total) * 100).toFixed(1)}%</div>
          <div style={{ color: COLOURS.net }}>Net {formatMoney(I - O, currency)}</div>
          {list.filter((s) => s.amount > 0).slice(0, 4).map((s) => (
            <div key={s.key} className="mon-tip-row"><span>{s.label}</span><span>{formatMoney(s.amount, currency)}</span></div>
          ))}
          {list.length > 4 && <div className="mon-muted">+{list.length - 4} more instance{list.length - 4 === 1 ? '' : 's'}</div>}
        </div>
      )}
    </div>
  );
}

export interface BalanceChartProps {
  points: BalancePoint[];
  currency: string;
  colour: string;
  width: number;
  height: number;
  fill?: boolean;
}

const M = { left: 76, right: 18, top: 18, bottom: 34 };
const shortDay = (ts: number) => new Date(ts).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: '2-digit' });

export function BalanceChart({ points, currency, colour, width: measuredW, height: measuredH, fill = true }: BalanceChartProps) {
  const gradient = useId();
  const [hover, setHover] = useState<number | null>(null);
  const svgRef = useRef<SVGSVGElement | null>(null);
  const W = Math.max(320, measuredW);
  const H = fill ? Math.max(180, measuredH) : 260;
  const pw = W - M.left - M.right;
  const ph = H - M.top - M.bottom;
  const pts = useMemo(() => chartPoints(points), [points]);
  const axis = useMemo(() => yAxis(pts.map((p) => p.netTotal)), [pts]);
  const t0 = pts.length ? pts[0].ts : 0;
  const t1 = pts.length ? pts[pts.length - 1].ts : 1;
  const xOf = (ts: number) => M.left + (pts.length > 1 ? ((ts - t0) / (t1 - t0)) * pw : pw / 2);
  const yOf = (v: number) => M.top + ((axis.max - v) / (axis.max - axis.min)) * ph;
  const xy = pts.map((p) => ({ x: xOf(p.ts), y: yOf(p.netTotal) }));
  const path = monotonePath(xy);
  const xTicks = xTickIndices(xy.map((p) => p.x));

  const onMove = (e: MouseEvent<SVGSVGElement>) => {
    if (!xy.length) return;
    const box = e.currentTarget.getBoundingClientRect();
    const x = Math.min(M.left + pw, Math.max(M.left, ((e.clientX - box.left) / box.width) * W));
    let best = 0;
    for (let i = 1; i < xy.length; i++) if (Math.abs(xy[i].x - x) < Math.abs(xy[best].x - x)) best = i;
    setHover(best);
  };
  const h = hover !== null && hover < pts.length ? hover : null;
  const band = Math.min(28, Math.max(10, pts.length > 1 ? pw / (pts.length - 1) : 28));

  return (
    <div className="mon-balance">
      <svg ref={svgRef} width={W} height={H} viewBox={`0 0 ${W} ${H}`} onMouseMove={onMove} onMouseLeave={() => setHover(null)}
        data-ticks={axis.ticks.join(',')}>
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" style={{ stopColor: colour }} stopOpacity={0.2} />
            <stop offset="100%" style={{ stopColor: colour }} stopOpacity={0} />
          </linearGradient>
        </defs>
        {pts.length === 0 ? (
          <g className="mon-guides-empty">
            {[0.2, 0.4, 0.6, 0.8].map((f) => (
              <line key={f} x1={M.left} x2={M.left + pw} y1={M.top + f * ph} y2={M.top + f * ph} stroke="currentColor" strokeOpacity={0.1} strokeDasharray="4 4" />
            ))}
            <line x1={M.left} x2={M.left + pw} y1={M.top + ph / 2} y2={M.top + ph / 2} stroke="currentColor" strokeOpacity={0.25} />
          </g>
        ) : (
          <>
            {axis.ticks.map((t) => (
              <g key={t} className="mon-ytick">
                <line x1={M.left} x2={M.left + pw} y1={yOf(t)} y2={yOf(t)} stroke="currentColor"
                  strokeOpacity={t === 0 ? 0.45 : 0.12} strokeDasharray={t === 0 ? undefined : '4 4'} />
                <text x={M.left - 8} y={yOf(t)} textAnchor="end" dominantBaseline="middle" fontSize={11} fill="currentColor" opacity={0.7}>
                  {formatMoneyAxis(t, currency)}
                </text>
              </g>
            ))}
            {xTicks.map((i, n) => (
              <text key={i} x={xy[i].x} y={H - 12} fontSize={11} fill="currentColor" opacity={0.7}
                textAnchor={n === 0 ? 'start' : n === xTicks.length - 1 ? 'end' : 'middle'}>{shortDay(pts[i].ts)}</text>
            ))}
            <path d={`${path}L${xy[xy.length - 1].x},${yOf(axis.min)}L${xy[0].x},${yOf(axis.min)}Z`} fill={`url(#${gradient})`} />
            <path d={path} fill="none" style={{ stroke: colour }} strokeWidth={2} className="mon-line" />
            {h !== null && (
              <g className="mon-hover">
                <rect x={xy[h].x - band / 2} y={M.top} width={band} height={ph} fill="currentColor" opacity={0.06} />
                <line x1={xy[h].x} x2={xy[h].x} y1={M.top} y2={M.top + ph} stroke="currentColor" strokeOpacity={0.3} />
                <circle cx={xy[h].x} cy={xy[h].y} r={4} style={{ fill: COLOURS.net }} />
              </g>
            )}
          </>
        )}
      </svg>
      {h !== null && (
        <>
          <div className="mon-tooltip" style={{ left: Math.min(xy[h].x + 10, W - 160), top: Math.max(0, xy[h].y - 70) }} role="tooltip">
            <div className="mon-strong">{shortDay(pts[h].ts)}</div>
            <div>In {formatMoney(pts[h].inTotal, currency)}</div>
            <div>Out {formatMoney(-pts[h].outTotal, currency)}</div>
            <div>Balance {formatMoney(pts[h].netTotal, currency)}</div>
          </div>
          <div className="mon-fixed-box">{shortDay(pts[h].ts)} · Bal: {formatMoney(pts[h].netTotal, currency)}</div>
        </>
      )}
    </div>
  );
}
