#!/usr/bin/env node
// Writes tests/fixtures/ai/wording-vectors.json: what the request-intent
// wordings and the writing-rule checks give in ECMAScript itself, over a
// request corpus and a sentence corpus built here from a fixed seed. Run once
// with Node.js and commit the output; the tests never need Node.
//
//   node scripts/gen/ai-wording-vectors.mjs > tests/fixtures/ai/wording-vectors.json
//   node scripts/gen/ai-wording-vectors.mjs names > tests/fixtures/ai/name-vectors.json
//
// The second form writes the name-detection vectors instead: the whole-word
// patterns around escaped names (case-sensitive and ignoring case, both in
// Unicode mode) and the two candidate patterns with the candidates they give,
// over a corpus of its own seed.
//
// The patterns and flags are the ones the product compiles; the classify and
// lint functions follow the stored algorithms step by step. JSON.stringify
// writes a lone surrogate as a \u escape, so the file stays valid UTF-8.

const summary = /\b(?:write|draft)\s+(?:a\s+|the\s+)?(?:synops[ie]s|summar\w+|notes?|keywords?)\b/gi;
const generative = /\b(flesh(?:es|ed|ing)?\s+(?:\w+\s+)?out|re-?writ\w*|re-?phras\w*|rework\w*|expand\w*|elaborat\w*|extend\w*|continu(?:e|ing)|carry\s+on|draft\s+(?:a|an|the|some|me|more)|revis(?:e|ing)|punch\s+up|make\s+(?:it|this|that|the\s+\w+)\s+(?:more|less|better|sound|read)|add\s+(?:a|an|some|more)\s+(?:\w+\s+)?(?:scene|paragraph|dialogue|description|line|lines|beat|sentence|detail|details)|(?:write|compose|generate)\s+(?:a|an|the|some|more|another|me)?\s*(?:new\s+)?(?:\w+\s+)?(?:scene|chapter|paragraph|dialogue|ending|opening|story|prose|passage|description|line|lines|sentence|poem|draft|version))\b/gi;
const fuzzing = /\bfuzz(?:ing|ed|es)?\b/gi;
const projectWide = /\b(split|merge|move|reorder|re-?order|mark\s+(?:chapters?|scenes?|all|every|them|these|those)|label|status|keywords?|tag\s+(?:each|every|all)|(?:find|list|show)\s+(?:every|all|each|the\s+scenes?|scenes?|chapters?|where)|search|consisten\w*|check\s+that|every\s+(?:chapter|scene|document)|each\s+(?:chapter|scene|document)|all\s+(?:the\s+)?(?:chapters|scenes|documents)|chapters?\s+\d+\s+(?:to|-|through)\s+\d+|throughout|whole\s+book|the\s+book|across|mind[- ]?map|codex|re-?gender\w*|(?:change|rename)\s+(?:the\s+)?\w+\s+(?:character\s+)?to\b|character\s+to\b|synops[ie]s\s+for|(?:create|add|insert|make|start|set\s+up|outline|plan)\s+(?:\w+\s+){0,3}?(?:new\s+)?(?:chapters?|scenes?|parts?|acts?|sections?|folders?)|(?:delete|remove)\s+(?:the\s+|this\s+|that\s+)?(?:\w+\s+)?(?:chapters?|scenes?)|restructur\w*|re-?organi[sz]\w*|outline)\b/gi;
const leadingEdit = /^edit\s+/gi;

const patterns = { summary, generative, fuzzing, projectWide, leadingEdit };
const spans = (re, text) => [...text.matchAll(re)].map((m) => [m.index, m.index + m[0].length]);
const has = (re, text) => spans(re, text).length > 0;

function isGenerative(text) {
  return has(generative, text.replace(summary, ""));
}
function classify(text, mode) {
  const t = text.trim().replace(/^edit\s+/i, "");
  const gen = isGenerative(t) || has(fuzzing, t);
  if (mode === "editing" && gen) return "needsFullAi";
  if (has(projectWide, t)) return "projectWide";
  return "paragraph";
}

