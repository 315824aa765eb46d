#!/usr/bin/env node
// Writes the test vectors that check our ECMAScript pattern translation and
// white-space sets against a real JavaScript engine. Run from the repository
// root with any recent Node.js:  node scripts/gen/ecmascript_vectors.js
// The output is committed; tests and CI do not need Node.js.
'use strict';
const fs = require('fs');
const path = require('path');

const out = path.join(__dirname, '..', '..', 'tests', 'fixtures', 'common');

// --- white space: every UTF-16 code unit tested one by one ---
const trimSet = [];
const regexSpace = [];
for (let u = 0; u <= 0xffff; u++) {
  const c = String.fromCharCode(u);
  if (/\s/.test(c)) regexSpace.push(u);
  // Our trim set is Unicode White_Space plus U+FEFF (so it has U+0085,
  // which \s and JavaScript's own trim() lack).
  if (/^\p{White_Space}$/u.test(c) || u === 0xfeff) trimSet.push(u);
}

// --- patterns: [pattern, flags, input] ---
const cases = [
  ['a$', '', 'a\n'],
  ['a$', '', 'ba'],
  ['a$', 'm', 'a\nb a\rc a\u2028a'],
  ['^\\w+$', 'm', 'ab\r\ncd\u2028ef\u2029gh\u0085ij'],
  ['^a', '', 'a\na'],
  ['.', '', 'a\u2028b\rc\nd\u0085e'],
  ['a.c', 's', 'a\nc a\u2028c'],
  ['a[^]b', '', 'a\nb'],
  ['a[]b', '', 'a[]b ab'],
  ['\\s+', '', 'a\u0085b\ufeffc\u00a0d\u180ee\u3000f\u000bg\u001ch'],
  ['\\S+', '', ' x\u0085y\ufeffz '],
  ['[\\s\\d]+', '', 'ab 1\u20282c'],
  ['[^\\s]+', '', 'ab\ufeffcd\u0085ef'],
  ['[\\S]+', '', 'ab cd'],
  ['[^\\S]+', '', 'ab \u00a0\u2029cd'],
  ['[a\\S]+', '', ' a b '],
  ['[^a\\S]+', '', 'ba  \u0085b'],
  ['\\b\\w+\\b', '', 'café naïve x_1'],
  ['\\w+', 'i', 'ÉCOLE école'],
  ['\\d+', '', '\u0661\u06623 45'],
  ['\\B.', '', 'ab c'],
  ['(?<=\\$)\\d+', '', '$12 and 34 $5'],
  ['(?<!-)\\b\\d+', '', '-12 34 -5 6'],
  ['\\p{L}+', 'u', 'héllo wörld 日本 123'],
  ['\\p{Lu}\\p{Ll}*', 'u', 'Hello World ÉCOLE'],
  ['\\P{L}+', 'u', 'ab12 cd'],
  ['\\p{Script=Greek}+', 'u', 'abc αβγ def'],
  ['\\x41\\u0042\\0', '', 'AB\u0000 AB0'],
  ['\\cJ\\v\\f', '', 'a\n\u000b\u000cb'],
  ['\\v|[\\v]', '', 'a\nb\u000bc\u2028d'],
  ['\\a\\e\\/\\-', '', 'ae/- x'],
  ['[\\b]', '', 'a\bb'],
  ['[\\u0041-\\u0043\\x61]+', '', 'ABCaD'],
  ['\\uD83D\\uDE00', '', 'x😀y'],
  ['\\u{1F600}', 'u', 'x😀y'],
  ['(?<y>\\d{4})-(?<m>\\d\\d)-\\k<y>', '', '2024-05-2024 2024-05-2023'],
  ['(a)\\1(b)?', '', 'aa aab'],
  ['x*', '', 'xab'],
  ['a+?', '', 'aaa'],
  ['[[:alpha:]]', '', '[:a] p'],
  ['[-a]+|[b-]+', '', 'a-b -- c'],
  ['a{2', '', 'a{2 aa'],
  ['straße', 'i', 'STRASSE straße STRAßE Straße'],
  ['\\s+$', '', 'abc \u2029 \n'],
  ['^\\s+|\\s+$', '', '  \u00a0ab c\ufeff '],
  ['(\\w+)\\s(\\w+)', '', 'John Smith'],
  ['\\$(\\d+)', '', 'cost $5 and $10'],
  ['[.]\\.', '', 'a.. b'],
  ['\\t+', '', 'a\t\tb'],
];

const vectors = [];
for (const [pattern, flags, input] of cases) {
  const re = new RegExp(pattern, flags + 'g');
  const matches = [];
  for (const m of input.matchAll(re)) {
    matches.push({
      index: m.index,
      text: m[0],
      groups: m.slice(1).map((g) => (g === undefined ? null : g)),
    });
  }
  // A replacement spliced in literally, however it looks.
  const replaced = input.replace(re, () => '[$1$&]');
  vectors.push({ pattern, flags, input, matches, replaced });
}

// Everything outside printable ASCII as \u escapes: readable in a diff, and
// safe from readers that drop a raw U+FEFF.
const asciiJson = (value, indent) =>
  JSON.stringify(value, null, indent).replace(/[^\x20-\x7e\n]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
fs.writeFileSync(path.join(out, 'ecmascript_regex.json'), asciiJson(vectors, 2) + '\n');
fs.writeFileSync(
  path.join(out, 'ecmascript_space.json'),
  JSON.stringify({ node: process.version, trim: trimSet, regexSpace }, null, 1) + '\n'
);
console.log(`wrote ${vectors.length} pattern cases, ${trimSet.length} trim and ${regexSpace.length} \\s code units`);
