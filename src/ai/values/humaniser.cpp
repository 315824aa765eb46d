/*
 * Keeps the prose rules in the forms the program needs: JSON to store, a prompt block for the
 * model, and patterns that check or repair finished text. fromJson and toJson convert the stored
 * form, and systemBlock turns the rule lists into prompt lines. lint and fixDashes share one dash
 * pattern and one exception for numeric ranges. Both match on a copy without lone surrogates but
 * cut their output from the original, so that copy must keep the same length and offsets.
 */
#include "ai/values/humaniser.h"

#include "common/json/json.h"
#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tolvi::ai {

namespace {

// Keeps the order of the text items and skips the rest: ["a", 3, "b"] gives "a", "b".
QStringList textItems(const json::Value &value)
{
    QStringList out;
    for (const json::Value &item : value.toArray())
        if (item.isString())
            out.append(item.toString());
    return out;
}

json::Array toArray(const QStringList &texts)
{
    json::Array out;
    out.reserve(texts.size());
    for (const QString &text : texts)
        out.append(json::Value(text));
    return out;
}

// An integer passes through untouched, which keeps digits a double could not hold; a real loses
// its fraction, so 2.9 gives 2 and -2.9 gives -2.
qint64 wholeNumber(const json::Value &value)
{
    if (value.isInt())
        return value.toInt();
    const double d = std::trunc(value.toDouble());
    // A JSON real is finite; beyond the whole-number range it saturates.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    // Both limits are tested first because converting an out-of-range double to an integer is
    // undefined. The upper one is 2^63, one past the largest qint64, hence ">=".
    return qint64(d);
}

// Matches an em dash, an en dash or two hyphens; a single hyphen does not count. The blanks around
// the dash belong to the match so that fixDashes can replace them with it, but line breaks do not,
// which keeps paragraphs apart.
const QRegularExpression &dashPattern()
{
    static const QRegularExpression re = text::ecmaRegex(u"[ \t]*(?:\u2014|\u2013|--)[ \t]*");
    return re;
}

const QList<QRegularExpression> &notXButYPatterns()
{
    // The first pattern finds "was not fear, it was", the second "not just tired but". The lazy
    // middle part is held to 60 characters and may not cross a sentence end, a semicolon or a line
    // break.
    static const QList<QRegularExpression> patterns{
        text::ecmaRegex(
            uR"(\b(?:was|is|were|are)\s+not\b[^.!?;\n]{1,60}?[,;.—–]\s*(?:it|he|she|they|this|that|but)?\s*(?:was|is|were|are)\b|\b(?:wasn['’]t|isn['’]t|weren['’]t|aren['’]t)\b[^.!?;\n]{1,60}?[,;.—–]\s*(?:it|he|she|they|this|that|but)?\s*(?:was|is|were|are)\b)",
            u"i"),
        text::ecmaRegex(uR"(\bnot\s+(?:just|only|merely|simply)\b[^.!?;\n]{1,60}?\bbut\b)", u"i"),
    };
    return patterns;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Exactly one en dash between two ASCII digits: a range such as 1990–1995.
bool isNumericRange(QStringView text, qsizetype start, qsizetype length)
{
    // The length includes the blanks in the match, so a spaced "1990 – 1995" has length 3 and is
    // no range. The position tests must precede the reads of the neighbours.
    return length == 1 && text[start] == u'\u2013' && start > 0 && start + 1 < text.size() &&
           isAsciiDigit(text[start - 1]) && isAsciiDigit(text[start + 1]);
}

// Joins a surrogate pair before testing it, so a letter outside the basic plane counts as one. The
// index must lie inside the text.
bool isLetterOrNumberAt(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
        return QChar::isLetterOrNumber(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
    return QChar::isLetterOrNumber(c);
}

QRegularExpression bannedPattern(const QString &phrase)
{
    QString body;
    // Escaping comes first, so that the brackets added here for straight and curly apostrophes
    // keep their meaning as a character class.
    for (const QChar c : text::ecmaEscape(phrase)) {
        if (c == u'\'')
            body += u"['\u2019]";
        else
            body += c;
    }
    // The lookarounds demand a whole word or phrase: "art" is not found in "start".
    return text::ecmaRegex(u"(?<![\\p{L}\\p{N}])"_s + body + u"(?![\\p{L}\\p{N}])"_s, u"iu");
}

void collect(QList<LintIssue> &issues, LintKind kind, const QRegularExpression &re, const QString &clean,
             QStringView text)
{
    // Matches of one pattern do not overlap, but findings from different patterns may.
    QRegularExpressionMatchIterator it = re.globalMatch(clean);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        issues.append({kind, m.capturedStart(), m.capturedEnd(), text.sliced(m.capturedStart(), m.capturedLength()).toString()});
    }
}

} // namespace

QStringView name(LintKind kind)
{
    switch (kind) {
    case LintKind::BannedPhrase:
        return u"bannedPhrase";
    case LintKind::EmDash:
        return u"emDash";
    case LintKind::NotXButY:
        return u"notXButY";
    }
    return u"emDash";
}

QString toString(LintKind kind)
{
    return QStringLiteral("LintKind.") + name(kind).toString();
}

QString LintIssue::toString() const
{
    // The text goes in last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("LintIssue(%1, %2-%3, \"%4\")").arg(name(kind)).arg(start).arg(end).arg(text);
}

// Leaves the text out, as operator== does, so that equal findings hash alike.
size_t qHash(const LintIssue &issue, size_t seed)
{
    return qHashMulti(seed, int(issue.kind), issue.start, issue.end);
}

QString Humaniser::systemBlock(QStringView familyName) const
{
    QString block = QStringLiteral("Writing rules:\n");
    for (const QStringList &rules : {common, family(familyName)})
        for (const QString &rule : rules)
            block += u"- "_s + rule + u'\n';
    if (!banned.isEmpty()) {
        QStringList quoted;
        for (const QString &phrase : banned)
            quoted.append(u'"' + phrase + u'"');
        block += u"- Never use these phrases (or close variants): "_s + quoted.join(u", ") + u".\n"_s;
    }
    // Drops the last line feed; with no rules and no banned phrases just "Writing rules:" is left.
    return text::trimRight(block);
}

QList<LintIssue> Humaniser::lint(QStringView text) const
{
    QList<LintIssue> issues;
    if (text.isEmpty())
        return issues;
    const QString clean = text::withoutLoneSurrogates(text);

    QRegularExpressionMatchIterator dashes = dashPattern().globalMatch(clean);
    while (dashes.hasNext()) {
        const QRegularExpressionMatch m = dashes.next();
        // The match may begin with blanks, so step to the dash itself: in "Hello -- x" the match
        // starts at 5 and the finding is 6-8. The loop ends because a match contains a dash.
        qsizetype at = m.capturedStart();
        while (clean[at] == u' ' || clean[at] == u'\t')
            ++at;
        const qsizetype length = clean[at] == u'-' ? 2 : 1;
        if (isNumericRange(clean, m.capturedStart(), m.capturedLength()))
            continue;
        issues.append({LintKind::EmDash, at, at + length, text.sliced(at, length).toString()});
    }

    if (!bannedPatterns || bannedPatterns->phrases != banned) {
        auto built = std::make_shared<BannedPatterns>();
        built->phrases = banned;
        // An empty phrase gets a pattern too, so that pattern i belongs to phrase i in the loop
        // below.
        for (const QString &phrase : banned)
            built->patterns.append(bannedPattern(phrase));
        // Replaces this value's pointer and leaves the old set untouched, since copies of this
        // value may still share it.
        bannedPatterns = std::move(built);
    }
    for (qsizetype i = 0; i < banned.size(); ++i) {
        // An empty phrase would "match" at every gap between words.
        if (!banned[i].isEmpty())
            collect(issues, LintKind::BannedPhrase, bannedPatterns->patterns[i], clean, text);
    }

    for (const QRegularExpression &re : notXButYPatterns())
        collect(issues, LintKind::NotXButY, re, clean, text);

    // A stable sort keeps the order of the passes at equal starts: dash, banned phrase, then "not
    // X but Y".
    std::stable_sort(issues.begin(), issues.end(),
                     [](const LintIssue &a, const LintIssue &b) { return a.start < b.start; });
    return issues;
}

QString Humaniser::fixDashes(QStringView text)
{
    const QString clean = text::withoutLoneSurrogates(text);
    static constexpr QStringView pauseBefore = u",;:.!?\u2026(";
    static constexpr QStringView pauseAfter = u",;:.!?\u2026)";
    static constexpr QStringView closingQuotes = u"\"\u201D\u2019'";
    QString out;
    out.reserve(text.size());
    // End of the input already copied or replaced.
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = dashPattern().globalMatch(clean);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart();
        const qsizetype end = m.capturedEnd();
        out += text.sliced(copied, start - copied);
        copied = end;
        const bool hasBefore = start > 0;
        const bool hasAfter = end < text.size();
        const QChar before = hasBefore ? text[start - 1] : QChar();
        const QChar after = hasAfter ? text[end] : QChar();
        // The first fitting case decides, so the order matters. "But I--" ends in an ellipsis, a
        // dash that opens a line vanishes, "well, — yes" becomes "well, yes", "a — , b" becomes
        // "a, b", and "word -- word" becomes "word, word".
        if (isNumericRange(clean, start, end - start))
            out += text.sliced(start, end - start);
        else if (!hasAfter || after == u'\n')
            out += u'\u2026';
        else if (closingQuotes.contains(after) && (end + 1 == text.size() || !isLetterOrNumberAt(clean, end + 1)))
            out += u'\u2026';
        else if (!hasBefore || before == u'\n')
            ;
        else if (pauseBefore.contains(before))
            out += u' ';
        else if (!pauseAfter.contains(after))
            out += u", ";
    }
    out += text.sliced(copied);
    return out;
}

