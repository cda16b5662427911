// The console's model settings: which cloud and local models the composer
// offers (kept by the ActiveModelStore), the local model server's state, and
// pulling a model with its progress read from the answer's JSON lines.
import { RefreshCw, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { openUrl } from '../bridge';
import { CuratedProviders } from '../models/catalogue';
import {
  disableAll, enableAll, fullCatalogue, isModelActive, onActiveModelsChanged, setConfiguredProviders,
  setInstalledModels, setModelActive,
} from '../models/activeModels';
import { useChoiceLine } from '../state/choice';
import { accessApi } from './accessApi';
import { isRecord, pullLine, pullText, text, type PullUpdate } from './accessModel';

const LOCAL = 'ollama';
const DOWNLOAD_PAGE = 'https://ollama.com/download';
const DEFAULT_LOCAL_URL = 'http://127.0.0.1:11434';
const START_POLLS = 8;
const START_POLL_MS = 1500;

interface LocalStatus {
  installed: boolean;
  reachable: boolean;
  base_url: string;
  version: string;
}

interface LocalModel {
  name: string;
  size_gb: unknown;
  parameter_size: string;
  quantization: string;
}

interface PullState {
  line: string;
  percent: number | null;
}

export const NO_BODY = 'Error: No response body';

/**
 * Reads a pull answer's body line by line, reporting each JSON line; resolves
 * with the last update, or 'empty' when the body held nothing at all (as a
 * body-less answer reads in some engines).
 */
export async function readPullStream(body: ReadableStream<Uint8Array>, onUpdate: (u: PullUpdate) => void): Promise<PullUpdate | 'empty' | null> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let rest = '';
  let bytes = 0;
  let last: PullUpdate | null = null;
  const take = (line: string): boolean => {
    const u = pullLine(line);
    if (!u) return false;
    last = u;
    onUpdate(u);
    return u.kind !== 'progress';
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (value) {
      bytes += value.length;
      rest += decoder.decode(value, { stream: true });
    }
    const lines = rest.split('\n');
    rest = lines.pop() ?? '';
    for (const line of lines) {
      if (take(line)) {
        void reader.cancel().catch(() => undefined);
        return last;
      }
    }
    if (done) break;
  }
  if (rest) take(rest);
  return bytes === 0 ? 'empty' : last;
}

