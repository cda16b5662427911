// @vitest-environment jsdom
// The page-wide caches that only their views fill. The reset's own test fills
// every other cache through its module; these it can only name, so here each
// view is mounted and used as a user uses it (answers come from a loopback
// peer), and what it stored must be gone after the real sign-out.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState, useSyncExternalStore, type ReactElement, type ReactNode } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { ModelsSection } from '../access/ModelsSection';
import { clearAuthSession, setApiBaseUrl, setAuthSession } from '../api/requestLayer';
import { InstanceCard } from '../cards/InstanceCard';
import { instanceIdIndex } from '../cards/instanceIdIndex';
import { NewChatScreen } from '../chats/NewChatScreen';
import type { ProcessedInstance } from '../forms/dedupeLatest';
import { LeavesPanel } from '../leaves/LeavesPanel';
import { OntologyApp } from '../ontology/ValueGraphView';
import { startLoopbackServer, type LoopbackServer, sendJson } from '../testing/loopbackServer';
import { registeredSessionCaches, sessionEpoch, subscribeSessionEpoch } from './sessionScope';

const FILLED_BY_VIEWS = [
  'cards.repairs',
  'cards.formPreloadsStarted',
  'cards.formPreloads',
  'leaves.rootInstance',
  'models.hints',
  'models.unsavedSettings',
  'ontology.valueGraph',
] as const;

// The machine may be busy: waits are generous, never a speed goal.
configure({ asyncUtilTimeout: 20_000 });

const leaf = (ofBranch: string, ...values: string[]) => ({ ofBranch, values });

/** What the peer answers, by path. */
const ANSWERS: Record<string, (url: URL) => unknown> = {
  '/api/form': (url) => ({ type: url.searchParams.get('type'), fields: [{ name: 'name', ofBranch: 'text' }] }),
  '/api/instance-latest': (url) => ({
    ok: true,
    record: { petiole: { name: { ofBranch: 'text', value: `${url.searchParams.get('id')} repaired` } } },
  }),
  '/api/instance-ids': () => ({ Person: { leaf_type: 'person_id', ids: ['p1', 'p2'] } }),
  '/api/apps/d3graph/traverse-levels': () => ({ levels: [] }),
  '/api/apps/d3graph/nodes-links': () => ({
    ok: true,
    nodes: [{ id: 'Person:p1', instanceType: 'Person', instanceId: 'p1', x: 10, y: 20 }],
    links: [],
  }),
  '/api/apps/clearance_admin/my-clearance': () => ({ clearance_level: 5 }),
  '/api/apps/assistant/configured-providers': () => ({ openai: true, gemini: false }),
  '/api/apps/assistant/local/status': () => ({ installed: true, reachable: true, base_url: '', version: '' }),
  '/api/apps/assistant/local/models': () => ({ models: [{ name: 'llama3.1:8b', size_gb: 4.7 }] }),
};

let peer: LoopbackServer;

const send = sendJson;

beforeAll(async () => {
  peer = await startLoopbackServer((req, res) => {
    const url = new URL(req.path, 'http://x');
    const answer = ANSWERS[url.pathname];
    if (answer) send(res, 200, answer(url));
    else send(res, 404, { detail: 'Not Found' });
  });
  setApiBaseUrl(`${peer.origin}/api`);
});
afterAll(() => peer.close());

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  setAuthSession('token', 'S-1001');
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});

/** As the app tree does: a view lives for the session it was mounted in. */
function ThisSession({ children }: { children: ReactNode }) {
  const session = useSyncExternalStore(subscribeSessionEpoch, sessionEpoch, sessionEpoch);
  const [mine] = useState(session);
  return session === mine ? children : null;
}
const mount = (view: ReactElement) => render(<ThisSession>{view}</ThisSession>);

/**
 * A local storage that refuses every further write, as a full one does: the
 * real storage filled to its quota, so each write throws QuotaExceededError.
 */
function fillLocalStorage(): void {
  let fits = 0;
  for (let step = 1 << 24; step >= 1; step >>= 1) {
    try {
      localStorage.setItem('filler', 'x'.repeat(fits + step));
      fits += step;
    } catch (err) {
      expect((err as DOMException).name).toBe('QuotaExceededError');
    }
  }
  localStorage.setItem('filler', 'x'.repeat(fits));
  expect(() => localStorage.setItem('k', '')).toThrow(expect.objectContaining({ name: 'QuotaExceededError' }));
}

/** An expanded card whose address came back damaged and which names a company. */
function expandedCard(): void {
  instanceIdIndex.load({ Company: { leaf_type: 'company_id', ids: ['c1'] } });
  const person = {
    instanceType: 'Person', instanceId: 'p1', version: 3,
    leafValues: { address: leaf('text', '[object Object]'), works_for: leaf('company', 'c1') },
  } as ProcessedInstance;
  mount(<InstanceCard instance={person} idx={0} isExpanded onToggle={() => undefined} />);
}

/** How each view fills its cache, as a user brings it about. */
const FILLS: Record<(typeof FILLED_BY_VIEWS)[number], () => Promise<void> | void> = {
  // the damaged value is asked again, and the card shows the answer
  'cards.repairs': async () => {
    expandedCard();
    await screen.findByText('p1 repaired');
  },
  // the reference row to the company starts the company's form
  'cards.formPreloadsStarted': expandedCard,
  // the card's own type has no form yet
  'cards.formPreloads': expandedCard,
  'leaves.rootInstance': async () => {
    const { container } = mount(<LeavesPanel leavesValues={{}} />);
    await screen.findByText('Person');
    if (!container.querySelector('.leaves-instance-row')) fireEvent.click(container.querySelector('.leaves-type-header')!);
    fireEvent.click(await screen.findByText('p2'));
  },
  // the chat's model picker, choosing a model of another provider
  'models.hints': () => {
    fillLocalStorage();
    mount(<NewChatScreen agents={[{ agent_id: 'ada', display_name: 'Ada', role: '', is_system: false }]} onCreated={() => undefined} />);
    fireEvent.click(screen.getByTestId('model-picker'));
    const search = screen.getByPlaceholderText('Search or type a custom model id…');
    fireEvent.change(search, { target: { value: 'gpt-5.4' } });
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(screen.getByTestId('model-picker').title).toBe('openai · gpt-5.4');
  },
  // opening the model settings stores the providers and models the backend reports
  'models.unsavedSettings': async () => {
    fillLocalStorage();
    mount(<ModelsSection isActive />);
    await screen.findByText('CONNECTED');
  },
  // the graph of the layout route, which the view keeps as soon as it is laid
  // out: before it is drawn (jsdom has no canvas) or zoomed (nor SVG lengths)
  'ontology.valueGraph': () => {
    mount(<OntologyApp instances={[]} isActive />);
  },
};

const sizeOf = (name: string) => registeredSessionCaches().find((c) => c.name === name)?.size;

it.each(FILLED_BY_VIEWS)('%s is filled by its view and emptied by the sign-out', async (name) => {
  expect(sizeOf(name), `${name} is not registered`).toBe(0);
  await FILLS[name]();
  await waitFor(() => expect(sizeOf(name), `${name} holds nothing to end`).toBeGreaterThan(0));
  act(() => clearAuthSession());
  expect(sizeOf(name)).toBe(0);
});
