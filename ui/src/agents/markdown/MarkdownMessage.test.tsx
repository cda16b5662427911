// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeIpcStandIn, type IpcStandIn } from '../../testing/ipcStandIn';
import { PROD_BACKEND_BASE, setApiBaseUrl } from '../../api/requestLayer';
import { isAppImageSource } from './appImages';
import { MarkdownMessage } from './MarkdownMessage';

let standIn: IpcStandIn | null = null;

beforeEach(() => {
  standIn = makeIpcStandIn(() => null);
  standIn.install();
});

afterEach(() => {
  cleanup();
  standIn?.uninstall();
  standIn = null;
  vi.restoreAllMocks();
});

const md = (content: string, isLive = false) => render(<MarkdownMessage content={content} isLive={isLive} />).container;
const openerCalls = () => standIn!.calls.filter((c) => c.cmd === 'plugin:opener|open_url');

describe('code blocks', () => {
  const fence = 'Run this:\n\n```python\nprint("hi")\n```\n';

  it('a live python fence is plain, without header; the finished turn has a header with Copy', () => {
    const { container, rerender } = render(<MarkdownMessage content={fence} isLive />);
    expect(container.querySelector('.ast-code-header')).toBeNull();
    expect(container.querySelector('.ast-copy-btn')).toBeNull();
    expect(container.querySelector('pre code')!.textContent).toBe('print("hi")');
    expect(container.querySelector('pre')!.classList.contains('ast-para-in')).toBe(true);

    rerender(<MarkdownMessage content={fence} isLive={false} />);
    const header = container.querySelector('.ast-code-header')!;
    expect(header).not.toBeNull();
    expect(header.textContent).toContain('python');
    expect(header.querySelector('.ast-copy-btn')!.textContent).toBe('Copy');
    expect(container.querySelector('.ast-para-in')).toBeNull();
    // highlighted: the code is split into token spans
    expect(container.querySelectorAll('pre code span.token').length).toBeGreaterThan(1);
    expect(container.querySelector('pre code')!.textContent).toBe('print("hi")');
  });

  it('copy writes the code text and reads "Copied" for a moment', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const c = md('```js\nlet a = 1;\n```');
    const btn = c.querySelector('.ast-copy-btn')!;
    vi.useFakeTimers();
    try {
      await act(async () => {
        fireEvent.click(btn);
      });
      expect(writeText).toHaveBeenCalledWith('let a = 1;');
      expect(btn.textContent).toBe('Copied');
      act(() => vi.advanceTimersByTime(1600));
      expect(btn.textContent).toBe('Copy');
    } finally {
      vi.useRealTimers();
    }
  });

  const plainCases: [string, string][] = [
    ['a fence without a language', '```\nplain text\nsecond line\n```'],
    ['a one-line fence without a language', '```\nplain\n```'],
  ];
  for (const [name, src] of plainCases) {
    it(`${name} is plain code without header`, () => {
      const c = md(src);
      expect(c.querySelector('.ast-code-header')).toBeNull();
      expect(c.querySelector('pre code')).not.toBeNull();
      expect(c.querySelector('span.token')).toBeNull();
    });
  }

  it('a code span inside a list stays inline', () => {
    const c = md('- call `run()` now\n- two');
    const code = c.querySelector('li code')!;
    expect(code.textContent).toBe('run()');
    expect(code.closest('pre')).toBeNull();
    expect(c.querySelector('.ast-code-header')).toBeNull();
  });
});

describe('prose', () => {
  it('GitHub tables and strikethrough render; headings, paragraphs and lists align themselves', () => {
    const c = md('# Title\n\nSome ~~old~~ text\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n1. one\n');
    expect(c.querySelector('.ast-md')).toBe(c.firstElementChild);
    expect(c.querySelector('del')!.textContent).toBe('old');
    expect(c.querySelectorAll('table td').length).toBe(2);
    for (const sel of ['h1', 'p', 'ol']) expect(c.querySelector(sel)!.getAttribute('dir')).toBe('auto');
  });

  it('$x^2$ is typeset by KaTeX', () => {
    const c = md('The square $x^2$ and\n\n$$\n\\frac{a}{b}\n$$\n');
    expect(c.querySelector('.katex')).not.toBeNull();
    expect(c.querySelector('.katex-display')).not.toBeNull();
    expect(c.querySelector('.katex annotation')!.textContent).toBe('x^2');
    expect(c.textContent).not.toContain('$x^2$');
  });

  it('KaTeX runs without trust: \\href typesets no link', () => {
    const c = md('$\\href{javascript:alert(1)}{x}$');
    expect(c.querySelector('a')).toBeNull();
  });

  it('raw HTML in prose is shown as text, not elements', () => {
    const c = md('Hello <b>bold</b> <img src=x onerror="alert(1)"> <script>alert(1)</script>\n\n<div class="evil">block</div>');
    expect(c.querySelector('b, img, script, .evil')).toBeNull();
    expect(c.textContent).toContain('<b>');
    expect(c.textContent).toContain('<div class="evil">block</div>');
  });

  it('an absent content renders an empty container', () => {
    const c = render(<MarkdownMessage />).container;
    expect(c.querySelector('.ast-md')!.textContent).toBe('');
  });

  it('while live, blocks fade in and keep their element as text streams in', () => {
    const { container, rerender } = render(<MarkdownMessage content={'First paragraph.\n\nSecond'} isLive />);
    const first = container.querySelector('p')!;
    expect(first.className).toContain('ast-para-in');
    rerender(<MarkdownMessage content={'First paragraph.\n\nSecond paragraph grows\n\n- item'} isLive />);
    expect(container.querySelector('p')).toBe(first);
    expect(container.querySelector('li')!.className).toContain('ast-para-in');
    // the tail paragraph became a heading: the blocks before it are kept
    rerender(<MarkdownMessage content={'First paragraph.\n\n## Second'} isLive />);
    expect(container.querySelector('p')).toBe(first);
    expect(container.querySelector('h2')!.textContent).toBe('Second');
  });
});

