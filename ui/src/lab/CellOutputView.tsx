// What a cell's run produced: error, printed text, then the result by type.
import { ChartView } from './ChartView';
import { HtmlOutputFrame } from './HtmlOutputFrame';
import type { CellOutput } from './notebookCells';

export interface CellOutputViewProps {
  output: CellOutput | null;
  onProjectToResults?: (columns: unknown[], data: unknown[][]) => void;
  onChartClickDatum?: (datum: unknown) => void;
  onChartSelectionChange?: (rows: Record<string, unknown>[]) => void;
}

type Result = Record<string, unknown>;

function cellText(v: unknown): string {
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return String(v);
    }
  }
  return String(v);
}

function asJson(v: unknown, indent?: number): string {
  try {
    return JSON.stringify(v, null, indent) ?? String(v);
  } catch {
    return String(v);
  }
}

function DataTable({ result, onProject }: { result: Result; onProject?: CellOutputViewProps['onProjectToResults'] }) {
  const columns = result.columns as unknown[];
  const data = (result.data as unknown[]).filter(Array.isArray) as unknown[][];
  const shape = Array.isArray(result.shape) ? result.shape : null;
  const rows = shape && typeof shape[0] === 'number' ? shape[0] : data.length;
  const projectable = columns.includes('instance_type') && columns.includes('instance_id');
  return (
    <div className="lab-table-wrap">
      <div className="lab-table-caption">
        <span>
          DataFrame: {rows} rows x {columns.length} cols{rows > data.length ? ` (showing first ${data.length})` : ''}
        </span>
        {projectable && (
          <button type="button" title="Project these instances into the Results panel" onClick={() => onProject?.(columns, data)}>
            Project to Results
          </button>
        )}
      </div>
      <table className="lab-table">
        <thead>
          <tr>
            <th>#</th>
            {columns.map((c, i) => <th key={i}>{cellText(c)}</th>)}
          </tr>
        </thead>
        <tbody>
          {data.map((row, r) => (
            <tr key={r}>
              <td>{r}</td>
              {columns.map((_c, i) => {
                const t = cellText(row[i]);
                return <td key={i} title={t}>{t}</td>;
              })}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function ResultView({ result, props }: { result: Result; props: CellOutputViewProps }) {
  const type = result.type;
  if (type === 'vega-lite' || type === 'plotly') {
    return <ChartView type={type} spec={result.spec} onClickDatum={props.onChartClickDatum} onSelectionChange={props.onChartSelectionChange} />;
  }
  if (type === 'dataframe' && Array.isArray(result.columns) && Array.isArray(result.data)) {
    return <DataTable result={result} onProject={props.onProjectToResults} />;
  }
  if (type === 'html' && typeof result.html === 'string' && result.html) return <HtmlOutputFrame html={result.html} />;
  if (type === 'image' && typeof result.data === 'string' && result.data) {
    const format = typeof result.format === 'string' && result.format ? result.format : 'png';
    const mime = format === 'svg' ? 'image/svg+xml' : `image/${format}`;
    return <img className="lab-image" alt="output" src={`data:${mime};base64,${result.data}`} />;
  }
  if (type === 'markdown' && typeof result.text === 'string' && result.text) return <pre className="lab-markdown">{result.text}</pre>;
  if (type === 'json') return <pre className="lab-json">{asJson(result.data, 2)}</pre>;
  return <pre className="lab-text">{typeof result.text === 'string' ? result.text : asJson(result)}</pre>;
}

export function CellOutputView(props: CellOutputViewProps) {
  const { output } = props;
  if (!output) return null;
  const raw = output.result;
  const result = raw === null || raw === undefined ? null
    : typeof raw === 'object' && !Array.isArray(raw) ? (raw as Result) : { text: asJson(raw) };
  const { stdout, stderr, error } = output;
  if (!stdout && !stderr && !error && !result) return null;
  return (
    <div className="lab-output">
      {error && <pre className="lab-output-error">{error}</pre>}
      {stdout && <pre className="lab-stdout">{stdout}</pre>}
      {stderr && !error && <pre className="lab-stderr">{stderr}</pre>}
      {result && <ResultView result={result} props={props} />}
    </div>
  );
}