let seed = 20261227;
const next = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const pick = (list) => list[Math.floor(next() * list.length)];

const openers = ["", "", "", "edit ", "Edit  ", "please ", "Could you ", "  ", "EDIT\t", "now "];
const verbs = [
  "rewrite", "re-write", "rephrase", "rework", "reworking", "expand", "elaborate on", "extend", "continue",
  "continuing", "continuity of", "carry on with", "draft a", "draft the", "draft some", "revise", "revising",
  "punch up", "make it more", "make this less", "make the dialogue sound", "add a short scene", "add some detail",
  "add more lines", "write a new chapter", "write the ending", "compose a poem", "generate another version",
  "write a synopsis", "write the summary", "draft notes", "write keywords", "draft a summary", "flesh out",
  "fleshing this out", "fuzz", "fuzzing", "fuzzed", "prefuzz", "fuzzes", "defuzz", "split", "merge", "move",
  "reorder", "re-order", "mark chapters", "mark all", "label", "status of", "tag each", "find every",
  "list the scenes", "show where", "search for", "check that", "every chapter", "each scene", "all the documents",
  "rename Tom to", "change the Tom character to", "re-gender", "regendering", "create two new chapters",
  "add a scene", "set up three acts", "outline", "plan the parts", "delete this scene", "remove the old chapters",
  "restructure", "reorganise", "re-organize", "tighten", "fix the spelling in", "shorten", "check", "explain",
];
const objects = [
  "this paragraph", "the paragraph", "it", "the scene", "chapter 3", "chapters 3 to 5", "chapter 2 through 9",
  "Chapters 10-12", "throughout", "the whole book", "the book", "across the draft", "the mind map", "mind-map",
  "mindmap", "the codex", "Anna", "Sam", "more tightly", "for chapter 3", "synopsis for chapter 1",
  "names are consistent", "consistency", "the opening", "a new line", "dialogue", "\u2014 quickly", "folders",
  "caf\u00e9 scene", "na\u00efve prose", "\ud83d\ude00 emoji", "lone \ud800 surrogate", "x\udc00y", "", "",
];
const closers = ["", "", ".", "?", "!", " please.", " throughout.", " now", "\n", " in the book"];

const requests = [
  "edit rewrite this more tightly", "write a synopsis for chapter 3", "fuzz this", "rename Tom to Anna",
  "change the Tom character to Anna", "re-gender Sam", "merge these scenes", "chapters 3 to 5", "continue",
  "continuing", "continuity", "check that names are consistent", "   ", "edit   ", "edit", "prefuzz", "fuzzes",
  "fuzzed", "", "write a summary and then rewrite it",
];
while (requests.length < 300) {
  const parts = [pick(openers), pick(verbs), " ", pick(objects), pick(closers)];
  if (next() < 0.3) parts.push(" and ", pick(verbs), " ", pick(objects));
  requests.push(parts.join(""));
}

const requestVectors = requests.map((text) => {
  const out = { text, spans: {} };
  for (const [key, re] of Object.entries(patterns)) out.spans[key] = spans(re, text);
  out.generative = isGenerative(text);
  out.fuzz = has(fuzzing, text);
  out.editing = classify(text, "editing");
  out.full = classify(text, "full");
  return out;
});

