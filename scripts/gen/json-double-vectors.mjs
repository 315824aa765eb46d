#!/usr/bin/env node
// Writes tests/fixtures/common/json/format-double.tsv: the number text that the
// JSON writers must give for a set of doubles, taken from the machine's own
// ECMAScript engine (Number.prototype.toString), with the one rule of ours on
// top: an integral value below 1e21 keeps ".0", and negative zero is "-0.0".
// Each line holds the IEEE-754 bits in hex (exact, no decimal round trip), a tab
// and the expected text. Run it again only to change the set of cases:
//   node scripts/gen/json-double-vectors.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const out = join(top, 'tests', 'fixtures', 'common', 'json', 'format-double.tsv');

const buf = new DataView(new ArrayBuffer(8));
const bitsOf = (x) => { buf.setFloat64(0, x); return buf.getBigUint64(0).toString(16).padStart(16, '0'); };
const fromBits = (b) => { buf.setBigUint64(0, b); return buf.getFloat64(0); };

function expected(x) {
  if (Object.is(x, -0)) return '-0.0';
  const s = x.toString();
  return Number.isInteger(x) && Math.abs(x) < 1e21 ? s + '.0' : s;
}

const values = [
  0, -0, 1, -1, 2, 0.1, 0.2, 0.3, 0.1 + 0.2, 1 / 3, 2 / 3, 0.5, 1.5, -2.5, 100, 1e6,
  1e-6, 1e-7, 1.5e-7, 1.234e-6, 9.99e-7, 0.000001, 0.0000012345, 123e-20,
  1e20, 1e21, 1e22, 1.5e21, 9.999999999999999e20, 123456789012345680000, 12345678901234567890,
  2 ** 53, 2 ** 53 + 2, 2 ** 63, 2 ** 64, -(2 ** 63), 9007199254740993,
  Number.MAX_VALUE, Number.MIN_VALUE, -Number.MAX_VALUE, 2.2250738585072014e-308,
  Number.EPSILON, Math.PI, Math.E, 5e-324, 1e300, 1.7976931348623157e308,
  123.456, 0.001, 0.01, 1e-5, 4.35, 1.005, 100.5, 1e15 + 0.3, 1e16, 1e17 + 1,
  25.0, 1e-300, 3.0e-6, 299792.458, 6.02214076e23, 1.602176634e-19,
];

// A fixed generator so that the file only changes when the cases do.
let state = 0x2545F4914F6CDD1Dn;
function next64() {
  state ^= (state << 13n) & 0xFFFFFFFFFFFFFFFFn;
  state ^= state >> 7n;
  state ^= (state << 17n) & 0xFFFFFFFFFFFFFFFFn;
  return state;
}
// Random bit patterns cover every exponent; random short decimals cover the
// digits people type.
while (values.length < 400) {
  const x = fromBits(next64());
  if (Number.isFinite(x)) values.push(x);
}
for (let i = 0; i < 200; i++) {
  const digits = Number(next64() % 100000n);
  const exp = Number(next64() % 50n) - 25;
  values.push(Number(`${digits}e${exp}`));
  values.push(-Number(`${digits % 997}.${digits % 13}`));
}

const seen = new Set();
const lines = [];
for (const x of values) {
  const b = bitsOf(x);
  if (seen.has(b)) continue;
  seen.add(b);
  lines.push(`${b}\t${expected(x)}`);
}
writeFileSync(out, lines.join('\n') + '\n');
console.log(`wrote ${lines.length} cases to ${out}`);
