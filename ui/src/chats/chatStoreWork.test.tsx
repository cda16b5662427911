// @vitest-environment jsdom
// The AI panel's chat follows the user across a workspace switch, but its
// files and runs are a store's: a chat begun in Main shows and opens Main's
// files while Field office is shown, a message and the files attached to it
// name one store, and Stop names the store of the run it stops. The panel
// talks to a loopback peer that answers as the backend does (a request names
// its store in X-Zentha-Store, "default" when it names none); where a test
// needs an order, the peer holds one answer until the test lets it go.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearAuthSession, setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { endStoreData } from '../state/sessionScope';
import { ToastProvider } from '../telemetry/toasts';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';
import { ChatsPanel } from './ChatsApp';
import { uploadFiles } from './NewChatScreen';
import { TABLE_PLACEHOLDER } from './TableComposer';

type Json = Record<string, unknown>;

let peer: LoopbackServer;
/** The chats the peer knows, by id. */
let chats: Record<string, Json> = {};
/** Answers the peer holds back until the test lets them go. */
let held: { req: ArrivedRequest; release: () => void }[] = [];
/** Which requests the peer holds, and how many more of them. */
let holds: { match: (req: ArrivedRequest) => boolean; left: number }[] = [];
let uploads = 0;

/** Holds the answers of the next `count` requests that match. */
function hold(match: (req: ArrivedRequest) => boolean, count = 1) {
  holds.push({ match, left: count });
}

function holding(req: ArrivedRequest): boolean {
  const rule = holds.find((h) => h.left > 0 && h.match(req));
  if (rule) rule.left -= 1;
  return !!rule;
}

const AGENTS = [{ id: 'ada', name: 'Ada Lovelace' }];
const NEW_CHAT_PLACEHOLDER = 'Plan a feature, debate an approach, draft a doc…';
const pathOf = (req: ArrivedRequest) => req.path.split('?')[0];
/** The store a request names, as the backend reads it. */
const storeOf = (req: ArrivedRequest) => String(req.headers['x-zentha-store'] ?? 'default');
/** Where this test's requests begin in the peer's record. */
let since = 0;
const arrivedAt = (method: string, path: string) => peer.arrived.slice(since).filter((r) => r.method === method && pathOf(r) === path);

function answer(req: ArrivedRequest): [number, unknown] {
  const path = pathOf(req);
  if (path === '/api/apps/agent/roster') return [200, { agents: AGENTS }];
  if (path === '/api/apps/chats' && req.method === 'GET') {
    return [200, { chats: Object.values(chats).map((c) => ({ conv_id: c.conv_id, title: c.title, agent_ids: c.agent_ids, agent_status: c.agent_status, last_active: '' })) }];
  }
  if (path === '/api/apps/chats' && req.method === 'POST') {
    const body = JSON.parse(req.body) as Json;
    const id = `created-${Object.keys(chats).length + 1}`;
    chats[id] = chat(id, { title: body.title, human_injections: [{ injection_id: `${id}-first`, text: body.initial_message, injected_at: '2026-05-01T10:00:00Z',
      injected_by: 'S-1001', consumed: true, attached_documents: body.attached_documents ?? [] }] });
    return [200, { chat: chats[id] }];
  }
  if (path === '/api/artifact/upload') {
    const body = JSON.parse(req.body) as Json;
    uploads += 1;
    return [200, { ok: true, stored_name: `upload-${uploads}-${String(body.filename)}`, filename: body.filename, mime: body.mime, size: 3 }];
  }
  const m = /^\/api\/apps\/chats\/([^/]+)(\/[a-z-]+)?$/.exec(path);
  const c = m ? chats[decodeURIComponent(m[1])] : undefined;
  if (m && c) {
    switch (m[2]) {
      case undefined: return [200, { chat: c }];
      case '/branches': return [200, { by_injection: {} }];
      case '/inject': return [200, { ok: true, injection_id: 'inj-sent', queued: false }];
      case '/cancel': return [200, { ok: true }];
      case '/dispatch':
        c.agent_status = 'running';
        return [200, { task_id: `chat-${String(c.conv_id)}`, agent_id: 'ada', session_dir: '/s', agent_ids: ['ada'], moderator_id: 'ada', resume: false }];
      default: break;
    }
  }
  if (/^\/api\/apps\/workflows\/[^/]+\/cancel$/.test(path)) return [200, { ok: true }];
  return [404, { detail: 'Not Found' }];
}

