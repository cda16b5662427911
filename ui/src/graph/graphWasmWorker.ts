// graphWasmWorker: a second WasmInstanceRegistry off the main thread,
// answering the messages of createGraphWorkerHandler. The module is loaded
// from its asset next to this script.
import { loadGraphCore } from './graphCore';
import { createGraphWorkerHandler, type WorkerAnswer } from './graphWorkerHandler';

const scope = self as unknown as {
  postMessage(answer: WorkerAnswer): void;
  onmessage: ((event: MessageEvent) => void) | null;
};

const handle = createGraphWorkerHandler(loadGraphCore, (answer) => scope.postMessage(answer));

scope.onmessage = (event: MessageEvent) => {
  void handle(event.data);
};
