// Gapless playback: each received chunk starts where the previous one ends,
// or now when the queue has run dry, so chunks that arrive faster than real
// time line up on the audio clock without overlapping.

export interface PlaybackSlot {
  /** context time at which the chunk starts */
  start: number;
  /** the cursor after it: where the next chunk starts at the earliest */
  cursor: number;
}

export function schedulePlayback(cursor: number, now: number, duration: number): PlaybackSlot {
  const start = Math.max(now, cursor);
  return { start, cursor: start + duration };
}