function chat(id: string, over: Json = {}): Json {
  return { conv_id: id, title: id, agent_ids: ['ada'], moderator_id: 'ada', agent_status: 'completed', current_run: 1,
    transcript: [], moderator_decisions: [], human_injections: [], final: null, ...over };
}

beforeAll(async () => {
  peer = await startLoopbackServer((req, res) => {
    if (pathOf(req) === '/api/apps/agent/round-table') {
      // the run's stream: it ends at once, unless the test keeps the run going
      const end = () => {
        if (res.writableEnded || res.destroyed) return;
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.end('event: done\ndata: {"status":"completed"}\n\n');
      };
      if (holding(req)) held.push({ req, release: end });
      else end();
      return;
    }
    const [status, body] = answer(req);
    const send = () => { if (!res.writableEnded && !res.destroyed) sendJson(res, status, body); };
    if (holding(req)) held.push({ req, release: send });
    else send();
  });
  setApiBaseUrl(`${peer.origin}/api`);
  setAuthSession('token', 'S-1001');
});

beforeEach(() => {
  chats = {};
  held = [];
  holds = [];
  uploads = 0;
  since = peer.arrived.length;
  setSelectedStore('default');
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  for (const h of held.splice(0)) h.release();
  setSelectedStore('default');
  vi.restoreAllMocks();
});

afterAll(async () => {
  clearAuthSession();
  await peer.close();
});

/** The user switches workspace as the shell does. */
function switchTo(store: string) {
  act(() => {
    setSelectedStore(store);
    endStoreData();
  });
}

/** Waits until the peer holds `count` answers, naming what it waited for when they do not come. */
async function heldBack(count: number, what: string) {
  await waitFor(() => expect(held.length, `${what} never arrived at the peer`).toBeGreaterThanOrEqual(count));
}

async function arrived(method: string, path: string, count = 1) {
  await waitFor(() => expect(arrivedAt(method, path).length, `${method} ${path} never arrived at the peer`).toBeGreaterThanOrEqual(count));
  return arrivedAt(method, path);
}

function openPanel() {
  return render(<ToastProvider><ChatsPanel /></ToastProvider>);
}

/** Opens chat `title` from the panel's history drawer, then closes the drawer. */
async function openChat(title: string) {
  fireEvent.click(screen.getByTitle('Open history'));
  fireEvent.click(await screen.findByText(title));
  fireEvent.click(screen.getByTestId('chats-drawer-backdrop'));
}

const editor = (placeholder: string) => {
  const found = document.querySelector<HTMLElement>(`[role="textbox"][aria-label="${placeholder}"]`);
  if (!found) throw new Error(`no composer "${placeholder}" is shown`);
  return found;
};
function typeInto(placeholder: string, text: string) {
  editor(placeholder).textContent = text;
  fireEvent.input(editor(placeholder));
}

/** Attaches `file` through the composer's file chooser and waits for its tile. */
async function attach(file: File) {
  fireEvent.change(screen.getByTestId('composer-file-input'), { target: { files: [file] } });
  return screen.findByTitle(file.name);
}

const png = (name: string) => new File([new Uint8Array([1, 2, 3])], name, { type: 'image/png' });
const text = (name: string) => new File(['abc'], name, { type: 'text/plain' });

/** Every "corvane:open-document" the page raises, as the shell hears it. */
function openedDocuments() {
  const opened: unknown[] = [];
  const listener = (e: Event) => opened.push((e as CustomEvent).detail);
  window.addEventListener('corvane:open-document', listener);
  return { opened, stop: () => window.removeEventListener('corvane:open-document', listener) };
}

