// The unit and component tests run beside the browser and window suites, on
// as few as two busy CPUs: a render that settles in milliseconds alone can take
// seconds there. Every wait that ends on its event (`waitFor`, `findBy…` and
// `vi.waitFor`) gets the same generous bound; a test that passes waits no
// longer for it. The node-environment files load no DOM.
import { vi } from 'vitest';

const WAIT_BOUND_MS = 10_000;

const waitFor = vi.waitFor;
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: WAIT_BOUND_MS, ...options })) as typeof vi.waitFor;

if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/dom');
  configure({ asyncUtilTimeout: WAIT_BOUND_MS });
}
