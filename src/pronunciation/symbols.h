#pragma once

#include "pronunciation/records.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The phone inventory of the built-in voice and its model's 76 input symbols.
// Everything is built once on first use and only read after that.
namespace tolvi::pronunciation {

using normaliser::isPunctuationMark;
using normaliser::punctuationSet;

// The 26 consonants then the 33 vowels, in the order of their model ids
// (17 to 75). A phone is one to three code points: diphthongs, r-coloured
// vowels and syllabic consonants are single phones.
const QStringList &phoneSet();
// The 33 vowels (ids 43 to 75), "əl" and the syllabic "n̩" among them.
const QStringList &vowelSet();
bool isPhone(const QString &symbol);
bool isVowel(const QString &symbol);

// "<pad>" 0, "<bos>" 1, "<eos>" 2, "<sp>" 3, "<unk>" 4, the twelve marks 5 to
// 16, then the phones.
const QHash<QString, int> &symbolToId();

// The inventory phones that stand for a stray phone symbol, or none when it
// cannot be placed. Code points of combining marks are dropped on the way, so
// lone surrogates and other junk simply find nothing.
std::optional<QStringList> canonical(const QString &symbol);

// The model's input for a phonemized sentence: "<bos>", the phones with "<sp>"
// between spoken words, punctuation marks (a repeated mark once), "<eos>".
// A phone with no canonical form becomes "<unk>" with its stress. Throws
// NothingToPronounce when no symbol is a phone or "<unk>".
Phonemized tokenize(const QList<Piece> &pieces);

} // namespace tolvi::pronunciation
