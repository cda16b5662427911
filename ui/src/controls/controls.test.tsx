// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlGroup } from './ControlGroup';
import { HideModeToggle } from './HideModeToggle';
import { ToolButton, toolButtonLabel } from './ToolButton';
import { globalTooltip, hideTooltip, TOOLTIP_ID } from './tooltip';

// The DOM here has no layout: boxes are given per element.
const boxes = new WeakMap<Element, { left: number; top: number; width: number; height: number }>();
function setBox(el: Element, left: number, top: number, width: number, height: number) {
  boxes.set(el, { left, top, width, height });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const b = boxes.get(this) ?? { left: 0, top: 0, width: 0, height: 0 };
    return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => b } as DOMRect;
  });
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: 1000 });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 800 });
  setBox(globalTooltip()!, 0, 0, 120, 20);
});

afterEach(() => {
  act(() => {
    hideTooltip();
    vi.advanceTimersByTime(100);
  });
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tip = () => document.getElementById(TOOLTIP_ID)!;
const frame = () => act(() => vi.advanceTimersByTime(20));
const visible = () => tip().style.visibility === 'visible' && tip().style.opacity === '1';

describe('toolButtonLabel', () => {
  const cases: [string | undefined, string | undefined, string][] = [
    ['Algorithm', 'A', 'Algorithm [A]'],
    ['Algorithm', '  ', 'Algorithm'],
    ['Hide [H]', 'H', 'Hide [H]'],
    ['Zoom', undefined, 'Zoom'],
  ];
  for (const [title, key, want] of cases) it(`${title} + ${key} → ${want}`, () => expect(toolButtonLabel(title, key)).toBe(want));
});

describe('ToolButton and the page tooltip', () => {
  it('near the right edge shows the tooltip to the left; near the left edge, to the right', () => {
    render(
      <>
        <ToolButton title="Left one" aria-keyshortcuts="L" />
        <ToolButton title="Right one" />
      </>,
    );
    const left = screen.getByRole('button', { name: 'Left one [L]' });
    const right = screen.getByRole('button', { name: 'Right one' });
    expect(left.hasAttribute('title')).toBe(false);
    setBox(left, 4, 100, 32, 32);
    setBox(right, 964, 300, 32, 32);

    fireEvent.mouseEnter(left);
    frame();
    expect(visible()).toBe(true);
    expect(tip().textContent).toBe('Left one [L]');
    expect(tip().dataset.side).toBe('right');
    expect([tip().style.left, tip().style.top]).toEqual(['46px', '106px']);

    fireEvent.mouseLeave(left);
    fireEvent.mouseEnter(right);
    frame();
    expect(tip().dataset.side).toBe('left');
    expect([tip().style.left, tip().style.top]).toEqual([`${964 - 10 - 120}px`, '306px']);
  });

  it('keeps the tooltip inside the window margins', () => {
    render(<ToolButton title="Corner" />);
    const b = screen.getByRole('button', { name: 'Corner' });
    setBox(b, 900, 790, 32, 32);
    fireEvent.mouseEnter(b);
    frame();
    expect(tip().style.top).toBe(`${800 - 10 - 20}px`);
    // A wide tooltip with no room on the left flips to the right and is held inside the margin.
    setBox(b, 520, 0, 32, 32);
    setBox(tip(), 0, 0, 600, 20);
    fireEvent.mouseMove(b);
    frame();
    expect(tip().dataset.side).toBe('right');
    expect(tip().style.left).toBe(`${1000 - 10 - 600}px`);
    expect(tip().style.top).toBe('10px');
  });

  it('moving to another button within 70 ms keeps the tooltip visible with the new text', () => {
    render(
      <>
        <ToolButton title="First" />
        <ToolButton title="Second" />
      </>,
    );
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'First' }));
    frame();
    fireEvent.mouseLeave(screen.getByRole('button', { name: 'First' }));
    act(() => vi.advanceTimersByTime(40));
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'Second' }));
    act(() => vi.advanceTimersByTime(100));
    expect(visible()).toBe(true);
    expect(tip().textContent).toBe('Second');
    fireEvent.mouseLeave(screen.getByRole('button', { name: 'Second' }));
    expect(tip().style.opacity).toBe('0');
    act(() => vi.advanceTimersByTime(70));
    expect(tip().style.visibility).toBe('hidden');
  });

  it('a disabled button still shows its tooltip and takes no click', () => {
    const onClick = vi.fn();
    const outer = vi.fn();
    render(
      <div onClick={outer}>
        <ToolButton title="Not now" disabled onClick={onClick} />
      </div>,
    );
    const button = screen.getByRole('button', { name: 'Not now' });
    const wrapper = button.parentElement!;
    expect(wrapper.hasAttribute('data-disabled-toolbutton')).toBe(true);
    expect(button.style.pointerEvents).toBe('none');
    fireEvent.mouseEnter(wrapper);
    frame();
    expect(visible()).toBe(true);
    expect(tip().textContent).toBe('Not now');
    fireEvent.click(wrapper);
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(outer).not.toHaveBeenCalled();
  });

  it('follows a label that changes while shown, and shows on focus', () => {
    const { rerender } = render(<ToolButton title="Depth 1" />);
    const b = screen.getByRole('button', { name: 'Depth 1' });
    fireEvent.focus(b);
    frame();
    expect(tip().textContent).toBe('Depth 1');
    rerender(<ToolButton title="Depth 2" />);
    expect(tip().textContent).toBe('Depth 2');
    fireEvent.blur(b);
    expect(tip().style.opacity).toBe('0');
  });

  it('a press that disables the button, or removes it, takes its tooltip away with the replaced node', () => {
    const { rerender, unmount } = render(<ToolButton title="Increase depth" />);
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'Increase depth' }));
    frame();
    expect(tip().style.opacity).toBe('1');
    // at the last depth the button turns disabled: another node, which the pointer never left
    rerender(<ToolButton title="Increase depth" disabled />);
    expect(tip().style.opacity).toBe('0');
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'Increase depth' }).parentElement!);
    frame();
    expect(tip().style.opacity).toBe('1');
    unmount();
    expect(tip().style.opacity).toBe('0');
  });

  it('a blank label shows nothing', () => {
    render(<ToolButton aria-label="icon only" />);
    fireEvent.mouseEnter(screen.getByRole('button', { name: 'icon only' }));
    frame();
    expect(visible()).toBe(false);
  });
});

describe('HideModeToggle and ControlGroup', () => {
  it('names the action for each state', () => {
    const onClick = vi.fn();
    const { rerender } = render(
      <ControlGroup label="rail">
        <HideModeToggle active={false} onClick={onClick} />
      </ControlGroup>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Enable hide mode (show filtered) [H]' }));
    expect(onClick).toHaveBeenCalledTimes(1);
    rerender(
      <ControlGroup label="rail">
        <HideModeToggle active onClick={onClick} titleOn="Show everything" />
      </ControlGroup>,
    );
    const on = screen.getByRole('button', { name: 'Show everything' });
    expect(on.querySelector('svg')?.getAttribute('data-icon')).toBe('eye-off');
    expect(screen.getByRole('group', { name: 'rail' }).style.gap).toBe('4px');
  });
});