QStringList Humaniser::family(QStringView name) const
{
    // The first entry of that name wins.
    for (const auto &[familyName, rules] : families)
        if (familyName == name)
            return rules;
    return {};
}

Humaniser Humaniser::fromJson(QStringView text, const QString &fileName)
{
    const json::Value root = json::parse(text, fileName);
    if (!root.isObject()) {
        throw WritingRulesShapeError(QStringLiteral("The writing rules in %1 are not a JSON object; reset them to the "
                                                    "defaults or save them again.")
                                         .arg(u'\u201C' + fileName + u'\u201D'));
    }
    const json::Object &object = root.toObject();
    Humaniser rules;
    // An absent version keeps the default of 1; one that is present but no number is an error.
    if (object.contains(u"version")) {
        const json::Value &version = object.value(u"version");
        if (!version.isNumber()) {
            throw WritingRulesShapeError(QStringLiteral("The writing rules in %1 have a “version” that is not a number; "
                                                        "reset them to the defaults or save them again.")
                                             .arg(u'\u201C' + fileName + u'\u201D'));
        }
        rules.version = wholeNumber(version);
    }
    rules.common = textItems(object.value(u"common"));
    rules.banned = textItems(object.value(u"banned"));
    if (object.contains(u"families")) {
        const json::Value &families = object.value(u"families");
        if (!families.isObject()) {
            throw WritingRulesShapeError(QStringLiteral("The writing rules in %1 have “families” that are not a JSON "
                                                        "object; reset them to the defaults or save them again.")
                                             .arg(u'\u201C' + fileName + u'\u201D'));
        }
        for (const auto &[name, list] : families.toObject())
            rules.families.append({name, textItems(list)});
    }
    const json::Value &fuzzing = object.value(u"fuzzing");
    if (fuzzing.isString())
        rules.fuzzing = fuzzing.toString();
    return rules;
}

QString Humaniser::toJson() const
{
    json::Object familyObject;
    for (const auto &[name, rules] : families)
        familyObject.insert(name, toArray(rules));
    // Writes just these members, so unknown keys and list items that fromJson dropped do not come
    // back on saving.
    const json::Object object{
        {QStringLiteral("version"), version},
        {QStringLiteral("common"), toArray(common)},
        {QStringLiteral("banned"), toArray(banned)},
        {QStringLiteral("families"), familyObject},
        {QStringLiteral("fuzzing"), fuzzing},
    };
    return json::writeIndented(object);
}

} // namespace tolvi::ai
