// A picture of the virtual display without asking the window: Xvfb started
// with `-fbdir` keeps its screen as an XWD file that it maps into memory, so
// the file shows what is drawn even while the program or its driver hangs.
// This turns that file into a PNG.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';

/** The screen file Xvfb keeps in its `-fbdir` folder. */
export const screenFile = (fbDir: string) => join(fbDir, 'Xvfb_screen0');

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

const shiftOf = (mask: number) => (mask === 0 ? 0 : 31 - Math.clz32(mask & -mask));

/** An RGB PNG of a true-colour XWD image of 24 or 32 bits per pixel. */
export function xwdToPng(xwd: Buffer): Buffer {
  const field = (i: number) => xwd.readUInt32BE(i * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const byteOrder = field(7); // 0: least significant byte first
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const masks = [field(14), field(15), field(16)];
  const colours = field(19);
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`XWD of ${bitsPerPixel} bits per pixel`);
  const start = headerSize + colours * 12;
  const step = bitsPerPixel / 8;
  const shifts = masks.map(shiftOf);
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 3); // each row starts with filter type 0
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * step;
      let pixel = 0;
      for (let b = 0; b < step; b++) {
        const byte = xwd[at + (byteOrder === 0 ? step - 1 - b : b)];
        pixel = pixel * 256 + byte;
      }
      for (let c = 0; c < 3; c++) raw[row + 1 + x * 3 + c] = ((pixel & masks[c]) >>> shifts[c]) & 0xff;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.writeUInt8(8, 8); // bits per channel
  ihdr.writeUInt8(2, 9); // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** Writes the display Xvfb keeps in `fbDir` as a PNG at `file`. */
export function captureDisplay(fbDir: string, file: string): void {
  writeFileSync(file, xwdToPng(readFileSync(screenFile(fbDir))));
}
