// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useSyncExternalStore } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { setApiBaseUrl } from '../../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../../testing/loopbackServer';
import { AgentRunStore } from '../runState';
import { formatBytes, formatDuration, formatLiveElapsed, formatTokens, formatUsd } from './format';
import { LiveBrowserBlock } from './LiveBrowserBlock';
import { LiveCodeBlock } from './LiveCodeBlock';
import { parseNavDirective, thoughtBody } from './navDirective';
import { SpeakerTurn } from './SpeakerTurn';
import { ThoughtBlock } from './ThoughtBlock';
import { ToolCallList } from './ToolCallList';
import { TurnAnalytics, turnFigures } from './TurnAnalytics';
import type { PendingTool, ToolCall, TurnRecord } from './types';

let server: LoopbackServer | null = null;
afterEach(async () => {
  cleanup();
  await server?.close();
  server = null;
});

const turn = (over: Partial<TurnRecord> = {}): TurnRecord => ({
  turn: 1, speaker_id: 'analyst', speaker_role: 'analyst', started_at: '', ended_at: '', thought: '', tool_calls: [], ...over,
});
const tool = (over: Partial<PendingTool> = {}): PendingTool => ({
  id: 't1', tool_name: 'execute_lab_code', args: {}, started_at: Date.now(), stdout_buffer: '', stderr_buffer: '', artifacts: [], ...over,
});
const call = (over: Partial<ToolCall> = {}): ToolCall => ({ name: 'web_search', args: {}, result: '', is_error: false, ...over });

describe('formatters', () => {
  it.each([
    [formatDuration, 0.5, '<1ms'], [formatDuration, 999, '999ms'], [formatDuration, 1500, '1.5s'],
    [formatDuration, 59999, '60s'], [formatDuration, 61000, '1m01s'], [formatDuration, 125400, '2m05s'],
    [formatLiveElapsed, 250, '250ms'], [formatLiveElapsed, 59900, '59.9s'], [formatLiveElapsed, 65000, '1m05s'],
    [formatBytes, 1023, '1023B'], [formatBytes, 1536, '1.5KB'], [formatBytes, 20480, '20KB'], [formatBytes, 3 * 1048576, '3.0MB'],
    [formatTokens, 999, '999'], [formatTokens, 9999, '10.0k'], [formatTokens, 250400, '250k'], [formatTokens, 1_000_000, '1.0M'],
    [formatUsd, 0, '$0'], [formatUsd, -1, '$0'], [formatUsd, 0.005, '$0.0050'], [formatUsd, 0.5, '$0.500'],
    [formatUsd, 12.5, '$12.50'], [formatUsd, 150.4, '$150'],
  ] as [(n: number) => string, number, string][])('%o(%d) → %s', (fn, input, out) => {
    expect(fn(input)).toBe(out);
  });
});

describe('parseNavDirective', () => {
  it.each([
    ['[address] to: Planner\nBody', { direction: 'address', note: 'Planner', body: 'Body' }],
    ['[STOP]', { direction: 'stop', note: '', body: '' }],
    ['[stop] wrapping up\n\n\n\nFinal words', { direction: 'stop', note: 'wrapping up', body: 'Final words' }],
    // prose on the lines after the tag stays prose
    ['[stop]\n\nThe answer is 42.', { direction: 'stop', note: '', body: 'The answer is 42.' }],
    ['Findings first.\n[address] Critic\nThanks.', { direction: 'address', note: 'Critic', body: 'Findings first.\nThanks.' }],
    ['Text [stop]', { direction: 'stop', note: '', body: 'Text' }],
    ['[address]\n[think] Plan\n[step #2 done] ok\nNext', { direction: 'address', note: '', body: 'Plan\n\nNext' }],
  ])('%j', (text, expected) => {
    expect(parseNavDirective(text)).toEqual(expected);
  });

  it('finds nothing in text without a directive', () => {
    expect(parseNavDirective('Just [thinking] aloud')).toBeNull();
    expect(parseNavDirective('')).toBeNull();
  });
});

