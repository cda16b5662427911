import { useState } from 'react';
import { gatedFetch, getApiBaseUrl } from '../../api/requestLayer';
import { AnimatedDots, RunStatus, useLiveElapsed } from './LiveCodeBlock';
import type { PendingTool } from './types';

const cut = (s: string) => (s.length > 60 ? `${s.slice(0, 60)}…` : s);

/** Host name and path of a page address, for one short line. */
export function shortUrl(url: string): string {
  if (url === 'about:blank') return '';
  try {
    const u = new URL(url);
    if (u.href === 'about:blank') return '';
    return cut(u.host ? u.hostname + u.pathname : u.href);
  } catch {
    return cut(url);
  }
}

/** Asks the backend to end a browser session; true when it answered 2xx. */
export async function killBrowserSession(sessionKey: string): Promise<boolean> {
  try {
    const res = await gatedFetch(`${getApiBaseUrl()}/apps/browser/kill`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ session_key: sessionKey }),
    });
    return res.ok;
  } catch {
    return false;
  }
}

export interface LiveBrowserBlockProps {
  tool: PendingTool;
  running?: boolean;
}

export function LiveBrowserBlock({ tool, running = true }: LiveBrowserBlockProps) {
  const [killed, setKilled] = useState(false);
  const [killing, setKilling] = useState(false);
  const [expanded, setExpanded] = useState(true);
  const elapsed = useLiveElapsed(tool, running && !killed);
  const url = tool.browser_url ? shortUrl(tool.browser_url) : '';
  const title = tool.browser_title ?? '';
  const frame = tool.browser_frame;
  const key = tool.browser_session_key;

  const kill = async () => {
    if (!key || killing) return;
    setKilling(true);
    const ok = await killBrowserSession(key);
    setKilling(false);
    if (ok) setKilled(true);
  };

  return (
    <div className="tx-live tx-live-browser" data-tool-id={tool.id} style={{ borderLeft: '2px solid var(--browser-mark)' }}>
      <div className="tx-live-head" style={{ background: 'var(--browser-tint)' }}>
        <span className="tx-live-title" style={{ color: 'var(--browser-label)' }}>Browser</span>
        {killed ? (
          <span className="tx-status" style={{ color: 'var(--danger-text)' }}>KILLED</span>
        ) : (
          <RunStatus running={running} elapsedMs={elapsed} />
        )}
        {frame && (
          <button type="button" className="tx-link-btn" onClick={() => setExpanded((v) => !v)}>
            {expanded ? 'collapse' : 'expand'}
          </button>
        )}
        {running && key && !killed && (
          <button type="button" className="tx-kill-btn" title="Kill this browser session" disabled={killing} onClick={() => void kill()}>
            {killing ? 'killing…' : 'kill'}
          </button>
        )}
      </div>
      {(url || title) && (
        <div className="tx-browser-address">
          {url && <span className="tx-browser-url">{url}</span>}
          {url && title && <span> — </span>}
          {title && <span className="tx-browser-title">{title}</span>}
        </div>
      )}
      {frame && expanded && (
        <img
          className="tx-browser-frame"
          src={`data:image/jpeg;base64,${frame}`}
          alt="Browser screenshot"
          title="Click to collapse"
          onClick={() => setExpanded(false)}
          style={{ maxHeight: 360, maxWidth: '100%', objectFit: 'contain', objectPosition: 'top left', background: '#000', display: 'block' }}
        />
      )}
      {!frame && running && !killed && <div className="tx-writing">waiting for first frame<AnimatedDots /></div>}
    </div>
  );
}
