#pragma once

#include "pronunciation/records.h"

#include "normaliser/tables.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// The readers of the built-in voice's pronunciation tables. The row and
// mapping readers are the normaliser's, so both subsystems cut a table alike.
namespace tolvi::pronunciation {

using normaliser::mapping;
using normaliser::rows;

// "u", "uf", "ur", "s", "ss", "si", "pf" and "p".
const QSet<QString> &stressClasses();

struct FunctionWord
{
    QString wordClass;
    Phones form;
    std::optional<Phones> finalForm;
    friend bool operator==(const FunctionWord &, const FunctionWord &) = default;
};

struct Phrase
{
    QString wordClass;
    PhoneGroups parts;
    std::optional<Phones> finalForm;
    friend bool operator==(const Phrase &, const Phrase &) = default;
};

// A written pronunciation as ARPAbet symbols when every piece is one, else
// parsed as IPA (fromText's PhonemizeError for a bad phone).
Entry entryOf(const QString &column);

// The single-word rows of exceptions.txt, keyed by the lower-cased word.
// Throws normaliser::FormatError for a row without exactly two columns.
QHash<QString, Entry> pronunciations(const QString &text);
// The multi-word rows of exceptions.txt: one entry per word, the parts of the
// pronunciation cut at "|".
QHash<WordsKey, QList<Entry>> names(const QString &text);
QHash<QString, FunctionWord> functionWords(const QString &text);
QHash<WordsKey, Phrase> phrases(const QString &text);

} // namespace tolvi::pronunciation
