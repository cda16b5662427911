// Test page: exposes the main-thread side of the graph core to the browser test.
import { loadGraphCore } from '../src/graph/graphCore';
import * as registry from '../src/graph/wasmRegistry';

declare global {
  interface Window {
    graph: typeof registry & { loadGraphCore: typeof loadGraphCore };
    graphReady: boolean;
  }
}

window.graph = { ...registry, loadGraphCore };
window.graphReady = true;
