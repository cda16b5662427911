// Number formats shared by the transcript and the run views.

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatDuration(ms: number): string {
  if (!(ms >= 1)) return '<1ms';
  if (ms < 1000) return `${Math.round(ms)}ms`;
  const s = ms / 1000;
  if (s < 10) return `${s.toFixed(1)}s`;
  if (s < 60) return `${Math.round(s)}s`;
  return `${Math.floor(s / 60)}m${pad2(Math.round(s % 60))}s`;
}

export function formatLiveElapsed(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  const s = ms / 1000;
  if (s < 60) return `${s.toFixed(1)}s`;
  return `${Math.floor(s / 60)}m${pad2(Math.round(s % 60))}s`;
}

const scaled = (x: number) => (x < 10 ? x.toFixed(1) : String(Math.round(x)));

export function formatBytes(b: number): string {
  if (b < 1024) return `${b}B`;
  const kib = b / 1024;
  if (kib < 1024) return `${scaled(kib)}KB`;
  return `${scaled(kib / 1024)}MB`;
}

export function formatTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 10_000) return `${(n / 1000).toFixed(1)}k`;
  if (n < 1_000_000) return `${Math.round(n / 1000)}k`;
  return `${(n / 1_000_000).toFixed(1)}M`;
}

export function formatUsd(x: number): string {
  if (!(x > 0)) return '$0';
  if (x < 0.01) return `$${x.toFixed(4)}`;
  if (x < 1) return `$${x.toFixed(3)}`;
  if (x < 100) return `$${x.toFixed(2)}`;
  return `$${Math.round(x)}`;
}

/** Digits grouped the way the user's locale groups them. */
export function grouped(n: number): string {
  try {
    return n.toLocaleString();
  } catch {
    return String(n);
  }
}
