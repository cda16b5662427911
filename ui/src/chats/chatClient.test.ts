// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setApiBaseUrl, setAuthSession, setSelectedStore } from '../api/requestLayer';
import { sendJson, startLoopbackServer, type ArrivedRequest, type LoopbackServer } from '../testing/loopbackServer';
import {
  branchAndDispatch,
  chatHeaders,
  createChat,
  dispatchChatRoundTable,
  getChat,
  injectChatMessage,
  listChats,
  readChatAnswer,
  searchMentions,
} from './chatClient';
import { choiceLine } from '../state/choice';
import { ChoiceSupersededError, runInScope, scopedFetch } from '../state/sessionScope';

let server: LoopbackServer;
type Reply = (req: ArrivedRequest) => [number, unknown, string?];
let reply: Reply = () => [200, {}];
/** Waiters for the next request to a path, resolved as it arrives at the peer. */
let arrivals: { path: string; resolve: (req: ArrivedRequest) => void }[] = [];

const PREPARED = { task_id: 'chat-c1', agent_id: 'a1', session_dir: '/s', agent_ids: ['a1', 'a2'], moderator_id: 'a1', resume: false };

beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  reply = () => [200, {}];
  arrivals = [];
  server = await startLoopbackServer((req, res) => {
    for (const waiter of arrivals.filter((w) => w.path === req.path)) waiter.resolve(req);
    arrivals = arrivals.filter((w) => w.path !== req.path);
    if (req.path.startsWith('/api/apps/agent/round-table')) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.end('event: done\ndata: {"status":"completed"}\n\n');
      return;
    }
    const [status, body, raw] = reply(req);
    if (raw !== undefined) {
      res.writeHead(status, { 'Content-Type': 'text/plain' });
      res.end(raw);
    } else sendJson(res, status, body);
  });
  setApiBaseUrl(`${server.origin}/api`);
});
afterEach(async () => {
  await server.close();
});

const bodyOf = (req: ArrivedRequest) => JSON.parse(req.body) as Record<string, unknown>;

/** The body of the run request, once it has arrived at the peer. */
async function roundTableBody(): Promise<Record<string, unknown>> {
  const path = '/api/apps/agent/round-table';
  const hit = server.arrived.find((r) => r.path === path)
    ?? await new Promise<ArrivedRequest>((resolve) => arrivals.push({ path, resolve }));
  return bodyOf(hit);
}

/** Runs `work` for a choice that a newer one replaces as soon as its requests are out. */
function superseded<T>(work: () => Promise<T>): Promise<T> {
  const line = choiceLine({ store: false });
  const answer = runInScope(line.begin(), work);
  line.begin();
  return answer;
}

