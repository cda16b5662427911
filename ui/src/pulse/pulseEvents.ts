// The backend's stream of run changes, <API base>/pulse/events, kept open for
// the life of the page. EventSource cannot carry the request layer's headers,
// so the stream goes without them. It reconnects with a doubling back-off and
// starts over at once when the API base changes.
//
// A copied store holds the same triggers, whose runs bear the same names, so
// an event is applied only to the store it names. One that names no store
// (the stream is not asked for one store's runs) is taken as word that the
// trigger's runs changed: the trigger is listed again, and the listing, which
// carries the store shown, says what they are in that store.

import { API_BASE_CHANGED_EVENT, getApiBaseUrl } from '../api/requestLayer';
import { isShownStore } from '../api/storeEvents';
import { registerSessionCache } from '../state/sessionScope';
import { pulseRunStore, triggerKey, type PulseRunEvent, type PulseRunStore } from './pulseRunStore';

export const PULSE_INITIAL_BACKOFF_MS = 1000;
export const PULSE_MAX_BACKOFF_MS = 30_000;

const RUN_EVENTS = ['run_created', 'run_updated', 'run_completed'] as const;

export interface PulseEventStreamState {
  open: boolean;
  backoffMs: number;
  reconnectPending: boolean;
  url: string | null;
}

export class PulseEventStream {
  private source: EventSource | null = null;
  private backoffMs = PULSE_INITIAL_BACKOFF_MS;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private started = false;
  private url: string | null = null;
  /** Triggers being listed again for events: true when another event came meanwhile. */
  private readonly relisting = new Map<string, boolean>();

  constructor(
    private readonly store: PulseRunStore,
    private readonly getBase: () => string = getApiBaseUrl,
  ) {}

  start(): void {
    if (this.started) return;
    this.started = true;
    if (typeof window !== 'undefined') window.addEventListener(API_BASE_CHANGED_EVENT, this.onBaseChanged);
    this.connect();
  }

  /** Ends the stream for good (a page's stream never stops; tests end theirs). */
  stop(): void {
    if (!this.started) return;
    this.started = false;
    if (typeof window !== 'undefined') window.removeEventListener(API_BASE_CHANGED_EVENT, this.onBaseChanged);
    this.close();
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.relisting.clear();
  }

  get running(): boolean {
    return this.started;
  }

  state(): PulseEventStreamState {
    return { open: this.source !== null, backoffMs: this.backoffMs, reconnectPending: this.timer !== null, url: this.url };
  }

  private readonly onBaseChanged = (): void => {
    this.close();
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    this.backoffMs = PULSE_INITIAL_BACKOFF_MS;
    this.connect();
  };

  private close(): void {
    const old = this.source;
    this.source = null;
    if (old) {
      try {
        old.close();
      } catch {
        // already closed
      }
    }
  }

  private connect(): void {
    if (!this.started || this.source) return;
    const base = (this.getBase() ?? '').replace(/\/+$/, '');
    if (!base || typeof EventSource !== 'function') {
      this.schedule();
      return;
    }
    const url = `${base}/pulse/events`;
    let es: EventSource;
    try {
      es = new EventSource(url);
    } catch (e) {
      console.debug('[pulse] event stream refused', e);
      this.schedule();
      return;
    }
    this.source = es;
    this.url = url;
    es.addEventListener('hello', () => {
      if (this.source === es) this.backoffMs = PULSE_INITIAL_BACKOFF_MS;
    });
    for (const name of RUN_EVENTS) {
      es.addEventListener(name, (ev) => {
        if (this.source !== es) return;
        this.onRunEvent(name, (ev as MessageEvent).data);
      });
    }
    es.onerror = () => {
      if (this.source !== es) return;
      this.close();
      this.schedule();
    };
  }

  private onRunEvent(name: (typeof RUN_EVENTS)[number], data: unknown): void {
    this.backoffMs = PULSE_INITIAL_BACKOFF_MS;
    let event: PulseRunEvent;
    try {
      event = JSON.parse(String(data)) as PulseRunEvent;
    } catch {
      return;
    }
    if (!event || typeof event !== 'object' || !event.trigger_type || !event.trigger_id) return;
    // Only triggers already listed are listed again: events never create a trigger's list.
    const listed = triggerKey(event.trigger_type, event.trigger_id) in this.store.getSnapshot().runsByTrigger;
    if (typeof event.store !== 'string' || !event.store) {
      if (listed) this.relist(event.trigger_type, event.trigger_id);
      return;
    }
    if (!isShownStore(event.store)) return;
    this.store.mergeRunEvent(event);
    if (name === 'run_completed' && listed) this.relist(event.trigger_type, event.trigger_id);
  }

  /** Lists a trigger's runs again; events that come while it is listed make one more listing. */
  private relist(triggerType: string, triggerId: string): void {
    const key = triggerKey(triggerType, triggerId);
    if (this.relisting.has(key)) {
      this.relisting.set(key, true);
      return;
    }
    this.relisting.set(key, false);
    void (async () => {
      try {
        do {
          this.relisting.set(key, false);
          await this.store.loadTriggerRuns(triggerType, triggerId);
        } while (this.relisting.get(key) === true);
      } catch {
        // a listing's failure is the store's to show
      } finally {
        this.relisting.delete(key);
      }
    })();
  }

  private schedule(): void {
    if (this.timer) return;
    const wait = this.backoffMs;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.connect();
    }, wait);
    this.backoffMs = Math.min(this.backoffMs * 2, PULSE_MAX_BACKOFF_MS);
  }
}

export const pulseEventStream = new PulseEventStream(pulseRunStore);
// The Pulse app starts it again for the next user.
registerSessionCache('pulse.eventStream', 'session', () => pulseEventStream.stop(), () => (pulseEventStream.running ? 1 : 0));
