// Test page: puts the graph data client, the endpoint table and the request
// layer on `window.graphData` for the browser tests against the real daemon.
import { api } from '../src/api/endpoints';
import * as requestLayer from '../src/api/requestLayer';
import * as bridge from '../src/bridge';
import { EventsSocketClient } from '../src/events';
import * as binary from '../src/graph/graphBinary';
import * as client from '../src/graph/graphClient';
import * as filters from '../src/graph/graphFilters';
import * as traversal from '../src/graph/traversal';

const modules = { api, requestLayer, bridge, EventsSocketClient, binary, client, filters, traversal };

declare global {
  interface Window {
    graphData: typeof modules;
    graphDataReady: boolean;
  }
}

window.graphData = modules;
window.graphDataReady = true;