describe('ThoughtBlock', () => {
  const open = 'Here:\n```python\nprint(1)';

  it('closes an odd fence count only while live', () => {
    expect(thoughtBody(open, true)).toBe(`${open}\n\`\`\``);
    expect(thoughtBody(open, false)).toBe(open);
    expect(thoughtBody('```\na\n```', true)).toBe('```\na\n```');
  });

  it('renders a live unclosed fence as a code block, without tool-call markup', () => {
    const { container } = render(
      <ThoughtBlock thought={`${open}\n<ns:function_call name="x">{"a":1}</ns:function_call>`} isLive />,
    );
    expect(container.querySelector('pre code')?.textContent).toContain('print(1)');
    expect(container.textContent).not.toContain('```');
    expect(container.textContent).not.toContain('function_call');
  });

  it('shows the directive chip, or a quiet stop chip for a continuation', () => {
    const { container, rerender } = render(<ThoughtBlock thought={'[address] to: Planner\nBody'} />);
    expect(screen.getByTitle('nav: [address]').textContent).toBe('address');
    expect(container.textContent).toContain('Body');
    rerender(<ThoughtBlock thought="[address] to: Planner\nBody" engineRound={2} />);
    // it recedes by colour, keeping its hue in the outline; faded by opacity it would not read
    const chip = screen.getByTitle('nav: [stop]');
    expect([chip.style.color, chip.style.borderColor, chip.style.opacity]).toEqual(['var(--text-secondary)', 'var(--directive-stop)', '']);
  });
});