// Writing-rule checks.
const banned = [
  "its a", "it's worth noting", "tapestry", "delve into", "a testament to", "(see above)", "50% off", "a+b",
  "[note]", "c'est la vie", "na\u00efve", "", "end.", "x*y",
];
const dash = /[ \t]*(?:—|–|--)[ \t]*/g;
const notX = [
  /\b(?:was|is|were|are)\s+not\b[^.!?;\n]{1,60}?[,;.—–]\s*(?:it|he|she|they|this|that|but)?\s*(?:was|is|were|are)\b|\b(?:wasn['’]t|isn['’]t|weren['’]t|aren['’]t)\b[^.!?;\n]{1,60}?[,;.—–]\s*(?:it|he|she|they|this|that|but)?\s*(?:was|is|were|are)\b/gi,
  /\bnot\s+(?:just|only|merely|simply)\b[^.!?;\n]{1,60}?\bbut\b/gi,
];
const isRange = (text, m) => m[0] === "–" && /[0-9]/.test(text[m.index - 1] ?? "") && /[0-9]/.test(text[m.index + 1] ?? "");
const escapeRe = (s) => s.replace(/[\^$\\.*+?()[\]{}|\/]/g, "\\$&");
function lint(text) {
  const issues = [];
  for (const m of text.matchAll(dash)) {
    if (isRange(text, m)) continue;
    const offset = m[0].search(/[—–-]/);
    const len = m[0].includes("--") ? 2 : 1;
    issues.push(["emDash", m.index + offset, m.index + offset + len]);
  }
  for (const phrase of banned) {
    if (phrase === "") continue;
    const body = escapeRe(phrase).replace(/'/g, "['’]");
    const re = new RegExp("(?<![\\p{L}\\p{N}])" + body + "(?![\\p{L}\\p{N}])", "giu");
    for (const m of text.matchAll(re)) issues.push(["bannedPhrase", m.index, m.index + m[0].length]);
  }
  for (const re of notX) for (const m of text.matchAll(re)) issues.push(["notXButY", m.index, m.index + m[0].length]);
  return issues.map((x, i) => [x, i]).sort((a, b) => a[0][1] - b[0][1] || a[1] - b[1]).map((p) => p[0]);
}
function fixDashes(text) {
  return text.replace(dash, (match, offset) => {
    const before = offset > 0 ? text[offset - 1] : null;
    const end = offset + match.length;
    const after = end < text.length ? text[end] : null;
    if (match === "–" && /[0-9]/.test(before ?? "") && /[0-9]/.test(after ?? "")) return match;
    if (after === null || after === "\n") return "…";
    if (`"”’'`.includes(after) && (end + 1 === text.length || !/[\p{L}\p{N}]/u.test(String.fromCodePoint(text.codePointAt(end + 1)))))
      return "…";
    if (before === null || before === "\n") return "";
    if (",;:.!?…(".includes(before)) return " ";
    if (!",;:.!?…)".includes(after)) return ", ";
    return "";
  });
}

const subjects = ["It", "He", "She", "The rain", "They", "This", "Anna", "The house", "We"];
const middles = [
  " was not the rain, it was the wind", " is not a place; it is a feeling", " wasn't anger, but it was close",
  " isn’t over. It is", " were not here — they were there", " is not just a job but a calling",
  " was not only late but rude", " is not merely a " + "very ".repeat(15) + "long thing but more",
  " was not there\nit was", " — quietly — left", "--fast", " left -- at once", " counted 1990–1995",
  " counted 1990 – 1995", " said, — no", " said: \u201Cwait —\u201D", " waited —", " paused \u2013", " knew its a trap",
  " said it\u2019s worth noting", " wove a Tapestry", " bits a piece", " delved into it, then DELVE INTO more",
  " stood as a testament to (see above)", " paid 50% off for a+b", " read [note] twice", " shrugged: C\u2019EST LA VIE",
  " was na\u00efve", " was naive", " ended end. Then", " computed x*y and xxy", " left \ud800 lone — dash",
  " held \ud83d\ude00 tapestry\ud83d\ude00", "",
];
const tails = ["", ".", "!", "?", " \u2014", "\n\u2014 next", " --", "\u201D", " and more."];
const sentences = [];
while (sentences.length < 200) sentences.push(pick(subjects) + pick(middles) + pick(tails));

const lintVectors = sentences.map((text) => ({ text, issues: lint(text), fixed: fixDashes(text) }));

