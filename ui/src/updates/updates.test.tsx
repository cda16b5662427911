// @vitest-environment happy-dom
import { act, cleanup, render, renderHook, screen, fireEvent } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bannerText, isNoUpdateError } from './updaterLogic';
import { UpdateBanner } from './UpdateBanner';
import { useUpdater } from './useUpdater';
import { newsFor, useWhatsNew } from './useWhatsNew';
import { VersionChip } from './VersionChip';
import { cardPlace, WhatsNewCard } from './WhatsNewCard';
import { makeIpcStandIn, type IpcStandIn } from '../testing/ipcStandIn';

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

let standIn: IpcStandIn | null = null;

// The shell's IPC object with scripted plug-in answers.
function installIpc(handler: Handler) {
  standIn = makeIpcStandIn(handler);
  standIn.install();
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  standIn?.uninstall();
  standIn = null;
  vi.useRealTimers();
});

describe('updater texts', () => {
  const long = 'x'.repeat(61);
  it.each<[Parameters<typeof bannerText>, string | null]>([
    [['idle', null, null], null],
    [['checking', null, null], 'Checking for updates…'],
    [['downloading', '0.4.0', null], 'Downloading 0.4.0…'],
    [['ready', '0.4.0', null], '0.4.0 ready'],
    [['uptodate', null, null], 'Up to date'],
    [['error', null, null], 'Update failed'],
    [['error', null, 'x'.repeat(60)], `Update failed: ${'x'.repeat(60)}`],
    [['error', null, long], `Update failed: ${'x'.repeat(60)}…`],
  ])('%o', (args, text) => {
    expect(bannerText(...args)).toBe(text);
  });
  it.each<[string, boolean]>([
    ['Could not fetch a valid release JSON from the remote', true],
    ['No updates available', true],
    ['already up to date', true],
    ['signature verification failed', false],
  ])('%s', (m, no) => expect(isNoUpdateError(m)).toBe(no));

  it('the error banner carries the whole message as its tooltip', () => {
    render(<UpdateBanner updater={{ status: 'error', version: null, errorMessage: 'y'.repeat(70), restart: async () => undefined }} />);
    expect(screen.getByTestId('update-banner').title).toBe('y'.repeat(70));
  });
});

async function ids(ms: number) {
  await act(async () => vi.advanceTimersByTimeAsync(ms));
}

// Log lines are part of what the updater reports; keep them out of the test output.
beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

describe('useUpdater', () => {
  it.each<[string, Handler, string, string | null]>([
    ['no update', () => null, 'uptodate', null],
    ['"No updates available" error', () => { throw 'No updates available'; }, 'uptodate', null],
    ['signature failure', (cmd) => {
      if (cmd === 'plugin:updater|check') return { rid: 3, available: true, currentVersion: '0.3.0', version: '0.4.0', date: null, body: '## Notes' };
      throw 'signature verification failed: wrong key';
    }, 'error', 'signature verification failed: wrong key'],
  ])('%s', async (_n, handler, status, error) => {
    vi.useFakeTimers();
    const log = { cmds: [] as string[] };
    installIpc((cmd, args) => {
      log.cmds.push(cmd);
      return handler(cmd, args);
    });
    const { result } = renderHook(() => useUpdater());
    await ids(4999);
    expect(log.cmds).toEqual([]);
    await ids(1);
    expect(result.current.status).toBe(status);
    expect(result.current.errorMessage).toBe(error);
    expect(result.current.lastChecked).not.toBeNull();
    if (status === 'error') {
      // the update handle is given back once the page is done with it
      expect(log.cmds).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:resources|close']);
      expect(standIn!.calls.at(-1)!.args).toEqual({ rid: 3 });
      expect(localStorage.getItem('corvane:pending_update')).toBeNull();
      await ids(8000);
      expect(result.current.status).toBe('idle');
      expect(result.current.errorMessage).toBeNull();
    } else {
      await ids(4000);
      expect(result.current.status).toBe('idle');
    }
  });

  it('an update downloads, stores its notes and waits for the restart; later checks do nothing', async () => {
    vi.useFakeTimers();
    const cmds: string[] = [];
    installIpc((cmd) => {
      cmds.push(cmd);
      if (cmd === 'plugin:updater|check') return { rid: 3, available: true, currentVersion: '0.3.0', version: '0.4.0', date: null, body: 'Fixes' };
      return null;
    });
    const { result } = renderHook(() => useUpdater());
    await ids(5000);
    expect(result.current.status).toBe('ready');
    expect(JSON.parse(localStorage.getItem('corvane:pending_update')!)).toEqual({ version: '0.4.0', notes: 'Fixes' });
    expect(cmds).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:resources|close']);
    await act(async () => result.current.checkNow());
    await ids(600_000);
    expect(cmds.filter((c) => c === 'plugin:updater|check')).toHaveLength(1);
    await act(async () => result.current.restart());
    expect(cmds.at(-1)).toBe('plugin:process|restart');
  });
});

