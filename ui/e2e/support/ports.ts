// Ports handed to a listener that binds them later (a daemon, its backend, a
// driver). Two listeners must never be handed one port before they bind it, or
// one of them serves the other's clients. So a port is claimed for every test
// process of the machine (one file each, the same place the black-box tests'
// harness claims them), and taken below the kernel's ephemeral range, where no
// daemon reserving its backend's port and no outgoing connection lands.
import { closeSync, mkdirSync, openSync, readFileSync, statSync, unlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const CLAIMS = join(tmpdir(), 'crv-test-ports');
const CLAIM_KEEP_MS = 1_800_000;

/** The band just below the kernel's ephemeral range, which it never hands out by itself. */
function belowEphemeralRange(): [number, number] | null {
  try {
    const low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    const start = Math.max(1024, low - 16384);
    return Number.isInteger(low) && low - start >= 4096 ? [start, low] : null;
  } catch {
    return null;
  }
}

/** True when this process may hand out `port`: no other did in the last half hour. */
function claim(port: number): boolean {
  mkdirSync(CLAIMS, { recursive: true });
  const path = join(CLAIMS, String(port));
  for (let i = 0; i < 2; i++) {
    try {
      closeSync(openSync(path, 'wx'));
      return true;
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code !== 'EEXIST') throw err;
      try {
        if (Date.now() - statSync(path).mtimeMs < CLAIM_KEEP_MS) return false;
        unlinkSync(path);
      } catch (gone) {
        if ((gone as NodeJS.ErrnoException).code !== 'ENOENT') throw gone;
      }
    }
  }
  return false;
}

function tryListen(port: number): Promise<number | null> {
  return new Promise((resolve) => {
    const server = createServer();
    server.unref();
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => {
      const address = server.address();
      const bound = typeof address === 'object' && address ? address.port : null;
      server.close(() => resolve(bound));
    });
  });
}

/** A loopback port free at this moment, for a listener that binds it later. */
export async function freePort(): Promise<number> {
  const band = belowEphemeralRange();
  for (let i = 0; band && i < 500; i++) {
    const port = band[0] + Math.floor(Math.random() * (band[1] - band[0]));
    if (!claim(port)) continue;
    const bound = await tryListen(port);
    if (bound) return bound;
  }
  const port = await tryListen(0);
  if (!port) throw new Error('no free loopback port');
  return port;
}
