#pragma once

#include "dictationengine.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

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

// What a recogniser's numbered lines become as segments: a line goes final
// once and is ignored after, a partial line emptied as it finished is
// withdrawn, a blank partial line shows nothing, and each final line's text
// is what the next one is joined to.
class LineSegments
{
public:
    MoonshineSegmentJoiner joiner;

    // The segment line `number` (shown as `id`) makes with its text `raw`,
    // final when the recogniser says it is complete or the stream ends.
    std::optional<DictationSegment> take(qint64 number, const QString &id, const QString &raw, bool final);

private:
    QSet<qint64> m_finished;
    QSet<qint64> m_partial;
};

} // namespace tolvi::dictation
