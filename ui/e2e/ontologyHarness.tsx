// The Ontology app's view on the harness page: mounted alone in a host of
// fixed size, with the traversal modules a test needs to drive it.
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import * as traversal from '../src/graph/traversal';
import { valueGraphCache, ValueGraphView } from '../src/ontology/ValueGraphView';

let root: Root | null = null;

interface MountOptions {
  width?: number;
  height?: number;
  instances?: unknown[];
  isActive?: boolean;
}

/** (Re)renders the view; clicks reported through `onNodeClick` land in `window.ontologyClicks`. */
function mountOntology(opts: MountOptions = {}): void {
  let host = document.getElementById('ontology-host');
  if (!host) {
    host = document.createElement('div');
    host.id = 'ontology-host';
    host.style.cssText = `position:fixed;left:0;top:0;width:${opts.width ?? 900}px;height:${opts.height ?? 600}px;`
      + 'z-index:2147482000;background:#0a0a0a;color:#f0f0f0;--text:#f0f0f0;';
    document.body.appendChild(host);
    root = createRoot(host);
  }
  const w = window as unknown as { ontologyClicks: unknown[] };
  w.ontologyClicks = w.ontologyClicks ?? [];
  root!.render(createElement(ValueGraphView, {
    instances: opts.instances ?? [],
    isActive: opts.isActive ?? true,
    onNodeClick: (item) => w.ontologyClicks.push(item),
  }));
}

export const ontology = { mountOntology, traversal, valueGraphCache };
