// @vitest-environment jsdom
// The highlight bus and the selected instance: selection events set the
// page-wide key, a new traversal root clears it, containers mirror it, and a
// card marks its header while it is the selected one.
import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { highlightBus, selectedInstanceStore, useHighlights, useSelectedKeyContainer } from './highlightBus';
import { InstanceCard, SELECTED_CLASS } from './InstanceCard';

// The card's form look-up goes to a backend that knows no forms.
let server: LoopbackServer;
beforeAll(async () => {
  server = await startLoopbackServer((_req, res) => {
    res.statusCode = 404;
    res.end('{"detail":"Not Found"}');
  });
  setApiBaseUrl(`${server.origin}/api`);
});
afterAll(() => server.close());

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const traversalMoved = () => window.dispatchEvent(new CustomEvent('corvane:traversal-cache-updated', { detail: null }));

describe('highlight bus', () => {
  it('selection reaches the store, the tutorial and the hooks; a traversal clears it', () => {
    const tutorial = vi.fn();
    window.addEventListener('corvane:tutorial-action', (e) => tutorial((e as CustomEvent).detail));
    const heard = vi.fn();
    const off = selectedInstanceStore.subscribe(heard);
    const hook = renderHook(() => ({ highlights: useHighlights(), container: useSelectedKeyContainer() }));
    const box = document.createElement('div');
    act(() => hook.result.current.container.setContainerRef(box));

    act(() => highlightBus.selectInstance('Person-p1'));
    act(() => highlightBus.selectInstance('Person-p1'));
    expect(heard).toHaveBeenCalledTimes(1);
    expect(tutorial).toHaveBeenCalledWith({ name: 'global:instance-selected', key: 'Person-p1' });
    expect(hook.result.current.highlights.selectedInstanceKey).toBe('Person-p1');
    expect(box.getAttribute('data-selected-key')).toBe('Person-p1');

    act(() => highlightBus.hoverValue('Role', 'CEO'));
    expect([...hook.result.current.highlights.hoveredLeaves]).toEqual(['role::ceo']);
    act(() => highlightBus.clearHover());
    expect(hook.result.current.highlights.hoveredLeaves.size).toBe(0);

    act(traversalMoved);
    expect(selectedInstanceStore.get()).toBeNull();
    expect(hook.result.current.highlights.selectedInstanceKey).toBeNull();
    expect(box.getAttribute('data-selected-key')).toBe('');
    off();
  });

  it('a card marks its header while selected and unmarks it on another selection or a traversal', () => {
    const { container } = render(<InstanceCard instance={{ instanceType: 'Memo', instanceId: 'x1', leafValues: {} }}
      idx={0} isExpanded={false} onToggle={() => undefined} />);
    const header = container.querySelector('.instance-card-header')!;
    act(() => highlightBus.selectInstance('Memo-x1'));
    expect(header.classList.contains(SELECTED_CLASS)).toBe(true);
    act(() => highlightBus.selectInstance('Memo-x2'));
    expect(header.classList.contains(SELECTED_CLASS)).toBe(false);
    act(() => highlightBus.selectInstance('Memo-x1'));
    act(traversalMoved);
    expect(header.classList.contains(SELECTED_CLASS)).toBe(false);
  });
});
