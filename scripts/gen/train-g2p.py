#!/usr/bin/python3
"""Trains the built-in voice's letter-to-phone network from the lexicon's words.

    /usr/bin/python3 scripts/gen/train-g2p.py <build folder> [epochs]

Run by hand, never in CI: it takes a quarter of an hour or more on a CPU. The
training packages are in scripts/packages/training/voicedata.list (scripts/setup
does not install them). The build folder must hold tolvi_voicedata, which gives
the dictionary's words with their ARPAbet symbols exactly as the lexicon has
them.

Writes assets/pronunciation/g2p.json and g2p.npz and the golden file that the
engine's own forward pass is checked against,
tests/fixtures/pronunciation/g2p_golden.json. Every 20th word in sorted order is
held out and never trained on; the figures printed at the end are measured on
those words, and nothing is written when the phone error rate without stress
digits is above 15 %.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time

# Debian's torch calls the reference BLAS unless OpenBLAS stands in for it; the
# GRU then trains about six times slower. Run again with OpenBLAS when it is
# installed and the system's choice is still the reference one.
OPENBLAS = "/usr/lib/x86_64-linux-gnu/openblas-pthread"
if os.path.isdir(OPENBLAS) and OPENBLAS not in os.environ.get("LD_LIBRARY_PATH", "").split(":"):
    # One BLAS thread: torch's own threads already split the work.
    env = dict(os.environ, LD_LIBRARY_PATH=":".join(filter(None, [OPENBLAS, os.environ.get("LD_LIBRARY_PATH")])),
               OPENBLAS_NUM_THREADS="1")
    os.execve(sys.executable, [sys.executable] + sys.argv, env)

try:
    import numpy
    import torch
    from torch import nn
except ImportError as e:
    sys.exit(f"train-g2p: {e.name} is missing; install the packages of "
             "scripts/packages/training/voicedata.list and run this with /usr/bin/python3")

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DICT = "/usr/share/festival/dicts/cmu/cmudict-0.4.out"
LETTERS = "'abcdefghijklmnopqrstuvwxyz"
SLOTS = 3
WIDTH = 64          # D, the embedding and convolution width
HIDDEN = 64         # H, per GRU direction
CONVS = 2
KERNEL = 5          # odd, so that torch's padding K // 2 centres it as the engine does
LAYERS = 1
HOLD_OUT = 20       # every 20th word
BATCH = 256
GOLDEN_WORDS = 1000
FULL_ROWS = 5       # golden words whose every class is kept, not only the best
NEAR_TIE = 1e-4
FLOOR = 0.15        # the largest phone error rate without digits that is written
SEED = 20261227


class Network(nn.Module):
    """Letters times slots positions, residual convolution blocks, bidirectional
    GRU layers and a linear output with class 0 the blank. The state-dict names
    with "." as "__" are the names the engine reads."""

    def __init__(self, letters, classes):
        super().__init__()
        self.embed = nn.Embedding(letters + 1, WIDTH)
        self.slot = nn.Parameter(torch.randn(SLOTS, WIDTH) * 0.1)
        self.norms = nn.ModuleList(nn.LayerNorm(WIDTH) for _ in range(CONVS))
        self.convs = nn.ModuleList(nn.Conv1d(WIDTH, WIDTH, KERNEL, padding=KERNEL // 2) for _ in range(CONVS))
        self.gru = nn.GRU(WIDTH, HIDDEN, num_layers=LAYERS, bidirectional=True, batch_first=True) if LAYERS else None
        self.out = nn.Linear(2 * HIDDEN if LAYERS else WIDTH, classes)

    def forward(self, ids, lengths):
        # ids: [B, L] letter ids (0 pads); lengths: letters per word.
        b, letters = ids.shape
        x = self.embed(ids).repeat_interleave(SLOTS, dim=1) + self.slot.repeat(letters, 1).unsqueeze(0)
        positions = lengths * SLOTS
        mask = (torch.arange(letters * SLOTS).unsqueeze(0) < positions.unsqueeze(1)).unsqueeze(2).float()
        x = x * mask
        for norm, conv in zip(self.norms, self.convs):
            # Positions past the word are zeros to the convolution, as in the engine.
            y = norm(x) * mask
            z = conv(y.transpose(1, 2)).transpose(1, 2)
            x = (x + torch.relu(z)) * mask
        if self.gru is not None:
            packed = nn.utils.rnn.pack_padded_sequence(x, positions, batch_first=True, enforce_sorted=False)
            x, _ = self.gru(packed)
            x, _ = nn.utils.rnn.pad_packed_sequence(x, batch_first=True, total_length=letters * SLOTS)
        return torch.log_softmax(self.out(x), dim=2)


def read_entries(build):
    tool = os.path.join(build, "bin", "tolvi_voicedata")
    if not os.path.exists(DICT):
        sys.exit(f"train-g2p: {DICT} is missing; run scripts/setup (it installs festlex-cmu)")
    if not os.access(tool, os.X_OK):
        sys.exit(f"train-g2p: {tool} is missing; build the target tolvi_voicedata first")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "entries.tsv")
        subprocess.run([tool, "--entries", DICT, path], check=True, stdout=subprocess.DEVNULL)
        with open(path, encoding="utf-8") as f:
            return [(w, s.split()) for w, s in (line.rstrip("\n").split("\t") for line in f)]


def needed_positions(symbols):
    # CTC needs a blank between equal neighbours.
    return len(symbols) + sum(1 for a, b in zip(symbols, symbols[1:]) if a == b)


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            cur = min(row[j] + 1, row[j - 1] + 1, prev + (x != y))
            prev, row[j] = row[j], cur
    return row[-1]


def greedy(rows):
    out, previous = [], 0
    for k in rows.argmax(axis=1):
        if k != previous and k != 0:
            out.append(int(k))
        previous = k
    return out


def batches(items, size, shuffle, rng):
    order = sorted(range(len(items)), key=lambda i: len(items[i][0]))
    groups = [order[i:i + size] for i in range(0, len(order), size)]
    if shuffle:
        rng.shuffle(groups)
    for g in groups:
        yield [items[i] for i in g]


def tensors(group, alphabet, symbol_ids):
    longest = max(len(w) for w, _ in group)
    ids = torch.zeros(len(group), longest, dtype=torch.long)
    for r, (w, _) in enumerate(group):
        ids[r, :len(w)] = torch.tensor([alphabet[c] for c in w])
    lengths = torch.tensor([len(w) for w, _ in group])
    targets = torch.tensor([symbol_ids[s] for _, syms in group for s in syms])
    target_lengths = torch.tensor([len(syms) for _, syms in group])
    return ids, lengths, targets, target_lengths


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: /usr/bin/python3 scripts/gen/train-g2p.py <build folder> [epochs | --golden]")
    golden_only = sys.argv[2:] == ["--golden"]
    epochs = int(sys.argv[2]) if len(sys.argv) == 3 and not golden_only else 15
    random.seed(SEED)
    numpy.random.seed(SEED)
    torch.manual_seed(SEED)
    torch.set_num_threads(4)
    rng = random.Random(SEED)

    entries = read_entries(sys.argv[1])
    alphabet = {c: i + 1 for i, c in enumerate(LETTERS)}
    symbols = sorted({s for _, syms in entries for s in syms})
    symbol_ids = {s: i + 1 for i, s in enumerate(symbols)}
    held, train, unfit = [], [], 0
    for i, (w, syms) in enumerate(entries):
        if any(c not in alphabet for c in w):
            sys.exit(f"train-g2p: the word {w!r} has a letter outside the alphabet")
        if i % HOLD_OUT == HOLD_OUT - 1:
            held.append((w, syms))
        elif needed_positions(syms) > SLOTS * len(w):
            unfit += 1
        else:
            train.append((w, syms))
    print(f"words {len(entries)}, trained on {len(train)}, held out {len(held)}, "
          f"left out (more symbols than {SLOTS} per letter allows) {unfit}")
    print(f"{len(LETTERS)} letters, {len(symbols)} symbols")

    model = Network(len(LETTERS), len(symbols) + 1)
    print(f"parameters: {sum(p.numel() for p in model.parameters())}")
    assets = os.path.join(TOP, "assets", "pronunciation")
    if golden_only:
        # The shipped weights, measured and written out again without training.
        with numpy.load(os.path.join(assets, "g2p.npz")) as arrays:
            model.load_state_dict({name.replace("__", "."): torch.from_numpy(arrays[name]) for name in arrays.files})
        epochs = 0
    ctc = nn.CTCLoss(blank=0, zero_infinity=True)
    optimiser = torch.optim.Adam(model.parameters(), lr=3e-3)
    schedule = torch.optim.lr_scheduler.OneCycleLR(optimiser, max_lr=3e-3, epochs=max(epochs, 1),
                                                   steps_per_epoch=(len(train) + BATCH - 1) // BATCH)
    for epoch in range(epochs):
        model.train()
        started, total, count = time.time(), 0.0, 0
        for group in batches(train, BATCH, True, rng):
            ids, lengths, targets, target_lengths = tensors(group, alphabet, symbol_ids)
            logp = model(ids, lengths)
            loss = ctc(logp.transpose(0, 1), targets, lengths * SLOTS, target_lengths)
            optimiser.zero_grad()
            loss.backward()
            nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optimiser.step()
            schedule.step()
            total += loss.item() * len(group)
            count += len(group)
        print(f"epoch {epoch + 1}/{epochs}: loss {total / count:.4f} ({time.time() - started:.0f} s)", flush=True)

    model.eval()
    rows_of = {}
    with torch.no_grad():
        for group in batches(held, 256, False, rng):
            ids, lengths, _, _ = tensors(group, alphabet, symbol_ids)
            logp = model(ids, lengths).numpy()
            for r, (w, _) in enumerate(group):
                rows_of[w] = logp[r, :len(w) * SLOTS]
    errors = errors_bare = length = right = 0
    for w, syms in held:
        got = [symbols[k - 1] for k in greedy(rows_of[w])]
        errors += edit_distance(got, syms)
        errors_bare += edit_distance([s.rstrip("012") for s in got], [s.rstrip("012") for s in syms])
        length += len(syms)
        right += got == syms
    per, per_bare, accuracy = errors / length, errors_bare / length, right / len(held)
    print(f"held-out phone error rate: {100 * per:.2f} % with stress digits, "
          f"{100 * per_bare:.2f} % without; word accuracy {100 * accuracy:.2f} % ({len(held)} words)")
    if per_bare > FLOOR:
        sys.exit(f"train-g2p: the phone error rate without digits is above {100 * FLOOR:.0f} %; nothing written")

    config = {"letters": LETTERS, "symbols": symbols, "slots": SLOTS, "convs": CONVS, "layers": LAYERS}
    with open(os.path.join(assets, "g2p.json"), "w", encoding="utf-8") as f:
        json.dump(config, f, indent=2, ensure_ascii=False)
        f.write("\n")
    if not golden_only:
        arrays = {name.replace(".", "__"): t.detach().numpy().astype("<f4")
                  for name, t in model.state_dict().items()}
        numpy.savez(os.path.join(assets, "g2p.npz"), **arrays)

    # Spread over the alphabet: every k-th held-out word.
    step = max(1, len(held) // GOLDEN_WORDS)
    golden = []
    for n, (w, _) in enumerate(held[::step][:GOLDEN_WORDS]):
        rows = rows_of[w]
        # Per position: the best class, its log-probability, and 1 when the
        # second class was within NEAR_TIE of it (either may then win).
        positions = []
        for row in rows:
            order = numpy.argsort(-row, kind="stable")
            best, second = int(order[0]), int(order[1])
            positions.append([best, round(float(row[best]), 5), int(row[best] - row[second] < NEAR_TIE)])
        word = {"word": w, "symbols": [symbols[k - 1] for k in greedy(rows)], "positions": positions}
        if n < FULL_ROWS:
            word["rows"] = [[round(float(v), 5) for v in row] for row in rows]
        golden.append(word)
    figures = {"phone_error_rate": round(100 * per, 2), "phone_error_rate_without_digits": round(100 * per_bare, 2),
               "word_accuracy": round(100 * accuracy, 2), "held_out_words": len(held)}
    path = os.path.join(TOP, "tests", "fixtures", "pronunciation", "g2p_golden.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"figures": figures, "words": golden}, f, separators=(",", ":"))
        f.write("\n")
    print(f"wrote g2p.json, {'' if golden_only else 'g2p.npz, '}{len(golden)} golden words; "
          f"g2p.npz is {os.path.getsize(os.path.join(assets, 'g2p.npz'))} bytes")


if __name__ == "__main__":
    main()
