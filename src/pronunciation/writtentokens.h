#pragma once

#include "normaliser/normalizer.h"

#include <QList>
#include <QString>
#include <QStringList>

// The homograph chooser reads the written texts of a sentence's tokens, not
// the normaliser's tokens themselves; the engine, the data tool and the tests
// all make that list here so that training and use see the same strings.
namespace tolvi::pronunciation {

// One text per token: a mark as it is; a word as written, or its lower-case
// text when it has no written form, or "x" when both are empty.
QStringList writtenTexts(const QList<normaliser::Token> &tokens);

// The index of the first word token whose lower-case text is `word`, or -1.
qsizetype wordIndex(const QList<normaliser::Token> &tokens, const QString &word);

} // namespace tolvi::pronunciation
