/*
 * Gives QString the behaviour of Python's string operations: stripping, splitting, integer
 * parsing, simple case mapping and character tests. Whole-text tests walk the code points and ask
 * the cp functions, which answer ASCII by direct comparison. Above ASCII the letter, number and
 * case tests go through hasProperty, which asks PCRE2 and keeps the answer in a table shared by
 * the process. Whitespace is a fixed list of its own and never reaches that table. The table and
 * the patterns are built on first use, so no call needs another before it.
 */
#include "pystring.h"

#include "pcre2regex.h"
#include "pyerrors.h"
#include "unicodetables.h"

#include <algorithm>
#include <atomic>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

namespace {

// Each of these code points lies in the BMP, so the strips and pySplit can test single UTF-16
// units without joining surrogate pairs: half a pair never falls in these ranges.
bool isPyWhite(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

bool isAsciiText(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
}

// Property tests above ASCII ask the pattern engine, so that they agree with
// \w, \d and \p{..} in the patterns.
enum class Property { Letter, Decimal, Number, Title, Upper, Lower };

// Bit k of the result answers patterns[k], and hasProperty reads bit int(p), so the patterns must
// stay in the order of the Property enumerators. U+00C9 is a letter and upper case: 0x80 | 0x01 |
// 0x10 = 0x91.
quint8 computeProperties(char32_t cp)
{
    static const QString patterns[] = {u"^\\p{L}$"_s, u"^\\p{Nd}$"_s, u"^\\p{N}$"_s,
                                       u"^\\p{Lt}$"_s, u"^\\p{Uppercase}$"_s, u"^\\p{Lowercase}$"_s};
    static const detail::Pcre2Regex matchers[] = {
        {patterns[0], 0, patterns[0]}, {patterns[1], 0, patterns[1]}, {patterns[2], 0, patterns[2]},
        {patterns[3], 0, patterns[3]}, {patterns[4], 0, patterns[4]}, {patterns[5], 0, patterns[5]}};
    char16_t units[2];
    qsizetype n = 1;
    if (cp > 0xFFFF) {
        units[0] = QChar::highSurrogate(cp);
        units[1] = QChar::lowSurrogate(cp);
        n = 2;
    } else {
        units[0] = char16_t(cp);
    }
    // Set in every computed entry, so that a code point with none of the six properties is stored
    // as 0x80 and not mistaken for one not yet asked, which is 0.
    quint8 bits = 0x80; // known
    for (int k = 0; k < 6; ++k)
        if (matchers[k].matches(QStringView(units, n)))
            bits |= quint8(1u << k);
    return bits;
}

// Each code point's six properties are asked once and kept: the token scan asks
// the same few hundred letters over and over. Relaxed atomics, because a race
// only computes the same value twice.
bool hasProperty(Property p, char32_t cp)
{
    // The upper bound keeps the table index in range, and surrogates are turned away because a
    // lone one is not valid UTF-16 for the pattern engine.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    static const std::unique_ptr<std::atomic<quint8>[]> cache(new std::atomic<quint8>[0x110000]());
    quint8 bits = cache[cp].load(std::memory_order_relaxed);
    if (!bits) {
        bits = computeProperties(cp);
        cache[cp].store(bits, std::memory_order_relaxed);
    }
    return bits & (1u << int(p));
}

template<typename Test>
bool allCodePoints(const QString &text, Test test)
{
    // Without this the loop would let an empty text pass; Python's isalpha() and its relatives
    // return False for it.
    if (text.isEmpty())
        return false;
    for (char32_t c : detail::codePoints(text))
        if (!test(c))
            return false;
    return true;
}

QString caseMapped(const QString &text, bool upper)
{
    // QString's own mapping can turn one letter into several, so only ASCII text is handed to it;
    // the rest goes letter by letter through QChar, which maps one to one.
    if (isAsciiText(text))
        return upper ? text.toUpper() : text.toLower();
    QString out;
    out.reserve(text.size());
    for (char32_t c : detail::codePoints(text)) {
        if (!upper && c == 0x130) {
            out += u"i\u0307"_s;
            continue;
        }
        if (upper && c == 0xDF) {
            out += u"SS"_s;
            continue;
        }
        const char32_t m = upper ? QChar::toUpper(c) : QChar::toLower(c);
        if (m > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(m)));
            out.append(QChar(QChar::lowSurrogate(m)));
        } else {
            out.append(QChar(char16_t(m)));
        }
    }
    return out;
}

} // namespace

QString pyLower(const QString &text)
{
    return caseMapped(text, false);
}

QString pyUpper(const QString &text)
{
    return caseMapped(text, true);
}

QString pyLstrip(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isPyWhite(text[i].unicode()))
        ++i;
    return i == 0 ? text : text.mid(i);
}

QString pyRstrip(const QString &text)
{
    qsizetype n = text.size();
    while (n > 0 && isPyWhite(text[n - 1].unicode()))
        --n;
    return n == text.size() ? text : text.left(n);
}

QString pyStrip(const QString &text)
{
    return pyRstrip(pyLstrip(text));
}

