// @vitest-environment jsdom
// The guided tutorial: panel chains, labels, the mode gate, card placement,
// the content of every tour, and the overlay driven by tutorial actions.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { buildTutorialContent, controlsPrefix, type TutorialStep } from './tutorialContent';
import { chooseSide, gateStep, nextButtonLabel, panelSequence, placeCard, resolveChained, scrimRects } from './tutorialLogic';
import { TutorialOverlay, TARGET_NOT_FOUND } from './TutorialOverlay';
import { TutorialProvider, useTutorial } from './TutorialProvider';
import { TutorialLayer } from './TutorialLayer';

configure({ asyncUtilTimeout: 10_000 });

describe('panel chains', () => {
  it.each([
    ['panel:results', false, ['panel:results', 'panel:search', 'panel:create']],
    ['panel:create', true, ['panel:create', 'panel:search', 'panel:results']],
    ['panel:search', true, ['panel:search', 'panel:create', 'panel:results']],
    ['panel:search', false, ['panel:search', 'panel:results', 'panel:create']],
    ['panel:leaves', false, []],
  ])('%s (Create shown: %s)', (id, createVisible, sequence) => {
    expect(panelSequence(id, createVisible)).toEqual(sequence);
  });

  it.each([
    ['panel:leaves', 'shell:select', null, { status: 'navigated', nextId: 'shell:select' }],
    ['panel:results', 'panel:search', null, { status: 'navigated', nextId: 'panel:search' }],
    ['panel:search', 'panel:create', ['panel:results', 'panel:search', 'panel:create'], { status: 'navigated', nextId: 'panel:create' }],
    ['panel:create', 'panel:search', ['panel:results', 'panel:search', 'panel:create'], { status: 'complete' }],
    // an id outside the sequence counts from its start
    ['panel:create', 'x', ['panel:search', 'panel:results'], { status: 'navigated', nextId: 'panel:results' }],
  ])('resolving from %s', (id, nextId, chain, answer) => {
    expect(resolveChained(id, nextId, chain as string[] | null, false)).toEqual(answer);
  });
});

describe('button labels and the gate', () => {
  const step = (extra: Partial<TutorialStep> = {}): TutorialStep => ({ id: 's', body: 'b', ...extra });
  it.each([
    [false, step(), null, 'Next'],
    [true, step(), null, 'Finish'],
    [true, step({ nextTutorialId: 'panel:create', nextButtonLabel: 'Continue' }), { status: 'complete' }, 'Finish'],
    [true, step({ nextTutorialId: 'panel:create', nextButtonLabel: 'Continue' }), { status: 'navigated', nextId: 'panel:results' }, 'Continue: Results'],
    [true, step({ nextTutorialId: 'panel:results' }), { status: 'navigated', nextId: 'panel:search' }, 'Continue: Utility Bar'],
    [true, step({ nextTutorialId: 'panel:create' }), { status: 'navigated', nextId: 'elsewhere' }, 'Continue: Next'],
    [true, step({ nextTutorialId: 'panel:search', nextButtonLabel: 'Next: Utility Bar' }), { status: 'navigated', nextId: 'panel:search' }, 'Next: Utility Bar'],
  ] as const)('last=%s → %s', (isLast, s, peek, label) => {
    expect(nextButtonLabel({ isLast, step: s, peek: peek as never })).toBe(label);
  });

  it('gate steps say where to switch', () => {
    expect(gateStep('create')).toMatchObject({
      title: 'Create tab', actionTitle: 'Switch to Create', actionBody: 'This step is in Create. Use the Utility Bar to switch tabs.',
      body: 'Click the tab in the Utility Bar, or press Ctrl+T (Cmd+T on Mac).',
      hint: 'Action required: click Create (or press Ctrl+T / Cmd+T).', placement: 'top',
      requiredEvent: 'global:enter-create-mode', autoAdvanceOnRequiredEvent: false,
    });
    expect(gateStep('results')).toMatchObject({ title: 'Results tab', requiredEvent: 'global:enter-results-mode', hint: 'Action required: click Results (or press Ctrl+T / Cmd+T).' });
  });
});

