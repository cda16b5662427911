// Transient notifications in the bottom-right corner, each with its sound.
// Hovering holds a toast; leaving it gives it 2 s more; a click dismisses it.

import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { CSSProperties, ReactNode } from 'react';
import { createExternalStore, type ExternalStore } from '../state/externalStore';
import { registerSessionCache } from '../state/sessionScope';
import { playToastSound, type ToastKind } from './toastSound';

export type { ToastKind };

export interface Toast {
  id: number;
  message: string;
  /** A part of the message drawn bold (its first occurrence). */
  emphasis?: string;
  kind: ToastKind;
  hovered: boolean;
  leaving: boolean;
}

export interface NotifyOptions {
  message: string;
  emphasis?: string;
  kind?: ToastKind;
  duration?: number;
}

export const TOAST_LEAVE_MS = 200;
export const TOAST_DEFAULT_MS = 5000;
const AFTER_HOVER_MS = 2000;

/** The bold part of an instance form's message: the id of "Instance <id> created|saved successfully!", else
 *  the first word of a message that mentions an instance; nothing for others. */
export function instanceMessageEmphasis(message: string): string | undefined {
  const saved = /^Instance (\S+) (?:created|saved) successfully!$/.exec(message);
  if (saved) return saved[1];
  if (!/instance/i.test(message)) return undefined;
  return /[\p{L}\p{N}_]+/u.exec(message)?.[0];
}

function withEmphasis(message: string, emphasis: string | undefined): ReactNode {
  const at = emphasis ? message.indexOf(emphasis) : -1;
  if (!emphasis || at < 0) return message;
  return (
    <>
      {message.slice(0, at)}
      <strong>{emphasis}</strong>
      {message.slice(at + emphasis.length)}
    </>
  );
}

let nextToastId = 0;

// Toasts tell of what a user did and sit above the part of the page that
// remounts for the next user, so the session's end takes them down itself.
const liveControllers = new Set<ToastController>();
registerSessionCache('telemetry.toasts', 'session', () => {
  for (const c of liveControllers) c.clear();
}, () => [...liveControllers].reduce((n, c) => n + c.store.getSnapshot().length, 0));

/** The toasts of one provider and their timers. */
export class ToastController {
  readonly store: ExternalStore<readonly Toast[]> = createExternalStore<readonly Toast[]>([]);
  private timers = new Map<number, ReturnType<typeof setTimeout>[]>();

  constructor() {
    liveControllers.add(this);
  }

  notify = (options: NotifyOptions): void => {
    const message = options?.message;
    if (typeof message !== 'string' || message === '') return;
    const kind: ToastKind = options.kind === 'success' || options.kind === 'error' ? options.kind : 'info';
    playToastSound(kind);
    nextToastId += 1;
    const emphasis = typeof options.emphasis === 'string' && options.emphasis !== '' ? options.emphasis : undefined;
    const toast: Toast = { id: nextToastId, message, emphasis, kind, hovered: false, leaving: false };
    this.store.update((list) => [...list, toast]);
    this.schedule(toast.id, typeof options.duration === 'number' ? options.duration : TOAST_DEFAULT_MS);
  };

  private get(id: number): Toast | undefined {
    return this.store.getSnapshot().find((t) => t.id === id);
  }

  private patch(id: number, change: Partial<Toast>): void {
    this.store.update((list) => list.map((t) => (t.id === id ? { ...t, ...change } : t)));
  }

  private remove(id: number): void {
    this.clearTimers(id);
    this.store.update((list) => list.filter((t) => t.id !== id));
  }

  private clearTimers(id: number): void {
    for (const t of this.timers.get(id) ?? []) clearTimeout(t);
    this.timers.delete(id);
  }

  private later(id: number, ms: number, fn: () => void): void {
    const list = this.timers.get(id) ?? [];
    list.push(setTimeout(fn, ms));
    this.timers.set(id, list);
  }

