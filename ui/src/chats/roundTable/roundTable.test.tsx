// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { agentRunStore } from '../../agents/runState';
import { setApiBaseUrl } from '../../api/requestLayer';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../../testing/loopbackServer';
import { CHIP_CLASS } from '../../composer';
import { BranchPager, PromptCard } from './cards';
import { QuestionCard } from './QuestionCard';
import { RoundTableTranscript, type RoundTableTranscriptProps } from './RoundTableTranscript';
import { branchesOf, groupTimeline, mergeTimeline, type Branch, type RoundTableTurn } from './timeline';

afterEach(cleanup);

const T0 = Date.parse('2026-05-01T10:00:00Z');
const at = (s: number) => new Date(T0 + s * 1000).toISOString();
const turn = (n: unknown, speaker: string, s: number, over: Partial<RoundTableTurn> = {}): RoundTableTurn => ({
  turn: n, speaker_id: speaker, speaker_role: 'participant', started_at: at(s), ended_at: at(s + 1), thought: `turn ${String(n)}`, tool_calls: [], ...over,
});

describe('timeline merge', () => {
  it.each([
    ['a human turn and an injection with equal text and close times are one card', [turn(1, 'u', 5, { is_human: true, thought: ' Hi ' }), turn(2, 'a', 6)],
      [{ injection_id: 'i1', text: 'Hi', injected_at: at(4), kind: 'prompt' }], ['inj:Hi@5', 'turn:2']],
    ['an unmatched human turn becomes its own card', [turn(1, 'a', 1), turn(2, 'u', 2, { is_human: true, thought: 'Go on' })], [], ['turn:1', 'inj:Go on@2']],
    ['at equal times prompts come first, turns by number', [turn(3, 'a', 7), turn(2, 'b', 7)], [{ text: 'Q', injected_at: at(7) }], ['inj:Q@7', 'turn:2', 'turn:3']],
    ['blank texts and other kinds are not shown', [turn(1, 'a', 1)], [{ text: '  ', injected_at: at(0) }, { text: 'sys', kind: 'system', injected_at: at(0) }], ['turn:1']],
    ['unparsable times and missing turn numbers sort as 0', [turn(undefined, 'a', 3), turn('x', 'b', 3, { started_at: 'never' })],
      [{ text: 'P', injected_at: 'later' }], ['inj:P@0', 'turn:x', 'turn:undefined']],
  ])('%s', (_name, turns, injections, expected) => {
    const entries = mergeTimeline(turns, injections);
    expect(entries.map((e) => (e.kind === 'turn' ? `turn:${String(e.turn.turn)}` : `inj:${String(e.injection.text).trim()}@${(e.time - (e.time ? T0 : 0)) / 1000}`))).toEqual(expected);
  });

  it('groups turns under the prompt before them, with a leading group without a card', () => {
    const groups = groupTimeline(mergeTimeline([turn(1, 'a', 1), turn(2, 'b', 5)], [{ text: 'Q', injected_at: at(3) }]));
    expect(groups.map((g) => [g.injection?.text ?? null, g.turns.map((t) => t.turn)])).toEqual([[null, [1]], ['Q', [2]]]);
  });

  it('takes a longer branch list that owns the injection, and the active entry\'s id when it has none', () => {
    const b = (i: number, active: boolean, owned: string, created = ''): Branch => ({ version_index: i, is_active: active, owned_injection_id: owned, run_name: `run-${i}`, created_at: created });
    const by = { i1: [b(1, false, 'i1')], i0: [b(1, false, 'i0'), b(2, true, 'i1'), b(3, false, 'i3', at(9))] };
    expect(branchesOf({ injection_id: 'i1', text: 'x' }, by).branches).toHaveLength(3);
    expect(branchesOf({ text: 'x', injected_at: at(9) }, by)).toMatchObject({ id: 'i1' });
  });
});

const base: RoundTableTranscriptProps = {
  taskId: 'chat-c1', moderatorId: 'mod', participantIds: ['mod', 'ana'], participantNames: { mod: 'Moderator', ana: 'Analyst' },
  turns: [], decisions: [], injections: [],
};

