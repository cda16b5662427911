// What the processes under a driver were doing when a window stopped
// answering: each one's share of a CPU over two seconds (a page caught in a
// loop keeps its web process at a full CPU; a starved or blocked one sits
// near nothing) and, where gdb is installed, every thread's stack.
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

interface Proc {
  pid: number;
  name: string;
}

interface Stat extends Proc {
  ppid: number;
  /** user plus system time, in clock ticks */
  ticks: number;
}

// /proc/<pid>/stat: "pid (name) state ppid ... utime stime ..."; the name may hold spaces and parentheses
function readStat(pid: number): Stat | null {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const rest = text.slice(close + 2).split(' ');
    return { pid, name: text.slice(text.indexOf('(') + 1, close), ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
  } catch {
    return null;
  }
}

function descendants(root: number): Stat[] {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((d) => readStat(Number(d))).filter((s): s is Stat => !!s);
  const found: Stat[] = [];
  let parents = new Set([root]);
  while (parents.size) {
    const children = all.filter((s) => parents.has(s.ppid));
    found.push(...children);
    parents = new Set(children.map((s) => s.pid));
  }
  return found;
}

const pause = (ms: number) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

/** One line per process under `root`: pid, name and its CPU share over two seconds. */
export function cpuShares(root: number): string {
  const before = descendants(root);
  pause(2000);
  const ticksPerSecond = 100;
  return before.map((p) => {
    const after = readStat(p.pid);
    const share = after ? `${Math.round(((after.ticks - p.ticks) / ticksPerSecond / 2) * 100)} %` : 'gone';
    return `${p.pid} ${p.name}: ${share}`;
  }).join('\n');
}

/** Every thread's stack of the processes under `root` whose name matches, when gdb is on PATH. */
export function threadStacks(root: number, names: RegExp): string {
  if (spawnSync('sh', ['-c', 'command -v gdb']).status !== 0) return 'no gdb on PATH: no stacks';
  return descendants(root).filter((p) => names.test(p.name)).map((p) => {
    const run = spawnSync('gdb', ['-p', String(p.pid), '-batch', '-nx', '-ex', 'thread apply all bt 25'],
      { encoding: 'utf8', timeout: 60_000 });
    return `== ${p.pid} ${p.name}\n${run.stdout}${run.stderr}`;
  }).join('\n');
}