  private schedule(id: number, duration: number): void {
    this.clearTimers(id);
    this.later(id, Math.max(TOAST_LEAVE_MS, duration) - TOAST_LEAVE_MS, () => {
      const t = this.get(id);
      if (!t || t.hovered || t.leaving) return;
      this.patch(id, { leaving: true });
      this.later(id, TOAST_LEAVE_MS, () => {
        if (!this.get(id)?.hovered) this.remove(id);
      });
    });
  }

  hover(id: number): void {
    if (!this.get(id)) return;
    this.clearTimers(id);
    this.patch(id, { hovered: true, leaving: false });
  }

  unhover(id: number): void {
    if (!this.get(id)) return;
    this.patch(id, { hovered: false });
    this.schedule(id, AFTER_HOVER_MS);
  }

  dismiss(id: number): void {
    if (!this.get(id)) return;
    this.clearTimers(id);
    this.patch(id, { leaving: true });
    this.later(id, TOAST_LEAVE_MS, () => this.remove(id));
  }

  /** Takes every toast down at once. */
  clear(): void {
    for (const id of [...this.timers.keys()]) this.clearTimers(id);
    if (this.store.getSnapshot().length) this.store.set([]);
  }

  dispose(): void {
    liveControllers.delete(this);
    for (const id of [...this.timers.keys()]) this.clearTimers(id);
  }
}

interface ToastApi {
  notify: (options: NotifyOptions) => void;
}

const noop: ToastApi = { notify: () => undefined };
const ToastContext = createContext<ToastApi>(noop);

export function useToast(): ToastApi {
  return useContext(ToastContext);
}

const BORDER: Record<ToastKind, string> = { error: '#d27800', success: '#009650', info: '#3a3a3a' };

const stackStyle: CSSProperties = {
  position: 'fixed',
  right: 16,
  bottom: 16,
  zIndex: 99999,
  display: 'flex',
  flexDirection: 'column',
  gap: 8,
  pointerEvents: 'none',
};

function toastStyle(t: Toast, shown: boolean): CSSProperties {
  const out = t.leaving || !shown;
  return {
    pointerEvents: 'auto',
    minWidth: 260,
    maxWidth: 360,
    boxSizing: 'border-box',
    padding: '10px 12px',
    background: '#101010',
    color: '#e5e5e5',
    fontSize: 13,
    border: '2px solid #333',
    borderLeft: `2px solid ${BORDER[t.kind]}`,
    cursor: 'pointer',
    opacity: out ? 0 : 1,
    transform: out ? 'translate(12px, 12px)' : 'translate(0, 0)',
    transition: 'opacity 0.2s ease, transform 0.2s ease',
  };
}

function ToastItem({ toast, controller }: { toast: Toast; controller: ToastController }) {
  // Mounted hidden and shown on the next frame, so it slides in.
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (typeof requestAnimationFrame !== 'function') {
      setShown(true);
      return undefined;
    }
    const id = requestAnimationFrame(() => setShown(true));
    return () => cancelAnimationFrame(id);
  }, []);
  return (
    <div
      role="status"
      data-toast-kind={toast.kind}
      data-leaving={toast.leaving ? 'true' : undefined}
      style={toastStyle(toast, shown)}
      onMouseEnter={() => controller.hover(toast.id)}
      onMouseLeave={() => controller.unhover(toast.id)}
      onClick={() => controller.dismiss(toast.id)}
    >
      {withEmphasis(toast.message, toast.emphasis)}
    </div>
  );
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const controller = useMemo(() => new ToastController(), []);
  useEffect(() => {
    // mounted again after a dispose (a strict-mode rehearsal): the session's end reaches it again
    liveControllers.add(controller);
    return () => controller.dispose();
  }, [controller]);
  const toasts = useSyncExternalStore(controller.store.subscribe, controller.store.getSnapshot, controller.store.getSnapshot);
  const api = useMemo<ToastApi>(() => ({ notify: controller.notify }), [controller]);
  // Newest on top of the older ones.
  const ordered = [...toasts].reverse();
  return (
    <ToastContext.Provider value={api}>
      {children}
      <div data-toast-stack="" style={stackStyle} aria-live="polite">
        {ordered.map((t) => (
          <ToastItem key={t.id} toast={t} controller={controller} />
        ))}
      </div>
    </ToastContext.Provider>
  );
}
