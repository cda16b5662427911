// What the data apps' browser tests share: the sample store with extra rows
// and object types, and a page signed in as the sample account with one app
// mounted by id (through the data-apps harness).
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import type { TestContext } from 'vitest';
import type { PageOptions } from './browser';
import type { BrowserSuite } from './browserSuite';
import { describeSample, SAMPLE_ONTOLOGY, type StackOptions } from './daemonStack';

/** One leaf value: object key, instance id, slot, branch, value. */
export type LeafRow = [string, string, string, string, string];

interface Ontology {
  objects: Record<string, unknown>;
}

/** The sample store plus the rows (in its second default fragment), the ontology changed by `edit`. */
export function sampleStackWith(rows: LeafRow[], edit: (ontology: Ontology) => void): Omit<StackOptions, 'origins'> {
  const store = describeSample();
  store.files.find((f) => f.path === 'fragments/default/part-0002.parquet')!.rows.push(...rows.map(
    ([objectKey, id, slot, branch, value]) => ({
      object_key: objectKey, instance_id: id, version: 1, timestamp: '1714560000000000',
      petiole_slot: slot, of_branch: branch, value_type: 3, value_str: value,
    })));
  const ontology = JSON.parse(readFileSync(SAMPLE_ONTOLOGY, 'utf8')) as Ontology;
  edit(ontology);
  return { store, ontology };
}

/** An object type whose slots each hold one value unless given a cardinality. */
export function objectType(id: string, slots: ([string, string] | [string, string, number])[]): unknown {
  return { ID: id, description: id, petiole: Object.fromEntries(slots.map(([slot, ofBranch, cardinality = 1]) =>
    [slot, { ofBranch, cardinality }])) };
}

/** A page signed in as the sample account, with the app of that id mounted. */
export async function openDataApp(suite: BrowserSuite, ctx: TestContext, appId: string, opts: PageOptions = {}): Promise<Page> {
  const { page } = await suite.open(ctx, opts);
  await page.evaluate(async ({ base, id }) => {
    const { api } = window.corvane;
    api.setApiBaseUrl(base);
    const session = await api.login('S-1001', 'corvane-demo');
    api.setAuthSession(session.access_token, 'S-1001');
    window.corvaneDataApps.mountApp(id);
  }, { base: suite.stack.apiBase, id: appId });
  return page;
}