function Toggle({ on, disabled, label, onChange }: { on: boolean; disabled?: boolean; label: string; onChange(v: boolean): void }) {
  return (
    <label className={`access-toggle${disabled ? ' disabled' : ''}`}>
      <input type="checkbox" checked={on} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function ModelsSection({ isActive }: { isActive: boolean }) {
  const [configured, setConfigured] = useState<Record<string, boolean>>({});
  const [status, setStatus] = useState<LocalStatus | null>(null);
  const [models, setModels] = useState<LocalModel[]>([]);
  const [, setTick] = useState(0);
  const [starting, setStarting] = useState(false);
  const [pullName, setPullName] = useState('');
  const [pulling, setPulling] = useState(false);
  const [pull, setPull] = useState<PullState | null>(null);
  const alive = useRef(true);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      timers.current.forEach((t) => window.clearTimeout(t));
    };
  }, []);
  useEffect(() => onActiveModelsChanged(() => setTick((t) => t + 1)), []);

  // a refresh supersedes the load before it: an older answer that comes last would undo a removal or a pull
  const loads = useChoiceLine({ store: true });
  const load = useCallback(async () => {
    const choice = loads.begin();
    const [providers, local, list] = await Promise.allSettled([
      choice.run(() => accessApi.configuredProviders()), choice.run(() => accessApi.localStatus()), choice.run(() => accessApi.localModels()),
    ]);
    if (!alive.current || !choice.current()) return;
    if (providers.status === 'fulfilled') {
      const record: Record<string, boolean> = {};
      for (const [k, v] of Object.entries(providers.value)) if (typeof v === 'boolean') record[k] = v;
      setConfigured(record);
      setConfiguredProviders(record);
    }
    if (local.status === 'fulfilled') {
      const s = local.value;
      setStatus({ installed: s.installed === true, reachable: s.reachable === true, base_url: text(s.base_url), version: text(s.version) });
    }
    if (list.status === 'fulfilled') {
      const found = list.value.filter(isRecord).map((m) => ({
        name: text(m.name), size_gb: m.size_gb, parameter_size: text(m.parameter_size), quantization: text(m.quantization),
      })).filter((m) => m.name);
      setModels(found);
      setInstalledModels(found.map((m) => m.name));
    }
  }, [loads]);

  useEffect(() => {
    if (isActive) void load();
  }, [isActive, load]);

  const later = (fn: () => void, ms: number) => {
    timers.current.push(window.setTimeout(() => {
      if (alive.current) fn();
    }, ms));
  };

  const startLocal = async () => {
    setStarting(true);
    try {
      await accessApi.startLocal();
    } catch {
      // the status polls tell
    }
    for (let n = 1; n <= START_POLLS; n += 1) {
      later(() => {
        void accessApi.localStatus().then((s) => {
          if (alive.current) setStatus({ installed: s.installed === true, reachable: s.reachable === true, base_url: text(s.base_url), version: text(s.version) });
          if (s.reachable === true) void load();
        }).catch(() => undefined);
        if (n === START_POLLS) setStarting(false);
      }, START_POLL_MS * n);
    }
  };

  const removeModel = async (name: string) => {
    try {
      await accessApi.removeLocalModel(name);
    } catch {
      // ignored: the list below is what the user asked for
    }
    if (!alive.current) return;
    setModels((list) => {
      const next = list.filter((m) => m.name !== name);
      setInstalledModels(next.map((m) => m.name));
      return next;
    });
  };

  const startPull = async () => {
    const name = pullName.trim();
    if (!name || pulling) return;
    setPulling(true);
    setPull({ line: 'Connecting…', percent: null });
    try {
      const response = await accessApi.pull(name);
      if (!response.body) {
        setPull({ line: NO_BODY, percent: null });
        return;
      }
      const last = await readPullStream(response.body, (u) => {
        if (alive.current) setPull({ line: pullText(u), percent: u.kind === 'done' ? 100 : u.kind === 'progress' ? u.percent : null });
      });
      if (last === 'empty') {
        if (alive.current) setPull({ line: NO_BODY, percent: null });
      } else if (last?.kind === 'done' && alive.current) {
        setPullName('');
        void load();
        later(() => setPull(null), 2000);
      }
    } catch (err) {
      if (!(err instanceof DOMException && err.name === 'AbortError')) {
        const message = err instanceof Error && err.message ? err.message : 'Unknown error';
        if (alive.current) setPull({ line: `Error: ${message}`, percent: null });
      }
    } finally {
      if (alive.current) setPulling(false);
    }
  };

  const catalogue = fullCatalogue();
  const cloud = CuratedProviders.filter((p) => p.value !== LOCAL);
  const localState = status === null ? 'CHECKING' : status.reachable ? 'CONNECTED' : status.installed ? 'NOT RUNNING' : 'OFFLINE';
  const localNames = models.map((m) => m.name);
  const activeLocal = localNames.filter((n) => isModelActive(LOCAL, n)).length;

  return (
    <div className="access-models">
      <h3>Cloud Providers</h3>
      <p className="access-hint">Toggled models appear in the composer model picker. Models for providers without an API key are shown but disabled.</p>
      {cloud.map((p) => {
        const list = catalogue[p.value] ?? [];
        const has = configured[p.value] === true;
        const ids = list.map((m) => m.value);
        const active = ids.filter((id) => isModelActive(p.value, id)).length;
        return (
          <section key={p.value} className="access-panel" data-provider={p.value}>
            <header>
              <span className="access-title">{p.label}</span>
              <span className="access-tag">{has ? 'KEY CONFIGURED' : 'NO API KEY'}</span>
              <span className="access-meta">{active}/{list.length} active</span>
              <button type="button" className="access-small" title="Enable all models" onClick={() => enableAll(p.value)}>All on</button>
              <button type="button" className="access-small" title="Disable all models" onClick={() => disableAll(p.value)}>All off</button>
            </header>
            {list.map((m) => (
              <Toggle key={m.value} on={isModelActive(p.value, m.value)} disabled={!has} label={`${m.value} — ${m.label}`}
                onChange={(v) => setModelActive(p.value, m.value, v, ids)} />
            ))}
          </section>
        );
      })}

      <h3>Local Models</h3>
      <p className="access-hint">Powered by Ollama — no API key required. Installed models are available in the composer.</p>
      {status && !status.installed && (
        <div className="access-panel">
          <div className="access-title">Ollama is not installed</div>
          <p>Ollama manages local AI models and runs a lightweight OpenAI-compatible server. Install it once — no cloud account or API key required.</p>
          <button type="button" onClick={() => void openUrl(DOWNLOAD_PAGE)}>Download Ollama</button>
          <button type="button" onClick={() => void load()}>Check Again</button>
        </div>
      )}
      {status && status.installed && !status.reachable && (
        <div className="access-panel">
          <div className="access-title">Ollama is installed but not running</div>
          <code>{status.base_url || DEFAULT_LOCAL_URL}</code>
          <button type="button" disabled={starting} onClick={() => void startLocal()}>{starting ? 'Starting…' : 'Start Ollama'}</button>
        </div>
      )}
      <section className="access-panel" data-provider={LOCAL}>
        <header>
          <span className="access-title">Local (Ollama)</span>
          {status?.version && <span className="access-meta">v{status.version}</span>}
          <span className="access-tag access-local-state">{localState}</span>
          <span className="access-meta">{activeLocal}/{localNames.length} active</span>
          <button type="button" className="access-small" title="Enable all models" onClick={() => enableAll(LOCAL)}>All on</button>
          <button type="button" className="access-small" title="Disable all models" onClick={() => disableAll(LOCAL)}>All off</button>
          <button type="button" className="access-icon" title="Refresh" aria-label="Refresh" onClick={() => void load()}><RefreshCw size={13} /></button>
        </header>
        {models.length === 0 && (
          <div className="access-empty">{status?.reachable ? 'No models installed. Pull one below.' : 'Start Ollama to see installed models.'}</div>
        )}
        {models.map((m) => (
          <div key={m.name} className="access-line" data-model={m.name}>
            <Toggle on={isModelActive(LOCAL, m.name)} label={m.name} onChange={(v) => setModelActive(LOCAL, m.name, v, localNames)} />
            <span className="access-meta">
              {`${text(m.size_gb)} GB`}{m.parameter_size ? ` · ${m.parameter_size}` : ''}{m.quantization ? ` · ${m.quantization}` : ''}
            </span>
            <button type="button" className="access-icon" title="Remove model" aria-label="Remove model" onClick={() => void removeModel(m.name)}><X size={13} /></button>
          </div>
        ))}
      </section>

      <h3>Pull a Model</h3>
      <div className="access-line">
        <input className="access-input" value={pullName} placeholder="e.g. qwen3:8b or llama3.1:8b" aria-label="Model name"
          onChange={(e) => setPullName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void startPull();
          }} />
        <button type="button" disabled={pulling || !pullName.trim()} onClick={() => void startPull()}>{pulling ? 'Pulling…' : 'Pull'}</button>
      </div>
      {pull && (
        <div className="access-pull" role="status">
          <span className="access-pull-line">{pull.line}</span>
          {pull.percent !== null && (
            <div className="access-bar"><div style={{ width: `${pull.percent}%` }} /></div>
          )}
        </div>
      )}
    </div>
  );
}
