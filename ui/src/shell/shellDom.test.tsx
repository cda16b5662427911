// @vitest-environment jsdom
// The shell in a DOM against a loopback backend: the refresh debounce, the
// leave-create dialog, the keyboard table and its guards, the command menu,
// the shortcuts dialog and the pipeline progress fed by app events.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitAppEvent } from '../bridge';
import { api } from '../api/endpoints';
import { gateState, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../testing/loopbackServer';
import { CommandPalette, CommandPaletteProvider, type CommandActions } from './CommandPalette';
import { handleGlobalKey, useGlobalKeyboard, type ShellKeyTarget } from './keyboard';
import { ShortcutsDialog } from './ShortcutsDialog';
import { phaseText, SwarmProgressPanel } from './SwarmProgressPanel';
import { useSwarmPipelineStore } from './swarmStore';
import { Launcher, REFRESH_DEBOUNCE_MS, WorkspaceShell } from './WorkspaceShell';
import { agentRunStore } from '../agents/runState';

configure({ asyncUtilTimeout: 15_000 });

beforeAll(() => {
  // what cmdk and the layout measure with; jsdom has neither
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.body.innerHTML = '';
  document.documentElement.style.removeProperty('zoom');
  localStorage.clear();
  delete (window as { __corvaneHotkeyClaim?: unknown }).__corvaneHotkeyClaim;
});

function keyEvent(key: string, init: KeyboardEventInit = {}, target: EventTarget = window): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

function fakeShell(): ShellKeyTarget & Record<string, ReturnType<typeof vi.fn>> {
  return {
    focusResultsFilter: vi.fn(), focusMainSearch: vi.fn(), toggleCreate: vi.fn(), toggleAi: vi.fn(), aiFromSlash: vi.fn(),
    setRightColumnHidden: vi.fn(), setPanelExpanded: vi.fn(), leaveFullscreen: vi.fn(() => false),
  } as never;
}

describe('keyboard table', () => {
  const root = { signOut: vi.fn(), reload: vi.fn() };
  const press = (key: string, init: KeyboardEventInit = {}, shell = fakeShell(), target?: EventTarget) => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    if (target) Object.defineProperty(e, 'target', { value: target });
    const taken = handleGlobalKey(e, root, shell);
    return { taken, shell, e };
  };

  it('zoom: Ctrl+= twice gives 1.2, Cmd+= at 2 stays 2, Ctrl+0 stores "1"', () => {
    press('=', { ctrlKey: true });
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1.1');
    press('+', { ctrlKey: true });
    expect(localStorage.getItem('corvane:ui-zoom')).toBe('1.2');
    document.documentElement.style.setProperty('zoom', '2');
    press('=', { metaKey: true });
    expect(localStorage.getItem('corvane:ui-zoom')).toBe('2');
    press('-', { ctrlKey: true });
    expect(localStorage.getItem('corvane:ui-zoom')).toBe('1.9');
    press('0', { ctrlKey: true });
    expect(localStorage.getItem('corvane:ui-zoom')).toBe('1');
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1');
    expect(press('=', { ctrlKey: true, shiftKey: true }).taken).toBe(false);
  });

  it.each([
    ['Ctrl+T', 't', { ctrlKey: true }, 'toggleCreate'],
    ['Cmd+T', 'T', { metaKey: true }, 'toggleCreate'],
    ['Ctrl+I', 'i', { ctrlKey: true }, 'toggleAi'],
    ['Ctrl+/', '/', { ctrlKey: true }, 'focusMainSearch'],
    ['Ctrl+Shift+/', '?', { ctrlKey: true, shiftKey: true }, 'focusResultsFilter'],
    ['/', '/', {}, 'aiFromSlash'],
    ['Ctrl+Right', 'ArrowRight', { ctrlKey: true }, 'setRightColumnHidden'],
    ['Cmd+Down', 'ArrowDown', { metaKey: true }, 'setPanelExpanded'],
  ])('%s acts', (_n, key, init, action) => {
    const { taken, shell } = press(key, init);
    expect(taken).toBe(true);
    expect(shell[action]).toHaveBeenCalledTimes(1);
  });

  it('Ctrl+L signs out, Ctrl+R reloads, Ctrl+Shift+R does not', () => {
    press('l', { ctrlKey: true });
    press('r', { ctrlKey: true });
    press('R', { ctrlKey: true, shiftKey: true });
    expect(root.signOut).toHaveBeenCalledTimes(1);
    expect(root.reload).toHaveBeenCalledTimes(1);
  });

  it('guards: a modal open, typing, Alt, and the hot-key claim', () => {
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    document.body.appendChild(dialog);
    for (const [key, init] of [['t', { ctrlKey: true }], ['/', {}], ['ArrowRight', { ctrlKey: true }]] as const) {
      const { taken, shell } = press(key, init);
      expect(taken).toBe(false);
      expect(Object.values(shell).every((f) => f.mock.calls.length === 0)).toBe(true);
    }
    dialog.remove();
    const input = document.createElement('input');
    document.body.appendChild(input);
    expect(press('/', {}, fakeShell(), input).taken).toBe(false);
    expect(press('l', { ctrlKey: true }, fakeShell(), input).taken).toBe(false);
    // Ctrl+T works while typing (no text-field guard in its row)
    expect(press('t', { ctrlKey: true }, fakeShell(), input).taken).toBe(true);
    expect(press('t', { ctrlKey: true, altKey: true }).taken).toBe(false);
    (window as { __corvaneHotkeyClaim?: unknown }).__corvaneHotkeyClaim = (e: KeyboardEvent) => e.key === 'ArrowLeft';
    const claimed = press('ArrowLeft', { ctrlKey: true });
    expect(claimed.e.defaultPrevented).toBe(true);
    expect(claimed.shell.setRightColumnHidden).not.toHaveBeenCalled();
    expect(press('ArrowUp', { ctrlKey: true }).shell.setPanelExpanded).toHaveBeenCalledWith(false);
  });

  it('the root registers it in the capture phase', () => {
    const signOut = vi.fn();
    function Root() {
      useGlobalKeyboard({ signOut, reload: () => undefined });
      return <input aria-label="x" />;
    }
    render(<Root />);
    const stopper = (e: Event) => e.stopPropagation();
    document.body.addEventListener('keydown', stopper);
    keyEvent('l', { ctrlKey: true }, document.body);
    document.body.removeEventListener('keydown', stopper);
    expect(signOut).toHaveBeenCalledTimes(1);
  });
});

