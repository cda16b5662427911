// Benchmarks: run one by hand with
//   npx vitest run --config bench/vitest.config.ts bench/<name>.bench-run.ts
// The daemon and graph_core.wasm come from an optimised build (bench/optimisedBuild.ts).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node', include: ['bench/**/*.bench-run.ts'], testTimeout: 3_600_000,
    // several benchmarks named at once run one after another: side by side they
    // would share the CPUs and each one's figures would measure the others
    fileParallelism: false,
    globalSetup: ['bench/optimisedBuild.ts'],
  },
});
