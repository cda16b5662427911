// A loopback server a whole suite shares (tiles, a foreign host): up before the
// suite's tests, and before the hooks registered after it; closed after them.
import { afterAll, beforeAll } from 'vitest';

/** Registers the suite's hooks around `start`; the returned object is filled in before the first test. */
export function useServer<S extends { close(): Promise<void> }>(start: () => Promise<S>): S {
  const server = {} as S;
  beforeAll(async () => {
    Object.assign(server, await start());
  });
  afterAll(async () => {
    await server.close?.();
  });
  return server;
}