describe("what's new", () => {
  it.each<[string, string | null, string | null, { version: string; notes: string } | null]>([
    ['0.4.0', '0.3.0', '{"version":"0.4.0","notes":"Fixes"}', { version: '0.4.0', notes: 'Fixes' }],
    ['0.4.0', '0.3.0', '{"version":"0.5.0","notes":"Other"}', { version: '0.4.0', notes: '' }],
    ['0.4.0', null, null, { version: '0.4.0', notes: '' }],
    ['0.4.0', '0.4.0', '{"version":"0.4.0","notes":"Fixes"}', null],
    ['0.4.0', '0.3.0', '{broken', { version: '0.4.0', notes: '' }],
  ])('running %s, seen %s', (running, seen, pending, news) => {
    expect(newsFor(running, seen, pending)).toEqual(news);
  });

  it('shows once after a version change; markSeen stores it and removes the pending notes', async () => {
    localStorage.setItem('corvane:pending_update', '{"version":"0.4.0","notes":"Fixes"}');
    const read = async () => '0.4.0';
    const { result, unmount } = renderHook(() => useWhatsNew(read));
    await act(async () => undefined);
    expect(result.current.info).toEqual({ version: '0.4.0', notes: 'Fixes' });
    act(() => result.current.markSeen());
    expect(result.current.info).toBeNull();
    expect(localStorage.getItem('corvane:last_seen_version')).toBe('0.4.0');
    expect(localStorage.getItem('corvane:pending_update')).toBeNull();
    unmount();
    const again = renderHook(() => useWhatsNew(read));
    await act(async () => undefined);
    expect(again.result.current.info).toBeNull();
  });

  it('the card renders the notes as markdown: headings and lists, no raw HTML, and dismisses', () => {
    const dismiss = vi.fn();
    const notes = '## Fixes\n\n- Sign-in retries\n- **Calendar** chips\n\n<img src=x onerror="window.hit=1">';
    render(<WhatsNewCard info={{ version: '0.4.0', notes }} onDismiss={dismiss} />);
    const card = screen.getByTestId('whats-new');
    expect(card.textContent).toContain('Updated · 0.4.0');
    const notesBox = card.querySelector('.whats-new-notes')!;
    expect(notesBox.querySelector('h2')?.textContent).toBe('Fixes');
    expect([...notesBox.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Sign-in retries', 'Calendar chips']);
    expect(notesBox.querySelector('strong')?.textContent).toBe('Calendar');
    expect(notesBox.querySelector('img')).toBeNull();
    expect(notesBox.textContent).not.toContain('## Fixes');
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(dismiss).toHaveBeenCalledTimes(1);
  });

  // the card is 304 × 120 at (16, 52); the window is 720 high, so its lower place is (16, 536)
  it.each<[string, { left: number; top: number; right: number; bottom: number }[], 'top' | 'bottom']>([
    ['nothing to keep clear', [], 'top'],
    ['a composer far below its place', [{ left: 0, top: 600, right: 600, bottom: 680 }], 'top'],
    ['a composer right of it', [{ left: 330, top: 60, right: 900, bottom: 160 }], 'top'],
    ['a composer under its place', [{ left: 10, top: 80, right: 600, bottom: 200 }], 'bottom'],
    ['a composer under both places, more under the lower one', [{ left: 10, top: 150, right: 600, bottom: 700 }], 'top'],
  ])('the card keeps clear: %s', (_name, keepClear, place) => {
    expect(cardPlace({ width: 304, height: 120 }, 720, keepClear)).toBe(place);
  });

  it('the card moves off a composer that comes to lie under it, and back once it has gone', async () => {
    vi.useFakeTimers();
    try {
      const composer = document.createElement('div');
      composer.setAttribute('data-keep-clear', '');
      composer.getBoundingClientRect = () => ({ left: 0, top: 60, right: 700, bottom: 200, width: 700, height: 140, x: 0, y: 60, toJSON: () => ({}) });
      composer.getClientRects = () => [composer.getBoundingClientRect()] as unknown as DOMRectList;
      render(<WhatsNewCard info={{ version: '0.4.0', notes: '' }} onDismiss={() => undefined} />);
      const card = screen.getByTestId('whats-new');
      // the page here lays nothing out: the card's size is given
      Object.defineProperty(card, 'offsetWidth', { value: 304 });
      Object.defineProperty(card, 'offsetHeight', { value: 120 });
      expect(card.getAttribute('data-place')).toBe('top');
      document.body.appendChild(composer);
      await act(async () => vi.advanceTimersByTime(300));
      expect(card.getAttribute('data-place')).toBe('bottom');
      expect(card.style.top).toBe('');
      expect(card.style.bottom).toBe('64px');
      composer.remove();
      await act(async () => vi.advanceTimersByTime(300));
      expect(card.getAttribute('data-place')).toBe('top');
      expect(card.style.top).toBe('52px');
    } finally {
      vi.useRealTimers();
    }
  });

  it('VersionChip shows "v" and the version and checks on click', async () => {
    const check = vi.fn();
    render(<VersionChip onCheck={check} readVersion={async () => '0.3.0'} />);
    const chip = await screen.findByText('v0.3.0');
    expect(chip.getAttribute('title')).toBe('Click to check for updates');
    fireEvent.click(chip);
    expect(check).toHaveBeenCalledTimes(1);
  });
});
