// @vitest-environment jsdom
// The agent model and tool editors: reading "provider:model", the preset
// list, committing typed ids, and the tool editor against a loopback backend
// (folding single tools into bundles once, rows, candidates, failures).
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { AgentModelField } from './AgentModelField';
import { AgentToolField } from './AgentToolField';
import { foldToolsIntoBundles, modelRows, parseAgentModel, writeAgentModel, type ToolBundle } from './agentValues';
import { findFieldEditor } from './registry';

// A busy machine answers slowly; the waits are for conditions, never for time.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => cleanup());

describe('model values', () => {
  it.each([
    ['ollama:qwen3:30b-a3b', 'ollama', 'qwen3:30b-a3b'],
    ['gpt-4o', 'gemini', 'gpt-4o'],
    ['', 'gemini', ''],
    ['anthropic:', 'anthropic', ''],
  ])('%s reads as %s / %s', (value, provider, model) => {
    expect(parseAgentModel(value)).toEqual({ provider, model });
  });

  it('writes provider:model, or nothing without a model', () => {
    expect(writeAgentModel('openai', 'o3')).toBe('openai:o3');
    expect(writeAgentModel('openai', '')).toBe('');
  });

  it('filters presets by id or label and offers the typed text unless it is a preset id', () => {
    expect(modelRows('openai', 'gpt-4o', 'mini').presets.map((p) => p.id)).toEqual(['gpt-5.4-mini', 'gpt-4o-mini', 'o4-mini', 'o3-mini']);
    expect(modelRows('openai', 'gpt-4o', 'mini').custom).toBe('mini');
    expect(modelRows('openai', 'gpt-4o', 'O3').custom).toBeNull();
    expect(modelRows('openai', 'gpt-4o', 'gpt-4o')).toEqual({ presets: expect.any(Array), custom: null });
    expect(modelRows('openai', 'gpt-4o', 'gpt-4o').presets).toHaveLength(8);
    expect(modelRows('nobody', '', '')).toEqual({ presets: [], custom: null });
  });

  it('the registry gives agent leaf types their editors', () => {
    expect(findFieldEditor({ name: 'm', ofBranch: 'AgentModel' })?.id).toBe('AgentModel');
    expect(findFieldEditor({ name: 't', target_leaf_type: 'AgentTool' })?.id).toBe('AgentTool');
  });
});

const bundles: ToolBundle[] = [
  { token: 'bundle:research', label: 'Research', description: 'Find things', members: ['web_search', 'fetch_url'] },
  { token: 'bundle:files', label: 'Files', description: 'Read files', members: ['read_file', 'web_search'] },
];

describe('foldToolsIntoBundles', () => {
  it.each([
    [['web_search', 'bundle:research'], ['bundle:research']],
    [['read_file', 'web_search', 'custom'], ['bundle:files', 'bundle:research', 'custom']],
    [['', 'mcp-a', 'mcp-a'], ['mcp-a']],
  ])('%j -> %j', (values, want) => {
    expect(foldToolsIntoBundles(values, bundles)).toEqual(want);
  });
});

function ModelHost({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <AgentModelField field={{ name: 'hasModel', display_name: 'Model' }} value={value} onChange={setValue} required />
      <output data-testid="model">{value}</output>
    </>
  );
}

