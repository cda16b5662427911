import type { CSSProperties } from 'react';
import { bannerText } from './updaterLogic';
import type { UpdaterApi } from './useUpdater';

const dot = (colour: string, extra: CSSProperties = {}): CSSProperties => ({
  width: 8, height: 8, borderRadius: 4, background: colour, display: 'inline-block', ...extra,
});
const spinner = (colour: string, seconds: number): CSSProperties => ({
  width: 10, height: 10, borderRadius: '50%', border: `2px solid ${colour}`, borderTopColor: 'transparent',
  display: 'inline-block', animation: `corvane-spin ${seconds}s linear infinite`,
});

export function UpdateBanner({ updater }: { updater: Pick<UpdaterApi, 'status' | 'version' | 'errorMessage' | 'restart'> }) {
  const { status, version, errorMessage, restart } = updater;
  const text = bannerText(status, version, errorMessage);
  if (text === null) return null;
  const indicator =
    status === 'checking' ? spinner('var(--text-muted)', 1)
      : status === 'downloading' ? spinner('var(--info-mark)', 0.8)
        : status === 'ready' ? dot('var(--success-mark)', { animation: 'corvane-pulse 2s ease-in-out infinite' })
          : status === 'uptodate' ? dot('var(--success-mark)')
            : dot('var(--danger-mark)');
  return (
    <div
      role="status"
      data-testid="update-banner"
      data-status={status}
      title={status === 'error' && errorMessage ? errorMessage : undefined}
      style={{
        position: 'fixed', left: 16, bottom: 16, zIndex: 9000, display: 'flex', gap: 8, alignItems: 'center',
        background: 'var(--bg-elev, #111)', color: 'var(--text, #e5e5e5)', border: '1px solid var(--border, #262626)',
        borderRadius: 8, padding: '6px 10px', fontSize: 12, opacity: status === 'checking' || status === 'uptodate' ? 0.7 : 1,
      }}
    >
      <span aria-hidden="true" style={indicator} />
      <span>{text}</span>
      {status === 'ready' && (
        <button type="button" onClick={() => void restart()} style={{ color: 'var(--info-text)', background: 'none', border: 'none', cursor: 'pointer' }}>
          Restart
        </button>
      )}
    </div>
  );
}