describe('SpeakerTurn', () => {
  it('hides a finished empty "[stop]" turn and shows it while streaming', () => {
    const { container, rerender } = render(<SpeakerTurn turn={turn({ thought: '[stop]' })} />);
    expect(container.innerHTML).toBe('');
    rerender(<SpeakerTurn turn={turn({ thought: '[stop]' })} isStreaming />);
    expect(screen.getByLabelText('Open details for analyst — turn 1')).toBeTruthy();
  });

  it('dims a stop turn, labels and hands off', () => {
    const { container } = render(
      <SpeakerTurn turn={turn({ thought: '[stop] done\nAll set.', speaker_id: 'x'.repeat(30) })} handoffName="Planner" />,
    );
    const root = container.firstElementChild as HTMLElement;
    expect(root.classList.contains('tx-dimmed')).toBe(true);
    expect(container.textContent).toContain(`${'x'.repeat(20)}…`);
    expect(container.textContent).toContain('→ Planner');
    expect(container.textContent).toContain('All set.');
  });

  it('composes while streaming without text, and the melody note wins over the directive', () => {
    render(<SpeakerTurn turn={turn({ thought: '…' })} isStreaming melodyNote="A" />);
    expect(screen.getByLabelText('Composing turn')).toBeTruthy();
    expect(screen.getByTitle('note: A').textContent).toBe('Act');
  });

  it('opens the details dialog of a finished turn and closes it with Escape', () => {
    render(<SpeakerTurn turn={turn({ thought: 'hi', usage: { prompt_tokens: 1200, completion_tokens: 300 } })} />);
    fireEvent.click(screen.getByLabelText('Open details for analyst — turn 1'));
    expect(screen.getByRole('dialog').textContent).toContain('TURN 1');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('ToolCallList', () => {
  it('summarises running, failed and finished calls', () => {
    const { container, rerender } = render(<ToolCallList calls={[]} pendingTools={[tool({ tool_name: 'mcp_srv_x__list_items' })]} isStreaming />);
    expect(container.textContent).toContain('running 1 tool…');
    expect(container.textContent).toContain('List Items');
    rerender(<ToolCallList calls={[call(), call({ is_error: true, result: 'boom' })]} />);
    expect(container.textContent).toContain('2 tools · 1 error');
    rerender(<ToolCallList calls={[call({ duration_ms: 1500 })]} />);
    expect(container.textContent).toContain('1 tool · 1.5s');
    rerender(<ToolCallList calls={[]} />);
    expect(container.innerHTML).toBe('');
  });

  it('chips written files, opens failed rows and quiets finished ones without fading them', () => {
    const { container } = render(
      <ToolCallList calls={[
        call({ name: 'write_artifact', args: { filename: 'report.md' }, result: 'saved, 3 records' }),
        call({ name: 'bash', args: { cmd: 'false' }, result: 'exit 1', is_error: true }),
      ]} />,
    );
    expect(container.textContent).toContain('📄 report.md 3 fields updated');
    expect(screen.getByTitle('bash — click to collapse')).toBeTruthy();
    expect(screen.getByTitle('write_artifact — click to expand')).toBeTruthy();
    const rows = [...container.querySelectorAll<HTMLElement>('.tx-tool-row')];
    expect(rows.map((r) => [r.classList.contains('tx-quiet'), r.style.opacity])).toEqual([[true, ''], [false, '']]);
  });
});

describe('LiveCodeBlock', () => {
  it('offers the code toggle from five lines on', () => {
    const { rerender } = render(<LiveCodeBlock tool={tool({ args: { code: 'a\nb\nc\nd' } })} />);
    expect(screen.queryByText('expand code')).toBeNull();
    expect(screen.getByText('4 lines')).toBeTruthy();
    rerender(<LiveCodeBlock tool={tool({ args: { code: 'a\nb\nc\nd\ne' } })} />);
    expect(screen.getByText('expand code')).toBeTruthy();
    rerender(<LiveCodeBlock tool={tool({ tool_name: 'bash', args: {} })} />);
    expect(screen.getByText(/writing code/)).toBeTruthy();
    expect(screen.getByText('Bash')).toBeTruthy();
  });

  it('streamed stdout grows the live pane and the tool result removes it', () => {
    const frames: (() => void)[] = [];
    const store = new AgentRunStore({
      frames: { request: (cb) => frames.push(cb), cancel: () => undefined },
      effects: { dispatchWindowEvent: () => undefined, clearZenthaCaches: () => undefined, invalidateStore: () => undefined },
    });
    const T = 'task-live';
    function Live() {
      const snap = useSyncExternalStore(store.subscribe, store.getSnapshot);
      return <SpeakerTurn turn={turn({ thought: 'Running it.', status: 'streaming' })} isStreaming pendingTools={snap.pendingTools[T] ?? []} />;
    }
    const { container } = render(<Live />);
    const pane = () => container.querySelector('[data-stream="stdout"] pre');
    act(() => store.apply('agent:tool_start', { task_id: T, id: 'c1', tool_name: 'execute_lab_code', args: { code: 'for i in 1, 2: print(i)' } }));
    expect(pane()).toBeNull();
    act(() => store.apply('agent:tool_progress', { task_id: T, id: 'c1', stream: 'stdout', chunk: '1\n' }));
    expect(pane()?.textContent).toMatch(/^1\n/);
    act(() => store.apply('agent:tool_progress', { task_id: T, id: 'c1', stream: 'stdout', chunk: '2\n' }));
    expect(pane()?.textContent).toMatch(/^1\n2\n/);
    act(() => {
      store.apply('agent:tool_result', { task_id: T, id: 'c1', tool_name: 'execute_lab_code', result: 'STDOUT:\n1\n2' });
      frames.splice(0).forEach((f) => f());
    });
    expect(pane()).toBeNull();
    expect(container.querySelector('.tx-live-code')).toBeNull();
  });
});

describe('LiveBrowserBlock', () => {
  it('"kill" posts the session key and marks the block killed', async () => {
    server = await startLoopbackServer((_req, res) => sendJson(res, 200, { ok: true }));
    setApiBaseUrl(`${server.origin}/api`);
    render(<LiveBrowserBlock tool={tool({ tool_name: 'browser_open', browser_session_key: 'sess-9', browser_url: 'https://example.test/a/b?q=1', browser_title: 'Example' })} />);
    expect(screen.getByText('example.test/a/b')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Kill this browser session'));
    await waitFor(() => expect(screen.getByText('KILLED')).toBeTruthy(), { timeout: 20_000 });
    expect(screen.queryByTitle('Kill this browser session')).toBeNull();
    const posts = server.arrived.filter((r) => r.method === 'POST');
    expect(posts).toHaveLength(1);
    expect(posts[0].path).toBe('/api/apps/browser/kill');
    expect(JSON.parse(posts[0].body)).toEqual({ session_key: 'sess-9' });
    expect(posts[0].headers['content-type']).toBe('application/json');
    expect(posts[0].headers.authorization).toBeUndefined();
  });

  it('a refused kill leaves the block running', async () => {
    server = await startLoopbackServer((_req, res) => sendJson(res, 500, { detail: 'no' }));
    setApiBaseUrl(`${server.origin}/api`);
    render(<LiveBrowserBlock tool={tool({ tool_name: 'browser_open', browser_session_key: 'k', browser_frame: 'AAAA' })} />);
    expect(screen.getByAltText('Browser screenshot').getAttribute('src')).toBe('data:image/jpeg;base64,AAAA');
    fireEvent.click(screen.getByTitle('Kill this browser session'));
    expect(screen.getByTitle('Kill this browser session').textContent).toBe('killing…');
    await waitFor(() => expect(screen.getByTitle('Kill this browser session').textContent).toBe('kill'), { timeout: 20_000 });
    expect(screen.queryByText('KILLED')).toBeNull();
    expect(server.arrived.filter((r) => r.method === 'POST')).toHaveLength(1);
  });

  it('waits for the first frame and collapses on a click of the frame', () => {
    const { rerender } = render(<LiveBrowserBlock tool={tool({ tool_name: 'browser_open' })} />);
    expect(screen.getByText(/waiting for first frame/)).toBeTruthy();
    rerender(<LiveBrowserBlock tool={tool({ tool_name: 'browser_open', browser_frame: 'AAAA', browser_url: 'about:blank' })} />);
    fireEvent.click(screen.getByAltText('Browser screenshot'));
    expect(screen.queryByAltText('Browser screenshot')).toBeNull();
    expect(screen.getByText('expand')).toBeTruthy();
  });
});

describe('TurnAnalytics', () => {
  it('never counts more cached tokens than the prompt as fresh', () => {
    const f = turnFigures(turn({ usage: { prompt_tokens: 100, cached_input_tokens: 150 } }));
    expect([f.fresh, f.input, f.cacheShare]).toEqual([0, 150, 100]);
  });

  it('shows the tiles whose data is there', () => {
    const { container } = render(<TurnAnalytics turn={turn({
      started_at: '2026-01-01T10:00:00Z', ended_at: '2026-01-01T10:00:10Z',
      usage: { prompt_tokens: 1000, cached_input_tokens: 400, completion_tokens: 200, model: 'm1' },
      cost_estimate: { usd_input: 0.01, usd_cached: 0.002, usd_output: 0.004, usd_total: 0.014, model: 'm1', source: 'table' },
      tool_calls: [call({ duration_ms: 2500, bytes: 2048 }), call({ name: 'bash', is_error: true, duration_ms: 2500 })],
    })} />);
    const tiles = [...container.querySelectorAll('[data-tile]')].map((t) => t.getAttribute('data-tile'));
    expect(tiles).toEqual(['Total tokens', 'Cache hit', 'Cost (est.)', 'Tool calls', 'Tool time', 'Turn time']);
    expect(container.querySelector('[data-tile="Turn time"]')?.textContent).toContain('50% in tools');
    expect(container.querySelector('[data-tile="Cost (est.)"]')?.textContent).toContain('~$0.014');
    expect(container.textContent).toContain('table · estimate, not invoiced');
    expect(container.textContent).toContain('bash 1 err');
  });

  it('says so when there is nothing to show', () => {
    render(<TurnAnalytics turn={turn()} />);
    expect(screen.getByText('No analytics for this turn')).toBeTruthy();
  });
});
