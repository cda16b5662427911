// The module must instantiate with an empty import object: it imports nothing
// and exports its memory, _initialize and the gc_* entry points.
import { readFileSync } from 'node:fs';

const path = process.argv[2];
const module = new WebAssembly.Module(readFileSync(path));
const imports = WebAssembly.Module.imports(module);
const exports = WebAssembly.Module.exports(module).map((e) => e.name);
if (imports.length !== 0) {
  console.error('graph_core.wasm imports:', JSON.stringify(imports));
  process.exit(1);
}
for (const name of ['memory', '_initialize', 'gc_alloc', 'gc_free', 'gc_compute_layout_slim_binary',
  'gc_registry_new', 'gc_registry_load_from_layout_binary', 'gc_registry_traverse_levels']) {
  if (!exports.includes(name)) {
    console.error(`graph_core.wasm lacks export ${name}; has ${exports.join(', ')}`);
    process.exit(1);
  }
}
const instance = new WebAssembly.Instance(module, {});
instance.exports._initialize();
console.log('graph_core.wasm: no imports;', exports.length, 'exports');