// Name detection.
function nameVectors() {
  let nameSeed = 58;
  const rnd = () => {
    nameSeed = (nameSeed * 1103515245 + 12345) % 2147483648;
    return nameSeed / 2147483648;
  };
  const choose = (list) => list[Math.floor(rnd() * list.length)];
  const escapeName = (s) => s.replace(/[\^$\\.*+?()[\]{}|\/]/g, "\\$&");
  const whole = (escaped) => "(?<![\\p{L}\\p{N}])" + escaped + "(?![\\p{L}\\p{N}])";
  const names = [
    "Tom", "Ann", "Beatrice Vale", "Zo\u00eb", "O\u2019Brien", "O'Brien", "Dr. (X)", "\u00c9lodie", "Mill", "X",
    "Jo Marsh", "Kate", "Ste\u017Fan", "\u0130lkay", "a+b", "Tom  Marsh", "\u00e9t\u00e9",
  ];
  const befores = ["", " ", "2", "x", "\u00e9", "_", "(", "\u2019", "'", "\u201C", "\ud800", "\ud83d\ude00", "-", "\u0663", "\n"];
  const afters = ["", " ", "2", "s", "\u00e9", "_", ")", "\u2019s", "'s", "\u201D", "\udc00", ".", "ex", "\u00b2", ","];
  const casings = [(s) => s, (s) => s.toUpperCase(), (s) => s.toLowerCase(), (s) => s.replace("\u212A", "K").replace(/k/g, "\u212A")];
  const fillers = ["The rain fell on", "and then", "", "Nobody saw", "At the mill,", "\u201CWait,\u201D said", "caf\u00e9 owner"];
  const cases = [];
  for (const name of names) {
    const texts = [];
    for (let i = 0; i < 6; i++) {
      const word = choose(casings)(choose(names.concat([name, name, name])));
      texts.push(choose(fillers) + " " + choose(befores) + word + choose(afters) + " " + choose(fillers) + choose(befores) + name + choose(afters));
    }
    const escaped = escapeName(name);
    for (const text of texts) {
      const sensitive = new RegExp(whole(escaped), "gu");
      const caseless = new RegExp(whole(escaped), "giu");
      cases.push({ name, text, exact: spans(sensitive, text), anyCase: spans(caseless, text) });
    }
  }

  const sentenceStart = /(?:^|[.?!\u2026]\s+|[\u201C\x22]\s*)(\p{Lu}[\p{Ll}\u2019']+)/gu;
  const capitalised = /\b\p{Lu}[\p{Ll}\u2019']{2,}\b/gu;
  function candidates(text, known) {
    const starts = new Set([...text.matchAll(sentenceStart)].map((m) => m.index + m[0].length - m[1].length));
    const lowerKnown = new Set(known.map((k) => k.toLowerCase()));
    const counts = new Map();
    for (const m of text.matchAll(capitalised)) {
      if (starts.has(m.index)) continue;
      if (lowerKnown.has(m[0].toLowerCase())) continue;
      counts.set(m[0], (counts.get(m[0]) ?? 0) + 1);
    }
    return [...counts].filter(([, n]) => n >= 3).map(([w]) => w);
  }
  const words = ["Marta", "Olsen", "O\u2019Neil", "O'Neil", "\u00c9mile", "Zo\u00eb", "Ivan", "Ivan2", "IVAN", "Bo", "Kenji", "\u0141ukasz", "Anna\u2019s"];
  const joins = [" met ", ". ", "! ", "? ", "\u2026 ", " \u201C", " \"", "\u201C ", ", ", " and ", "\n", ".\n\n", " 3 "];
  const known = ["marta", "Kenji Sato", "ivan"];
  const texts = [];
  for (let i = 0; i < 60; i++) {
    let text = choose(["", "He said ", "\u201C", "Then "]);
    const n = 6 + Math.floor(rnd() * 14);
    for (let j = 0; j < n; j++) text += choose(words) + choose(joins);
    texts.push(text);
  }
  const candidateCases = texts.map((text) => ({
    text,
    starts: [...text.matchAll(sentenceStart)].map((m) => m.index + m[0].length - m[1].length),
    words: spans(capitalised, text),
    candidates: candidates(text, known),
  }));
  return { names: cases, candidates: { known, cases: candidateCases } };
}

if (process.argv[2] === "names") {
  process.stdout.write(JSON.stringify(nameVectors(), null, 1) + "\n");
} else {
  process.stdout.write(JSON.stringify({ requests: requestVectors, lint: { banned, cases: lintVectors } }, null, 1) + "\n");
}
