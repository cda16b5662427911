// A made-up store for benchmarks: `n` instances of one type "Item" with a
// name, a clearance level and three references to pseudo-random others
// (n nodes, 3n edges), written by the same npm fragment writer the tests use.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { SAMPLE_DESCRIBER, SAMPLE_ONTOLOGY } from '../e2e/support/daemonStack';

/** A seeded stream of indexes below `n`: the same figures on every run. */
export function seededIndexes(n: number): () => number {
  let s = 42n;
  const mask = (1n << 64n) - 1n;
  return () => {
    s = (s * 6364136223846793005n + 1442695040888963407n) & mask;
    return Number((s >> 33n) % BigInt(n));
  };
}

export function referenceStore(n: number) {
  const rows: Record<string, unknown>[] = [];
  const next = seededIndexes(n);
  for (let i = 0; i < n; i++) {
    const base = { object_key: 'item', instance_id: `I${i}`, version: 1, value_type: 3 };
    rows.push({ ...base, petiole_slot: 'name', of_branch: 'text', value_str: `Item number ${i}` });
    rows.push({ ...base, petiole_slot: '__flat___classification', of_branch: 'classification', value_type: 0, value_str: String(i % 6) });
    for (const slot of ['a', 'b', 'c']) rows.push({ ...base, petiole_slot: slot, of_branch: 'item', value_str: `I${next()}` });
  }
  return { files: [{ path: 'fragments/default/part-0001.parquet', rows, rowGroupSize: 65536 }] };
}

export const referenceOntology = {
  version: 1,
  objects: {
    item: {
      ID: 'Item',
      petiole: {
        name: { ofBranch: 'text' }, a: { ofBranch: 'item' }, b: { ofBranch: 'item' }, c: { ofBranch: 'item' },
        __flat___classification: { ofBranch: 'classification' },
      },
    },
  },
};

/**
 * The generated store as the default workspace of the sample store, whose
 * other workspaces (accounts, agents, keys) stay, so that the app signs in as
 * usual; the ontology is the sample one with "Item" added.
 */
export function referenceStoreWithAccounts(n: number) {
  const described = spawnSync(process.execPath, [SAMPLE_DESCRIBER], { encoding: 'utf8', timeout: 60_000 });
  if (described.status !== 0) throw new Error(`samples/describe.mjs failed: ${described.stderr}`);
  const sample = JSON.parse(described.stdout) as { files: { path: string; rows: Record<string, unknown>[] }[] };
  const others = sample.files.filter((f) => !f.path.startsWith('fragments/default/') && f.path !== 'ipc/default.arrow');
  const ontology = JSON.parse(readFileSync(SAMPLE_ONTOLOGY, 'utf8')) as { objects: Record<string, unknown> };
  return {
    store: { files: [...referenceStore(n).files, ...others] },
    ontology: { ...ontology, objects: { ...ontology.objects, ...referenceOntology.objects } },
  };
}
