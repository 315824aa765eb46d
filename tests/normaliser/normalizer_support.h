#pragma once

// A normaliser over the shipped tables, a small fixture lexicon standing in
// for the pronunciation engine, and a one-line rendering of token lists.

#include "normaliser/normalizer.h"

#include <QString>

#include <memory>

namespace tolvi::normaliser::test {

// The shipped table texts by file name, read from assets/normaliser.
QHash<QString, QString> shippedTables();

// True for the words of the fixture lexicon (lower case).
bool fixtureIsWord(const QString &word);

// Phone readers that accept a few phones and fail like the engine otherwise.
PhoneReader fixturePhones();

std::unique_ptr<Normalizer> makeNormalizer();

// Words by their text; "*" before a spelled word, "~" before a joined one,
// "{phones}" after fixed phones; punctuation marks as they are. One blank
// between tokens.
QString render(const QList<Token> &tokens);

} // namespace tolvi::normaliser::test
