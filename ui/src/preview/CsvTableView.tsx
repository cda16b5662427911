import { useMemo, useState } from 'react';
import { CodeView } from './CodeView';
import { parseDelimited } from './fileKinds';

export const TABLE_ROW_CAP = 10000;
const LONG_CELL = 80;

export interface CsvTableViewProps {
  text: string;
  delimiter: string;
  filename: string;
}

const cellStyle: React.CSSProperties = {
  maxWidth: 320, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', padding: '4px 10px',
  borderBottom: '1px solid var(--border, #e5e7eb)', textAlign: 'left',
};
const stickyTop: React.CSSProperties = { position: 'sticky', top: 0, zIndex: 2, background: 'var(--bg-elev, #f3f4f6)' };
const stickyLeft: React.CSSProperties = { position: 'sticky', left: 0, zIndex: 1, background: 'var(--bg, #fff)', opacity: 0.8 };

export function CsvTableView({ text, delimiter, filename }: CsvTableViewProps) {
  const [raw, setRaw] = useState(false);
  const rows = useMemo(() => parseDelimited(text, delimiter), [text, delimiter]);
  if (raw) {
    return (
      <div className="fp-table-view">
        <div className="fp-toolbar">
          <button type="button" onClick={() => setRaw(false)}>Table view</button>
          <span className="fp-muted">showing raw source</span>
        </div>
        <CodeView text={text} filename={filename} />
      </div>
    );
  }
  const header = rows[0] ?? [];
  const data = rows.slice(1);
  const shown = data.length > TABLE_ROW_CAP ? data.slice(0, TABLE_ROW_CAP) : data;
  return (
    <div className="fp-table-view" style={{ display: 'flex', flexDirection: 'column', minHeight: 0, height: '100%' }}>
      <div className="fp-toolbar">
        <span className="fp-table-count">
          {data.length.toLocaleString()} rows × {header.length.toLocaleString()} cols
        </span>
        {data.length > TABLE_ROW_CAP && (
          <span className="fp-table-cap" style={{ color: 'var(--warning-text)' }}>showing first {TABLE_ROW_CAP.toLocaleString()} rows</span>
        )}
        <button type="button" title="View raw source" onClick={() => setRaw(true)}>Raw</button>
      </div>
      {rows.length === 0 ? (
        <div className="fp-empty">Empty file</div>
      ) : (
        <div style={{ overflow: 'auto', flex: 1 }}>
          <table className="fp-table" style={{ borderCollapse: 'separate', borderSpacing: 0, fontSize: 13 }}>
            <thead>
              <tr>
                <th style={{ ...cellStyle, ...stickyTop, ...stickyLeft, zIndex: 3 }}>#</th>
                {header.map((h, c) => (
                  <th key={c} title={h} style={{ ...cellStyle, ...stickyTop }}>{h === '' ? `col ${c + 1}` : h}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shown.map((row, r) => (
                <tr key={r} style={r % 2 ? { background: 'var(--bg-elev, rgba(0,0,0,0.03))' } : undefined}>
                  <td style={{ ...cellStyle, ...stickyLeft }}>{r + 1}</td>
                  {header.map((_, c) => {
                    const value = row[c] ?? '';
                    return <td key={c} style={cellStyle} title={value.length > LONG_CELL ? value : undefined}>{value}</td>;
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
