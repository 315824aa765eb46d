#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace tolvi::dictation {

// One token of an utterance. Offsets are UTF-16 code units into the
// utterance exactly as passed to lex(), end exclusive.
struct Tok
{
    bool isWord = false;
    QString text;
    QString norm; // normalizeWord(text) for a word, empty for punctuation
    int start = 0;
    int end = 0;
    bool operator==(const Tok &) const = default;
};

// Cuts an utterance into word and punctuation tokens, in order. Pure.
QList<Tok> lex(QStringView utterance);

// Lower case, with U+2019 turned into a straight apostrophe.
QString normalizeWord(QStringView word);

// The words a configured phrase is matched with: slots ("{name}") as written,
// every other word normalised and stripped of everything but letters,
// numbers, apostrophes and hyphens; words left empty are dropped.
QList<QString> phraseWords(QStringView phrase);

bool isSlot(QStringView word);

} // namespace tolvi::dictation
