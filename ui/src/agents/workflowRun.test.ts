import { describe, expect, it } from 'vitest';
import { countAgentAssignees, offerWorkflowRun, type WorkflowRunNotification } from './workflowRun';

describe('countAgentAssignees', () => {
  it.each([
    ['a list counts its non-blank entries', { hasAgentAssignee: ['a', '', '  ', null, 'b'] }, 2],
    ['a single value counts one', { hasAgentAssignee: 'a' }, 1],
    ['a blank value counts none', { hasAgentAssignee: '  ' }, 0],
    ['null counts none', { hasAgentAssignee: null }, 0],
    ['no field counts none', { name: 'x' }, 0],
    ['no values at all', null, 0],
  ] as const)('%s', (_name, values, want) => {
    expect(countAgentAssignees(values as Record<string, unknown> | null)).toBe(want);
  });
});

describe('offerWorkflowRun', () => {
  const offer = (created: unknown, values: Record<string, unknown>) => {
    const shown: WorkflowRunNotification[] = [];
    const result = offerWorkflowRun(created, values, (n) => shown.push(n));
    return { result, shown: shown.map(({ kind, duration, message }) => ({ kind, duration, message })) };
  };

  it.each([
    ['one agent', { id: 'PE1' }, { hasAgentAssignee: ['a'] }, 'Saved PE1 · 1 agent assigned'],
    ['a round table', { record: { ID: 'PE2' } }, { hasAgentAssignee: ['a', 'b'] }, 'Saved PE2 · 2 agents assigned · round-table'],
    ['the id of a create answer', { zenthated: { id: 'PE3' } }, { hasAgentAssignee: 'a' }, 'Saved PE3 · 1 agent assigned'],
  ])('shows the prompt for %s, as a success held 12 s', (_n, created, values, message) => {
    expect(offer(created, values)).toEqual({ result: true, shown: [{ kind: 'success', duration: 12_000, message }] });
  });

  it.each([
    ['no assignee', { id: 'PE1' }, { hasAgentAssignee: [] }],
    ['no id', { name: 'x' }, { hasAgentAssignee: ['a'] }],
    ['no record', null, { hasAgentAssignee: ['a'] }],
  ])('shows nothing with %s', (_n, created, values) => {
    expect(offer(created, values)).toEqual({ result: false, shown: [] });
  });
});
