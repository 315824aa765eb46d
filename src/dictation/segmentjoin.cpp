/*
 * Fits a recognised line to the text before the caret and decides when it is shown, finished or
 * withdrawn. The joining cleans white space and punctuation first, then capitalises sentence
 * starts inside the line, and last sets the case of the first word from how the preceding text
 * ends. LineSegments runs each line through this and makes a finished line the preceding text of
 * the next, so lines have to arrive in spoken order.
 */
#include "segmentjoin.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

constexpr QStringView sentenceEnds = u".?!";
// A clause mark or a dash.
constexpr QStringView clauseOrDash = u",;:\u2014\u2013-";
constexpr QStringView closingMarks = u"\"\u201D\u2019)]";
constexpr QStringView closingQuotes = u"\"\u201D\u2019)";
constexpr QStringView openers = u"\"\u201C\u2018(";

bool in(QStringView set, QChar c)
{
    return set.contains(c);
}

// The code point at `at` and how many code units it takes.
char32_t codePointAt(QStringView text, qsizetype at, qsizetype *units)
{
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[at + 1]);
    }
    *units = 1;
    return c.unicode();
}

bool isLowerLetter(char32_t c)
{
    return QChar::category(c) == QChar::Letter_Lowercase;
}

// The text with the character at `at` replaced by its full upper or lower
// case form.
QString recased(const QString &text, qsizetype at, bool upper)
{
    qsizetype units = 1;
    codePointAt(text, at, &units);
    const QString one = text.mid(at, units);
    return text.left(at) + (upper ? one.toUpper() : one.toLower()) + text.mid(at + units);
}

// Compiled once, on first use. Callers choose by position, so a new pattern belongs at the end: 0
// to 4 are the punctuation steps in order, 5 is white space, 6 a leading clause mark.
const QRegularExpression &pattern(int which)
{
    static const QRegularExpression patterns[] = {
        text::ecmaRegex(u"([,;:])(?:\\s*[,;:])+"),
        text::ecmaRegex(u"[,;:]\\s*([.?!])"),
        text::ecmaRegex(u"(?<!\\.)\\.\\s*\\.(?!\\.)"),
        text::ecmaRegex(u"([?!])\\s*\\."),
        text::ecmaRegex(u"\\s+([,;:.?!])"),
        text::ecmaRegex(u"\\s+"),
        text::ecmaRegex(u"^[,;:]\\s*"),
    };
    return patterns[which];
}

// The entries lack their last full stop, because the caller passes the word up to the stop it is
// looking at.
bool isAbbreviation(const QString &word)
{
    static const QSet<QString> abbreviations{u"e.g"_s, u"i.e"_s, u"etc"_s, u"vs"_s,
                                             u"cf"_s,  u"approx"_s, u"a.m"_s, u"p.m"_s};
    return abbreviations.contains(word.toLower());
}

// Step 4: a lower-case letter that starts a sentence inside the text gets its
// capital. Matches are found left to right without overlapping, as a global
// regular expression would find them.
QString capitaliseSentenceStarts(QString text)
{
    qsizetype lastEnd = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (!in(sentenceEnds, text[i])) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        if (j < text.size() && in(closingMarks, text[j]))
            ++j;
        // White space is required, so the stop inside "3.5" or "e.g" starts no sentence.
        const qsizetype spaceStart = j;
        while (j < text.size() && text::isRegexSpace(text[j].unicode()))
            ++j;
        if (j == spaceStart) {
            ++i;
            continue;
        }
        if (j < text.size() && in(openers, text[j]))
            ++j;
        qsizetype units = 1;
        if (j >= text.size() || !isLowerLetter(codePointAt(text, j, &units))) {
            ++i;
            continue;
        }
        bool skip = false;
        if (text[i] == u'.') {
            qsizetype start = i;
            // The walk back stops at the previous match. In "a. b. c" the first match ends after
            // "b", so the second stop sees an empty word, and the result is "a. B. C".
            while (start > lastEnd && !text::isRegexSpace(text[start - 1].unicode()))
                --start;
            const QString word = text.mid(start, i - start);
            // For "wait... then" the word is "wait..", whose own last stop marks an ellipsis, so
            // "then" stays small.
            skip = word.endsWith(u'.') || isAbbreviation(word);
        }
        const qsizetype before = text.size();
        if (!skip)
            text = recased(text, j, true);
        // Moves past the changed letter, counting what the new case added to the length.
        lastEnd = j + units + (text.size() - before);
        i = lastEnd;
    }
    return text;
}

bool endsWithEllipsis(QStringView text)
{
    return text.endsWith(u"...");
}

// Ends with one of `marks`, optionally followed by one of `after`.
bool endsWithMark(QStringView text, QStringView marks, QStringView after)
{
    if (text.isEmpty())
        return false;
    if (in(marks, text.back()))
        return true;
    return text.size() >= 2 && in(after, text.back()) && in(marks, text[text.size() - 2]);
}

} // namespace

