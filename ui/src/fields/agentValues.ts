// An agent's model ("provider:model") and tool tokens: reading and writing
// them, the built-in model presets, and folding single tools into the bundles
// that already carry them.
import { apiRequest } from '../api/requestLayer';

export interface AgentModelValue {
  provider: string;
  model: string;
}

export const DEFAULT_PROVIDER = 'gemini';

export const PROVIDERS: readonly { id: string; label: string }[] = [
  { id: 'gemini', label: 'Gemini' },
  { id: 'openai', label: 'OpenAI' },
  { id: 'anthropic', label: 'Anthropic' },
  { id: 'xai', label: 'xAI (Grok)' },
  { id: 'ollama', label: 'Local (Ollama)' },
];

export interface ModelPreset {
  id: string;
  label: string;
}

export const MODEL_PRESETS: Readonly<Record<string, readonly ModelPreset[]>> = {
  gemini: [
    { id: 'gemini-3.1-pro', label: 'Advanced Intelligence' },
    { id: 'gemini-3-flash', label: 'Frontier-class, Fraction of Cost' },
    { id: 'gemini-3.1-flash-lite', label: 'Ultra Efficient' },
  ],
  openai: [
    { id: 'gpt-5.4', label: 'Best Intelligence at Scale' },
    { id: 'gpt-5.4-mini', label: 'Strongest Mini for Coding' },
    { id: 'gpt-5.4-nano', label: 'Cheapest, High-Volume' },
    { id: 'gpt-4o', label: 'Flagship Multimodal' },
    { id: 'gpt-4o-mini', label: 'Fast & Affordable' },
    { id: 'o4-mini', label: 'Latest Reasoning' },
    { id: 'o3', label: 'Advanced Reasoning' },
    { id: 'o3-mini', label: 'Efficient Reasoning' },
  ],
  anthropic: [
    { id: 'claude-opus-4-6', label: 'Most Intelligent' },
    { id: 'claude-sonnet-4-6', label: 'Speed + Intelligence Balance' },
    { id: 'claude-haiku-4-5-20251001', label: 'Fastest, Near-Frontier' },
  ],
  xai: [
    { id: 'grok-4.20-reasoning-latest', label: 'Grok 4.20 — Deep Reasoning' },
    { id: 'grok-4.20-non-reasoning-latest', label: 'Grok 4.20 — Fast Agentic' },
    { id: 'grok-4.20-multi-agent-latest', label: 'Grok 4.20 — Multi-Agent' },
    { id: 'grok-4-1-fast-reasoning-latest', label: 'Grok 4.1 Fast — Cheap Reasoning' },
    { id: 'grok-4-1-fast-non-reasoning-latest', label: 'Grok 4.1 Fast — Cheapest' },
  ],
  ollama: [
    { id: 'qwen3:30b-a3b', label: 'Qwen3 30B MoE — Best Tool Calling' },
    { id: 'qwen3:8b', label: 'Qwen3 8B — Fast, Tool Calling' },
    { id: 'qwen3.5:9b', label: 'Qwen3.5 9B — Multimodal, Tools' },
    { id: 'llama3.1:8b', label: 'Llama 3.1 8B — General Purpose' },
    { id: 'mistral:7b', label: 'Mistral 7B — Lightweight' },
  ],
};

/** Model ids may hold colons themselves ("qwen3:8b"): only the first one splits. */
export function parseAgentModel(value: unknown): AgentModelValue {
  const t = typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
  if (t === '') return { provider: DEFAULT_PROVIDER, model: '' };
  const at = t.indexOf(':');
  if (at < 0) return { provider: DEFAULT_PROVIDER, model: t };
  return { provider: t.slice(0, at), model: t.slice(at + 1) };
}

export function writeAgentModel(provider: string, model: string): string {
  return model === '' ? '' : `${provider}:${model}`;
}

export const providerLabel = (id: string): string => PROVIDERS.find((p) => p.id === id)?.label || id || 'Provider';

/** The rows of the model list for a typed text: filtered presets and, last, the typed text itself. */
export function modelRows(provider: string, current: string, typed: string): { presets: ModelPreset[]; custom: string | null } {
  const all = MODEL_PRESETS[provider] ?? [];
  const q = typed.trim();
  const filtering = q !== '' && q !== current;
  const lower = q.toLowerCase();
  const presets = filtering ? all.filter((p) => p.id.toLowerCase().includes(lower) || p.label.toLowerCase().includes(lower)) : [...all];
  const exact = all.some((p) => p.id.toLowerCase() === lower);
  return { presets, custom: q !== '' && !exact && q !== current ? q : null };
}

// ---- tools ---------------------------------------------------------------------------

export interface ToolEntry {
  name: string;
  kind: string;
  server?: string;
  description?: string;
  tools?: string[];
}

export interface ToolBundle {
  token: string;
  label: string;
  description?: string;
  members: string[];
}

export const isBundleToken = (t: string): boolean => t.startsWith('bundle:');

/**
 * Each single tool that a bundle carries becomes that bundle's token (the
 * first bundle listing it wins); repeats are dropped, first one kept.
 */
export function foldToolsIntoBundles(values: readonly string[], bundles: readonly ToolBundle[]): string[] {
  const bundleOf = new Map<string, string>();
  for (const b of bundles) for (const m of b.members ?? []) if (!bundleOf.has(m)) bundleOf.set(m, b.token);
  const out: string[] = [];
  for (const v of values) {
    if (v === '') continue;
    const token = isBundleToken(v) ? v : bundleOf.get(v) ?? v;
    if (!out.includes(token)) out.push(token);
  }
  return out;
}

export interface ToolCatalogue {
  tools: ToolEntry[];
  bundles: ToolBundle[];
}

const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** Both lists at once; a failed tool list empties both, a failed bundle list only the bundles. */
export async function loadToolCatalogue(): Promise<ToolCatalogue> {
  const [tools, bundles] = await Promise.allSettled([
    apiRequest<unknown>('/apps/assistant/tools'),
    apiRequest<{ bundles?: unknown }>('/apps/assistant/tool-bundles'),
  ]);
  if (tools.status === 'rejected') return { tools: [], bundles: [] };
  return {
    tools: asList<ToolEntry>(tools.value).filter((t) => t && typeof t.name === 'string'),
    bundles: bundles.status === 'fulfilled'
      ? asList<ToolBundle>(bundles.value?.bundles).filter((b) => b && typeof b.token === 'string').map((b) => ({ ...b, members: asList<string>(b.members) }))
      : [],
  };
}

/** The list of tokens a tool field holds: a single value as a one-item list, empty ones dropped. */
export function toolTokens(value: unknown): string[] {
  const list = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
  return list.map((v) => (typeof v === 'string' ? v : String(v))).filter((v) => v !== '');
}