describe('RoundTableTranscript', () => {
  it('does not mark the moderator without decisions, and marks it with one', () => {
    const turns = [turn(1, 'mod', 1), turn(2, 'ana', 2)];
    const { rerender, container } = render(<RoundTableTranscript {...base} turns={turns} />);
    expect(container.querySelector('[data-turn="1"]')!.textContent).not.toContain('· moderator');
    rerender(<RoundTableTranscript {...base} turns={turns} decisions={[{ after_turn: 1, next_speaker: 'ana', router: 'llm' }]} />);
    expect(container.querySelector('[data-turn="1"]')!.textContent).toContain('· moderator');
    expect(container.querySelector('[data-turn="1"]')!.textContent).toContain('→ Analyst');
  });

  it('draws no arrow after a "chat_pause" decision, nor to a speaker outside the table', () => {
    const turns = [turn(1, 'mod', 1), turn(2, 'ana', 2), turn(3, 'mod', 3)];
    const { container } = render(<RoundTableTranscript {...base} turns={turns} decisions={[
      { after_turn: 1, next_speaker: 'ana', router: 'llm' }, { after_turn: 2, next_speaker: 'ghost', router: 'llm' },
      { after_turn: 3, next_speaker: 'ana', router: 'chat_pause' }]} />);
    const arrows = [...container.querySelectorAll('.tx-handoff')].map((e) => e.closest('[data-turn]')!.getAttribute('data-turn'));
    expect(arrows).toEqual(['1']);
  });

  it('shows neither header nor chips with a single participant', () => {
    const { container } = render(<RoundTableTranscript {...base} participantIds={['mod']} turns={[turn(1, 'mod', 1)]} />);
    expect(container.textContent).not.toContain('Round Table');
    expect(container.querySelector('.rt-single')).not.toBeNull();
  });

  it('shows the header, the speaking chip, the queued notice and the live turn', () => {
    const { container } = render(<RoundTableTranscript {...base} isRunning turns={[turn(1, 'mod', 1)]}
      injections={[{ text: 'a', consumed: false, injected_at: at(2) }, { text: 'b', consumed: false, injected_at: at(3) }]}
      liveTurn={{ turn: 2, speaker_id: 'ana', speaker_role: 'participant', thought: 'thinking', started_at: at(4) }} />);
    expect(container.querySelector('.rt-header')!.textContent).toContain('Round Table · 2 agents · moderator Moderator');
    expect(container.querySelector('[data-agent="ana"]')!.textContent).toBe('Analyst · speaking');
    expect(container.textContent).toContain('2 steering messages queued — will be injected at the next turn boundary.');
    expect(screen.getAllByText('QUEUED')).toHaveLength(2);
    const groups = container.querySelectorAll('.rt-group');
    expect(groups[groups.length - 1].textContent).toContain('thinking');
  });

  it.each([
    [true, null, 'Round table starting — moderator selecting first speaker…'],
    [true, 'ana', 'Analyst is preparing their first turn…'],
    [false, null, 'No turns recorded yet.'],
  ])('empty running=%s speaker=%s', (running, speaker, message) => {
    const { container } = render(<RoundTableTranscript {...base} isRunning={running} currentSpeakerId={speaker} />);
    expect(container.querySelector('.rt-empty')!.textContent).toBe(message);
  });
});

describe('BranchPager', () => {
  const b = (i: number, active: boolean): Branch => ({ version_index: i, is_active: active, owned_injection_id: `i${i}`, run_name: `run-${i}`, created_at: '' });
  it('shows the active one of three as 2/3, and Next from 3/3 wraps to the first', () => {
    const onSwitch = vi.fn();
    const { rerender } = render(<BranchPager branches={[b(3, false), b(1, false), b(2, true)]} injectionId="i2" onSwitchBranch={onSwitch} />);
    expect(screen.getByTitle('Version 2 of 3').textContent).toBe('2/3');
    rerender(<BranchPager branches={[b(1, false), b(2, false), b(3, true)]} injectionId="i3" onSwitchBranch={onSwitch} />);
    fireEvent.click(screen.getByLabelText('Next version'));
    fireEvent.click(screen.getByLabelText('Previous version'));
    expect(onSwitch.mock.calls).toEqual([['run-1'], ['run-2']]);
  });
});

