#!/usr/bin/python3
"""Trains the built-in voice's homograph models and writes homographs.json.

    /usr/bin/python3 scripts/gen/train-homographs.py <build folder>

Run by hand, never in CI (it takes well under a minute). The training packages
are in scripts/packages/training/voicedata.list (scripts/setup does not install
them). The build folder must hold tolvi_voicedata, which gives the homograph
words and their senses from the dictionary, prints the chooser's own features
for every training sentence, and writes the asset from the trained weights.

The training sentences are WordNet's gloss examples that hold a homograph word,
each labelled by its synset's part of speech. Words of one noun sense and one
verb sense share a pooled noun-verb model over the tag features and each has a
model of its own over all features, trained together as one logistic
regression; every other word has one class per sense (softmax regression).
Both are L2-regularised. The hand-written sentences of
tests/fixtures/pronunciation/homograph_sentences.tsv are never read here.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy
except ImportError as e:
    sys.exit(f"train-homographs: {e.name} is missing; install the packages of "
             "scripts/packages/training/voicedata.list and run this with /usr/bin/python3")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DICT = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"
WORDNET = "/usr/share/wordnet"
# Synset types: a and s are both adjectives; adverbs label nothing.
LABELS = {"n": "n", "v": "v", "a": "adj", "s": "adj"}
L2 = 1.0            # on the sum of squared weights, against the summed log-loss
OWN_L2 = 4.0        # a word's own bias and weights rest on a handful of sentences
MIN_COUNT = 2       # a word's own feature must be seen this often to get a weight
STEPS = 3000
RATE = 0.05


def run(tool, *args):
    subprocess.run([tool, *args], check=True, stdout=subprocess.DEVNULL)


def examples():
    """(label, synset words, sentence) for every gloss example of WordNet 3.0.
    An example only speaks for its own synset's words: a noun synset's
    example may hold any number of verbs."""
    out = []
    for pos in ("noun", "verb", "adj"):
        path = os.path.join(WORDNET, "data." + pos)
        if not os.path.exists(path):
            sys.exit(f"train-homographs: {path} is missing; install wordnet-base "
                     "(scripts/packages/training/voicedata.list)")
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("  ") or "|" not in line:
                    continue
                fields = line.split(" ")
                label = LABELS.get(fields[2])
                if label is None:
                    continue
                # offset, file number, type, word count (hex), then word and lex id pairs;
                # adjectives may carry a marker such as "(p)".
                count = int(fields[3], 16)
                lemmas = {re.sub(r"\(.*\)$", "", w).lower() for w in fields[4:4 + 2 * count:2]}
                gloss = line.split("|", 1)[1]
                for sentence in re.findall(r'"([^"]+)"', gloss):
                    out.append((label, lemmas, sentence.strip()))
    return out


class Sparse:
    """Rows of feature indexes as one CSR-like pair of arrays."""

    def __init__(self, rows, size):
        self.size = size
        self.rows = numpy.repeat(numpy.arange(len(rows)), [len(r) for r in rows])
        self.cols = numpy.array([c for r in rows for c in r], dtype=numpy.int64)
        self.count = len(rows)

    def dot(self, w):
        out = numpy.zeros(self.count)
        numpy.add.at(out, self.rows, w[self.cols])
        return out

    def tdot(self, g):
        out = numpy.zeros(self.size)
        numpy.add.at(out, self.cols, g[self.rows])
        return out


def adam(grad, size, classes=1):
    """Full-batch Adam on a convex loss; returns the weights."""
    w = numpy.zeros((size, classes)) if classes > 1 else numpy.zeros(size)
    m = numpy.zeros_like(w)
    v = numpy.zeros_like(w)
    for t in range(1, STEPS + 1):
        g = grad(w)
        m = 0.9 * m + 0.1 * g
        v = 0.999 * v + 0.001 * g * g
        w -= RATE * (m / (1 - 0.9 ** t)) / (numpy.sqrt(v / (1 - 0.999 ** t)) + 1e-8)
    return w


def train_noun_verb(rows, words):
    """One logistic regression: the pooled bias and tag features over all rows,
    and for each of `words` its own bias and features over its rows; the target
    is 1 for the verb sense."""
    index = {"pooled:<bias>": 0}

    def slot(name):
        return index.setdefault(name, len(index))

    counts = {}
    for r in rows:
        for g in r["features"]:
            counts[(r["word"], g)] = counts.get((r["word"], g), 0) + 1
    matrix, targets = [], []
    for r in rows:
        cols = [0] + [slot("pooled:" + g) for g in r["shared"]]
        if r["word"] in words:
            cols.append(slot(r["word"] + "\t<bias>"))
            cols += [slot(r["word"] + "\t" + g) for g in r["features"] if counts[(r["word"], g)] >= MIN_COUNT]
        matrix.append(cols)
        targets.append(1.0 if r["role"] == "v" else 0.0)
    x = Sparse(matrix, len(index))
    y = numpy.array(targets)
    # The pooled bias goes free; a word's own bias is held back like its weights.
    penalised = numpy.array([0.0 if name == "pooled:<bias>" else L2 if name.startswith("pooled:") else OWN_L2
                             for name in index])

    def grad(w):
        p = 1 / (1 + numpy.exp(-x.dot(w)))
        return x.tdot(p - y) + 2 * penalised * w

    w = adam(grad, len(index))
    z = x.dot(w)
    right = int(((z > 0) == (y > 0.5)).sum())
    pooled = {"bias": float(w[0]), "weights": {}}
    models = {word: {"bias": 0.0, "weights": {}} for word in words}
    for name, i in index.items():
        if name.startswith("pooled:"):
            if name != "pooled:<bias>":
                pooled["weights"][name[len("pooled:"):]] = float(w[i])
            continue
        word, feature = name.split("\t", 1)
        if feature == "<bias>":
            models[word]["bias"] = float(w[i])
        else:
            models[word]["weights"][feature] = float(w[i])
    return pooled, models, right


def train_classes(rows, senses):
    """Softmax regression over one word's senses."""
    classes = len(senses)
    ids = [s["id"] for s in senses]
    counts = {}
    for r in rows:
        for g in r["features"]:
            counts[g] = counts.get(g, 0) + 1
    index = {"<bias>": 0}
    matrix = []
    for r in rows:
        matrix.append([0] + [index.setdefault(g, len(index)) for g in r["features"] if counts[g] >= MIN_COUNT])
    model = {"bias": [0.0] * classes, "weights": [{} for _ in range(classes)]}
    if not rows:
        return model, 0
    x = Sparse(matrix, len(index))
    y = numpy.zeros((len(rows), classes))
    for n, r in enumerate(rows):
        y[n, ids.index(r["label"])] = 1
    penalised = numpy.array([0.0] + [1.0] * (len(index) - 1))[:, None]

    def scores(w):
        return numpy.stack([x.dot(w[:, c]) for c in range(classes)], axis=1)

    def grad(w):
        s = scores(w)
        p = numpy.exp(s - s.max(axis=1, keepdims=True))
        p /= p.sum(axis=1, keepdims=True)
        return numpy.stack([x.tdot((p - y)[:, c]) for c in range(classes)], axis=1) + 2 * L2 * penalised * w

    w = adam(grad, len(index), classes)
    right = int((scores(w).argmax(axis=1) == y.argmax(axis=1)).sum())
    for name, i in index.items():
        for c in range(classes):
            if name == "<bias>":
                model["bias"][c] = float(w[i, c])
            else:
                model["weights"][c][name] = float(w[i, c])
    return model, right


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: /usr/bin/python3 scripts/gen/train-homographs.py <build folder>")
    tool = os.path.join(sys.argv[1], "bin", "tolvi_voicedata")
    if not os.path.exists(DICT):
        sys.exit(f"train-homographs: {DICT} is missing; run scripts/setup (it installs festlex-cmu)")
    if not os.access(tool, os.X_OK):
        sys.exit(f"train-homographs: {tool} is missing; build the target tolvi_voicedata first")
    assets = os.path.join(TOP, "assets", "pronunciation")
    with tempfile.TemporaryDirectory() as tmp:
        run(tool, "--senses", DICT, os.path.join(assets, "align.json"), os.path.join(tmp, "senses.json"))
        with open(os.path.join(tmp, "senses.json"), encoding="utf-8") as f:
            words = json.load(f)["words"]

        # Sentences that hold one of their synset's words that is a homograph
        # word, labelled with the sense of the synset's part of speech when the
        # word has one.
        # The pooled model learns noun against verb from the tag features of
        # every word WordNet has both as a verb and as a noun or adjective, not
        # only from the few examples of the homograph words.
        found = examples()
        verbs = {w for label, lemmas, _ in found if label == "v" for w in lemmas}
        others = {w for label, lemmas, _ in found if label != "v" for w in lemmas}
        ambiguous = {w for w in verbs & others if re.fullmatch(r"[a-z']+", w)}
        lines = []
        for label, lemmas, sentence in found:
            for token in set(re.findall(r"[a-z']+", sentence.lower())):
                if token not in lemmas:
                    continue
                if token in words:
                    if any(s["id"] == label for s in words[token]["senses"]):
                        lines.append(f"{token}\t{label}\t{sentence}\n")
                elif token in ambiguous:
                    lines.append(f"{token}\t{label}\t{sentence}\n")
        lines.sort()
        with open(os.path.join(tmp, "sentences.tsv"), "w", encoding="utf-8") as f:
            f.writelines(lines)
        run(tool, "--features", DICT, os.path.join(TOP, "assets", "normaliser"),
            os.path.join(tmp, "sentences.tsv"), os.path.join(tmp, "features.json"))
        with open(os.path.join(tmp, "features.json"), encoding="utf-8") as f:
            rows = json.load(f)

        for r in rows:
            if r["word"] in words:
                r["role"] = next(s["role"] for s in words[r["word"]]["senses"] if s["id"] == r["label"])
            else:
                r["role"] = "v" if r["label"] == "v" else "n"
        noun_verb = sorted(w for w, h in words.items() if h["kind"] == "noun-verb")
        pooled_rows = [r for r in rows if r["word"] not in words or words[r["word"]]["kind"] == "noun-verb"]
        pooled, models, right = train_noun_verb(pooled_rows, set(noun_verb))
        own = sum(1 for r in pooled_rows if r["word"] in words)
        print(f"noun-verb: {len(noun_verb)} words, {own} of their sentences and {len(pooled_rows) - own} of "
              f"other words read as verbs and as nouns or adjectives; {right} chosen right in training")
        for word, h in sorted(words.items()):
            if h["kind"] == "noun-verb":
                continue
            mine = [r for r in rows if r["word"] == word]
            models[word], right = train_classes(mine, h["senses"])
            print(f"{word}: {len(h['senses'])} senses, {len(mine)} sentences, {right} chosen right in training")
        seen = {r["word"] for r in rows if r["word"] in words}
        print(f"sentences: {len(rows)}; homograph words without any: {len(words) - len(seen)}")

        with open(os.path.join(tmp, "weights.json"), "w", encoding="utf-8") as f:
            json.dump({"pooled": pooled, "words": models}, f)
        run(tool, "--homographs", DICT, os.path.join(assets, "align.json"), os.path.join(tmp, "weights.json"),
            os.path.join(assets, "homographs.json"))
    print(f"wrote homographs.json ({os.path.getsize(os.path.join(assets, 'homographs.json'))} bytes)")


if __name__ == "__main__":
    main()
