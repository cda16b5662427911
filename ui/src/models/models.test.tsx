// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ACTIVE_MODELS_EVENT,
  ACTIVE_MODELS_KEY,
  disableAll,
  enableAll,
  filterCatalogue,
  fullCatalogue,
  isModelActive,
  setModelActive,
} from './activeModels';
import { AgentPicker } from './AgentPicker';
import { CuratedModels, CuratedProviders } from './catalogue';
import { ModelHintStore } from './modelHints';
import { ModelPicker } from './ModelPicker';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const openaiIds = CuratedModels.openai.map((m) => m.value);
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null') as unknown;

describe('active models', () => {
  it('only openai configured leaves OpenAI and the installed local models', () => {
    localStorage.setItem('corvane.configuredProviders', JSON.stringify({ openai: true, gemini: false }));
    localStorage.setItem('corvane.ollamaInstalledModels', JSON.stringify(['qwen3:8b', 'tinyllama']));
    const out = filterCatalogue(CuratedModels);
    expect(Object.keys(out)).toEqual(['openai', 'ollama']);
    expect(out.openai).toEqual(CuratedModels.openai);
    expect(out.ollama).toEqual([CuratedModels.ollama[1], { value: 'tinyllama', label: 'tinyllama' }]);
  });

  it('without configured providers keeps every provider, narrowed to its active models', () => {
    localStorage.setItem(ACTIVE_MODELS_KEY, JSON.stringify({ gemini: ['gemini-3-flash'] }));
    const out = filterCatalogue(CuratedModels);
    expect(out.gemini.map((m) => m.value)).toEqual(['gemini-3-flash']);
    expect(out.anthropic).toEqual(CuratedModels.anthropic);
    expect(out.ollama).toEqual([]);
  });

  it('marking every OpenAI model active again removes the entry; each write raises the change event', () => {
    const heard = vi.fn();
    window.addEventListener(ACTIVE_MODELS_EVENT, heard);
    setModelActive('openai', 'o3', false, openaiIds);
    expect(stored(ACTIVE_MODELS_KEY)).toEqual({ openai: openaiIds.filter((id) => id !== 'o3') });
    expect(isModelActive('openai', 'o3')).toBe(false);
    expect(isModelActive('gemini', 'anything')).toBe(true);
    setModelActive('openai', 'o3', true, openaiIds);
    expect(stored(ACTIVE_MODELS_KEY)).toEqual({});
    disableAll('xai');
    expect(stored(ACTIVE_MODELS_KEY)).toEqual({ xai: [] });
    enableAll('xai');
    expect(stored(ACTIVE_MODELS_KEY)).toEqual({});
    expect(heard).toHaveBeenCalledTimes(4);
    window.removeEventListener(ACTIVE_MODELS_EVENT, heard);
  });

  it('reads an unreadable value as absent and extends the full catalogue with installed names', () => {
    localStorage.setItem(ACTIVE_MODELS_KEY, '{not json');
    localStorage.setItem('corvane.ollamaInstalledModels', JSON.stringify(['qwen3:8b', 'mine:1b']));
    expect(isModelActive('openai', 'o3')).toBe(true);
    const full = fullCatalogue();
    expect(full.ollama.map((m) => m.value)).toEqual([...CuratedModels.ollama.map((m) => m.value), 'mine:1b']);
    expect(CuratedModels.ollama).toHaveLength(6);
  });
});

describe('model hints', () => {
  it('copies a legacy "assistant:model" into the new key', () => {
    localStorage.setItem('assistant:model', 'gpt-4o');
    const hints = new ModelHintStore(CuratedProviders, CuratedModels);
    expect(hints.modelHint).toBe('gpt-4o');
    expect(localStorage.getItem('model:model')).toBe('gpt-4o');
  });

  it('falls back through the defaults and picks a curated model on a provider change', () => {
    const hints = new ModelHintStore(CuratedProviders, CuratedModels);
    expect([hints.providerHint, hints.modelHint]).toEqual(['gemini', 'gemini-3.5-flash']);
    hints.setModelHint('gemini-3-flash');
    hints.setProviderHint('openai');
    expect([localStorage.getItem('model:provider'), localStorage.getItem('assistant:provider')]).toEqual(['openai', 'openai']);
    expect([hints.modelHint, localStorage.getItem('assistant:model')]).toEqual(['gpt-5.5', 'gpt-5.5']);
    const bare = new ModelHintStore([{ value: 'anthropic', label: 'A' }], {});
    bare.setProviderHint('anthropic');
    expect(bare.modelHint).toBe('claude-sonnet-4-6');
  });
});

