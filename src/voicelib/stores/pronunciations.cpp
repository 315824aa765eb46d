/*
 * Replaces listed words in a text by their spoken forms in a single pass. The usable words become
 * one alternation pattern and a lookup table keyed by lower-cased word. Spoken forms go straight
 * to the output and are not searched again, so one replacement cannot set off another.
 */
#include "pronunciations.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QHash>

#include <algorithm>

namespace tolvi::voicelib {

QString Pronunciations::apply(const QString &text) const
{
    if (m_entries.isEmpty() || text.isEmpty())
        return text;
    QList<Pronunciation> usable;
    for (const Pronunciation &p : m_entries) {
        if (!text::trim(p.word).isEmpty())
            usable.append(p);
    }
    if (usable.isEmpty())
        return text;
    // An alternation takes the first branch that fits, so longer words must come first: with "New"
    // ahead of "New York", the text "New York" would match only "New".
    std::stable_sort(usable.begin(), usable.end(),
                     [](const Pronunciation &a, const Pronunciation &b) { return a.word.size() > b.word.size(); });
    QHash<QString, QString> says;
    QStringList alternatives;
    for (const Pronunciation &p : usable) {
        const QString word = text::trim(p.word);
        // Entries that differ only in case share one key, and the later insert overwrites the
        // earlier one.
        says.insert(word.toLower(), p.say);
        alternatives.append(text::ecmaEscape(word));
    }
    const QRegularExpression re = text::ecmaRegex(
        QStringLiteral("(?<![\\p{L}\\p{N}])(") + alternatives.join(u'|') + QStringLiteral(")(?![\\p{L}\\p{N}])"),
        u"iu");
    // Matched on a copy without lone surrogates (same offsets); the pieces
    // come from the text itself.
    const QString matchable = text::withoutLoneSurrogates(text);
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(matchable);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(last, m.capturedStart() - last);
        const QString matched = text.mid(m.capturedStart(), m.capturedLength());
        const auto found = says.constFind(matched.toLower());
        // The pattern's case folding can be wider than toLower, so a match may have no key; it is
        // then copied as written.
        out += found != says.constEnd() ? *found : matched;
        last = m.capturedEnd();
    }
    out += QStringView(text).sliced(last);
    return out;
}

} // namespace tolvi::voicelib