QString pyStripChars(const QString &text, const QString &chars, bool left)
{
    const detail::CodePoints set = detail::codePoints(chars);
    const auto inSet = [&set](char32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); };
    const detail::CodePoints cps = detail::codePoints(text);
    // These count code points, not code units, so the result is rebuilt from cps. With ".," as
    // chars and left false, "a.b.," moves end from 5 to 3 and gives "a.b".
    qsizetype begin = 0, end = cps.size();
    if (left)
        while (begin < end && inSet(cps[begin]))
            ++begin;
    while (end > begin && inSet(cps[end - 1]))
        --end;
    if (begin == 0 && end == cps.size())
        return text;
    return detail::fromCodePoints(std::span<const char32_t>(cps.data() + begin, end - begin));
}

QStringList pySplit(const QString &text)
{
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // The position past the end counts as white, which closes a run that reaches the end. For
        // "ab c" the runs are appended at i = 2 and i = 4.
        const bool white = i == text.size() || isPyWhite(text[i].unicode());
        if (white && start >= 0) {
            out.append(text.mid(start, i - start));
            start = -1;
        } else if (!white && start < 0) {
            start = i;
        }
    }
    return out;
}

qint64 pyInt(const QString &text)
{
    const QString stripped = pyStrip(text);
    const auto fail = [&text]() { return FormatError(u"invalid literal for int()"_s, text); };
    if (stripped.isEmpty())
        throw fail();
    // Unsigned, because overflow then wraps by definition, while in a signed type it would be
    // undefined.
    quint64 value = 0;
    bool first = true;
    for (char32_t c : detail::codePoints(stripped)) {
        // Underscores are skipped wherever they follow another code point, so "1_000" gives 1000;
        // a leading one goes on to decimalValue.
        if (c == '_' && !first)
            continue;
        first = false;
        const int d = decimalValue(c);
        if (d < 0)
            throw fail();
        value = value * 10 + quint64(d);
    }
    return qint64(value);
}

bool cpIsAlpha(char32_t cp)
{
    if (cp < 128)
        return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    return hasProperty(Property::Letter, cp);
}

bool cpIsDecimal(char32_t cp)
{
    if (cp < 128)
        return cp >= '0' && cp <= '9';
    return hasProperty(Property::Decimal, cp);
}

bool cpIsDigit(char32_t cp)
{
    if (cp < 128)
        return cp >= '0' && cp <= '9';
    if (hasProperty(Property::Decimal, cp))
        return true;
    const auto &others = unicodeTables().otherDigits;
    return std::find(others.begin(), others.end(), cp) != others.end();
}

bool cpIsAlnum(char32_t cp)
{
    if (cp < 128)
        return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9');
    return hasProperty(Property::Letter, cp) || hasProperty(Property::Number, cp);
}

bool cpIsSpace(char32_t cp)
{
    return isPyWhite(cp);
}

bool cpIsUpper(char32_t cp)
{
    if (cp < 128)
        return cp >= 'A' && cp <= 'Z';
    return hasProperty(Property::Upper, cp);
}

bool cpIsLower(char32_t cp)
{
    if (cp < 128)
        return cp >= 'a' && cp <= 'z';
    return hasProperty(Property::Lower, cp) && !unicodeTables().extraLetters.contains(cp);
}

bool cpIsTitle(char32_t cp)
{
    return cp >= 128 && hasProperty(Property::Title, cp);
}

bool isAlpha(const QString &text)
{
    return allCodePoints(text, cpIsAlpha);
}

bool isDigit(const QString &text)
{
    return allCodePoints(text, cpIsDigit);
}

bool isAlnum(const QString &text)
{
    return allCodePoints(text, cpIsAlnum);
}

bool isSpace(const QString &text)
{
    return allCodePoints(text, cpIsSpace);
}

bool isUpper(const QString &text)
{
    // Stays false when no upper-case letter turns up, so "A1" is upper but "12" is not. A
    // title-case letter makes both isUpper and isLower fail.
    bool cased = false;
    for (char32_t c : detail::codePoints(text)) {
        if (cpIsLower(c) || cpIsTitle(c))
            return false;
        cased = cased || cpIsUpper(c);
    }
    return cased;
}

bool isLower(const QString &text)
{
    bool cased = false;
    for (char32_t c : detail::codePoints(text)) {
        if (cpIsUpper(c) || cpIsTitle(c))
            return false;
        cased = cased || cpIsLower(c);
    }
    return cased;
}

// An index on the second half of a pair yields that half alone, so a caller that steps by the size
// of the result has to start on a code point boundary.
QString charAt(const QString &text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return {};
    if (text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return text.mid(index, 2);
    return text.mid(index, 1);
}

QString charBefore(const QString &text, qsizetype index)
{
    if (index <= 0)
        return {};
    index = std::min(index, text.size());
    if (text[index - 1].isLowSurrogate() && index >= 2 && text[index - 2].isHighSurrogate())
        return text.mid(index - 2, 2);
    return text.mid(index - 1, 1);
}

} // namespace tolvi::normaliser
