// @vitest-environment node
// The store shown is read only where work begins; everything after that takes
// the store its work carries. A read of the selected store anywhere else is
// how work that outlives a switch comes to name the wrong store, so this check
// names every module allowed to read it, with why, and fails on any other.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..');

/** Module (relative to src) → why it may read the store shown. */
const MAY_READ_SHOWN_STORE: Record<string, string> = {
  'api/requestLayer.ts': 'keeps the selection, and begins work in the store shown (beginStoreWork, beginStoreAction)',
  'api/storeEvents.ts': 'tells a view whether an event names the store it shows (isShownStore)',
  'shell/WorkspaceShell.tsx': 'makes the switch, and picks the store shown from the store list',
};

const READS = /\b(activeStoreId|getSelectedStore)\s*\(/;

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sources(path));
    else if (/\.(ts|tsx)$/.test(name) && !/\.test\.(ts|tsx)$/.test(name) && !path.includes(`${sep}testing${sep}`)) out.push(path);
  }
  return out;
}

/** Each read of the selected store outside the allowed modules, as "module:line: text". */
export function unlistedReads(files: { module: string; text: string }[], allowed: Record<string, string>): string[] {
  const found: string[] = [];
  for (const { module, text } of files) {
    if (module in allowed) continue;
    text.split('\n').forEach((line, i) => {
      // a comment that names the function reads nothing
      const code = line.replace(/\/\/.*$/, '').replace(/^\s*\*.*$/, '');
      if (code.match(READS)) found.push(`${module}:${i + 1}: ${line.trim()}`);
    });
  }
  return found;
}

describe('who reads the store shown', () => {
  const files = sources(SRC).map((path) => ({ module: relative(SRC, path).split(sep).join('/'), text: readFileSync(path, 'utf8') }));

  it('no module off the list reads the selected store', () => {
    expect(unlistedReads(files, MAY_READ_SHOWN_STORE)).toEqual([]);
  });

  it('every module on the list still exists and still reads it', () => {
    for (const module of Object.keys(MAY_READ_SHOWN_STORE)) {
      const file = files.find((f) => f.module === module);
      expect(file, `${module} is listed but missing`).toBeDefined();
      expect(READS.test(file!.text), `${module} is listed but reads no store`).toBe(true);
    }
  });

  it('names the module and the line of a read off the list', () => {
    const planted = [{ module: 'lab/useNotebookCells.ts', text: 'const a = 1;\n// activeStoreId() in a comment\n  const store = activeStoreId();\n' }];
    expect(unlistedReads(planted, MAY_READ_SHOWN_STORE)).toEqual(['lab/useNotebookCells.ts:3: const store = activeStoreId();']);
  });
});
