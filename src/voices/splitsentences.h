#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace tolvi::voices {

// One sentence of a text: [start, end) in UTF-16 code units of the text, and
// the text between them, which never begins or ends with white space.
struct Sentence
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;

    bool operator==(const Sentence &) const = default;
};

// The sentences of text in order, each as much as one synthesis job should
// cover. A piece ends at ".", "!", "?" or "…" (with any closing quotes and
// brackets after it) or at a line feed. A piece joins the one before unless a
// line feed lies between them, when it begins with a lower-case letter or the
// one before ends in a known abbreviation or a single capital ("J."). A "."
// between two digits ("3.50") ends nothing. White space alone gives none.
// Linear in the length of the text; never fails.
QList<Sentence> splitSentences(const QString &text);

// Whether a sentence ends in an abbreviation's full stop: the run of letters
// and dots before its final "." is one of the known abbreviations ("Dr",
// "e.g"), exactly and case-sensitively, or a single upper-case letter.
bool _endsInAbbreviation(QStringView sentence);

} // namespace tolvi::voices
