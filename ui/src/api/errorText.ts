// The one reading of backend failures that screens show: the answer's
// `detail` (a text, a list of {msg}, or an object), else its `message`, else
// "HTTP <status>".

import { ApiError } from './requestLayer';

function detailText(detail: unknown): string | null {
  if (typeof detail === 'string') return detail.trim() ? detail : null;
  if (Array.isArray(detail)) {
    const msgs = detail
      .map((d) => {
        if (typeof d === 'string') return d;
        if (d && typeof d === 'object' && typeof (d as { msg?: unknown }).msg === 'string') return (d as { msg: string }).msg;
        return null;
      })
      .filter((m): m is string => !!m && m.trim() !== '');
    return msgs.length ? msgs.join('; ') : null;
  }
  if (detail && typeof detail === 'object') {
    const inner = detail as { msg?: unknown; message?: unknown };
    if (typeof inner.msg === 'string' && inner.msg.trim()) return inner.msg;
    if (typeof inner.message === 'string' && inner.message.trim()) return inner.message;
    try {
      return JSON.stringify(detail);
    } catch {
      return null;
    }
  }
  return null;
}

/** The text of a failed answer's parsed body. */
export function backendErrorText(body: unknown, status: number): string {
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const b = body as { detail?: unknown; message?: unknown };
    const d = detailText(b.detail);
    if (d) return d;
    if (typeof b.message === 'string' && b.message.trim()) return b.message;
  }
  return `HTTP ${status}`;
}

/**
 * "<context>: <detail>" for a failed answer whose body text was read: the
 * backend's `detail` when the body carries one, else "<status> <status text>".
 */
export function answerError(context: string, response: Response, text: string): Error {
  let detail = `${response.status} ${response.statusText}`;
  try {
    const body = JSON.parse(text) as unknown;
    if (body && typeof body === 'object' && 'detail' in body) {
      const d = (body as { detail: unknown }).detail;
      if (d !== undefined && d !== null) detail = typeof d === 'string' ? d : JSON.stringify(d);
    }
  } catch {
    // not JSON: the status stands
  }
  return new Error(`${context}: ${detail}`);
}

/**
 * The text to show for any failure of a request: a JSON error answer read as
 * above, a text answer as the status and the text, other errors by their
 * message, else the fallback.
 */
export function errorText(error: unknown, fallback = 'Request failed'): string {
  if (error instanceof ApiError) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(error.body);
    } catch {
      return error.body.trim() ? error.message : `HTTP ${error.status}`;
    }
    return backendErrorText(parsed, error.status);
  }
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}
