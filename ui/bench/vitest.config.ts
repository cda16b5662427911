// Benchmarks: run by hand with
//   GRAPH_CORE_WASM=../build/ui/graph-core/graph_core.wasm npx vitest run --config bench/vitest.config.ts
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: { environment: 'node', include: ['bench/**/*.bench-run.ts'], testTimeout: 3_600_000 },
});