describe('AgentPicker', () => {
  const roster = [
    { agent_id: 'ada', display_name: 'Ada', role: 'analyst' },
    { agent_id: 'bob', display_name: 'Bob', role: 'writer' },
  ];

  it('three selected of whom one left show the first name and +1, and read-only titles join names', () => {
    const onClick = vi.fn();
    render(<AgentPicker roster={roster} selectedIds={['ada', 'gone', 'bob']} onChange={() => undefined} editable={false} onClickReadOnly={onClick} />);
    const pill = screen.getByTestId('agent-picker');
    expect(pill.textContent).toBe('Ada +1');
    expect(pill.title).toBe('Ada · Bob');
    fireEvent.click(pill);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('searches by role and chooses a single agent', () => {
    const onChange = vi.fn();
    render(<AgentPicker roster={roster} selectedIds={[]} onChange={onChange} />);
    expect(screen.getByTestId('agent-picker').textContent).toBe('Pick agent');
    fireEvent.click(screen.getByTestId('agent-picker'));
    fireEvent.change(screen.getByPlaceholderText('Search agents…'), { target: { value: 'WRIT' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Bob· writer']);
    fireEvent.change(screen.getByPlaceholderText('Search agents…'), { target: { value: 'zzz' } });
    expect(screen.getByText('No agents found')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search agents…'), { target: { value: 'ada' } });
    fireEvent.click(screen.getByRole('option'));
    expect(onChange).toHaveBeenCalledWith(['ada']);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('ModelPicker', () => {
  function Host({ onPick }: { onPick: (p: string, m: string) => void }) {
    const [provider, setProvider] = useState('gemini');
    const [model, setModel] = useState('gemini-3-flash');
    return (
      <ModelPicker
        providers={CuratedProviders}
        providerValue={provider}
        onProviderChange={setProvider}
        modelOptions={CuratedModels[provider] ?? []}
        modelValue={model}
        onModelChange={(m) => { setModel(m); onPick(provider, m); }}
        curatedModels={CuratedModels}
      />
    );
  }
  const search = () => screen.getByPlaceholderText('Search or type a custom model id…');

  it('Enter on a curated id chooses it with its provider and offers no custom row', () => {
    render(<Host onPick={() => undefined} />);
    fireEvent.click(screen.getByTestId('model-picker'));
    fireEvent.change(search(), { target: { value: 'GPT-5.4' } });
    expect(document.querySelector('[data-custom]')).toBeNull();
    fireEvent.keyDown(search(), { key: 'Enter' });
    const pill = screen.getByTestId('model-picker');
    expect([pill.textContent, pill.title]).toEqual(['gpt-5.4', 'openai · gpt-5.4']);
  });

  it('an unknown id with target ollama is committed on ollama', () => {
    render(<Host onPick={() => undefined} />);
    fireEvent.click(screen.getByTestId('model-picker'));
    fireEvent.change(search(), { target: { value: 'my-model:3b' } });
    fireEvent.click(screen.getByTitle('Target Local (Ollama) when submitting a custom model'));
    const custom = document.querySelector('[data-custom]') as HTMLElement;
    expect(custom.textContent).toBe('Use “my-model:3b” on Local (Ollama)');
    expect(custom.title).toBe('Commit "my-model:3b" as the model on Local (Ollama)');
    fireEvent.keyDown(search(), { key: 'Enter' });
    expect(screen.getByTestId('model-picker').title).toBe('ollama · my-model:3b');
  });

  it('lists only OpenAI and installed local models when only openai is configured; disabled stays shut', () => {
    localStorage.setItem('corvane.configuredProviders', JSON.stringify({ openai: true }));
    localStorage.setItem('corvane.ollamaInstalledModels', JSON.stringify(['llama3.1:8b']));
    const { unmount } = render(<Host onPick={() => undefined} />);
    fireEvent.click(screen.getByTestId('model-picker'));
    const groups = [...document.querySelectorAll('[data-group]')].map((g) => g.getAttribute('data-group'));
    expect(groups).toEqual(['openai', 'ollama']);
    unmount();
    render(<ModelPicker providers={CuratedProviders} providerValue="openai" onProviderChange={() => undefined}
      modelOptions={[]} modelValue="" onModelChange={() => undefined} disabled />);
    const pill = screen.getByTestId('model-picker');
    expect([pill.textContent, pill.title]).toEqual(['model', 'Locked by agent config']);
    fireEvent.click(pill);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