const storeParam = (src: string | null | undefined) => (src ? new URL(src).searchParams.get('store') : null);

describe("a Main chat's files in the AI panel while Field office is shown", () => {
  it('the attachment tiles, the artifact card\'s OPEN and the chart image address Main\'s files', async () => {
    openPanel();
    // the chat begins in Main, with a picture attached; its run starts in Main
    typeInto(NEW_CHAT_PLACEHOLDER, 'Look at this');
    await attach(png('photo.png'));
    fireEvent.click(screen.getByTitle('Send (Enter)'));
    const [created] = await arrived('POST', '/api/apps/chats');
    await arrived('POST', '/api/apps/agent/round-table');
    const id = 'created-1';
    expect(storeOf(created)).toBe('default');
    // the run answered with a report and a chart, and the chat holds a second message naming a document of Main's vault
    Object.assign(chats[id], {
      agent_status: 'completed',
      human_injections: [...(chats[id].human_injections as Json[]), { injection_id: 'later', text: 'And the model card',
        injected_at: '2026-05-01T10:05:00Z', injected_by: 'S-1001', consumed: true, attached_documents: ['vault/model-card.md'] }],
      transcript: [{ turn: 1, speaker_id: 'ada', speaker_role: 'participant', started_at: '2026-05-01T10:06:00Z', ended_at: '2026-05-01T10:07:00Z',
        thought: 'Here is the report.', tool_calls: [
          { name: 'write_artifact', arguments: { filename: 'report.md', content: '# Report' }, result: { ok: true, stored_name: 'report.md', filename: 'report.md', size: 8 } },
          { name: 'execute_lab_code', arguments: { code: 'plot()' }, result: 'STDOUT:\ndone\n[chart: chart-1.png]' },
        ] }],
    });
    cleanup();

    // the user switches to Field office and opens the panel's chat there
    switchTo('fieldwork');
    openPanel();
    await openChat('Look at this');
    await screen.findByText('Here is the report.');
    const documents = openedDocuments();
    try {
      const photo = await screen.findByTitle('upload-1-photo.png');
      const thumbnail = storeParam(photo.querySelector('img')?.getAttribute('src'));
      fireEvent.click(photo);
      fireEvent.click(screen.getByTitle('model-card.md'));
      // the run's tool calls, opened to their results
      for (const head of document.querySelectorAll('.tx-tool-head[aria-expanded="false"]')) fireEvent.click(head);
      fireEvent.click(await screen.findByRole('button', { name: 'OPEN' }));
      const chart = storeParam((await screen.findByAltText('chart-1.png')).getAttribute('src'));
      expect({ thumbnail, chart, opened: documents.opened }).toEqual({
        thumbnail: 'default',
        chart: 'default',
        opened: [
          { storedName: 'upload-1-photo.png', store: 'default' },
          { storedName: 'vault/model-card.md', store: 'default' },
          { storedName: 'report.md', store: 'default' },
        ],
      });
    } finally {
      documents.stop();
    }
  });
});

