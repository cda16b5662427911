// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../../api/endpoints';
import { setApiBaseUrl } from '../../api/requestLayer';
import { trackFetches } from '../../testing/heldPeer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../../testing/loopbackServer';
import { CalendarApp } from './CalendarApp';

configure({ asyncUtilTimeout: 10_000 });

const leaf = (values: string[], ofBranch = 'text') => ({ values, ofBranch });
const INSTANCES = [
  { instanceType: 'Event', instanceId: 'e1', leafValues: { title: leaf(['Offsite']), hasStartDate: leaf(['2025-03-10']), hasEndDate: leaf(['2025-03-12']) } },
  { instanceType: 'Task', instanceId: 't1', leafValues: { hasToDoList: leaf(['Report']), hasDueDate: leaf(['2025-03-10']), assignedTo: leaf(['S-1', 'S-2']) } },
  { instanceType: 'Event', instanceId: 'e2', leafValues: { title: leaf(['Standup']), onDate: leaf(['2025-03-10']), atTime: leaf(['9:00 AM']) } },
];

let server: LoopbackServer;
const client = trackFetches();
afterAll(() => client.restore());
beforeEach(async () => {
  server = await startLoopbackServer((req, res) => {
    if (req.path.startsWith('/api/instances-all-with-timestamps')) return sendJson(res, 200, { instances: INSTANCES });
    if (req.path.startsWith('/api/instance-ids')) return sendJson(res, 200, { Event: { leaf_type: 'event_id', ids: ['e1'] } });
    sendJson(res, 404, { detail: 'Not Found' });
  });
  setApiBaseUrl(`${server.origin}/api`);
});

afterEach(async () => {
  cleanup();
  // a mount's shared instance-ids request must settle against this test's server
  await api.getInstanceIds().catch(() => undefined);
  await server.close();
});

const nav = () => screen.getByLabelText('Calendar date navigator') as HTMLInputElement;
function typeNav(text: string) {
  fireEvent.change(nav(), { target: { value: text } });
  fireEvent.keyDown(nav(), { key: 'Enter' });
}
const viewOf = (c: HTMLElement) => c.querySelector('.calendar-app')!.getAttribute('data-view');

describe('CalendarApp', () => {
  it('goes to a typed day, shows multi-day parts and assignees in the week view, and more in the month', async () => {
    const { container } = render(<CalendarApp isActive />);
    await waitFor(() => expect(server.arrived.some((r) => r.path.startsWith('/api/instances-all'))).toBe(true));
    typeNav('2025-03-11');
    expect(viewOf(container)).toBe('day');
    fireEvent.keyDown(window, { key: 'w' });
    expect(viewOf(container)).toBe('week');
    await waitFor(() => expect(container.querySelectorAll('.cal-chip[data-item-id="Event:e1"]')).toHaveLength(3));
    const parts = [...container.querySelectorAll('.cal-chip[data-item-id="Event:e1"]')];
    expect(parts.map((p) => p.getAttribute('data-segment'))).toEqual(['start', 'middle', 'end']);
    expect(parts.map((p) => p.querySelector('.cal-chip-part')!.textContent)).toEqual(['1/3', '2/3', '3/3']);
    expect(parts[1].getAttribute('title')).toBe('Offsite · day 2 of 3');
    expect(container.querySelector('.cal-chip[data-item-id="Task:t1"] .cal-chip-assignees')!.textContent).toBe('S-1, S-2');

    fireEvent.keyDown(window, { key: 'm' });
    const cell = container.querySelector('.cal-cell[data-day="2025-03-10"]')!;
    expect(cell.querySelectorAll('.cal-chip')).toHaveLength(2);
    expect(cell.querySelector('.cal-more')!.textContent).toBe('1+ more');
  });

  it('a month name in the year view opens its first day in the month view; a bad date restores the label', async () => {
    const { container } = render(<CalendarApp isActive />);
    fireEvent.click(screen.getByLabelText('Year view'));
    const label = nav().value;
    expect(label).toBe(String(new Date().getFullYear()));
    typeNav('march');
    expect(viewOf(container)).toBe('month');
    expect(nav().value).toBe(new Date(new Date().getFullYear(), 2, 1).toLocaleDateString(undefined, { month: 'long', year: 'numeric' }));
    const monthLabel = nav().value;
    typeNav('13/45/2020');
    expect(nav().value).toBe(monthLabel);
    fireEvent.change(nav(), { target: { value: '1999' } });
    fireEvent.blur(nav());
    expect(nav().value).toBe(new Date(1999, 0, 1).toLocaleDateString(undefined, { month: 'long', year: 'numeric' }));
  });

  it.each<[string, boolean, Record<string, unknown>, string]>([
    ['an inactive calendar ignores its keys', false, { key: 'y' }, 'month'],
    ['an active one takes them', true, { key: 'Y' }, 'year'],
    ['not with Ctrl', true, { key: 'y', ctrlKey: true }, 'month'],
  ])('%s', (_name, isActive, key, want) => {
    const { container } = render(<CalendarApp isActive={isActive} />);
    fireEvent.keyDown(window, key);
    expect(viewOf(container)).toBe(want);
  });

  it('keys typed into a text field stay there; arrows step by the view', () => {
    const { container } = render(<CalendarApp isActive />);
    fireEvent.keyDown(nav(), { key: 'd' });
    expect(viewOf(container)).toBe('month');
    typeNav('2025-01-31');
    fireEvent.keyDown(window, { key: 'm' });
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(nav().value).toBe(new Date(2025, 1, 1).toLocaleDateString(undefined, { month: 'long', year: 'numeric' }));
  });

  it('the tour\'s targets are on the navigation, the view buttons, the create button and the calendar itself', () => {
    const { container } = render(<CalendarApp isActive />);
    const target = (name: string) => container.querySelector(`[data-tutorial="calendar:${name}"]`);
    expect(target('nav')?.contains(nav())).toBe(true);
    expect(target('nav')?.contains(screen.getByLabelText('Previous'))).toBe(true);
    expect(target('views')?.contains(screen.getByLabelText('Week view'))).toBe(true);
    expect(target('create')).toBe(screen.getByLabelText('Create event for this day'));
    expect(target('canvas')?.querySelector('.cal-month, .cal-week, .cal-day, .cal-year')).not.toBeNull();
  });

  it('clicking an item selects it, pins it and makes it the root', async () => {
    const selected: unknown[] = [];
    const pinned: unknown[] = [];
    const onPin = (e: Event) => pinned.push((e as CustomEvent).detail);
    window.addEventListener('corvane:pin-instance', onPin);
    const created: Date[] = [];
    const { container } = render(<CalendarApp isActive onValueSelect={(...a) => selected.push(a)} onCreateForDate={(d) => created.push(d)} />);
    // the type map names the chip's id leaf: the page has read it (and drawn what it changed) before the click
    await act(() => client.settled((url) => url.includes('/api/instance-ids')));
    typeNav('2025-03-10');
    const chip = await waitFor(() => {
      const el = container.querySelector('.cal-chip[data-item-id="Event:e1"]');
      expect(el).not.toBeNull();
      return el as HTMLElement;
    });
    fireEvent.click(chip);
    await waitFor(() => expect(selected).toEqual([['event_id', 'e1']]));
    expect(pinned).toEqual([{ instanceType: 'Event', instanceId: 'e1', idLeaf: 'event_id' }]);
    fireEvent.click(screen.getByLabelText('Create event for this day'));
    expect(created.map((d) => [d.getFullYear(), d.getMonth(), d.getDate()])).toEqual([[2025, 2, 10]]);
    window.removeEventListener('corvane:pin-instance', onPin);
  });
});
