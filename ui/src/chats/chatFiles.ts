// The store each file of a chat lies in. A chat is no store's data, and the AI
// panel's chat follows the user across a switch, but its files are a store's:
// a file attached to a message lies in the store the message was sent in, a
// file a run wrote in the store the run ran in. The page keeps the first for
// the messages it sent itself; the second is what the agent run store knows of
// the chat's run.

import { chatTaskId, storeOfRun } from '../agents/runState';
import { sessionMap } from '../state/sessionScope';

// by chat and stored name; a message sent in another session names none here
const sent = sessionMap<string, string>('chats.fileStores', 'session');
const key = (chat: string, storedName: string) => `${chat}\n${storedName}`;

/** The files of a message the page sent to chat `chat` lie in `store`, the store the message was sent in. */
export function noteChatFiles(chat: string, storedNames: readonly string[], store: string): void {
  for (const name of storedNames) if (name) sent.set(key(chat, name), store);
}

/**
 * The store a file of chat `chat` lies in, as far as the page knows: the store
 * of the message that named it, else the store the page last started the
 * chat's run in; undefined when the page knows neither (a chat of an earlier
 * session that this page has not run).
 */
export function chatFileStore(chat: string, storedName: string): string | undefined {
  return sent.get(key(chat, storedName)) ?? storeOfRun(chatTaskId(chat));
}