describe('card placement', () => {
  const win = { width: 1200, height: 800 };
  const box = (left: number, top: number, width: number, height: number) => ({ left, top, width, height, right: left + width, bottom: top + height });
  it.each([
    ['room below', box(100, 100, 200, 100), 'bottom'],
    ['219 px below, room above', box(100, 300, 200, 281), 'top'],
    ['none above or below, room right', box(100, 100, 200, 600), 'right'],
    ['only left', box(700, 100, 400, 600), 'left'],
  ])('auto with %s', (_n, b, side) => {
    expect(chooseSide(b, 'auto', win)).toBe(side);
  });

  it('positions: 12 px from the box, kept inside the window', () => {
    expect(placeCard(box(100, 100, 200, 100), 'bottom', win)).toMatchObject({ width: 360, left: 20, top: 212 });
    expect(placeCard(box(500, 500, 200, 100), 'top', win)).toMatchObject({ bottom: 312, top: null });
    expect(placeCard(box(100, 300, 200, 100), 'right', win)).toMatchObject({ left: 312, top: 230 });
    // left of a box at the left edge: pushed back to 12 px; top kept above height − 272
    expect(placeCard(box(5, 790, 10, 10), 'left', win)).toMatchObject({ left: 12, top: 528 });
    expect(placeCard(box(5, 5, 10, 10), 'bottom', { width: 200, height: 800 }).width).toBe(280);
  });

  it('scrim rectangles surround the grown box, clamped to the window', () => {
    const { hole, rects } = scrimRects(box(-10, 10, 100, 50), 4, win);
    expect(hole).toEqual({ left: 0, top: 6, width: 94, height: 58 });
    expect(rects[0]).toEqual({ left: 0, top: 0, width: 1200, height: 6 });
    expect(rects[3]).toEqual({ left: 94, top: 6, width: 1106, height: 58 });
  });
});

describe('content', () => {
  it('regions in order, with the active app first', () => {
    const prefix = controlsPrefix(false);
    expect(prefix).toBe('[data-app-active="true"] ');
    expect(buildTutorialContent('d3graph', prefix).regions.map((r) => [r.id, r.title, r.target])).toEqual([
      ['app:d3graph', 'App Canvas', '[data-tutorial="graph:app-viewport"]'],
      ['panel:results', 'Results', '[data-tutorial="panel:results-area"]'],
      ['panel:create', 'Create', '[data-tutorial="panel:create-area"]'],
      ['panel:leaves', 'Leaves', '[data-tutorial="panel:leaves"]'],
      ['panel:apps', 'Apps', '[data-tutorial="panel:apps"]'],
      ['panel:controls', 'Controls', '[data-app-active="true"] [data-tutorial="controls:strip"]'],
      ['panel:search', 'Utility Bar', '[data-tutorial="panel:utility-bar"]'],
    ]);
    expect(buildTutorialContent(null).regions[0].id).toBe('shell:layout');
    expect(controlsPrefix(true)).toBe('[data-app-mode="fullscreen"] ');
  });

  it('the Ontology tour: steps, targets and the actions they wait for', () => {
    const t = buildTutorialContent('d3graph').tutorials['app:d3graph'];
    expect(t.title).toBe('Current App');
    expect(t.steps.map((s) => [s.id, s.requiredEvent ?? null])).toEqual([
      ['d3graph:intro-ontology', 'global:focus-main-search'],
      ['d3graph:utility-bar', 'global:leaves-focus-first'],
      ['d3graph:step-1-projection', 'panel:leaves:item-applied'],
      ['d3graph:step-2-hide-noise', 'd3graph:hide-outside'],
      ['d3graph:step-3-fit', 'd3graph:fit-highlighted'],
      ['d3graph:step-4-depth-up', 'global:depth-traverse'],
      ['d3graph:step-5-algo', 'global:algo-toggle'],
      ['d3graph:step-7-depth-shortcuts', 'global:depth-jump'],
      ['d3graph:step-7-results-levels', null],
    ]);
    expect(t.steps.at(-1)).toMatchObject({ nextTutorialId: 'shell:select', nextButtonLabel: 'Back to tutorial menu' });
    expect(t.steps[0]).toMatchObject({ title: 'Ontology app', actionTitle: 'Make your world legible', target: '[data-tutorial="graph:canvas"]', placement: 'right' });
    for (const s of t.steps.slice(1)) expect(s.title).toBe('Value Graph');
    for (const s of t.steps) if (s.requiredEvent) expect(s.hint).toMatch(/^Action required: /);
  });

  it('every tutorial, step and quoted text', () => {
    const all = buildTutorialContent('calendar').tutorials;
    expect(Object.keys(all)).toEqual(['shell:layout', 'panel:results', 'panel:create', 'panel:leaves', 'panel:apps', 'panel:controls', 'panel:search', 'app:calendar']);
    expect(all['shell:layout'].steps[0]).toMatchObject({
      title: 'Welcome', actionTitle: 'Apps turn core data into focused views',
      actionBody: 'Your app canvas lives on the left. Each app reads the same core data, then projects it into a dedicated interface—built for a specific kind of work.',
      body: 'Switch apps whenever you want. Your underlying data and context stay unified.',
      hint: 'Tip: you can always jump to any tutorial region from the help icon in the header.',
    });
    expect(all['shell:layout'].steps.at(-1)!.body).toMatch(/If you leave Create or switch what you’re creating, Corvane may ask to discard unsaved changes\.$/);
    expect(all['app:calendar'].steps[0].body).toBe('You’re currently in “calendar”. Use it as a lens—then switch apps any time to keep exploring from the same state.');
    expect(all['panel:leaves'].steps.map((s) => s.id)).toEqual(['d3graph:intro-ontology', 'd3graph:utility-bar', 'd3graph:step-1-projection',
      'd3graph:step-4-depth-up', 'd3graph:step-5-algo', 'd3graph:step-7-results-levels', 'd3graph:step-7-depth-shortcuts']);
    expect(all['panel:leaves'].steps.at(-1)!.autoAdvanceOnRequiredEvent).toBe(false);
    expect(all['panel:search'].steps.at(-1)).toMatchObject({ nextTutorialId: 'panel:create', nextButtonLabel: 'Continue' });
    expect(buildTutorialContent('maps').tutorials['app:maps'].steps.map((s) => s.actionTitle))
      .toEqual(['Maps is a lens on shared context', 'Everything connects through Results + Leaves']);
  });
});

