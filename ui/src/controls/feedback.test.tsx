// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setApiBaseUrl } from '../api/requestLayer';
import { trackEvent } from '../telemetry/usage';
import { startHeldPeer, type HeldPeer } from '../testing/heldPeer';
import { FeedbackHost, openFeedbackDialog } from './FeedbackDialog';

// Real requests on a loaded machine can take a while.
configure({ asyncUtilTimeout: 10_000 });

let server: HeldPeer;
let feedStatus = 200;
let feedbackStatus = 200;

beforeEach(async () => {
  feedStatus = 200;
  feedbackStatus = 200;
  server = await startHeldPeer((req) => {
    if (req.path.startsWith('/api/apps/feed/entries')) {
      if (feedStatus !== 200) return [feedStatus, { detail: 'down' }];
      return [200, { ok: true, entries: [{ id: 'f1', title: 'Imported' }] }];
    }
    if (req.path === '/api/feedback') return feedbackStatus === 200 ? [200, { ok: true }] : [feedbackStatus, { detail: 'broken' }];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${server.origin}/api`);
});

afterEach(async () => {
  cleanup();
  server.release();
  await server.close();
});

function openDialog() {
  const opener = document.createElement('button');
  opener.textContent = 'opener';
  document.body.appendChild(opener);
  opener.focus();
  render(<FeedbackHost />);
  act(() => openFeedbackDialog());
  return opener;
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('FeedbackDialog', () => {
  it('shows its texts and takes the focus, giving it back on close', () => {
    const opener = openDialog();
    const dialog = screen.getByRole('dialog', { name: 'Send Feedback' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByPlaceholderText('What’s this about?')).toBeTruthy();
    expect(screen.getByPlaceholderText('What happened? What did you expect?').getAttribute('rows')).toBe('6');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('requires a subject and a message', () => {
    openDialog();
    type('Subject', '   ');
    type('Message', 'something');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(screen.getByRole('alert').textContent).toBe('Subject and message are required.');
    expect(server.arrived).toHaveLength(0);
  });

  it('sends exactly userAgent, app, recentActivity and recentFeed as context', async () => {
    trackEvent('ui.opened', { app_id: 'pulse' });
    openDialog();
    type('Subject', '  Graph  ');
    type('Message', ' It froze. ');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByText('Thanks — your feedback was sent.');
    const post = server.arrived.find((r) => r.path === '/api/feedback')!;
    const body = JSON.parse(post.body) as { subject: string; message: string; context: Record<string, unknown> };
    expect(body.subject).toBe('Graph');
    expect(body.message).toBe('It froze.');
    expect(Object.keys(body.context).sort()).toEqual(['app', 'recentActivity', 'recentFeed', 'userAgent']);
    expect(body.context.userAgent).toBe(navigator.userAgent);
    expect(body.context.app).toBe('corvane-os');
    expect(body.context.recentFeed).toEqual({ ok: true, entries: [{ id: 'f1', title: 'Imported' }] });
    expect((body.context.recentActivity as { event: string }[]).map((e) => e.event)).toContain('ui.opened');
    expect(server.arrived.find((r) => r.path.startsWith('/api/apps/feed'))!.path).toBe('/api/apps/feed/entries?limit=10');
    // The fields keep their text.
    expect((screen.getByLabelText('Subject') as HTMLInputElement).value).toBe('  Graph  ');
  });

  it('sends null as the feed when it cannot be read, and shows a failed send', async () => {
    feedStatus = 500;
    feedbackStatus = 500;
    openDialog();
    type('Subject', 'S');
    type('Message', 'M');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('500 {"detail":"broken"}'));
    const body = JSON.parse(server.arrived.find((r) => r.path === '/api/feedback')!.body) as { context: { recentFeed: unknown } };
    expect(body.context.recentFeed).toBeNull();
  });

  it('cannot be closed while sending', async () => {
    const sending = server.hold((req) => req.path === '/api/feedback');
    openDialog();
    type('Subject', 'S');
    type('Message', 'M');
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await screen.findByRole('button', { name: 'Sending...' });
    await server.heldBack(1);
    expect((screen.getByLabelText('Subject') as HTMLInputElement).disabled).toBe(true);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.mouseDown(document.querySelector('[data-feedback-backdrop]')!);
    expect(screen.getByRole('dialog')).toBeTruthy();
    act(() => server.release());
    await sending.taken[0].answered();
    await screen.findByText('Thanks — your feedback was sent.');
    fireEvent.mouseDown(document.querySelector('[data-feedback-backdrop]')!);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
