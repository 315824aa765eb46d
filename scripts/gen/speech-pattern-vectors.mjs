#!/usr/bin/env node
// Writes tests/fixtures/voicelib/speech-patterns.json: what the speech stores'
// and the editor's patterns give in ECMAScript itself over a fixture of
// dialogue lines written here. Run once with Node.js and commit the output;
// the tests never need Node.
//
//   node scripts/gen/speech-pattern-vectors.mjs > tests/fixtures/voicelib/speech-patterns.json
//
// Each function below follows the stored algorithm step by step, with the
// patterns and flags exactly as the product runs them. JSON.stringify writes
// a lone surrogate as a \u escape, so the file stays valid UTF-8.

const escape = (s) => s.replace(/[\^$\\.*+?()[\]{}|\/]/g, "\\$&");

const verbs = "(?:said|asked|whispered|shouted|replied|murmured|called|cried|answered|told \\w+)";
function guessSpeakers(text, names) {
  const out = [];
  for (const m of text.matchAll(/[\u201C"]([^\u201D"]+)[\u201D"]/g)) {
    const start = m.index;
    const end = m.index + m[0].length;
    const following = text.substring(end, end + 40);
    const preceding = text.substring(Math.max(0, start - 40), start);
    for (const name of names) {
      const n = escape(name);
      const after = new RegExp("^\\s*,?\\s*(?:" + n + "\\s+" + verbs + "|" + verbs + "\\s+" + n + ")\\b", "i");
      const before = new RegExp("\\b" + n + "\\s+" + verbs + "\\s*[,:]?\\s*$", "i");
      if (after.test(following) || before.test(preceding)) {
        out.push([start, end, name]);
        break;
      }
    }
  }
  return out;
}

const plainVerbs = "(?:said|asked|whispered|shouted|replied|murmured|called|cried|answered)";
const skipped = new Set(["He", "She", "They", "I", "We", "You", "It", "Someone", "Everyone", "The"]);
function unknownSpeakers(text, known) {
  const knownSet = new Set(known.map((k) => k.toLowerCase()));
  const patterns = [
    new RegExp("[\u201D\"]\\s*,?\\s*([A-Z][a-z]+)\\s+" + plainVerbs + "\\b", "g"),
    new RegExp("[\u201D\"]\\s*,?\\s*" + plainVerbs + "\\s+([A-Z][a-z]+)\\b", "g"),
    new RegExp("\\b([A-Z][a-z]+)\\s+" + plainVerbs + "\\s*[,:]?\\s*[\u201C\"]", "g"),
  ];
  const out = [];
  for (const re of patterns) {
    for (const m of text.matchAll(re)) {
      const w = m[1];
      if (skipped.has(w) || knownSet.has(w.toLowerCase()) || out.includes(w)) continue;
      out.push(w);
    }
  }
  return out;
}

function applyPronunciations(text, entries) {
  if (entries.length === 0 || text.length === 0) return text;
  const usable = entries.filter((e) => e.word.trim().length > 0);
  usable.sort((a, b) => b.word.length - a.word.length); // stable since ES2019
  if (usable.length === 0) return text;
  const says = new Map();
  for (const e of usable) says.set(e.word.trim().toLowerCase(), e.say);
  const re = new RegExp(
    "(?<![\\p{L}\\p{N}])(" + usable.map((e) => escape(e.word.trim())).join("|") + ")(?![\\p{L}\\p{N}])", "giu");
  return text.replace(re, (m) => (says.has(m.toLowerCase()) ? says.get(m.toLowerCase()) : m));
}

// The stretch a speaker is tagged on from a collapsed caret: the last quoted
// speech of the paragraph, an unclosed one running to the end.
function speakerTarget(text) {
  let last = null;
  for (const m of text.matchAll(/[\u201C"][^\u201D"]+[\u201D"]?/g)) last = [m.index, m.index + m[0].length];
  return last;
}

const opensQuote = /[\s(\[{\u2014\u2013\-\u201C\u2018]/;

const names = ["Tom", "Ann", "Jos\u00e9", "Zo\u00eb", "O\u2019Neil", "Kate", "Dr. Who", "Sam"];
const known = ["Tom", "ann"];
const pronunciations = [
  { word: "Julio", say: "Hoolio" },
  { word: "New", say: "Noo" },
  { word: "New York", say: "Noo Yawk" },
  { word: "C++", say: "see plus plus" },
  { word: "a.b", say: "A B" },
  { word: "(x)", say: "ex" },
  { word: "   ", say: "blank" },
  { word: "Kate", say: "Kait" },
  { word: "Jos\u00e9", say: "Ho-say" },
  { word: "state", say: "STATE" },
];

const pad = (n) => " ".repeat(n);
const lines = [
  "\u201CCome here,\u201D Tom said.",
  "Tom told Ann, \u201CGo.\u201D",
  "\"Wait,\" said Jos\u00e9.",
  "\"Wait,\" Jos\u00e9 said.",
  "\u201CHi,\u201D Zo\u00eb whispered.",
  "\u201CRun!\u201D O\u2019Neil shouted.",
  "\u201CNo,\u201D \u017Faid Tom.",
  "\u201CNo,\u201D said Tom.",
  "\u201CHey,\u201D \u212Aate said.",
  "\u201CHey,\u201D kate said.",
  "\"Listen,\" said Marcus.",
  "\u201CHello,\u201D she said.",
  "She said, \u201CHello.\u201D",
  "\"Hello,\" said Marcus.",
  "Marcus said: \u201CFine.\u201D Then Bella asked, \"Why?\"",
  "Tom said:" + pad(41) + "\u201CToo far.\u201D",
  "Tom said" + pad(32) + "\u201CJust near enough.\u201D",
  "\u201CStop,\u201D" + pad(33) + "Tom said.",
  "\u201CYes,\u201D\u00a0Tom said.",
  "Tom said\u2028\u201CNow.\u201D",
  "\u201CNow\u2028then,\u201D Ann\u2028asked.",
  "\u201COops\ud800,\u201D Tom said.",
  "\udc00Sam asked, \u201CWhy?\u201D",
  "\"Fine,\" TOM SAID.",
  "\u201CGo,\u201D Tom told Ann.",
  "\"Go,\" Marcus told Ann.",
  "\u201CYes,\u201D Tom replied. \u201CNo,\u201D Ann answered.",
  "He paused. \u201CAnd then",
  "\u201C\ud83d\ude00 ok,\u201D Tom said.",
  "\u201CWho?\u201D asked Dr. Who.",
  "\u201CWho?\u201D asked Dr Who.",
  "No quotes here, said Tom.",
  "\"\" Tom said.",
  "Julio, julio, JULIO, Julio's, Julios, XJulio",
  "New York is new; New\u00a0York too",
  "C++ and C+ and Cpp",
  "a.b aXb ab",
  "(x) x [x]",
  "\u212Aate and Kate; \u017Ftate and state",
  "JOS\u00c9 and jos\u00e9 and Jose",
  "Julio\ud800 and \udc00Julio",
  "",
];

const curlBefore = [" ", "\u00a0", "\u2028", "\ufeff", "\u0085", "\u180e", "\u3000", "\t", "(", "[", "{",
  "\u2014", "\u2013", "-", "\u201C", "\u2018", "a", "1", ".", "\u201D", "\u2019", ")", "\u2012"];

const out = {
  names,
  known,
  pronunciations,
  lines: lines.map((text) => ({
    text,
    guess: guessSpeakers(text, names),
    unknown: unknownSpeakers(text, known),
    apply: applyPronunciations(text, pronunciations),
    target: speakerTarget(text),
  })),
  curl: curlBefore.map((c) => ({ before: c, opens: opensQuote.test(c) })),
};
process.stdout.write(JSON.stringify(out, null, 1) + "\n");