describe('chat client answers', () => {
  it.each([
    ['a JSON detail', 404, { detail: 'x' }, undefined, 'Failed to get chat: x'],
    ['a non-text detail', 422, { detail: [{ msg: 'bad' }] }, undefined, 'Failed to get chat: [{"msg":"bad"}]'],
    ['no JSON body', 500, null, 'boom', 'Failed to get chat: 500 Internal Server Error'],
    ['JSON without detail', 503, { error: 'down' }, undefined, 'Failed to get chat: 503 Service Unavailable'],
  ])('fails with the context and %s', async (_name, status, body, raw, message) => {
    reply = () => [status, body, raw];
    await expect(getChat('c1', 'default')).rejects.toThrow(message);
  });

  it('puts an id with a slash into one percent-encoded segment', async () => {
    reply = () => [200, { chat: { conv_id: 'a/b' } }];
    await getChat('a/b', 'default');
    await injectChatMessage('a/b', 'hi', [], {}, 'default');
    expect(server.arrived.map((r) => r.path)).toEqual(['/api/apps/chats/a%2Fb', '/api/apps/chats/a%2Fb/inject']);
  });

  it('an inject with no agents and no attachments sends only text and mentions', async () => {
    await injectChatMessage('c1', 'hello', [], { agent_ids: [], attached_documents: [], provider: '', model: '' }, 'default');
    await injectChatMessage('c1', 'again', [{ id: 'x' }], { agent_ids: ['a1'], attached_documents: ['f.png'], provider: 'openai', model: 'gpt-5.4' }, 'default');
    expect(server.arrived.map(bodyOf)).toEqual([
      { text: 'hello', mentions: [] },
      { text: 'again', mentions: [{ id: 'x' }], provider: 'openai', model: 'gpt-5.4', agent_ids: ['a1'], attached_documents: ['f.png'] },
    ]);
  });

  it('create leaves blank opener fields out and trims given ones', async () => {
    reply = () => [200, { chat: { conv_id: 'c9' } }];
    const base = { title: 't', agent_ids: ['a1'], moderator_id: 'a1', initial_message: 'm' };
    expect((await createChat({ ...base, opener_provider: '  ', opener_model: '', attached_documents: [] }, 'default')).conv_id).toBe('c9');
    await createChat({ ...base, opener_provider: ' openai ', opener_model: ' gpt-5.4 ', attached_documents: ['a.pdf'] }, 'default');
    expect(server.arrived.map(bodyOf)).toEqual([
      base,
      { ...base, opener_provider: 'openai', opener_model: 'gpt-5.4', attached_documents: ['a.pdf'] },
    ]);
  });

  it('lists an absent chat list as empty and encodes the mention query', async () => {
    reply = () => [200, {}];
    expect(await listChats('default')).toEqual([]);
    await searchMentions('a&b c', 8, 'default');
    expect(server.arrived[1].path).toBe('/api/apps/chats/mention-search?q=a%26b%20c&limit=8');
  });

  it.each([
    ['a request', () => getChat('c1', 'default')],
    ['a post', () => injectChatMessage('c1', 'hi', [], {}, 'default')],
  ])('%s whose choice was replaced ends as that, not as a failure', async (_name, work) => {
    reply = () => [200, { chat: { conv_id: 'c1' } }];
    await expect(superseded(work)).rejects.toBeInstanceOf(ChoiceSupersededError);
  });

  it('an answer whose body is read after its choice was replaced is no empty answer', async () => {
    reply = () => [200, { chat: { conv_id: 'c1' } }];
    const line = choiceLine({ store: false });
    const response = await runInScope(line.begin(), () => scopedFetch(`${server.origin}/api/apps/chats/c1`));
    line.begin();
    await expect(readChatAnswer(response, 'Failed to get chat')).rejects.toBeInstanceOf(ChoiceSupersededError);
  });

  it('sends the token, staff id and the store it is given, "default" included, whichever store is selected', async () => {
    expect(chatHeaders('default')).toEqual({ 'Content-Type': 'application/json', 'X-Zentha-Store': 'default' });
    setAuthSession('tok', 'S-1');
    setSelectedStore('fieldwork');
    expect(chatHeaders('acme')).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer tok', 'X-Staff-Id': 'S-1', 'X-Zentha-Store': 'acme' });
    // the store a request is about, not the one selected when it goes out
    expect(chatHeaders('default')['X-Zentha-Store']).toBe('default');
    setSelectedStore('default');
  });

  it('every chat request names the store it is given, not the one selected', async () => {
    setSelectedStore('fieldwork');
    reply = () => [200, { chat: { conv_id: 'c1' } }];
    await getChat('c1', 'default');
    await injectChatMessage('c1', 'hi', [], {}, 'acme');
    expect(server.arrived.map((r) => r.headers['x-zentha-store'])).toEqual(['default', 'acme']);
    setSelectedStore('default');
  });
});

describe('starting chat runs', () => {
  it.each([
    [{ agentMode: true }, 20, true],
    [{}, 12, false],
    [{ agentMode: true, maxTurns: 5 }, 5, true],
  ])('dispatch with %j runs at most %i turns', async (options, turns, agentMode) => {
    reply = () => [200, { ...PREPARED, instance_id: 'PE-1' }];
    expect(await dispatchChatRoundTable('c1', { ...options, store: 'default' })).toMatchObject(PREPARED);
    const body = await roundTableBody();
    expect(body).toMatchObject({ task_id: 'chat-c1', agent_ids: ['a1', 'a2'], moderator_id: 'a1', session_dir: '/s',
      max_turns: turns, chat_mode: true, agent_mode: agentMode, resume: false, instance_id: 'PE-1' });
    expect(server.arrived[0].path).toBe('/api/apps/chats/c1/dispatch');
  });

  it('branch and dispatch posts the branch, then a 12-turn run without agent mode', async () => {
    reply = () => [200, { ...PREPARED, resume: true }];
    await branchAndDispatch('c1', 'inj-1', 'again', [], { model: 'm' }, 'default');
    expect(bodyOf(server.arrived[0])).toEqual({ from_injection_id: 'inj-1', text: 'again', mentions: [], model: 'm' });
    expect(await roundTableBody()).toMatchObject({ max_turns: 12, chat_mode: true, agent_mode: false, resume: true });
  });
});
