// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { stubResizeObservers } from '../testing/resizeObservers';
import { useElementMeasure } from './useElementMeasure';

afterEach(cleanup);

/** Shows (or not) one box, `which` telling which element it is; the figure read is the box's `data-size`. */
function Probe({ which, size, keyed }: { which: string | null; size: number; keyed: string }) {
  const [ref, value] = useElementMeasure<HTMLDivElement>((el) => Number(el.dataset.size), keyed);
  return (
    <>
      {which && <div key={which} ref={ref} data-testid={`box-${which}`} data-size={size} />}
      <output>{value}</output>
    </>
  );
}

it('follows the element that holds the ref: shown late, replaced, resized, changed under the key, gone', () => {
  const observers = stubResizeObservers();
  const figure = () => Number(screen.getByRole('status').textContent);
  const { rerender } = render(<Probe which={null} size={10} keyed="x" />);
  expect(figure()).toBe(0);

  rerender(<Probe which="a" size={10} keyed="x" />);
  expect(figure()).toBe(10);

  rerender(<Probe which="b" size={20} keyed="x" />);
  expect(figure()).toBe(20);
  // the replaced element is no longer watched
  expect(observers.watched()).toEqual([screen.getByTestId('box-b')]);

  // a new figure under an unchanged key is read when the box reports a change
  rerender(<Probe which="b" size={30} keyed="x" />);
  expect(figure()).toBe(20);
  observers.resized();
  expect(figure()).toBe(30);

  rerender(<Probe which="b" size={40} keyed="y" />);
  expect(figure()).toBe(40);

  rerender(<Probe which={null} size={40} keyed="y" />);
  expect(figure()).toBe(0);
  expect(observers.watched()).toEqual([]);
});
