// The pill that chooses the provider and model of a run: the curated models
// the user's settings allow, or a model id typed in for a chosen provider.

import { useEffect, useState, type KeyboardEvent } from 'react';
import { filterCatalogue, onActiveModelsChanged } from './activeModels';
import type { ModelCatalogue, ModelOption } from './catalogue';
import { listStyle, pillStyle, usePopover } from './usePopover';

export interface ModelPickerProps {
  providers: ModelOption[];
  providerValue: string;
  onProviderChange: (provider: string) => void;
  modelOptions: ModelOption[];
  modelValue: string;
  onModelChange: (model: string) => void;
  curatedModels?: ModelCatalogue;
  disabled?: boolean;
}

export interface ModelGroup {
  provider: ModelOption;
  models: ModelOption[];
}

/** The picker's groups before searching. */
export function modelGroups(
  providers: ModelOption[], providerValue: string, modelOptions: ModelOption[], curatedModels?: ModelCatalogue,
): ModelGroup[] {
  if (curatedModels) {
    const filtered = filterCatalogue(curatedModels);
    const groups = providers
      .map((provider) => ({ provider, models: filtered[provider.value] ?? [] }))
      .filter((g) => g.models.length > 0);
    if (groups.length) return groups;
  }
  const current = providers.find((p) => p.value === providerValue);
  return current ? [{ provider: current, models: modelOptions }] : [];
}

export function searchGroups(groups: ModelGroup[], text: string): ModelGroup[] {
  const q = text.trim().toLowerCase();
  if (!q) return groups;
  return groups
    .map((g) => g.provider.label.toLowerCase().includes(q)
      ? g
      : { ...g, models: g.models.filter((m) => m.value.toLowerCase().includes(q) || m.label.toLowerCase().includes(q)) })
    .filter((g) => g.models.length > 0);
}

export function ModelPicker(props: ModelPickerProps) {
  const { providers, providerValue, onProviderChange, modelOptions, modelValue, onModelChange, curatedModels, disabled } = props;
  const [text, setText] = useState('');
  const [target, setTarget] = useState(providerValue);
  const [, bump] = useState(0);
  const pop = usePopover(() => setText(''));
  useEffect(() => onActiveModelsChanged(() => bump((n) => n + 1)), []);

  const groups = modelGroups(providers, providerValue, modelOptions, curatedModels);
  const visible = searchGroups(groups, text);
  const typed = text.trim();
  const exact = groups.flatMap((g) => g.models.map((m) => [g.provider.value, m.value] as const))
    .find(([, id]) => id.toLowerCase() === typed.toLowerCase());
  const targetLabel = providers.find((p) => p.value === target)?.label ?? target;

  const choose = (provider: string, model: string) => {
    if (provider !== providerValue) onProviderChange(provider);
    onModelChange(model);
    pop.close();
    setText('');
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (exact) choose(exact[0], exact[1]);
      else if (typed) choose(target, typed);
      else if (visible[0]?.models[0]) choose(visible[0].provider.value, visible[0].models[0].value);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      pop.close();
      setText('');
    }
  };

  const open = () => {
    if (disabled) return;
    if (pop.open) {
      pop.close();
      return;
    }
    setTarget(providerValue);
    pop.show();
  };

  return (
    <div ref={pop.rootRef} style={{ position: 'relative', display: 'inline-block' }}>
      <button
        type="button"
        data-testid="model-picker"
        disabled={disabled}
        title={disabled ? 'Locked by agent config' : `${providerValue} · ${modelValue}`}
        style={{ ...pillStyle, maxWidth: 180 }}
        onClick={open}
      >
        {modelValue || 'model'}
      </button>
      {pop.open && (
        <div role="listbox" aria-label="Models" style={listStyle(pop.above)}>
          <input
            autoFocus
            placeholder="Search or type a custom model id…"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKey}
            style={{ width: '100%', boxSizing: 'border-box' }}
          />
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 4, margin: '4px 0' }}>
            {providers.map((p) => (
              <button
                key={p.value}
                type="button"
                aria-pressed={p.value === target}
                title={`Target ${p.label} when submitting a custom model`}
                style={{ ...pillStyle, fontWeight: p.value === target ? 700 : 400 }}
                onClick={() => setTarget(p.value)}
              >
                {p.value.toLowerCase()}
              </button>
            ))}
          </div>
          {visible.length === 0 && !typed && <div style={{ color: 'var(--text-secondary)', padding: 6 }}>No curated models.</div>}
          {visible.map((g) => (
            <div key={g.provider.value} data-group={g.provider.value}>
              <div style={{ fontSize: 11, color: 'var(--text-secondary)', marginTop: 4 }}>{g.provider.label}</div>
              {g.models.map((m) => {
                const current = g.provider.value === providerValue && m.value === modelValue;
                return (
                  <div
                    key={m.value}
                    role="option"
                    aria-selected={current}
                    data-model={m.value}
                    style={{ padding: '4px 6px', cursor: 'pointer', background: current ? 'var(--accent-soft, #2a3a4a)' : undefined }}
                    onClick={() => choose(g.provider.value, m.value)}
                  >
                    <div style={{ fontWeight: 700 }}>{m.value}</div>
                    <div style={{ fontSize: 11, color: 'var(--text-secondary)' }}>{m.label}</div>
                  </div>
                );
              })}
            </div>
          ))}
          {typed && !exact && (
            <div
              role="option"
              aria-selected={false}
              data-custom=""
              title={`Commit "${typed}" as the model on ${targetLabel}`}
              style={{ padding: '4px 6px', cursor: 'pointer' }}
              onClick={() => choose(target, typed)}
            >
              Use “{typed}” on {targetLabel}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
