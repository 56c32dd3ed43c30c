// Draws the product logo (500 x 500, 8-bit RGBA PNG) into src/assets/logo.png:
// a teal folder crossed by arrow-like stripes on a dark-blue rounded square with a gold badge.
// Run with `node scripts/make-logo.mjs`; the output is committed, so builds do not run this.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZE = 500;
const SAMPLES = 4; // per axis, for smooth edges

function roundedRect(x, y, x0, y0, x1, y1, r) {
  const cx = Math.min(Math.max(x, x0 + r), x1 - r);
  const cy = Math.min(Math.max(y, y0 + r), y1 - r);
  return x >= x0 && x <= x1 && y >= y0 && y <= y1 && (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

const NAVY = [15, 32, 64, 255];
const NAVY_EDGE = [30, 58, 100, 255];
const TEAL = [0, 150, 136, 255];
const TEAL_LIGHT = [77, 182, 172, 255];
const STRIPE = [224, 247, 244, 255];
const GOLD = [232, 184, 62, 255];

function colourAt(x, y) {
  // Badge sits above everything.
  if ((x - 392) ** 2 + (y - 112) ** 2 <= 44 ** 2) return (x - 392) ** 2 + (y - 112) ** 2 <= 30 ** 2 ? [250, 214, 110, 255] : GOLD;
  if (!roundedRect(x, y, 20, 20, 480, 480, 96)) return [0, 0, 0, 0];
  let c = roundedRect(x, y, 32, 32, 468, 468, 86) ? mix(NAVY, [10, 22, 48, 255], (x + y) / 1000) : NAVY_EDGE;
  const tab = roundedRect(x, y, 100, 140, 230, 200, 18);
  const body = roundedRect(x, y, 100, 170, 400, 380, 24);
  if (tab || body) {
    c = mix(TEAL_LIGHT, TEAL, (y - 140) / 240);
    // Diagonal arrow stripes: chevrons pointing right.
    const u = x - 100 - Math.abs(y - 275) * 0.6;
    const band = ((u % 70) + 70) % 70;
    if (body && y > 200 && y < 350 && band < 18) c = mix(c, STRIPE, 0.85);
  }
  return c;
}

const raw = Buffer.alloc((SIZE * 4 + 1) * SIZE);
for (let y = 0; y < SIZE; y++) {
  raw[y * (SIZE * 4 + 1)] = 0;
  for (let x = 0; x < SIZE; x++) {
    const acc = [0, 0, 0, 0];
    for (let sy = 0; sy < SAMPLES; sy++)
      for (let sx = 0; sx < SAMPLES; sx++) {
        const c = colourAt(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES);
        acc[0] += c[0] * c[3]; acc[1] += c[1] * c[3]; acc[2] += c[2] * c[3]; acc[3] += c[3];
      }
    const o = y * (SIZE * 4 + 1) + 1 + x * 4;
    const a = acc[3] / (SAMPLES * SAMPLES);
    for (let i = 0; i < 3; i++) raw[o + i] = acc[3] ? Math.round(acc[i] / acc[3]) : 0;
    raw[o + 3] = Math.round(a);
  }
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(SIZE, 0); ihdr.writeUInt32BE(SIZE, 4);
ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", ihdr),
  chunk("IDAT", deflateSync(raw, { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
writeFileSync(new URL("../src/assets/logo.png", import.meta.url), png);
console.log(`logo.png: ${png.length} bytes`);
