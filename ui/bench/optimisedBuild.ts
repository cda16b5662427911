// Global set-up of the benchmarks: the daemon and graph_core.wasm they load
// come from an optimised build tree (bench/optimised_tree.sh at the top of the
// repository): the tree CORVANED_BIN lies in when it is set, which must be
// optimised, else build-release, built here when needed. GRAPH_CORE_WASM,
// when set, names the module to load.
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = fileURLToPath(new URL('../..', import.meta.url));

export default function setup(): void {
  const given = process.env.CORVANED_BIN ? dirname(dirname(resolve(process.env.CORVANED_BIN))) : '';
  let tree: string;
  try {
    tree = execFileSync('bash', [join(repoRoot, 'bench', 'optimised_tree.sh'), given, 'corvaned', 'graph_core_wasm'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();
  } catch {
    throw new Error('no optimised build for the benchmarks (the reason is printed above)');
  }
  // the test files run in processes started after this, with this environment
  process.env.CORVANED_BIN ||= join(tree, 'corvaned', 'corvaned');
  process.env.GRAPH_CORE_WASM ||= join(tree, 'ui', 'graph-core', 'graph_core.wasm');
}
