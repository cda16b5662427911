// @vitest-environment jsdom
// Pulse shows what belongs to the trigger, analytics target and previewed run
// the user chose last: the first choice's answer is held back at the peer,
// and when it comes the second choice's is still what the app shows. Run
// names repeat from one trigger to the next, so nothing loaded under a run of
// one trigger shows under the run of the same name of another.
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { api } from '../api/endpoints';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { startHeldPeer, trackFetches, type HeldPeer } from '../testing/heldPeer';
import { PulseApp } from './PulseApp';

configure({ asyncUtilTimeout: 10_000 });

const trigger = (id: string, name: string) => ({ instanceType: 'CronTrigger', instanceId: id, leafValues: { hasName: { values: [name] } } });
const RUNS = [{ run_name: 'run_1', run_number: 1, status: 'succeeded' }, { run_name: 'run_2', run_number: 2, status: 'succeeded' }];
// the files of each run: the trigger's initial and the run's number in each name
const filesOf = (id: string, run: string) => {
  const stem = `${id === 'ct1' ? 'alpha' : 'beta'}-${run.slice(4)}`;
  const names = run === 'run_1' ? [`${stem}.txt`, `${stem}b.txt`, `${stem}c.txt`] : [`${stem}.txt`, `${stem}b.txt`];
  return names.map((name) => ({ name, ext: 'txt', size: 3, origin: 'expression', url: `/pulse/files/${id}/${run}/${name}` }));
};
const AGGREGATE: Record<string, number> = { ct1: 7, ct2: 3 };

let peer: HeldPeer;
const client = trackFetches();

beforeAll(async () => {
  peer = await startHeldPeer((req) => {
    const path = req.path.split('?')[0];
    if (path === '/api/instances-all-with-timestamps') return [200, { instances: [trigger('ct1', 'Alpha'), trigger('ct2', 'Beta')] }];
    if (path === '/api/apps/d3graph/traverse-levels') return [200, { ok: true, levels: {}, maxDepth: 0 }];
    let m = /^\/api\/pulse\/triggers\/CronTrigger\/(ct\d)\/runs$/.exec(path);
    if (m) return [200, { runs: RUNS }];
    m = /^\/api\/pulse\/triggers\/CronTrigger\/(ct\d)\/runs\/(run_\d)\/files\/flat$/.exec(path);
    if (m) return [200, { ok: true, files: filesOf(m[1], m[2]) }];
    m = /^\/api\/pulse\/triggers\/CronTrigger\/(ct\d)\/rounds\/aggregate$/.exec(path);
    if (m) return [200, { rounds: [], run_count: AGGREGATE[m[1]] }];
    if (path.startsWith('/api/pulse/files/')) return [200, 'text'];
    return [404, { detail: 'Not Found' }];
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(async () => {
  cleanup();
  peer.release();
  client.letAnswersThroughAborts = false;
  delete window.__corvaneHotkeyClaim;
  await api.getInstanceIds().catch(() => undefined);
});

afterAll(async () => {
  client.restore();
  clearAuthSession();
  vi.restoreAllMocks();
  await peer.close();
});

const row = (name: string) => screen.getAllByTestId('pulse-trigger-row').find((r) => r.textContent?.includes(name))!;
const filesPanel = () => screen.getByTestId('pulse-run-files');
const fileRow = (name: string) => within(filesPanel()).queryAllByTestId('pulse-file-row').find((a) => a.textContent?.includes(name)) ?? null;
// the run count the analytics answered, as their empty telemetry note names it
const analyticsVersion = () => /No telemetry yet for (v\d+)/.exec(screen.queryByTestId('pulse-analytics')?.textContent ?? '')?.[1] ?? null;

async function openPulse() {
  render(<PulseApp isActive instances={[]} expandedInstances={new Set()} leavesValues={new Map()} />);
  await waitFor(() => expect(screen.getAllByTestId('pulse-trigger-row')).toHaveLength(2));
  // the first trigger is selected by itself, and its newest run's files open
  await waitFor(() => expect(fileRow('alpha-2.txt')).not.toBeNull());
}

describe('the run files of the trigger chosen', () => {
  it('are the new trigger\'s, never those of the run of the same name of the trigger left', async () => {
    await openPulse();
    fireEvent.click(row('Beta'));
    await waitFor(() => expect(fileRow('beta-2.txt')).not.toBeNull());
    expect(fileRow('alpha-2.txt')).toBeNull();
  });
});

const flat = (id: string, run: string) => `/api/pulse/triggers/CronTrigger/${id}/runs/${run}/files/flat`;

describe.each([
  ['its request aborted', false],
  ['its answer let through the abort', true],
])('the first choice held back: %s', (_, through) => {
  it('trigger analytics: Beta\'s stay shown when Alpha\'s answer', async () => {
    client.letAnswersThroughAborts = through;
    await openPulse();
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path.endsWith('/ct1/rounds/aggregate'));
    fireEvent.click(within(row('Alpha')).getByTitle('Open session analytics'));
    await peer.heldBack();
    fireEvent.click(within(row('Beta')).getByTitle('Open session analytics'));
    await waitFor(() => expect(analyticsVersion()).toBe('v3'));
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.endsWith('/rounds/aggregate'));
    await act(async () => undefined);
    expect(analyticsVersion()).toBe('v3');
  });

  it('the previewed run: the files of run_2 stay its neighbours when those of run_1 answer', async () => {
    client.letAnswersThroughAborts = through;
    await openPulse();
    fireEvent.click(within(filesPanel()).getByText('run_1'));
    await waitFor(() => expect(fileRow('alpha-1.txt')).not.toBeNull());
    const aborted = peer.aborted.length;
    peer.hold((req) => req.path === flat('ct1', 'run_1'));
    fireEvent.click(fileRow('alpha-1.txt')!);
    await peer.heldBack();
    fireEvent.click(fileRow('alpha-2.txt')!);
    await screen.findByText('1 of 2');
    if (through) peer.release();
    else await peer.abortedCount(aborted + 1);
    await client.settled((url) => url.endsWith(flat('ct1', 'run_1')));
    await act(async () => undefined);
    expect(screen.queryByText('1 of 2')).not.toBeNull();
  });
});

describe('trigger analytics opened for another trigger', () => {
  it('show nothing of the trigger before while the new one\'s are held back', async () => {
    await openPulse();
    fireEvent.click(within(row('Alpha')).getByTitle('Open session analytics'));
    await waitFor(() => expect(analyticsVersion()).toBe('v7'));
    peer.hold((req) => req.path.endsWith('/ct2/rounds/aggregate'));
    fireEvent.click(within(row('Beta')).getByTitle('Open session analytics'));
    await peer.heldBack();
    expect(analyticsVersion()).toBeNull();
    peer.release();
    await waitFor(() => expect(analyticsVersion()).toBe('v3'));
  });
});
