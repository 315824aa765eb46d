/*
 * Finds names in prose in two ways. `detectNames` returns the known entries a text mentions, in
 * order of first mention, while `unknownNameCandidates` looks for repeated capitalised words that
 * no known name covers. Both first remove lone surrogates and then work on that copy, so the
 * positions they compare belong to the cleaned text.
 */
#include "ai/names.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace tolvi::ai {

namespace {

// ECMAScript's split at /\s+/: runs of its white space cut the text, and an
// empty piece stands where the text begins or ends with one.
QStringList wordsOf(QStringView name)
{
    // " Anna  Lee" gives "", "Anna", "Lee", and an empty name gives one empty word, so callers
    // must cope with empty pieces.
    QStringList words;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = name.size();
    while (i < n) {
        if (text::isRegexSpace(name[i].unicode())) {
            words.append(name.mid(start, i - start).toString());
            while (i < n && text::isRegexSpace(name[i].unicode()))
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    words.append(name.mid(start).toString());
    return words;
}

bool startsUpper(QStringView word)
{
    static const QRegularExpression upper = text::ecmaRegex(u"^\\p{Lu}", u"u");
    return upper.match(text::withoutLoneSurrogates(word)).hasMatch();
}

// The name is escaped first, so the dots in "J. R." match only dots.
std::optional<qsizetype> firstMatch(const QString &text, QStringView name, QStringView flags)
{
    const QRegularExpression re = text::ecmaRegex(names::wholeWordPattern(text::ecmaEscape(name)), flags);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.capturedStart();
}

} // namespace

namespace names {

// The lookarounds keep "Ann" from matching inside "Anna" yet allow "Ann's". Unlike `\b` they also
// work for a name that ends in punctuation.
QString wholeWordPattern(QStringView escaped)
{
    return QStringLiteral("(?<![\\p{L}\\p{N}])") + escaped.toString() + QStringLiteral("(?![\\p{L}\\p{N}])");
}

// Group 1 is the word alone; the whole match may begin earlier, at the punctuation or quotation
// mark before it.
const QRegularExpression &sentenceStart()
{
    static const QRegularExpression re =
        text::ecmaRegex(u"(?:^|[.?!\u2026]\\s+|[\u201C\\x22]\\s*)(\\p{Lu}[\\p{Ll}\u2019']+)", u"u");
    return re;
}

const QRegularExpression &capitalisedWord()
{
    static const QRegularExpression re = text::ecmaRegex(u"\\b\\p{Lu}[\\p{Ll}\u2019']{2,}\\b", u"u");
    return re;
}

} // namespace names

QList<NamedEntry> detectNames(QStringView text, const QList<NamedEntry> &entries)
{
    const QString clean = text::withoutLoneSurrogates(text);

    QHash<QString, int> wordCounts;
    for (const NamedEntry &entry : entries) {
        // A set per entry, so a word repeated across an entry's own names counts once.
        // `wordCounts` thus holds how many entries use a word: with "Anna Lee" and "Tom Lee",
        // "Lee" has 2 and identifies neither, while "Anna" has 1.
        QSet<QString> words;
        for (const QString &name : entry.allNames())
            for (const QString &word : wordsOf(name))
                words.insert(word);
        for (const QString &word : std::as_const(words))
            ++wordCounts[word];
    }

    QList<std::pair<qsizetype, qsizetype>> found; // (first position, entry index)
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const NamedEntry &entry = entries[index];
        std::optional<qsizetype> first;
        const auto take = [&first](std::optional<qsizetype> at) {
            if (at && (!first || *at < *first))
                first = at;
        };
        // Single words of a character's name are matched with case, so "Rose" is not found in "a
        // rose"; the full names below ignore case.
        if (entry.isCharacter) {
            for (const QString &word : wordsOf(entry.name))
                if (word.size() >= 3 && wordCounts.value(word) == 1 && startsUpper(word))
                    take(firstMatch(clean, word, u"u"));
        }
        // A blank name is skipped because an empty pattern could match at a spot with no name.
        for (const QString &name : entry.allNames())
            if (!text::trim(name).isEmpty())
                take(firstMatch(clean, name, u"iu"));
        if (first)
            found.append({*first, index});
    }
    // Entries first found at the same position keep their order in `entries`.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<NamedEntry> result;
    result.reserve(found.size());
    for (const auto &[position, index] : found)
        result.append(entries[index]);
    return result;
}

QStringList unknownNameCandidates(QStringView text, const QSet<QString> &knownNames)
{
    const QString clean = text::withoutLoneSurrogates(text);
    QSet<qsizetype> starts;
    // Uses the start of group 1 so that it can equal the start of a `capitalisedWord` match below.
    for (QRegularExpressionMatchIterator it = names::sentenceStart().globalMatch(clean); it.hasNext();)
        starts.insert(it.next().capturedStart(1));

    QSet<QString> known;
    // Compared as whole strings: "Anna Lee" in `knownNames` does not cover "Anna" alone, since a
    // candidate never contains a space.
    for (const QString &name : knownNames)
        known.insert(name.toLower());

    QStringList order;
    QHash<QString, int> counts;
    for (QRegularExpressionMatchIterator it = names::capitalisedWord().globalMatch(clean); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // A capital that opens a sentence proves nothing, so that occurrence is not counted; the
        // same word elsewhere still is.
        if (starts.contains(m.capturedStart()))
            continue;
        const QString word = m.captured();
        if (known.contains(word.toLower()))
            continue;
        if (!counts.contains(word))
            order.append(word);
        ++counts[word];
    }
    QStringList result;
    // Three counted uses are needed, and the result follows the order of first counted use rather
    // than the hash's order.
    for (const QString &word : std::as_const(order))
        if (counts.value(word) >= 3)
            result.append(word);
    return result;
}

} // namespace tolvi::ai