describe('SwarmProgressPanel', () => {
  it.each([
    [{ status: 'failed', retries_left: 2 }, 'Failed (retry 1/3)', 'var(--warning-text)'],
    [{ status: 'failed', retries_left: 1 }, 'Failed (retry 2/3)', 'var(--warning-text)'],
    [{ status: 'failed', retries_left: 0 }, 'Failed', 'var(--danger-text)'],
    [{ status: 'completed', elapsed_ms: 1234 }, 'Done 1.2s', 'var(--success-text)'],
    [{ status: 'completed', elapsed_ms: null }, 'Done ?s', 'var(--success-text)'],
    [{ status: 'running', started_at: 1000 }, 'Running 2.5s', undefined],
    [{ status: 'waiting' }, 'Waiting', undefined],
  ])('%j reads %s', (phase, text, color) => {
    const p = { agent_id: '', started_at: null, elapsed_ms: null, error: null, retries_left: null, ...phase } as never;
    expect(phaseText(p, 3500)).toEqual(color ? { text, color } : { text });
  });

  it('events kept before mount; retries, then done; the finished pipeline leaves after 5 s', async () => {
    await emitAppEvent('swarm:started', { task_id: 't1', pipeline_id: 'swarm-t1-1', total_phases: 2 });
    await emitAppEvent('swarm:progress', { task_id: 't1', event: 'phase_started', phase: 0, agent_id: 'flaky2' });
    await emitAppEvent('swarm:progress', { task_id: 't1', event: 'phase_failed', phase: 0, agent_id: 'flaky2', error: '500', retries_left: 2 });
    render(<SwarmProgressPanel />);
    fireEvent.click(screen.getByRole('button', { name: /1 task running/ }));
    expect(screen.getByText('flaky2: Failed (retry 1/3)')).toBeTruthy();
    await act(() => emitAppEvent('swarm:progress', { task_id: 't1', event: 'phase_failed', phase: 0, agent_id: 'flaky2', retries_left: 1 }));
    expect(screen.getByText('flaky2: Failed (retry 2/3)')).toBeTruthy();
    await act(() => emitAppEvent('swarm:progress', { task_id: 't1', event: 'phase_completed', phase: 0, agent_id: 'flaky2', elapsed_ms: 2100 }));
    expect(screen.getByText('flaky2: Done 2.1s')).toBeTruthy();
    expect(screen.getByText('Agent: Waiting')).toBeTruthy();
    await act(() => emitAppEvent('swarm:progress', { task_id: 'unknown', event: 'phase_started', phase: 0, agent_id: 'x' }));
    vi.useFakeTimers();
    await act(() => emitAppEvent('swarm:finished', { task_id: 't1', pipeline_id: 'swarm-t1-1', status: 'completed', error: null }));
    const s = useSwarmPipelineStore.getState();
    expect(s.activeIds).not.toContain('t1');
    expect(s.completed[0]).toMatchObject({ task_id: 't1', status: 'completed' });
    act(() => vi.advanceTimersByTime(4999));
    expect(useSwarmPipelineStore.getState().pipelines.t1).toBeDefined();
    act(() => vi.advanceTimersByTime(1));
    expect(useSwarmPipelineStore.getState().pipelines.t1).toBeUndefined();
    expect(screen.queryByRole('button', { name: /task/ })).toBeNull();
  });
});

