// The curated provider and model lists the model picker offers.

export interface ModelOption {
  value: string;
  label: string;
}

export type ModelCatalogue = Record<string, ModelOption[]>;

export const CuratedProviders: ModelOption[] = [
  { value: 'gemini', label: 'Gemini' },
  { value: 'openai', label: 'OpenAI' },
  { value: 'anthropic', label: 'Anthropic' },
  { value: 'xai', label: 'xAI (Grok)' },
  { value: 'deepseek', label: 'DeepSeek' },
  { value: 'ollama', label: 'Local (Ollama)' },
];

const m = (value: string, label: string): ModelOption => ({ value, label });

export const CuratedModels: ModelCatalogue = {
  gemini: [
    m('gemini-3.5-flash', 'Strongest Agentic & Coding (New, Stable)'),
    m('gemini-3.1-pro', 'Advanced Intelligence (Preview)'),
    m('gemini-3-flash', 'Frontier-class, Fraction of Cost (Preview)'),
    m('gemini-3.1-flash-lite', 'Frontier-class, Ultra Efficient (Stable)'),
  ],
  openai: [
    m('gpt-5.5', 'Best Intelligence, Agentic Coding (New)'),
    m('gpt-5.4', 'Frontier Intelligence at Half the Cost'),
    m('gpt-5.4-mini', 'Strongest Mini for Coding'),
    m('gpt-5.4-nano', 'Cheapest, High-Volume'),
    m('gpt-4o', 'Flagship Multimodal'),
    m('gpt-4o-mini', 'Fast & Affordable'),
    m('o4-mini', 'Latest Reasoning'),
    m('o3', 'Advanced Reasoning'),
    m('o3-mini', 'Efficient Reasoning'),
  ],
  anthropic: [
    m('claude-opus-4-7', 'Most Intelligent — 1M Context, 128k Output (New)'),
    m('claude-opus-4-6', 'Most Intelligent, Agents & Coding'),
    m('claude-sonnet-4-6', 'Best Speed + Intelligence Balance'),
    m('claude-haiku-4-5-20251001', 'Fastest, Near-Frontier Intelligence'),
  ],
  xai: [
    m('grok-4.3', 'Grok 4.3 — Flagship, Best Tool Calling (New)'),
    m('grok-4.20-0309-non-reasoning', 'Grok 4.20 — Fast (2M context)'),
    m('grok-4.20-0309-reasoning', 'Grok 4.20 — Reasoning (2M context)'),
    m('grok-4.20-multi-agent-0309', 'Grok 4.20 — Multi-Agent (2M context)'),
  ],
  deepseek: [
    m('deepseek-v4-pro', 'DeepSeek V4 Pro — Frontier Coding & Agents'),
    m('deepseek-v4-flash', 'DeepSeek V4 Flash — Cost-Efficient'),
    m('deepseek-chat', 'DeepSeek V3 — Flagship (Legacy, until Jul 24)'),
    m('deepseek-reasoner', 'DeepSeek R1 — Reasoning (Legacy, until Jul 24)'),
  ],
  ollama: [
    m('qwen3:30b-a3b', 'Qwen3 30B MoE — Best Tool Calling (~8 GB)'),
    m('qwen3:8b', 'Qwen3 8B — Fast, Tool Calling (~5 GB)'),
    m('qwen3.5:9b', 'Qwen3.5 9B — Multimodal, Tools (~6 GB)'),
    m('llama3.1:8b', 'Llama 3.1 8B — General Purpose (~5 GB)'),
    m('mistral:7b', 'Mistral 7B — Fast & Lightweight (~4 GB)'),
    m('phi4:14b', 'Phi-4 14B — Reasoning (~9 GB, tight on 16 GB)'),
  ],
};

/** The model of a provider that has no curated list and nothing remembered. */
export const DefaultModels: Record<string, string> = {
  gemini: 'gemini-3-flash',
  openai: 'gpt-5.4',
  anthropic: 'claude-sonnet-4-6',
};
