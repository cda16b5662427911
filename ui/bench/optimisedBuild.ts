// Global set-up of the benchmarks: the daemon and graph_core.wasm they load
// come from an optimised build tree (bench/optimised_tree.sh at the top of the
// repository): the tree CORVANED_BIN lies in when it is set, which must be
// optimised, else build-release, built here when needed. GRAPH_CORE_WASM,
// when set, names the module to load.
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = fileURLToPath(new URL('../..', import.meta.url));

/** The build tree of a program at <tree>/<folder>/<program>. */
const treeOf = (bin: string) => dirname(dirname(resolve(bin)));

/**
 * `given` ('' for build-release) with `targets` built in it, when it compiles
 * with optimisation; else the reason is printed and this throws.
 */
function optimisedTree(given: string, targets: string[], what: string): string {
  try {
    return execFileSync('bash', [join(repoRoot, 'bench', 'optimised_tree.sh'), given, ...targets],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();
  } catch {
    throw new Error(`no optimised build for ${what} (the reason is printed above)`);
  }
}

export default function setup(): void {
  const tree = optimisedTree(process.env.CORVANED_BIN ? treeOf(process.env.CORVANED_BIN) : '', ['corvaned', 'graph_core_wasm'],
    'the benchmarks');
  // the test files run in processes started after this, with this environment
  process.env.CORVANED_BIN ||= join(tree, 'corvaned', 'corvaned');
  process.env.GRAPH_CORE_WASM ||= join(tree, 'ui', 'graph-core', 'graph_core.wasm');
}

/**
 * The window program a benchmark drives, up to date: CORVANE_OS_BIN, else the
 * one `make build` makes in build/. build-release has no window (nor the
 * interface built in), so the program's own tree must be optimised; a Check or
 * Debug tree is refused.
 */
export function optimisedCorvaneOs(): string {
  const bin = resolve(process.env.CORVANE_OS_BIN || join(repoRoot, 'build', 'desktop', 'corvane-os'));
  optimisedTree(treeOf(bin), ['corvane-os'],
    `corvane-os (${bin}; give CORVANE_OS_BIN in a tree configured with -DCMAKE_BUILD_TYPE=Release or RelWithDebInfo)`);
  return bin;
}