describe('links', () => {
  it('an https link opens through the opener in a new window without referrer', async () => {
    const c = md('See [the docs](https://example.test/docs).');
    const a = c.querySelector('a')!;
    expect(a.getAttribute('href')).toBe('https://example.test/docs');
    expect(a.getAttribute('target')).toBe('_blank');
    expect(a.getAttribute('rel')).toBe('noreferrer');
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => {
      a.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(openerCalls()).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'https://example.test/docs' } }]));
  });

  it('the configure link is "#" and does nothing', async () => {
    const open = vi.spyOn(window, 'open');
    const c = md('[Set up an API instance](corvane://assistant-configure-api-instance)');
    const a = c.querySelector('a')!;
    expect(a.getAttribute('href')).toBe('#');
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => {
      a.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    expect(openerCalls()).toEqual([]);
    expect(open).not.toHaveBeenCalled();
  });

  const inert = ['javascript:alert(1)', 'JaVaScRiPt:alert(1)', 'data:text/html,<b>x</b>', 'file:///etc/passwd', 'corvane://other', 'vbscript:x'];
  for (const address of inert) {
    it(`a ${address.split(':')[0]}: link is inert`, async () => {
      const open = vi.spyOn(window, 'open');
      const c = md(`[click](${address})`);
      const a = c.querySelector('a')!;
      expect(a.hasAttribute('href')).toBe(false);
      await act(async () => {
        fireEvent.click(a);
      });
      expect(openerCalls()).toEqual([]);
      expect(open).not.toHaveBeenCalled();
    });
  }

  it('autolinked addresses and mailto follow the same rule', () => {
    const c = md('Visit https://example.test/x or [mail](mailto:a@b.test)');
    expect([...c.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.test/x', 'mailto:a@b.test']);
  });
});

describe('images', () => {
  const BASE = 'http://127.0.0.1:9370/api';
  beforeEach(() => setApiBaseUrl(BASE));
  afterEach(() => setApiBaseUrl(PROD_BACKEND_BASE));

  const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
  // [address, loads as an image]
  const cases: [string, boolean][] = [
    [PIXEL, true],
    [`${BASE}/artifact/chart.png?store=default`, true],
    [`${BASE}/apps/vault/artifact/figures/a.png?store=default`, true],
    [`${BASE}/apps/workflows/task-1/files/artifacts/plot.png?run=r1`, true],
    ['http://attacker.example/beacon?leak=secret', false],
    ['https://127.0.0.1:9370/api/artifact/x.png', false],
    ['http://127.0.0.1:9371/api/artifact/x.png', false],
    [`${BASE}/graph/instance_types`, false],
    [`${BASE}/artifact/../graph/instance_types`, false],
    [`${BASE}/artifact/%2e%2e/graph/instance_types`, false],
    ['http://127.0.0.1:9370/artifact/x.png', false],
    ['http://user@127.0.0.1:9370/api/artifact/x.png', false],
    ['data:text/html;base64,PGI+eDwvYj4=', false],
    ['javascript:alert(1)', false],
    ['relative/pic.png', false],
  ];
  for (const [address, loads] of cases) {
    it(`${address.slice(0, 60)} ${loads ? 'loads' : 'becomes a link'}`, () => {
      expect(isAppImageSource(address, BASE)).toBe(loads);
      const c = md(`Look: ![the plot](${address})`);
      const img = c.querySelector('img');
      if (loads) {
        expect(img!.getAttribute('src')).toBe(address);
        expect(img!.getAttribute('alt')).toBe('the plot');
        expect(c.querySelector('.ast-img-link')).toBeNull();
      } else {
        expect(img).toBeNull();
        const link = c.querySelector('.ast-img-link')!;
        expect(link.textContent).toBe('the plot');
        expect(link.getAttribute('href')).toBe(/^https?:/.test(address) ? address : null);
      }
    });
  }

  it('a click on a remote image link goes to the opener; without alt text the address is shown', async () => {
    const address = 'https://attacker.example/pic.png';
    const c = md(`![](${address})`);
    const a = c.querySelector('a.ast-img-link')!;
    expect(a.textContent).toBe(address);
    expect(openerCalls()).toEqual([]);
    await act(async () => {
      fireEvent.click(a);
    });
    await vi.waitFor(() => expect(openerCalls()).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: address } }]));
  });

  it('a remote image inside a link is the link\'s text, not a second link', () => {
    const c = md('[![badge](https://attacker.example/b.svg)](https://example.test/page)');
    expect(c.querySelector('img')).toBeNull();
    const links = [...c.querySelectorAll('a')];
    expect(links.map((a) => [a.getAttribute('href'), a.textContent])).toEqual([['https://example.test/page', 'badge']]);
  });
});