describe('launcher', () => {
  it('the Agents tile counts the tasks waiting for an approval in the run store; coming-soon tiles ignore clicks', async () => {
    const openApp = vi.fn();
    render(<Launcher apps={279} activeId="workflows" openApp={openApp} />);
    expect(document.querySelector('.agents-badge')).toBeNull();
    act(() => {
      agentRunStore.apply('agent:approval_requested', { task_id: 'badge-1', approval_request_id: 'a1', tool_name: 'zentha_write' });
      agentRunStore.apply('agent:approval_requested', { task_id: 'badge-2', approval_request_id: 'a2', tool_name: 'zentha_write' });
    });
    await waitFor(() => expect(document.querySelector('.agents-badge')?.textContent).toBe('2'));
    act(() => agentRunStore.reset('badge-1'));
    await waitFor(() => expect(document.querySelector('.agents-badge')?.textContent).toBe('1'));
    act(() => agentRunStore.reset('badge-2'));
    await waitFor(() => expect(document.querySelector('.agents-badge')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Messaging' }));
    fireEvent.click(screen.getByRole('button', { name: 'Maps' }));
    expect(openApp.mock.calls).toEqual([['maps']]);
    const maps = document.querySelector('[data-app-tile="maps"]') as HTMLElement;
    expect(maps.getAttribute('data-tutorial')).toBe('apps:item:maps');
  });
});

describe('command menu', () => {
  function Harness({ actions }: { actions: CommandActions }) {
    return (
      <CommandPaletteProvider actions={actions}>
        <button type="button">before</button>
        <CommandPalette />
      </CommandPaletteProvider>
    );
  }

  it('Ctrl+K opens; the filter narrows; hidden create items are left out; choosing performs and closes', async () => {
    const actions = { openApp: vi.fn(), createInstance: vi.fn(), instanceTypes: ['Person', 'Communication', 'Envelope', 'Doc', 'Artifact', 'Place'] };
    render(<Harness actions={actions} />);
    act(() => {
      keyEvent('k', { ctrlKey: true });
    });
    const input = await screen.findByPlaceholderText('What do you need?');
    const titles = () => [...document.querySelectorAll('[cmdk-item]')].map((el) => el.querySelector('.command-item-title')?.textContent);
    expect(titles()).toContain('Person');
    expect(titles()).toContain('Ontology');
    for (const hidden of ['Communication', 'Envelope', 'Doc', 'Artifact']) expect(titles()).not.toContain(hidden);
    fireEvent.change(input, { target: { value: 'create pers' } });
    await waitFor(() => expect(titles()).toEqual(['Person']));
    fireEvent.change(input, { target: { value: 'zzzzqqq' } });
    await screen.findByText('No matching commands found.');
    fireEvent.change(input, { target: { value: 'create place' } });
    await waitFor(() => expect(titles()[0]).toBe('Place'));
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(actions.createInstance).toHaveBeenCalledWith('Place');
    await waitFor(() => expect(screen.queryByPlaceholderText('What do you need?')).toBeNull());
  });

  it('Cmd+K toggles, stands aside for another modal, Escape closes', async () => {
    render(<Harness actions={{ openApp: vi.fn(), createInstance: vi.fn() }} />);
    const other = document.createElement('div');
    other.setAttribute('role', 'dialog');
    other.setAttribute('aria-modal', 'true');
    document.body.appendChild(other);
    act(() => {
      keyEvent('k', { metaKey: true });
    });
    expect(screen.queryByPlaceholderText('What do you need?')).toBeNull();
    other.remove();
    act(() => {
      keyEvent('k', { metaKey: true });
    });
    const input = await screen.findByPlaceholderText('What do you need?');
    fireEvent.keyDown(input, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByPlaceholderText('What do you need?')).toBeNull());
  });
});

describe('ShortcutsDialog', () => {
  it('search narrows the sections; nothing found reads "No matches found."', () => {
    render(<ShortcutsDialog open onClose={() => undefined} />);
    expect(screen.getByText('SYSTEM (WORKS IN EVERY APP)')).toBeTruthy();
    expect(screen.getByText('15 shortcuts')).toBeTruthy();
    expect(screen.getByText('Focus the message composer', { exact: false })).toBeTruthy();
    const search = screen.getByPlaceholderText('SEARCH SHORTCUTS...');
    fireEvent.change(search, { target: { value: 'CELL' } });
    const items = screen.getAllByRole('listitem');
    expect(items).toHaveLength(1);
    expect(items[0].textContent).toMatch(/LAB APP4 shortcuts$/);
    expect(screen.getByText('Run cell in place')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'no such key' } });
    expect(screen.getByText('No matches found.')).toBeTruthy();
    expect(screen.getByText('SELECT A SECTION')).toBeTruthy();
  });
});

