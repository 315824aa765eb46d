#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tolvi::voicelib {

// One quotation that a speech verb next to a known name attributes: the
// UTF-16 code units [start, end) from the opening to after the closing quote.
struct GuessedSpeaker
{
    int start = 0;
    int end = 0;
    QString name;

    bool operator==(const GuessedSpeaker &) const = default;
};

// For each quotation between straight or curly double quotes, the first of
// `names` (in their order) that a speech verb ties to it within the 40 code
// units after the closing or before the opening quote, ignoring case the way
// ECMAScript's i flag does. Quotations no name attributes are left out, and
// so are blank names. Text with lone surrogates is searched as it stands.
QList<GuessedSpeaker> guessSpeakers(const QString &text, const QStringList &names);

// Capitalised words (ASCII, matched with case) that stand as the speaker of
// a quotation, other than pronouns and the like and the known names
// (ignoring case), in order of first finding and without repeats.
QStringList unknownSpeakers(const QString &text, const QStringList &knownNames);

} // namespace tolvi::voicelib
