// The provider and model the chat screens remember between visits. The older
// "assistant:" keys are still read when the new ones are empty (and copied
// over), and every write goes to both, so older screens keep in step.

import { useCallback, useState } from 'react';
import { readLocal, writeLocal } from '../storage/safeStorage';
import { DefaultModels, type ModelCatalogue, type ModelOption } from './catalogue';
import { sessionMap } from '../state/sessionScope';

const KEYS = {
  provider: ['model:provider', 'assistant:provider'],
  model: ['model:model', 'assistant:model'],
} as const;

const memory = sessionMap<string, string>('models.hints', 'session');

function readHint(kind: keyof typeof KEYS): string {
  const [key, legacy] = KEYS[kind];
  const current = memory.get(key) ?? readLocal(key);
  if (current) return current;
  const old = memory.get(legacy) ?? readLocal(legacy);
  if (old) {
    if (!writeLocal(key, old)) memory.set(key, old);
    return old;
  }
  return '';
}

function writeHint(kind: keyof typeof KEYS, value: string): void {
  for (const key of KEYS[kind]) {
    if (writeLocal(key, value)) memory.delete(key);
    else memory.set(key, value);
  }
}

export class ModelHintStore {
  constructor(
    readonly providers: ModelOption[],
    readonly curatedModels: ModelCatalogue,
    readonly defaultProvider?: string,
    readonly defaultModel?: string,
  ) {}

  get providerHint(): string {
    return readHint('provider') || this.defaultProvider || this.providers[0]?.value || 'gemini';
  }

  get modelHint(): string {
    const provider = this.providerHint;
    return readHint('model') || this.defaultModel || this.curatedModels[provider]?.[0]?.value
      || DefaultModels[provider] || '';
  }

  get providerOptions(): ModelOption[] {
    return this.providers;
  }

  get modelOptions(): ModelOption[] {
    return this.curatedModels[this.providerHint] ?? [];
  }

  setModelHint(model: string): void {
    writeHint('model', model);
  }

  setProviderHint(provider: string): void {
    writeHint('provider', provider);
    const curated = this.curatedModels[provider] ?? [];
    const remembered = readHint('model');
    if (curated.length) {
      if (!curated.some((e) => e.value === remembered)) writeHint('model', curated[0].value);
    } else {
      writeHint('model', DefaultModels[provider] ?? '');
    }
  }
}

/** The hints as React state: the component re-renders after each change. */
export function useModelHints(providers: ModelOption[], curatedModels: ModelCatalogue, defaultProvider?: string, defaultModel?: string) {
  const [store] = useState(() => new ModelHintStore(providers, curatedModels, defaultProvider, defaultModel));
  const [, bump] = useState(0);
  const setProviderHint = useCallback((p: string) => { store.setProviderHint(p); bump((n) => n + 1); }, [store]);
  const setModelHint = useCallback((m: string) => { store.setModelHint(m); bump((n) => n + 1); }, [store]);
  return {
    provider: store.providerHint,
    model: store.modelHint,
    providerOptions: store.providerOptions,
    modelOptions: store.modelOptions,
    setProviderHint,
    setModelHint,
  };
}
