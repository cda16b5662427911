// A minimal WebSocket server on a free loopback port for unit tests: it
// accepts upgrades on any path, sends text frames and records what the client
// closed with. Enough protocol for short text frames and the closing handshake.

import { createHash } from 'node:crypto';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Duplex } from 'node:stream';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

export interface WsPeer {
  path: string;
  origin: string | undefined;
  open: boolean;
  closedWith: { code: number; reason: string } | null;
  /** text frames the client sent, in order */
  texts: string[];
  sendText(text: string): void;
  /** Closes from the server side with a close frame, then the connection. */
  close(code?: number, reason?: string): void;
}

export interface WsTestServer {
  port: number;
  url: string;
  peers: WsPeer[];
  openPeers(): WsPeer[];
  close(): Promise<void>;
}

function frame(opcode: number, payload: Buffer): Buffer {
  const len = payload.length;
  let head: Buffer;
  if (len < 126) {
    head = Buffer.from([0x80 | opcode, len]);
  } else if (len < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  return Buffer.concat([head, payload]);
}

/** `onHttp` answers plain HTTP requests (426 without it), so one port can serve a route and its socket. */
export async function startWsServer(port = 0, onHttp?: http.RequestListener): Promise<WsTestServer> {
  const peers: WsPeer[] = [];
  const sockets = new Set<Duplex>();
  const server = http.createServer(onHttp ?? ((_req, res) => {
    res.statusCode = 426;
    res.end();
  }));
  server.on('upgrade', (req, socket: Duplex) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => undefined);
    const key = req.headers['sec-websocket-key'];
    const accept = createHash('sha1').update(`${key}${GUID}`).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    const peer: WsPeer = {
      path: req.url ?? '/',
      origin: req.headers.origin,
      open: true,
      closedWith: null,
      texts: [],
      sendText(text) {
        if (peer.open) socket.write(frame(0x1, Buffer.from(text, 'utf8')));
      },
      close(code = 1001, reason = '') {
        if (!peer.open) return;
        const p = Buffer.concat([Buffer.alloc(2), Buffer.from(reason, 'utf8')]);
        p.writeUInt16BE(code, 0);
        socket.write(frame(0x8, p));
        peer.open = false;
        socket.end();
      },
    };
    peers.push(peer);
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk: Buffer) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (pending.length < 2) return;
        const opcode = pending[0] & 0x0f;
        const masked = (pending[1] & 0x80) !== 0;
        let len = pending[1] & 0x7f;
        let off = 2;
        if (len === 126) {
          if (pending.length < 4) return;
          len = pending.readUInt16BE(2);
          off = 4;
        } else if (len === 127) {
          if (pending.length < 10) return;
          len = Number(pending.readBigUInt64BE(2));
          off = 10;
        }
        const maskOff = off;
        if (masked) off += 4;
        if (pending.length < off + len) return;
        const payload = Buffer.from(pending.subarray(off, off + len));
        if (masked) for (let i = 0; i < len; i++) payload[i] ^= pending[maskOff + (i % 4)];
        pending = pending.subarray(off + len);
        if (opcode === 0x1) peer.texts.push(payload.toString('utf8'));
        if (opcode === 0x8) {
          peer.closedWith = {
            code: payload.length >= 2 ? payload.readUInt16BE(0) : 1005,
            reason: payload.length > 2 ? payload.subarray(2).toString('utf8') : '',
          };
          if (peer.open) socket.write(frame(0x8, payload.subarray(0, 2)));
          peer.open = false;
          socket.end();
        }
      }
    });
    socket.on('close', () => {
      peer.open = false;
    });
  });
  await new Promise<void>((resolve) => server.listen(port, '127.0.0.1', () => resolve()));
  const actual = (server.address() as AddressInfo).port;
  return {
    port: actual,
    url: `http://127.0.0.1:${actual}`,
    peers,
    openPeers: () => peers.filter((p) => p.open),
    close: () =>
      new Promise<void>((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
