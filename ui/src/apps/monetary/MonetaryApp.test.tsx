// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../../api/endpoints';
import { setApiBaseUrl } from '../../api/requestLayer';
import { sendJson, startLoopbackServer, type LoopbackServer } from '../../testing/loopbackServer';
import { MonetaryApp } from './MonetaryApp';

configure({ asyncUtilTimeout: 10_000 });

let server: LoopbackServer;
let ratesAnswer: unknown;
let dataStatus = 200;
const RECORDS = [
  { type: 'Deal', id: 'd1', title: 'Old', category: 'In', amount: 999, currency: 'USD', date: '2025-03-10', timestamp: '2025-03-01T00:00:00Z' },
  { type: 'Deal', id: 'd1', title: 'Sale', category: 'In', amount: 100, currency: 'USD', date: '2025-03-10', timestamp: '2025-03-02T00:00:00Z' },
  { type: 'Deal', id: 'd2', title: 'Pounds', category: 'Out', amount: 20, currency: 'GBP', date: '2025-03-09', timestamp: '2025-03-02T00:00:00Z' },
];

beforeEach(async () => {
  ratesAnswer = { ok: true, rates: { EUR: 0.9 }, provider: 'test', fetchedAt: 1_741_600_000, stale: false };
  dataStatus = 200;
  server = await startLoopbackServer((req, res) => {
    const url = new URL(req.path, 'http://x');
    if (url.pathname === '/api/apps/monetary/fx/rates') return sendJson(res, 200, ratesAnswer);
    if (url.pathname === '/api/apps/monetary/data') {
      return dataStatus === 200 ? sendJson(res, 200, { ok: true, records: RECORDS }) : sendJson(res, dataStatus, { detail: 'ledger down' });
    }
    if (url.pathname === '/api/instance-ids') return sendJson(res, 200, {});
    sendJson(res, 404, { detail: 'Not Found' });
  });
  setApiBaseUrl(`${server.origin}/api`);
});

afterEach(async () => {
  cleanup();
  await api.getInstanceIds().catch(() => undefined);
  await server.close();
});

const net = (c: HTMLElement) => c.querySelector('.mon-net')!.textContent;

describe('MonetaryApp', () => {
  it('anchors on the latest record, counts only the latest version, converts to EUR and leaves GBP as it is', async () => {
    const { container } = render(<MonetaryApp isActive />);
    await waitFor(() => expect(container.querySelector('.mon-inflow')!.textContent).toBe('+$100.00'));
    await waitFor(() => expect((screen.getByLabelText('Monetary date navigator') as HTMLInputElement).value).toBe('Feb 9 – Mar 10, 2025'));
    expect(container.querySelector('.mon-outflow')!.textContent).toBe('-$20.00');
    // the rates come in an answer of their own, after the records or before them
    await screen.findByTitle('Rates via test');
    fireEvent.change(screen.getByLabelText('Display currency'), { target: { value: 'EUR' } });
    expect(container.querySelector('.mon-inflow')!.textContent).toBe('+€90.00');
    expect(container.querySelector('.mon-outflow')!.textContent).toBe('-€20.00');
    expect(net(container)).toBe('+€70.00');
    expect(container.querySelector('.mon-converted')!.textContent).toBe('€90.00');
    expect(screen.getByTitle('Rates via test')).toBeTruthy();
  });

  it('the navigator selects all time or a day, and restores its label for nonsense', async () => {
    render(<MonetaryApp isActive />);
    const nav = screen.getByLabelText('Monetary date navigator') as HTMLInputElement;
    await waitFor(() => expect(nav.value).toBe('Feb 9 – Mar 10, 2025'));
    fireEvent.click(screen.getByText('5D'));
    fireEvent.change(nav, { target: { value: '3/7/2025' } });
    fireEvent.blur(nav);
    await waitFor(() => expect(nav.value).toBe('Mar 3 – Mar 7, 2025'));
    fireEvent.change(nav, { target: { value: 'no date' } });
    fireEvent.blur(nav);
    await waitFor(() => expect(nav.value).toBe('Mar 3 – Mar 7, 2025'));
    fireEvent.change(nav, { target: { value: 'All Time' } });
    fireEvent.blur(nav);
    await waitFor(() => expect(nav.value).toBe('All time'));
    expect((screen.getByLabelText('Previous') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [{ ok: true, rates: { EUR: 0.9 }, stale: true, warning: 'Rates are 2 days old' }, '⚠ Rates are 2 days old', '€90.00'],
    [{ ok: false, error: 'provider down' }, '⚠ provider down', '—'],
    [{ ok: true }, '⚠ FX rates not available', '—'],
  ])('rates %j warn with their text', async (answer, warning, converted) => {
    ratesAnswer = answer;
    const { container } = render(<MonetaryApp isActive />);
    await waitFor(() => expect(container.querySelector('.mon-warning')?.textContent).toBe(warning));
    // the records come in an answer of their own, after the rates or before them
    await waitFor(() => expect(container.querySelector('.mon-inflow')!.textContent).toBe('+$100.00'));
    expect(container.querySelector('.mon-converted')!.textContent).toBe(converted);
  });

  it('a failed load shows its text and no empty-list text; hide mode with an empty panel shows nothing recorded', async () => {
    dataStatus = 500;
    const { container, rerender } = render(<MonetaryApp isActive instances={[]} />);
    await waitFor(() => expect(container.querySelector('.mon-data-error')?.textContent).toMatch(/^⚠ .*ledger down/));
    expect(container.querySelector('.mon-empty')).toBeNull();
    dataStatus = 200;
    rerender(<MonetaryApp isActive={false} instances={[]} />);
    rerender(<MonetaryApp isActive instances={[]} />);
    await waitFor(() => expect(container.querySelector('.mon-inflow')!.textContent).toBe('+$100.00'));
    fireEvent.click(screen.getByLabelText('Enable hide mode (show only results-panel instances) [H]'));
    expect(container.querySelector('.mon-empty')!.textContent).toBe('No monetary leaves recorded yet.');
    expect(container.querySelector('.mon-donut-empty')).toBeTruthy();
  });
});
