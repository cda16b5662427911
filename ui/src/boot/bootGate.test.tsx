// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setApiBaseUrl } from '../api';
import { BootGate } from './BootGate';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('BootGate against scripted answers', () => {
  it('gave_up shows its screen on the first tick and gives way once readiness answers', async () => {
    setApiBaseUrl('http://127.0.0.1:9/api');
    let ready = false;
    vi.stubGlobal('fetch', async (url: string) => {
      const u = String(url);
      if (u.endsWith('/_diag/child')) {
        return new Response(JSON.stringify({ state: 'exited', gave_up: !ready, total_crashes: 5, stderr_tail: ['boom'] }), { status: 200 });
      }
      if (u.endsWith('/readyz')) return new Response('', { status: ready ? 200 : 503 });
      return new Response('{}', { status: 404 });
    });
    render(<BootGate><div>children shown</div></BootGate>);
    expect(await screen.findByText('Backend has stopped after repeated crashes')).toBeTruthy();
    expect(screen.getByText(/has crashed 5 times/)).toBeTruthy();
    ready = true;
    expect(await screen.findByText('children shown')).toBeTruthy();
  });
});
