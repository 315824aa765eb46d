#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

namespace tolvi::dictation {

// A recognised line's text as it is shown or inserted after `preceding` (the
// text before the caret): white space runs made single, doubled punctuation
// collapsed, sentence starts inside the text capitalised (not after "e.g",
// "i.e", "etc", "vs", "cf", "approx", "a.m", "p.m" or a word ending in a
// full stop), and the first word capitalised after a sentence end or an empty
// preceding text, put in small letters after a comma, semicolon, colon or dash
// (unless _keepCapital holds), left alone mid-sentence or after "...".
// Offsets and lengths are UTF-16 code units; case changes use full mapping.
QString joinMoonshineSegment(const QString &text, const QSet<QString> &names, const QString &preceding);

// In order: a clause mark followed by further clause marks becomes the first;
// a clause mark before a sentence end goes; two full stops (not part of an
// ellipsis) become one; a full stop after "?" or "!" goes; white space before
// a clause mark or a sentence end goes.
QString collapseDoubledPunctuation(const QString &text);

// Whether `word`, after a comma, semicolon, colon or dash, keeps its capital:
// "I" and its contractions, acronyms, mixed case, and the known names (a
// name of several words when `rest`, the segment after the word, goes on
// with them). Names compare exactly.
bool _keepCapital(const QString &word, const QSet<QString> &names, QStringView rest);

// Joins the lines of one engine against the text before the caret, which
// becomes each final segment's text in turn.
class MoonshineSegmentJoiner
{
public:
    QString precedingText;
    // The sanitised vocabulary.
    QSet<QString> names;

    QString preview(const QString &text) const { return joinMoonshineSegment(text, names, precedingText); }
};

} // namespace tolvi::dictation