describe('attach in Main, switch, send', () => {
  it('a new chat: the upload, the chat, its preparation and its run all name Main', async () => {
    openPanel();
    await attach(text('notes.txt'));
    switchTo('fieldwork');
    typeInto(NEW_CHAT_PLACEHOLDER, 'Read my notes');
    fireEvent.click(screen.getByTitle('Send (Enter)'));
    const [run] = await arrived('POST', '/api/apps/agent/round-table');
    const [upload] = arrivedAt('POST', '/api/artifact/upload');
    const [created] = arrivedAt('POST', '/api/apps/chats');
    expect(JSON.parse(created.body)).toMatchObject({ attached_documents: ['upload-1-notes.txt'] });
    expect([upload, created, ...arrivedAt('POST', '/api/apps/chats/created-1/dispatch'), run].map((r) => `${pathOf(r)} ${storeOf(r)}`)).toEqual([
      '/api/artifact/upload default',
      '/api/apps/chats default',
      '/api/apps/chats/created-1/dispatch default',
      '/api/apps/agent/round-table default',
    ]);
  });

  it('an open chat: the upload, the message, its preparation and its run all name Main', async () => {
    chats.open = chat('open', { title: 'Open chat', human_injections: [{ injection_id: 'i0', text: 'Earlier', injected_at: '2026-05-01T10:00:00Z', consumed: true }] });
    openPanel();
    await openChat('Open chat');
    await screen.findByText('Earlier');
    await attach(text('minutes.txt'));
    switchTo('fieldwork');
    typeInto(TABLE_PLACEHOLDER, 'Summarise the minutes');
    fireEvent.click(screen.getByTitle('Send (Enter)'));
    const [run] = await arrived('POST', '/api/apps/agent/round-table');
    const [upload] = arrivedAt('POST', '/api/artifact/upload');
    const [message] = arrivedAt('POST', '/api/apps/chats/open/inject');
    expect(JSON.parse(message.body)).toMatchObject({ attached_documents: ['upload-1-minutes.txt'] });
    expect([upload, message, ...arrivedAt('POST', '/api/apps/chats/open/dispatch'), run].map((r) => `${pathOf(r)} ${storeOf(r)}`)).toEqual([
      '/api/artifact/upload default',
      '/api/apps/chats/open/inject default',
      '/api/apps/chats/open/dispatch default',
      '/api/apps/agent/round-table default',
    ]);
  });
});

describe('two files attached with a switch between them', () => {
  it('one choice of two files: the second, read after the switch, goes where attaching began', async () => {
    hold((req) => pathOf(req) === '/api/artifact/upload');
    const stored = uploadFiles([text('one.txt'), text('two.txt')], []);
    await heldBack(1, 'the first upload');
    switchTo('fieldwork');
    for (const h of held.splice(0)) h.release();
    const result = await stored;
    expect(result.error).toBeNull();
    expect(result.attachments.map((a) => a.storedName)).toEqual(['upload-1-one.txt', 'upload-2-two.txt']);
    expect(arrivedAt('POST', '/api/artifact/upload').map((r) => `${(JSON.parse(r.body) as Json).filename as string} ${storeOf(r)}`))
      .toEqual(['one.txt default', 'two.txt default']);
  });

  it('two choices in one draft: the file attached after the switch joins its draft in Main, and so does the message', async () => {
    openPanel();
    await attach(text('one.txt'));
    switchTo('fieldwork');
    await attach(text('two.txt'));
    typeInto(NEW_CHAT_PLACEHOLDER, 'Both files');
    fireEvent.click(screen.getByTitle('Send (Enter)'));
    const [created] = await arrived('POST', '/api/apps/chats');
    expect(JSON.parse(created.body)).toMatchObject({ attached_documents: ['upload-1-one.txt', 'upload-2-two.txt'] });
    expect([...arrivedAt('POST', '/api/artifact/upload'), created].map((r) => `${pathOf(r)} ${storeOf(r)}`)).toEqual([
      '/api/artifact/upload default',
      '/api/artifact/upload default',
      '/api/apps/chats default',
    ]);
  });
});

describe('Stop after a switch', () => {
  it('cancels the chat naming the store its run was started in', async () => {
    chats.stop = chat('stop', { title: 'Long run', human_injections: [{ injection_id: 'i0', text: 'Earlier', injected_at: '2026-05-01T10:00:00Z', consumed: true }] });
    // the run goes on until the user stops it
    hold((req) => pathOf(req) === '/api/apps/agent/round-table');
    openPanel();
    await openChat('Long run');
    await screen.findByText('Earlier');
    typeInto(TABLE_PLACEHOLDER, 'Go on');
    fireEvent.click(screen.getByTitle('Send (Enter)'));
    await heldBack(1, 'the run in Main');
    expect(storeOf(held[0].req)).toBe('default');
    switchTo('fieldwork');
    fireEvent.click(await screen.findByTitle('Stop the run'));
    const [cancel] = await arrived('POST', '/api/apps/chats/stop/cancel');
    expect(storeOf(cancel)).toBe('default');
  });
});