describe('QuestionCard', () => {
  let server: LoopbackServer;
  let answer: unknown = {};
  beforeEach(async () => {
    answer = {};
    server = await startLoopbackServer((req: ArrivedRequest, res) => {
      if (req.path === '/api/apps/agent/continue') {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.end('event: done\ndata: {"status":"completed"}\n\n');
        return;
      }
      // the backend tells the store of a task this page did not start before the card continues its run
      if (req.path.endsWith('/status')) return sendJson(res, 200, { store: 'default' });
      sendJson(res, 200, answer);
    });
    setApiBaseUrl(`${server.origin}/api`);
  });
  afterEach(async () => server.close());

  const two = {
    task_id: 'chat-c1', fc_id: 'fc-1', intro: 'Two things first:',
    questions: [
      { id: 'scope', prompt: 'Which scope?', options: [{ id: 'all', label: 'Everything' }, { id: 'mine', label: 'Only mine' }] },
      { id: 'fmt', prompt: 'Which formats?', multi_select: true, options: [{ id: 'pdf', label: 'PDF' }, { id: 'csv', label: 'CSV' }] },
    ],
  };
  const submit = () => screen.getByRole('button', { name: 'Submit' }) as HTMLButtonElement;

  it('keeps Submit disabled until both are answered, then sends the exact body and resumes the run', async () => {
    answer = { resume: { task_id: 'chat-c1', agent_id: 'ui_continue', session_dir: '/s', from_round: 2, injection: 'x' } };
    const onAnswered = vi.fn();
    render(<QuestionCard request={two} mode="chat" resourceId="a/b" onAnswered={onAnswered} />);
    expect(screen.getByText('1. Which scope?')).toBeTruthy();
    fireEvent.click(screen.getByText('Only mine'));
    expect(submit().disabled).toBe(true);
    fireEvent.click(screen.getAllByText('Other (specify)…')[1]);
    expect(submit().disabled).toBe(true); // the custom flag alone, with blank text
    fireEvent.change(screen.getByPlaceholderText('Type your answer'), { target: { value: '  docx ' } });
    fireEvent.click(screen.getByText('CSV'));
    expect(submit().disabled).toBe(false);
    fireEvent.click(submit());
    await waitFor(() => expect(onAnswered).toHaveBeenCalled());
    await waitFor(() => expect(server.arrived.map((r) => r.path)).toContain('/api/apps/agent/continue'));
    const [asked, first] = server.arrived;
    expect(asked.path, 'the run\'s store asked first').toBe('/api/apps/workflows/chat-c1/status');
    expect(first.path).toBe('/api/apps/chats/a%2Fb/answer-question');
    expect(JSON.parse(first.body)).toEqual({ answers: { scope: { selected_ids: ['mine'] }, fmt: { selected_ids: ['csv'], custom_text: 'docx' } }, cancelled: false });
    const cont = JSON.parse(server.arrived.find((r) => r.path === '/api/apps/agent/continue')!.body);
    expect(cont).toMatchObject({ task_id: 'chat-c1', agent_id: 'ui_continue', session_dir: '/s', from_round: 2, injection: 'x' });
  });

  it('a single question with a custom answer replaces the selection; a failure shows its message', async () => {
    // a run the page started: its store is known, so the answer itself is what fails
    agentRunStore.admit('wf-1', 'default');
    render(<QuestionCard request={{ task_id: 'wf-1', fc_id: 'f', question: 'Year?', options: ['2025', '2026'] }} mode="workflow" resourceId="wf/1" />);
    expect(screen.queryByText(/^1\./)).toBeNull();
    fireEvent.click(screen.getByText('2025'));
    fireEvent.click(screen.getByText('Other (specify)…'));
    fireEvent.change(screen.getByPlaceholderText('Type your answer'), { target: { value: '2027' } });
    await server.close();
    fireEvent.click(submit());
    await waitFor(() => expect(screen.getByText(/^Failed to answer question: /)).toBeTruthy());
    expect(submit().disabled).toBe(false);
  });

  it('Cancel sends cancelled with no answers on the workflow route', async () => {
    render(<QuestionCard request={two} mode="workflow" resourceId="wf/1" />);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    const answers = () => server.arrived.filter((r) => !r.path.endsWith('/status'));
    await waitFor(() => expect(answers()).toHaveLength(1));
    expect([answers()[0].path, JSON.parse(answers()[0].body)]).toEqual(['/api/apps/workflows/wf%2F1/answer-question', { cancelled: true, answers: {} }]);
  });
});