// ---- the overlay in a DOM -----------------------------------------------------------

// jsdom lays nothing out: elements carry their box in data-box="left,top,width,height" and are fixed.
const realRect = Element.prototype.getBoundingClientRect;
Element.prototype.getBoundingClientRect = function rect(this: Element) {
  const b = this.getAttribute('data-box');
  if (!b) return realRect.call(this);
  const [left, top, width, height] = b.split(',').map(Number);
  return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) } as DOMRect;
};

function Workspace({ start }: { start: 'results' | 'create' }) {
  // the shown panel follows the shell's mode actions, as in the shell
  const [panel, setPanel] = useState(start);
  useEffect(() => {
    const on = (e: Event) => {
      const name = (e as CustomEvent).detail?.name;
      if (name === 'global:enter-create-mode') setPanel('create');
      if (name === 'global:enter-results-mode') setPanel('results');
    };
    window.addEventListener('corvane:tutorial-action', on);
    return () => window.removeEventListener('corvane:tutorial-action', on);
  }, []);
  const fixed = { position: 'fixed' as const };
  return (
    <div>
      <div data-tutorial="panel:results-area" data-box="800,40,400,400" style={{ ...fixed, display: panel === 'results' ? 'block' : 'none' }}>
        <span data-tutorial="results:inner" data-box="810,50,100,20" style={fixed} />
      </div>
      <div data-tutorial="panel:create-area" data-box="800,40,400,400" style={{ ...fixed, display: panel === 'create' ? 'block' : 'none' }}>
        <span data-tutorial="create:inner" data-box="810,50,100,20" style={fixed} />
      </div>
      <div data-tutorial="panel:utility-bar" data-box="800,440,400,30" style={fixed} />
      <button type="button" data-tutorial="panel:results:show" data-box="800,440,60,30" style={fixed}>Results</button>
      <button type="button" data-tutorial="panel:create:show" data-box="860,440,60,30" style={fixed}>Create</button>
      <div data-tutorial="panel:leaves" data-box="800,470,300,300" style={fixed} />
    </div>
  );
}

function Opener({ id }: { id: string }) {
  const t = useTutorial();
  return <button type="button" data-testid="open" onClick={() => t.openTutorial(id)}>open {t.activeId ?? 'none'}</button>;
}

const action = (name: string) => act(() => {
  window.dispatchEvent(new CustomEvent('corvane:tutorial-action', { detail: { name } }));
});
const card = () => document.querySelector('.tutorial-overlay');
const stepId = () => card()?.getAttribute('data-step-id') ?? null;
const tutorialId = () => card()?.getAttribute('data-tutorial-id') ?? document.querySelector('.tutorial-region-picker')?.getAttribute('data-tutorial-id') ?? null;

afterEach(cleanup);

