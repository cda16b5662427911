// The case tables shared with the native tests of the graph core.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export interface TraverseCase {
  name: string;
  keys: string[];
  edges: [number, number][];
  start: string;
  algo: string;
  maxDepth: number;
  expected: string;
}

export interface RegistryCases {
  traverse: TraverseCase[];
  instancesAccepted: { name: string; json: string; stored: string }[];
  instancesRefused: { name: string; json: string; error: string }[];
}

export const registryCases: RegistryCases = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../graph-core/tests/cases/registry_cases.json', import.meta.url)), 'utf8'),
);