// The order matters. In "who , ; ?" the first step leaves "who , ?", the second "who ?" and the
// last "who?"; with the second step first, a comma would remain.
QString collapseDoubledPunctuation(const QString &text)
{
    QString out = text;
    out.replace(pattern(0), u"\\1"_s);
    out.replace(pattern(1), u"\\1"_s);
    out.replace(pattern(2), u"."_s);
    out.replace(pattern(3), u"\\1"_s);
    out.replace(pattern(4), u"\\1"_s);
    return out;
}

bool _keepCapital(const QString &word, const QSet<QString> &names, QStringView rest)
{
    QString cleaned;
    for (const QChar c : word) {
        if (c.isLetter() || c.isDigit() || c == u'\'' || c == u'\u2019' || c.isSurrogate())
            cleaned.append(c);
    }
    // Without letters or digits there is nothing to put in small letters.
    if (cleaned.isEmpty() || cleaned == u"I")
        return true;
    if (cleaned.size() >= 2 && cleaned[0] == u'I' && (cleaned[1] == u'\'' || cleaned[1] == u'\u2019'))
        return true;
    QString letters;
    for (const QChar c : std::as_const(cleaned)) {
        if (c.isLetter())
            letters.append(c);
    }
    // From two letters on, so that a lone "A" is no acronym and can become "a". "McKay" is kept
    // for the capital after its first letter, "Hello" is not.
    if (letters.size() >= 2) {
        if (letters == letters.toUpper())
            return true;
        const QString after = letters.mid(1);
        if (after != after.toLower())
            return true;
    }
    // Lets "Anna's" match the name "Anna".
    QString base = cleaned;
    if (base.endsWith(u"'s") || base.endsWith(u"\u2019s"))
        base.chop(2);
    const QString restTrimmed = text::trimLeft(rest);
    for (const QString &name : names) {
        if (name == cleaned || name == base)
            return true;
        // For the name "New York" the word "New" is kept when the rest begins with "York".
        const qsizetype space = name.indexOf(u' ');
        if (space >= 1 && name.left(space) == cleaned && restTrimmed.startsWith(name.mid(space + 1)))
            return true;
    }
    return false;
}

QString joinMoonshineSegment(const QString &text, const QSet<QString> &names, const QString &preceding)
{
    QString out = text::trim(text);
    out.replace(pattern(5), u" "_s);
    if (out.isEmpty())
        return out;
    out = collapseDoubledPunctuation(out);
    // A clause mark at the front belongs to no word here; the line may be empty afterwards.
    out.remove(pattern(6));
    if (out.isEmpty())
        return out;
    out = capitaliseSentenceStarts(out);

    const QString before = text::trimRight(preceding);
    qsizetype wordStart = 0;
    if (in(openers, out[0]))
        wordStart = 1;
    qsizetype wordEnd = wordStart;
    while (wordEnd < out.size() && !text::isRegexSpace(out[wordEnd].unicode()))
        ++wordEnd;
    // An opening mark alone, or followed by a space, has no first word to change.
    if (wordEnd == wordStart)
        return out;
    const QString word = out.mid(wordStart, wordEnd - wordStart);
    // A view into out, valid until out is changed.
    const QStringView rest = QStringView(out).mid(wordEnd);

    if (!before.isEmpty() && endsWithMark(before, clauseOrDash, closingQuotes)
        && !endsWithEllipsis(before)) {
        if (_keepCapital(word, names, rest))
            return out;
        return recased(out, wordStart, false);
    }
    if (!before.isEmpty() && (!endsWithMark(before, sentenceEnds, closingMarks) || endsWithEllipsis(before)))
        return out;
    qsizetype units = 1;
    const char32_t first = codePointAt(out, wordStart, &units);
    // Some small letters have no capital; those are left as they are.
    if (isLowerLetter(first) && out.mid(wordStart, units).toUpper() != out.mid(wordStart, units))
        return recased(out, wordStart, true);
    return out;
}

std::optional<DictationSegment> LineSegments::take(qint64 number, const QString &id, const QString &raw, bool final)
{
    if (m_finished.contains(number))
        return std::nullopt;
    if (final) {
        // Noted before the text is looked at, so a line that finished empty is closed too.
        m_finished.insert(number);
        const QString text = joiner.preview(raw);
        if (text.isEmpty()) {
            // An empty final segment goes out just for a line that was noted as partial; otherwise
            // there is nothing to take back.
            if (m_partial.remove(number))
                return DictationSegment{id, QString(), true};
            return std::nullopt;
        }
        // Set after the join, which still needed the previous text. Partial lines do not touch it,
        // as their words may change.
        joiner.precedingText = text;
        return DictationSegment{id, text, true};
    }
    if (text::trim(raw).isEmpty())
        return std::nullopt;
    m_partial.insert(number);
    return DictationSegment{id, joiner.preview(raw), false};
}

} // namespace tolvi::dictation
