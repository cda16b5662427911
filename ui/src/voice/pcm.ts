// The wire form of voice audio: 16-bit signed little-endian PCM, mono, as
// base64 text. Negative samples scale by 32768 and the rest by 32767, so both
// ends of -1..1 reach the ends of the 16-bit range.

/** One capture buffer as base64 PCM: each sample clamped to -1..1, scaled and truncated to 16 bits. */
export function encodePcm16Base64(samples: Float32Array): string {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    // setInt16 truncates towards zero, as the wire form asks
    view.setInt16(i * 2, s < 0 ? s * 32768 : s * 32767, true);
  }
  let binary = '';
  const STEP = 0x8000;
  for (let i = 0; i < bytes.length; i += STEP) {
    binary += String.fromCharCode(...bytes.subarray(i, i + STEP));
  }
  return btoa(binary);
}

/** Samples in -1..1 from base64 PCM (a trailing odd byte is ignored); throws on text that is not base64. */
export function decodePcm16Base64(data: string): Float32Array {
  const binary = atob(data);
  const count = binary.length >> 1;
  const out = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    const lo = binary.charCodeAt(2 * i);
    const hi = binary.charCodeAt(2 * i + 1);
    const v = (hi << 8) | lo;
    out[i] = (v >= 0x8000 ? v - 0x10000 : v) / 32768;
  }
  return out;
}
