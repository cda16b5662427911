// Which models the model picker offers: the user's active models per provider,
// the providers whose credentials are configured, and the models installed on
// the local model server. Kept in local storage; every write raises
// "corvane:activeModelsChanged" so open pickers reload.

import { readLocal, writeLocal } from '../storage/safeStorage';
import { CuratedModels, type ModelCatalogue, type ModelOption } from './catalogue';
import { sessionMap } from '../state/sessionScope';

export const ACTIVE_MODELS_KEY = 'corvane.activeModels';
export const INSTALLED_MODELS_KEY = 'corvane.ollamaInstalledModels';
export const CONFIGURED_PROVIDERS_KEY = 'corvane.configuredProviders';
export const ACTIVE_MODELS_EVENT = 'corvane:activeModelsChanged';

const LOCAL = 'ollama';

// Values that could not be written stay here for the session.
const unsaved = sessionMap<string, string>('models.unsavedSettings', 'session');

function readJson(key: string): unknown {
  const text = unsaved.get(key) ?? readLocal(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  const text = JSON.stringify(value);
  if (writeLocal(key, text)) unsaved.delete(key);
  else unsaved.set(key, text);
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(ACTIVE_MODELS_EVENT));
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function activeMap(): Record<string, string[]> {
  const raw = readJson(ACTIVE_MODELS_KEY);
  const out: Record<string, string[]> = {};
  if (isRecord(raw)) for (const [p, list] of Object.entries(raw)) if (Array.isArray(list)) out[p] = textList(list);
  return out;
}

export function installedModels(): string[] {
  return textList(readJson(INSTALLED_MODELS_KEY));
}

export function setInstalledModels(names: string[]): void {
  writeJson(INSTALLED_MODELS_KEY, names);
}

export function configuredProviders(): Record<string, boolean> {
  const raw = readJson(CONFIGURED_PROVIDERS_KEY);
  const out: Record<string, boolean> = {};
  if (isRecord(raw)) for (const [p, v] of Object.entries(raw)) if (typeof v === 'boolean') out[p] = v;
  return out;
}

export function setConfiguredProviders(record: Record<string, boolean>): void {
  writeJson(CONFIGURED_PROVIDERS_KEY, record);
}

export function isModelActive(provider: string, model: string): boolean {
  const list = activeMap()[provider];
  return list === undefined || list.includes(model);
}

export function setModelActive(provider: string, model: string, active: boolean, allModelsOfProvider: string[]): void {
  const map = activeMap();
  const current = new Set(map[provider] ?? allModelsOfProvider);
  if (active) current.add(model);
  else current.delete(model);
  const everything = allModelsOfProvider.length > 0 && allModelsOfProvider.every((id) => current.has(id))
    && current.size === new Set(allModelsOfProvider).size;
  if (everything) delete map[provider];
  else map[provider] = [...current];
  writeJson(ACTIVE_MODELS_KEY, map);
}

export function enableAll(provider: string): void {
  const map = activeMap();
  delete map[provider];
  writeJson(ACTIVE_MODELS_KEY, map);
}

export function disableAll(provider: string): void {
  const map = activeMap();
  map[provider] = [];
  writeJson(ACTIVE_MODELS_KEY, map);
}

/** The catalogue narrowed to what the user can use: installed local models, configured providers, active models. */
export function filterCatalogue(catalogue: ModelCatalogue): ModelCatalogue {
  const installed = installedModels();
  const configured = configuredProviders();
  const anyConfigured = Object.values(configured).some((v) => v === true);
  const active = activeMap();
  const out: ModelCatalogue = {};
  for (const [provider, models] of Object.entries(catalogue)) {
    if (anyConfigured && provider !== LOCAL && configured[provider] !== true) continue;
    let list: ModelOption[] = models;
    if (provider === LOCAL) list = installed.map((name) => models.find((e) => e.value === name) ?? { value: name, label: name });
    const keep = active[provider];
    out[provider] = keep === undefined ? list : list.filter((e) => keep.includes(e.value));
  }
  return out;
}

/** The curated catalogue with the installed local models it does not list added. */
export function fullCatalogue(): ModelCatalogue {
  const out: ModelCatalogue = { ...CuratedModels };
  const local = [...(CuratedModels[LOCAL] ?? [])];
  for (const name of installedModels()) if (!local.some((e) => e.value === name)) local.push({ value: name, label: name });
  out[LOCAL] = local;
  return out;
}

/** Calls `listener` on every change of these settings, in this window or another. */
export function onActiveModelsChanged(listener: () => void): () => void {
  if (typeof window === 'undefined') return () => undefined;
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === ACTIVE_MODELS_KEY || e.key === INSTALLED_MODELS_KEY || e.key === CONFIGURED_PROVIDERS_KEY) listener();
  };
  window.addEventListener(ACTIVE_MODELS_EVENT, listener);
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener(ACTIVE_MODELS_EVENT, listener);
    window.removeEventListener('storage', onStorage);
  };
}

/** The store as one object, for the screens that pass it around. */
export const ActiveModelStore = {
  isModelActive,
  setModelActive,
  enableAll,
  disableAll,
  filterCatalogue,
  fullCatalogue,
  installedModels,
  setInstalledModels,
  configuredProviders,
  setConfiguredProviders,
  onChange: onActiveModelsChanged,
};
