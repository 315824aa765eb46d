/*
 * Finds who speaks the quotations in a text by looking for speech verbs beside them. guessSpeakers
 * starts from each quotation and tests known names in the text around it, while unknownSpeakers
 * scans the whole text for capitalised words in a speaker's place. Both share one verb list and
 * search a copy without lone surrogates, whose offsets equal those of the original text.
 */
#include "speakerguesses.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace tolvi::voicelib {

namespace {

const QStringList &speechVerbs()
{
    // These go unescaped into the patterns of unknownSpeakers, so an added verb must hold no
    // pattern characters.
    static const QStringList verbs{QStringLiteral("said"),     QStringLiteral("asked"),   QStringLiteral("whispered"),
                                   QStringLiteral("shouted"),  QStringLiteral("replied"), QStringLiteral("murmured"),
                                   QStringLiteral("called"),   QStringLiteral("cried"),   QStringLiteral("answered")};
    return verbs;
}

// The verb group with "told" and a word, spelled out caselessly so that the
// pattern runs without the engine's caseless mode (see ecmaCaselessLiteral).
const QString &caselessVerbGroup()
{
    static const QString group = [] {
        QStringList parts;
        for (const QString &v : speechVerbs())
            parts.append(text::ecmaCaselessLiteral(v));
        // "told" needs a listener after it, so "Anna told Ben" counts as a verb group for Anna;
        // the listener is one word.
        parts.append(text::ecmaCaselessLiteral(u"told ") + QStringLiteral("\\w+"));
        return QStringLiteral("(?:") + parts.join(u'|') + u')';
    }();
    return group;
}

const QRegularExpression &quotationPattern()
{
    // At least one character must stand between the quotes, so an empty pair is no quotation.
    // Curly and straight quotes may be mixed within a pair.
    static const QRegularExpression re = text::ecmaRegex(u"[\u201C\"]([^\u201D\"]+)[\u201D\"]");
    return re;
}

struct NamePatterns
{
    QRegularExpression after;
    QRegularExpression before;
};

NamePatterns patternsFor(const QString &name)
{
    const QString n = text::ecmaCaselessLiteral(name);
    const QString &v = caselessVerbGroup();
    // The first pattern is tied to the start of the text after the quotation and takes both
    // orders, as in "Anna said" and "said Anna". The second is tied to the end of the text before
    // it and takes only name then verb, as in "Anna said, ". Without these anchors a name
    // elsewhere in the window would count.
    return {text::ecmaRegex(QStringLiteral("^\\s*,?\\s*(?:") + n + QStringLiteral("\\s+") + v + u'|' + v
                            + QStringLiteral("\\s+") + n + QStringLiteral(")\\b")),
            text::ecmaRegex(QStringLiteral("\\b") + n + QStringLiteral("\\s+") + v + QStringLiteral("\\s*[,:]?\\s*$"))};
}

} // namespace

QList<GuessedSpeaker> guessSpeakers(const QString &text, const QStringList &names)
{
    QList<GuessedSpeaker> found;
    const QString matchable = text::withoutLoneSurrogates(text);
    QList<std::pair<QString, NamePatterns>> patterns; // built on the first quotation
    QRegularExpressionMatchIterator it = quotationPattern().globalMatch(matchable);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Patterns are compiled once per call and only when a quotation exists, as each name costs
        // two expressions.
        if (patterns.isEmpty()) {
            for (const QString &name : names) {
                if (!text::trim(name).isEmpty())
                    patterns.append({name, patternsFor(name)});
            }
            // With no usable name nothing can be attributed, so the remaining quotations are not
            // visited.
            if (patterns.isEmpty())
                return found;
        }
        const int start = int(m.capturedStart());
        const int end = int(m.capturedEnd());
        // A cut through a surrogate pair leaves a lone half, refused by the
        // engine like any other.
        const QString following = text::withoutLoneSurrogates(QStringView(text).mid(end, 40));
        // Held at zero near the start of the text: a quotation at 12 gives a window of 12 units,
        // one at 100 gives the units 60 to 99.
        const int from = std::max(0, start - 40);
        const QString preceding = text::withoutLoneSurrogates(QStringView(text).mid(from, start - from));
        for (const auto &[name, p] : std::as_const(patterns)) {
            if (p.after.match(following).hasMatch() || p.before.match(preceding).hasMatch()) {
                found.append({start, end, name});
                // One speaker per quotation: the order of names decides, even when a later name
                // also fits.
                break;
            }
        }
    }
    return found;
}

QStringList unknownSpeakers(const QString &text, const QStringList &knownNames)
{
    static const QList<QRegularExpression> patterns = [] {
        // The group does not capture, so the speaker is capture 1 in all three patterns, whichever
        // side of the verb it stands on.
        const QString verbs = QStringLiteral("(?:") + speechVerbs().join(u'|') + u')';
        return QList<QRegularExpression>{
            text::ecmaRegex(QStringLiteral(u"[\u201D\"]\\s*,?\\s*([A-Z][a-z]+)\\s+") + verbs + QStringLiteral("\\b")),
            text::ecmaRegex(QStringLiteral(u"[\u201D\"]\\s*,?\\s*") + verbs + QStringLiteral("\\s+([A-Z][a-z]+)\\b")),
            text::ecmaRegex(QStringLiteral("\\b([A-Z][a-z]+)\\s+") + verbs + QStringLiteral(u"\\s*[,:]?\\s*[\u201C\"]")),
        };
    }();
    // Compared with case, which suffices because the patterns only yield words of one capital
    // followed by small letters.
    static const QSet<QString> skipped{QStringLiteral("He"),      QStringLiteral("She"),      QStringLiteral("They"),
                                       QStringLiteral("I"),       QStringLiteral("We"),       QStringLiteral("You"),
                                       QStringLiteral("It"),      QStringLiteral("Someone"),  QStringLiteral("Everyone"),
                                       QStringLiteral("The")};
    QSet<QString> known;
    for (const QString &name : knownNames)
        known.insert(name.toLower());
    const QString matchable = text::withoutLoneSurrogates(text);
    QStringList result;
    // Results are grouped by pattern before position. In 'Ben asked, "Why?" Marta replied.' the
    // first pattern finds Marta and the third finds Ben, so Marta is listed first.
    for (const QRegularExpression &re : patterns) {
        QRegularExpressionMatchIterator it = re.globalMatch(matchable);
        while (it.hasNext()) {
            const QString word = it.next().captured(1);
            if (skipped.contains(word) || known.contains(word.toLower()) || result.contains(word))
                continue;
            result.append(word);
        }
    }
    return result;
}

} // namespace tolvi::voicelib