describe('AgentModelField', () => {
  const shown = () => screen.getByTestId('model').textContent;

  it('choosing a provider writes its first preset; a typed id is committed with Enter; blank leaves the value', () => {
    render(<ModelHost initial="gpt-4o" />);
    expect(screen.getByRole('button', { name: 'Model provider' }).textContent).toBe('Gemini');
    fireEvent.click(screen.getByRole('button', { name: 'Model provider' }));
    fireEvent.click(screen.getByRole('option', { name: 'Anthropic' }));
    expect(shown()).toBe('anthropic:claude-opus-4-6');

    fireEvent.click(screen.getByRole('button', { name: 'Model model' }));
    const input = screen.getByRole('textbox', { name: 'Model model' });
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(shown()).toBe('anthropic:claude-opus-4-6');

    fireEvent.click(screen.getByRole('button', { name: 'Model model' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Model model' }), { target: { value: 'my-own-model' } });
    expect(screen.getByRole('option', { name: 'Use "my-own-model"' })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Model model' }), { key: 'Enter' });
    expect(shown()).toBe('anthropic:my-own-model');
  });

  it('a preset row writes it; Escape returns to the current model; a press outside commits', () => {
    render(<ModelHost initial="openai:gpt-4o" />);
    fireEvent.click(screen.getByRole('button', { name: 'Model model' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Model model' }), { target: { value: 'reason' } });
    fireEvent.click(screen.getByText('o3'));
    expect(shown()).toBe('openai:o3');

    fireEvent.click(screen.getByRole('button', { name: 'Model model' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Model model' }), { target: { value: 'zzz' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Model model' }), { key: 'Escape' });
    expect(shown()).toBe('openai:o3');

    fireEvent.click(screen.getByRole('button', { name: 'Model model' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Model model' }), { target: { value: 'o9' } });
    fireEvent.mouseDown(document.body);
    expect(shown()).toBe('openai:o9');
  });
});

describe('AgentToolField against a loopback backend', () => {
  let server: LoopbackServer;
  let toolsStatus = 200;
  let bundlesStatus = 200;
  beforeAll(async () => {
    server = await startLoopbackServer((req, res) => {
      if (req.path === '/api/apps/assistant/tools') {
        if (toolsStatus !== 200) return sendJson(res, toolsStatus, { detail: 'down' });
        return sendJson(res, 200, [
          { name: 'web_search', kind: 'builtin', description: 'Search the web' },
          { name: 'github', kind: 'mcp', server: 'GitHub', description: 'Repositories', tools: ['issues', 'pulls', 'code'] },
          { name: 'jira', kind: 'mcp', server: 'Jira', description: 'Tickets', tools: ['tickets'] },
        ]);
      }
      if (req.path === '/api/apps/assistant/tool-bundles') {
        if (bundlesStatus !== 200) return sendJson(res, bundlesStatus, { detail: 'down' });
        return sendJson(res, 200, { bundles: [bundles[0]] });
      }
      return sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
  });
  afterAll(async () => server.close());
  beforeEach(() => {
    toolsStatus = 200;
    bundlesStatus = 200;
    server.arrived.length = 0;
  });

  function ToolHost({ initial }: { initial: string[] }) {
    const [values, setValues] = useState(initial);
    const [writes, setWrites] = useState(0);
    return (
      <>
        <AgentToolField label="Tools" values={values} onChange={(l) => { setValues(l); setWrites((n) => n + 1); }} />
        <output data-testid="tools">{JSON.stringify(values)}</output>
        <output data-testid="writes">{writes}</output>
      </>
    );
  }
  const tools = () => JSON.parse(screen.getByTestId('tools').textContent || '[]');

  it('folds [web_search, bundle:research] once into [bundle:research], and rows name bundles and servers', async () => {
    render(<ToolHost initial={['web_search', 'bundle:research', 'github']} />);
    await waitFor(() => expect(tools()).toEqual(['bundle:research', 'github']));
    // the fold runs as the lists arrive, and what its write redraws is flushed with that same update
    expect(screen.getByTestId('writes').textContent).toBe('1');
    const research = document.querySelector('[data-token="bundle:research"]')!;
    expect(research.textContent).toContain('Research');
    expect(research.textContent).toContain('2 tools');
    expect(research.getAttribute('title')).toBe('Find things\n\nIncludes: web_search, fetch_url');
    expect(document.querySelector('[data-token="github"]')!.textContent).toContain('GitHub');
    expect(server.arrived.map((r) => r.path).sort()).toEqual(['/api/apps/assistant/tool-bundles', '/api/apps/assistant/tools']);
  });

  it('the add list offers what is not chosen, Enter adds the only match, and reports all added', async () => {
    render(<ToolHost initial={['bundle:research']} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add tool' }));
    await waitFor(() => expect(screen.getByText('MCP Servers')).toBeTruthy());
    expect(screen.queryByText('Bundles')).toBeNull();
    expect(screen.getByText('1 / 3 selected')).toBeTruthy();
    const search = screen.getByRole('textbox', { name: 'Search tools' });
    fireEvent.change(search, { target: { value: 'ticket' } });
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(tools()).toEqual(['bundle:research', 'jira']);
    fireEvent.change(search, { target: { value: 'nothing-like-this' } });
    expect(screen.getByText('No matching tools')).toBeTruthy();
    fireEvent.change(search, { target: { value: '' } });
    fireEvent.click(screen.getByText('GitHub'));
    expect(screen.getByText('All tools already added')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove github' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove jira' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove bundle:research' }));
    expect(tools()).toEqual(['']);
  });

  it('a failed tool list leaves plain tokens and "No matching tools"', async () => {
    toolsStatus = 500;
    render(<ToolHost initial={['web_search']} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add tool' }));
    await waitFor(() => expect(screen.getByText('No matching tools')).toBeTruthy());
    expect(tools()).toEqual(['web_search']);
    expect(document.querySelector('[data-token="web_search"]')!.textContent).toBe('web_search');
  });
});
