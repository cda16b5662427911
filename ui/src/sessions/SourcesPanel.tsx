import { openUrl, openInNewWindow } from '../bridge';
import type { WebSource } from './webSources';

/** Opens with the shell's opener, else in a new window without a link back. */
async function openSource(url: string): Promise<void> {
  let opened = false;
  try {
    opened = await openUrl(url);
  } catch {
    opened = false;
  }
  if (!opened) openInNewWindow(url);
}

export function SourcesPanel({ sources }: { sources: WebSource[] }) {
  return (
    <div className="src-panel">
      <div className="src-header">Sources read <span className="src-count">{sources.length}</span></div>
      {sources.map((s) => (
        <button type="button" key={s.url} className="src-row" title={s.url} onClick={() => void openSource(s.url)}
          style={{ display: 'block', width: '100%', textAlign: 'left' }}>
          <div className="src-title">{s.title}</div>
          <div className="src-host">{s.host}</div>
        </button>
      ))}
    </div>
  );
}
