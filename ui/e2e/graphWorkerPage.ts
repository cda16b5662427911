// Test page: exposes the main-thread side of the graph core to the browser test.
import { loadGraphCore } from '../src/graph/graphCore';
import * as registry from '../src/graph/wasmRegistry';
import { endStoreData } from '../src/state/sessionScope';

declare global {
  interface Window {
    graph: typeof registry & { loadGraphCore: typeof loadGraphCore; endStoreData: typeof endStoreData };
    /** Posts a message carrying a requestId and answers the worker's message that names it. */
    askWorker: (w: Worker, message: { requestId: unknown; [field: string]: unknown }) => Promise<unknown>;
    graphReady: boolean;
  }
}

window.graph = { ...registry, loadGraphCore, endStoreData };
window.askWorker = (w, message) =>
  new Promise((resolve) => {
    const onMessage = (event: MessageEvent) => {
      if ((event.data as { requestId?: unknown } | null)?.requestId !== message.requestId) return;
      w.removeEventListener('message', onMessage);
      resolve(event.data);
    };
    w.addEventListener('message', onMessage);
    w.postMessage(message);
  });
window.graphReady = true;
