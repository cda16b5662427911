// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { tooltipElement } from './MapsLayers';

const texts = (el: Element, css: string) => [...el.querySelectorAll(css)].map((e) => e.textContent);

describe('a marker tooltip', () => {
  it('shows the title, the joined subtitle, at most 8 meta lines, 10 type chips and 20 list rows', () => {
    const el = tooltipElement({
      title: 'Quay', subtitle: ['Bristol', null, '', 'UK'], meta: Array.from({ length: 9 }, (_, i) => `m${i}`),
      types: Array.from({ length: 12 }, (_, i) => `T${i}`), listTitle: 'Sites', list: Array.from({ length: 23 }, (_, i) => `s${i}`),
    });
    expect(texts(el, '.maps-tip-title')).toEqual(['Quay']);
    expect(texts(el, '.maps-tip-sub')).toEqual(['Bristol · UK']);
    expect(texts(el, '.maps-tip-meta')).toHaveLength(8);
    expect(texts(el, '.maps-chip')).toEqual(Array.from({ length: 10 }, (_, i) => `T${i}`));
    expect(texts(el, '.maps-tip-list-title')).toEqual(['Sites (23)']);
    const rows = texts(el, '.maps-tip-list-body > div');
    expect(rows).toHaveLength(21);
    expect(rows.at(-1)).toBe('+3 more');
  });

  it('leaves out the empty parts and names a list "Instances" by default', () => {
    const bare = tooltipElement({ title: 'Somewhere', subtitle: [undefined] });
    expect(bare.querySelector('.maps-tip-sub, .maps-tip-meta, .maps-tip-types, .maps-tip-list')).toBeNull();
    expect(texts(tooltipElement({ title: 'x', list: ['a'] }), '.maps-tip-list-title')).toEqual(['Instances (1)']);
  });

  it('shows stored text as text, never as markup', () => {
    const el = tooltipElement({ title: '<img src=x onerror=alert(1)>', list: ['<b>bold</b>'] });
    expect(el.querySelector('img, b')).toBeNull();
    expect(el.querySelector('.maps-tip-title')!.textContent).toBe('<img src=x onerror=alert(1)>');
  });
});