describe('WorkspaceShell', () => {
  let server: LoopbackServer;
  const form = { type: 'Person', title: 'Person', fields: [{ name: 'hasName', ofBranch: 'name', placeholder: 'Name' }] };
  const count = (path: string) => server.arrived.filter((r) => r.path.split('?')[0] === path).length;

  beforeEach(async () => {
    server = await startLoopbackServer((req, res) => {
      const path = req.path.split('?')[0];
      if (path === '/readyz') return sendJson(res, 200, { ok: true });
      if (path === '/api/zentha/stores') return sendJson(res, 200, { stores: [{ id: 'default', label: 'Default', active: true }] });
      if (path === '/api/leaves-values') return sendJson(res, 200, { name: ['Ada'] });
      if (path === '/api/instance-types') return sendJson(res, 200, { ok: true, instance_types: ['Person', 'API'] });
      if (path === '/api/instance-type-metadata') return sendJson(res, 200, { Person: { description: 'A person' } });
      if (path === '/api/form') return sendJson(res, 200, form);
      if (path === '/api/leaves-values-resolved') return sendJson(res, 200, {});
      if (path === '/api/instance-ids') return sendJson(res, 200, {});
      if (path === '/api/artifact/vault%2Fnotes.txt') {
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        return res.end('quarterly notes');
      }
      sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
    setAuthSession('tok', 'S-1');
    api.clearZenthaCaches();
  });
  afterEach(async () => {
    cleanup();
    await server.close();
  });

  function Shell({ onFullscreenChange }: { onFullscreenChange?(on: boolean): void } = {}) {
    useGlobalKeyboard({ signOut: () => undefined, reload: () => undefined });
    return <WorkspaceShell appReady token="tok" staffId="S-1" onSignOut={() => undefined} mounted={new Set(['workflows'])}
      activeId="workflows" openApp={() => undefined} lastSeen={new Map()} onFullscreenChange={onFullscreenChange} />;
  }

  it('applies the stored zoom when it mounts', async () => {
    localStorage.setItem('corvane:ui-zoom', '1.3');
    render(<Shell />);
    expect(document.documentElement.style.getPropertyValue('zoom')).toBe('1.3');
    await waitFor(() => expect(count('/api/zentha/stores')).toBe(1));
  });

  it('full screen shows the same mounted app, not a new one, and tells the root', async () => {
    const reported: boolean[] = [];
    render(<Shell onFullscreenChange={(on) => reported.push(on)} />);
    await waitFor(() => expect(count('/api/zentha/stores')).toBe(1));
    const layer = document.querySelector('[data-app-id="workflows"]')!;
    const inner = layer.firstElementChild;
    expect(inner).not.toBeNull();
    act(() => {
      window.dispatchEvent(new CustomEvent('d3graph:enter-fullscreen', { detail: {} }));
    });
    expect(document.querySelector('[data-app-mode="fullscreen"] [data-app-id="workflows"]')).toBe(layer);
    expect(layer.firstElementChild).toBe(inner);
    expect(screen.getByRole('button', { name: 'Exit Fullscreen (ESC)' })).toBeTruthy();
    act(() => {
      keyEvent('Escape');
    });
    expect(document.querySelector('[data-app-mode="fullscreen"]')).toBeNull();
    expect(document.querySelector('[data-app-id="workflows"]')).toBe(layer);
    expect(layer.firstElementChild).toBe(inner);
    expect(reported).toEqual([false, true, false]);
  });

  it('the tutorial targets of the utility bar and the command menu are on their elements', async () => {
    render(<CommandPaletteProvider actions={{ openApp: () => undefined, createInstance: () => undefined, instanceTypes: [] }}>
      <Shell />
      <CommandPalette />
    </CommandPaletteProvider>);
    await waitFor(() => expect(count('/api/zentha/stores')).toBe(1));
    const target = (name: string) => document.querySelector(`[data-tutorial="${name}"]`);
    expect(target('panel:mode-switch')?.contains(screen.getByTitle('Show results'))).toBe(true);
    expect(target('panel:mode-switch')?.contains(screen.getByTitle('Enter create mode'))).toBe(true);
    const input = screen.getByPlaceholderText('Search instances & leaves...');
    expect(target('panel:utility-search-input')).toBe(input);
    expect(target('panel:utility-search-box')?.contains(input)).toBe(true);
    fireEvent.change(input, { target: { value: 'Ada' } });
    expect(target('panel:utility-search-clear')).toBe(screen.getByRole('button', { name: 'Clear search' }));
    act(() => {
      keyEvent('k', { ctrlKey: true });
    });
    const menuInput = await screen.findByPlaceholderText('What do you need?');
    expect(target('command:input')).toBe(menuInput);
    expect(target('command:palette')?.contains(menuInput)).toBe(true);
  });

  it('the expanded panel\'s search pop-up sits on the search box, inside the window, and a press outside closes it', async () => {
    render(<Shell />);
    await waitFor(() => expect(count('/api/zentha/stores')).toBe(1));
    fireEvent.click(screen.getByRole('button', { name: 'Expand panel' }));
    const box = document.querySelector('[data-tutorial="panel:utility-search-box"]') as HTMLElement;
    // jsdom lays nothing out: the box says where it is
    box.getBoundingClientRect = () => ({ left: 900, top: 700, right: 1100, bottom: 724, width: 200, height: 24, x: 900, y: 700, toJSON: () => ({}) });
    const input = screen.getByPlaceholderText('Search instances & leaves...');
    fireEvent.focus(input);
    const popup = document.querySelector('.shell-search-popup') as HTMLElement;
    expect(popup).not.toBeNull();
    expect(popup.style.position).toBe('fixed');
    expect(popup.style.bottom).toBe(`${window.innerHeight - 700}px`);
    const width = parseFloat(popup.style.width);
    expect(parseFloat(popup.style.left)).toBe(Math.min(892, window.innerWidth - width));
    // a press inside the pop-up or on the search box keeps it
    fireEvent.mouseDown(popup);
    fireEvent.mouseDown(input);
    expect(document.querySelector('.shell-search-popup')).not.toBeNull();
    fireEvent.mouseDown(screen.getByTitle('Show results'));
    expect(document.querySelector('.shell-search-popup')).toBeNull();
    // Escape in the field closes it too
    fireEvent.change(input, { target: { value: 'A' } });
    expect(document.querySelector('.shell-search-popup')).not.toBeNull();
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(document.querySelector('.shell-search-popup')).toBeNull();
  });

  it('an opened document shows in the file preview over the canvas, read from the artifact route; Escape closes it', async () => {
    render(<Shell />);
    await waitFor(() => expect(count('/api/zentha/stores')).toBe(1));
    act(() => {
      window.dispatchEvent(new CustomEvent('corvane:open-document', { detail: { storedName: 'vault/notes.txt' } }));
    });
    await screen.findByText('quarterly notes');
    const overlay = document.querySelector('.shell-document-overlay');
    expect(overlay?.textContent).toContain('notes.txt');
    const asked = server.arrived.find((r) => r.path.startsWith('/api/artifact/'));
    expect(asked?.path).toBe('/api/artifact/vault%2Fnotes.txt?store=default');
    act(() => {
      keyEvent('Escape');
    });
    await waitFor(() => expect(document.querySelector('.shell-document-overlay')).toBeNull());
  });

  it('ten "corvane:refresh" events within 100 ms reload the leaves once', async () => {
    render(<Shell />);
    await waitFor(() => expect(count('/api/leaves-values')).toBe(1));
    await waitFor(() => expect(count('/api/zentha/stores')).toBe(1));
    // the debounce runs on a clock of the test's: the events come 5 ms apart however busy the machine is
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    for (let i = 0; i < 10; i++) {
      act(() => {
        window.dispatchEvent(new CustomEvent('corvane:refresh', { detail: { kind: 'graph' } }));
      });
      act(() => vi.advanceTimersByTime(5));
    }
    // past every wait the events started: whatever they reload has started now
    act(() => vi.advanceTimersByTime(10 * REFRESH_DEBOUNCE_MS));
    vi.useRealTimers();
    await waitFor(() => expect(count('/api/leaves-values')).toBe(2));
    // a request sends only through the gate: once it is empty, every request the page sent was answered
    await waitFor(() => expect(gateState()).toEqual({ inFlight: 0, waiting: 0 }));
    expect(count('/api/leaves-values')).toBe(2);
    // the kinds of a page's own writes reload nothing here
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    act(() => {
      window.dispatchEvent(new CustomEvent('corvane:refresh', { detail: { kind: 'instance_created' } }));
    });
    act(() => vi.advanceTimersByTime(10 * REFRESH_DEBOUNCE_MS));
    vi.useRealTimers();
    await waitFor(() => expect(gateState()).toEqual({ inFlight: 0, waiting: 0 }));
    expect(count('/api/leaves-values')).toBe(2);
  });

  it('Ctrl+T with unsaved Create data opens the leave-create dialog; "Lose all progress" clears it', async () => {
    render(<Shell />);
    await waitFor(() => expect((screen.getByLabelText('Instance type') as HTMLButtonElement).value).toBe('Person'));
    fireEvent.click(screen.getByLabelText('Instance type'));
    expect(screen.getAllByRole('option', { hidden: true }).map((o) => o.lastElementChild?.firstElementChild?.textContent)).toEqual(['Person']);
    fireEvent.keyDown(screen.getByLabelText('Instance type'), { key: 'Escape' });
    act(() => {
      keyEvent('t', { ctrlKey: true });
    });
    const field = (await screen.findByLabelText('Name')) as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Ada' } });
    act(() => {
      keyEvent('t', { ctrlKey: true });
    });
    const dialog = await screen.findByRole('dialog', { name: 'Discard unsaved changes?' });
    expect(dialog.textContent).toContain('If you leave create mode now, all progress will be lost.');
    fireEvent.click(screen.getByRole('button', { name: 'Lose all progress' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTitle('Show results').getAttribute('aria-pressed')).toBe('true');
    await waitFor(() => expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe(''));
    // with nothing unsaved Ctrl+T goes back and forth without asking
    act(() => {
      keyEvent('t', { ctrlKey: true });
    });
    expect(screen.getByTitle('Enter create mode').getAttribute('aria-pressed')).toBe('true');
    act(() => {
      keyEvent('t', { ctrlKey: true });
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTitle('Show results').getAttribute('aria-pressed')).toBe('true');
  });

  it('a store list of the wrong shape is logged and the previous kept; the leaves failure shows', async () => {
    await server.close();
    server = await startLoopbackServer((req, res) => {
      const path = req.path.split('?')[0];
      if (path === '/api/zentha/stores') return sendJson(res, 200, { stores: 'broken' });
      if (path === '/api/leaves-values') return sendJson(res, 500, { detail: 'leaves down' });
      sendJson(res, 404, { detail: 'Not Found' });
    });
    setApiBaseUrl(`${server.origin}/api`);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<Shell />);
    await waitFor(() => expect(errors.mock.calls.some((c) => c[0] === 'Error loading zentha stores:')).toBe(true));
    expect(screen.queryAllByRole('tab')).toHaveLength(0);
    await screen.findByText(/leaves down/);
  });
});