describe('the overlay', () => {
  function mount(open: string, panel: 'results' | 'create' = 'results', app = 'd3graph') {
    const view = render(
      <TutorialProvider>
        <Workspace start={panel} />
        <Opener id={open} />
        <TutorialLayer activeAppId={app} />
      </TutorialProvider>,
    );
    fireEvent.click(screen.getByTestId('open'));
    return view;
  }

  it('Results → Utility Bar → Create, then the region picker', async () => {
    mount('panel:results');
    expect(stepId()).toBe('results:what-it-is');
    fireEvent.click(screen.getByRole('button', { name: 'Next: Utility Bar' }));
    expect(stepId()).toBe('utility:focus-search-shortcut');
    expect(screen.getByRole('button', { name: 'Next' }).hasAttribute('disabled')).toBe(true);
    action('global:focus-main-search');
    action('global:leaves-focus-first');
    expect(stepId()).toBe('utility:apply-from-leaves');
    expect(screen.getByRole('button', { name: 'Continue' })).toBeTruthy();
    action('panel:leaves:item-applied');
    expect(tutorialId()).toBe('panel:create');
    // Create is hidden: its step is gated behind the tab switch
    expect(stepId()).toBe('gate:create');
    expect(card()!.textContent).toContain('This step is in Create. Use the Utility Bar to switch tabs.');
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    expect(stepId()).toBe('gate:create');
    // the user switches: the real step shows, and finishing the chain opens the picker
    action('global:enter-create-mode');
    await waitFor(() => expect(stepId()).toBe('create:what-it-is'));
    fireEvent.click(screen.getByRole('button', { name: 'Finish' }));
    expect(tutorialId()).toBe('shell:select');
  });

  it('"panel:search" while Create is shown chains to Create first, otherwise to Results', () => {
    mount('panel:search', 'create');
    for (const a of ['global:focus-main-search', 'global:leaves-focus-first']) action(a);
    expect(screen.getByRole('button', { name: 'Continue' })).toBeTruthy();
    cleanup();
    mount('panel:search', 'results');
    for (const a of ['global:focus-main-search', 'global:leaves-focus-first']) action(a);
    expect(screen.getByRole('button', { name: 'Continue: Results' })).toBeTruthy();
    action('panel:leaves:item-applied');
    expect(stepId()).toBe('results:what-it-is');
    // Results is the second of three: Create follows
    expect(screen.getByRole('button', { name: 'Continue: Create' })).toBeTruthy();
  });

  it('a required event that arrives twice advances once', () => {
    mount('app:d3graph');
    expect(stepId()).toBe('d3graph:intro-ontology');
    action('global:focus-main-search');
    expect(stepId()).toBe('d3graph:utility-bar');
    action('global:focus-main-search');
    expect(stepId()).toBe('d3graph:utility-bar');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(stepId()).toBe('d3graph:intro-ontology');
    // the step was done already: Next is open, and the event does not advance it again
    action('global:focus-main-search');
    expect(stepId()).toBe('d3graph:intro-ontology');
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(stepId()).toBe('d3graph:utility-bar');
  });

  it('a target that is not on screen shows the centred card with the note; Escape closes', () => {
    render(
      <TutorialProvider>
        <Opener id="x" />
        <TutorialOverlay id="x" title="Test" steps={[{ id: 'a', title: 'Step A', body: 'Body A', hint: 'Hint', target: '[data-tutorial="nowhere"]' }, { id: 'b', body: 'B' }]} />
      </TutorialProvider>,
    );
    fireEvent.click(screen.getByTestId('open'));
    expect(screen.getByText(TARGET_NOT_FOUND)).toBeTruthy();
    expect(document.querySelector('.tutorial-card')!.getAttribute('data-side')).toBe('center');
    expect(document.querySelector('.tutorial-card')!.textContent).toContain('1/2');
    expect(document.documentElement.style.getPropertyValue('--tutorial-scrim')).toBe('rgba(0, 0, 0, 0.75)');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(card()).toBeNull();
    expect(screen.getByTestId('open').textContent).toBe('open none');
    expect(document.documentElement.style.getPropertyValue('--tutorial-scrim')).toBe('');
  });

  it('a found target gets the spotlight and a placed card', () => {
    mount('panel:leaves');
    expect(stepId()).toBe('d3graph:intro-ontology');
    // panel:leaves at 800,470 300×300 in a 1024×768 window, placement top
    const c = document.querySelector('.tutorial-card') as HTMLElement;
    expect(c.getAttribute('data-side')).toBe('top');
    expect(document.querySelectorAll('.tutorial-scrim')).toHaveLength(4);
    expect(c.textContent).toContain('Leaves — 1/7');
  });

  it('the region picker opens a region\'s tutorial', () => {
    mount('shell:select');
    const regions = [...document.querySelectorAll('.tutorial-region')].map((b) => b.getAttribute('title'));
    expect(regions).toEqual(['Start tutorial: Results', 'Start tutorial: Leaves', 'Start tutorial: Utility Bar']);
    fireEvent.click(document.querySelector('[data-region="panel:leaves"]')!);
    expect(tutorialId()).toBe('panel:leaves');
  });
});