describe('PromptCard', () => {
  const TEXT = 'Ask @planner to read ./docs/plan.md and https://example.test/spec';
  const base = {
    injectionId: 'inj-1', branches: [], agentRoster: [], providers: [], curatedModels: {},
    defaultProvider: 'openai', defaultModel: 'gpt-x', defaultAgentIds: ['planner'],
  };
  // jsdom lays nothing out: the text's drawn height is given per test
  let drawnHeight = 0;
  beforeEach(() => {
    drawnHeight = 0;
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('rt-prompt-text') ? drawnHeight : 0;
    });
    vi.spyOn(window, 'getComputedStyle').mockImplementation(() => ({ lineHeight: '20px', fontSize: '13px' }) as CSSStyleDeclaration);
  });
  afterEach(() => vi.restoreAllMocks());

  it('shows its text with mention, path and link chips, clamped, and its attachments as the composer\'s tiles', () => {
    const { container } = render(<PromptCard {...base} text={TEXT} attachedDocuments={['chats/c1/report.pdf', ' ', 'chats/c1/photo.png']} onResend={vi.fn()} />);
    const shown = container.querySelector('.rt-prompt-text')!;
    expect(shown.classList.contains('rt-clamp')).toBe(true);
    expect([...shown.querySelectorAll(`.${CHIP_CLASS}`)].map((c) => c.getAttribute('data-chip-type')))
      .toEqual(['mention', 'filepath', 'url']);
    expect(shown.textContent).toContain('Ask ');
    expect([...container.querySelectorAll('.ast-attachment')].map((t) => t.getAttribute('data-stored-name')))
      .toEqual(['chats/c1/report.pdf', 'chats/c1/photo.png']);
    expect(container.querySelector('.ast-attachment-remove')).toBeNull();
  });

  it.each([
    ['a long text drawn on one line', 'x'.repeat(120), 20, false],
    ['a short text drawn on two lines', 'short', 40, true],
  ])('%s: the round button at the bottom = %s', (_what, text, height, bottom) => {
    drawnHeight = height;
    const { container } = render(<PromptCard {...base} text={text} onResend={vi.fn()} />);
    expect(container.querySelector('.rt-round-slot')!.classList.contains('rt-bottom')).toBe(bottom);
  });

  it('in edit mode an attachment can be removed; the resend carries the rest', async () => {
    const onResend = vi.fn();
    const { container } = render(<PromptCard {...base} text="Summarise" attachedDocuments={['a/one.pdf', 'a/two.csv']} onResend={onResend} />);
    fireEvent.click(container.querySelector('.rt-prompt-view')!);
    const tile = container.querySelector('.ast-attachment[data-stored-name="a/one.pdf"]')!;
    fireEvent.click(tile.querySelector('.ast-attachment-remove')!);
    expect([...container.querySelectorAll('.ast-attachment')].map((t) => t.getAttribute('data-stored-name'))).toEqual(['a/two.csv']);
    const editor = await waitFor(() => container.querySelector('[contenteditable="true"]') as HTMLElement);
    fireEvent.keyDown(editor, { key: 'Enter' });
    await waitFor(() => expect(onResend).toHaveBeenCalled());
    expect(onResend.mock.calls[0][0]).toMatchObject({ text: 'Summarise', attached_documents: ['a/two.csv'], branch_from_injection_id: 'inj-1' });
  });
});
