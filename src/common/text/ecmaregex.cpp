/*
 * Turns ECMAScript regular expressions into QRegularExpression objects with the same meaning, and
 * builds ECMAScript pattern text out of plain strings. A pattern is first scanned for its
 * capturing groups, then rewritten from left to right into PCRE2 syntax, and the result is
 * compiled by Qt; a pattern or flag that cannot be used ends in a UserError. The translation
 * writes most flags into the pattern itself, so the rewritten text and the compile options have to
 * be changed together. The escaping functions work the other way round: they produce ECMAScript
 * syntax, which needs translating before Qt can use it.
 */
#include "common/text/ecmaregex.h"

#include "common/errors.h"

#include <QHash>
#include <QList>

namespace tolvi::text {

namespace {

// ECMAScript's \s: WhiteSpace and LineTerminator, as class contents.
const QString spaceItems = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
// Bare class contents like the list above, so each use has to supply its own brackets, negated or
// not.
const QString lineTerminators = QStringLiteral("\\n\\r\\x{2028}\\x{2029}");

// The ranges are spelled out because QChar::isDigit() also accepts digits of other scripts, which
// no hex escape may contain.
bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isAsciiAlnum(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The braces end the number, so a hex digit that follows in the pattern is not drawn into it.
// 0x1F600 gives \x{1F600}.
QString codePoint(char32_t cp)
{
    return QStringLiteral("\\x{") + QString::number(uint(cp), 16).toUpper() + u'}';
}

// Never returns, so callers can use it as the last word of a check without a return after it.
[[noreturn]] void fail(QStringView pattern, const QString &why)
{
    // Both values go into one arg() call, which fills the markers in a single pass; with chained
    // calls a pattern that contains %2 would itself be filled in.
    throw UserError(QStringLiteral("The pattern “%1” is not a valid regular expression: %2.").arg(pattern, why));
}

// What must be known about the whole pattern before translating its first escape: the count
// decides whether \2 is a back-reference or an octal escape, and a named group decides whether \k
// is a reference or the letter k. Either may stand before the group it depends on.
struct GroupInfo
{
    int count = 0;
    bool hasNamed = false;
};

GroupInfo scanGroups(QStringView p)
{
    GroupInfo info;
    bool inClass = false;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p[i];
        // Skips the escaped character, so \( opens no group and \[ opens no class.
        if (c == u'\\') {
            ++i;
        } else if (inClass) {
            if (c == u']')
                inClass = false;
        } else if (c == u'[') {
            inClass = true;
        } else if (c == u'(') {
            // Of the forms that begin with (? only a named group captures. In
            // (a)(?:b)(?<n>c)(?<=d) the count is 2: the plain group and n. The characters = and !
            // after (?< mark a lookbehind.
            if (i + 1 < p.size() && p[i + 1] == u'?') {
                if (i + 3 < p.size() && p[i + 2] == u'<' && p[i + 3] != u'=' && p[i + 3] != u'!') {
                    ++info.count;
                    info.hasNamed = true;
                }
            } else {
                ++info.count;
            }
        }
    }
    return info;
}

// Walks the pattern once with an index. Each helper gets the index where its construct begins,
// appends the translation to out and returns the index just past what it consumed, so a wrong
// return value would repeat or drop pattern text.
class Translator
{
public:
    Translator(QStringView pattern, const EcmaFlags &flags)
        : m_p(pattern), m_flags(flags), m_groups(scanGroups(pattern))
    {
    }

    QString run()
    {
        QString out;
        qsizetype i = 0;
        while (i < m_p.size()) {
            const QChar c = m_p[i];
            if (c == u'\\') {
                i = escape(i, false, out);
            } else if (c == u'[') {
                i = characterClass(i, out);
            } else if (c == u'.') {
                // The dot is written out in both cases because PCRE2's own dot stops only at its
                // configured newline, while ECMAScript's stops at four characters. The inline
                // (?s:.) covers this one dot and needs no compile option.
                out += m_flags.dotAll ? QStringLiteral("(?s:.)") : QStringLiteral("[^") + lineTerminators + u']';
                ++i;
            } else if (c == u'$') {
                // A plain $ in PCRE2 also matches before a final newline; \z matches only at the
                // very end, as ECMAScript requires.
                out += m_flags.multiline ? QStringLiteral("(?=[%1]|\\z)").arg(lineTerminators) : QStringLiteral("\\z");
                ++i;
            } else if (c == u'^') {
                // The bare ^ means the start of the text only, because the pattern is compiled
                // without Qt's multiline option; the lookbehind adds the positions after each line
                // terminator.
                out += m_flags.multiline ? QStringLiteral("(?:^|(?<=[%1]))").arg(lineTerminators) : QStringLiteral("^");
                ++i;
            } else {
                // Groups, quantifiers, alternation and literals are spelled alike in both syntaxes
                // and pass through as they stand.
                out += c;
                ++i;
            }
        }
        return out;
    }

private:
    // Reads \uHHHH at i (the backslash); returns the code unit or -1.
    int unitEscapeAt(qsizetype i) const
    {
        // Also covers an index at or past the end, so a caller may probe for a second escape
        // without checking the length first.
        if (i + 6 > m_p.size())
            return -1;
        if (m_p[i] != u'\\' || m_p[i + 1] != u'u')
            return -1;
        for (int k = 2; k < 6; ++k)
            if (!isHex(m_p[i + k]))
                return -1;
        return m_p.sliced(i + 2, 4).toInt(nullptr, 16);
    }

    // i is at the backslash; appends the translation, returns the next index.
    qsizetype escape(qsizetype i, bool inClass, QString &out)
    {
        if (i + 1 >= m_p.size())
            fail(m_p, QStringLiteral("it ends with a lone backslash"));
        const QChar e = m_p[i + 1];
        const qsizetype next = i + 2;
        switch (e.unicode()) {
        case u'd':
        case u'D':
        case u'w':
        case u'W':
        case u'n':
        case u'r':
        case u't':
        case u'f':
            // These mean the same in PCRE2. \d and \w stay ASCII-only as long as the regex is
            // compiled without UseUnicodePropertiesOption.
            out += u'\\';
            out += e;
            return next;
        case u's':
            // Inside a class the items are spliced in without brackets, since a nested [ would be
            // a literal there.
            out += inClass ? spaceItems : QStringLiteral("[") + spaceItems + u']';
            return next;
        case u'S':
            Q_ASSERT(!inClass); // classes handle \S themselves
            out += u"[^"_qs + spaceItems + u']';
            return next;
        case u'b':
            out += inClass ? QStringLiteral("\\x{08}") : QStringLiteral("\\b");
            return next;
        case u'B':
            out += inClass ? QStringLiteral("B") : QStringLiteral("\\B");
            return next;
        case u'v':
            out += QStringLiteral("\\x{0B}");
            return next;
        case u'c':
            if (next < m_p.size() && m_p[next].isLetter() && m_p[next].unicode() < 0x80) {
                // The remainder by 32 gives the control code for either case: J is 74 and j is
                // 106, and both give 10, a line feed.
                out += codePoint(m_p[next].unicode() % 32);
                return next + 1;
            }
            out += QStringLiteral("\\\\"); // \c without a letter is a backslash and a c
            // Steps over the backslash only, so the c is read next as an ordinary character.
            return i + 1;
        case u'x':
            if (next + 1 < m_p.size() && isHex(m_p[next]) && isHex(m_p[next + 1])) {
                out += codePoint(m_p.sliced(next, 2).toUInt(nullptr, 16));
                return next + 2;
            }
            out += u'x';
            return next;
        case u'u':
            return unicodeEscape(i, out);
        case u'p':
        case u'P':
            if (m_flags.unicode && next < m_p.size() && m_p[next] == u'{')
                return property(i, out);
            // Without the u flag \p is just the letter p, and any braces after it are copied as
            // pattern text.
            out += e;
            return next;
        case u'k':
            if (m_groups.hasNamed && next < m_p.size() && m_p[next] == u'<') {
                const qsizetype close = m_p.indexOf(u'>', next);
                if (close < 0)
                    fail(m_p, QStringLiteral("a named back-reference is not closed"));
                out += u"\\k"_qs + m_p.sliced(next, close + 1 - next).toString();
                return close + 1;
            }
            out += u'k';
            return next;
        default:
            break;
        }
        if (e >= u'0' && e <= u'9')
            return digits(i, inClass, out);
        if (isAsciiAlnum(e)) {
            // The backslash has to go, because PCRE2 gives many escaped letters a meaning of their
            // own: its \a is the bell character.
            out += e; // an identity escape: \a is a
            return next;
        }
        // The pair's first half is written without the backslash and the second half is copied by
        // the caller's next step, so the two stay adjacent.
        if (e.isHighSurrogate()) {
            out += e;
            return next;
        }
        out += u'\\';
        out += e;
        return next;
    }

    qsizetype unicodeEscape(qsizetype i, QString &out)
    {
        const qsizetype next = i + 2;
        if (m_flags.unicode && next < m_p.size() && m_p[next] == u'{') {
            const qsizetype close = m_p.indexOf(u'}', next);
            bool ok = false;
            // A missing brace gives close = -1 and empty braces give close = next + 1; both leave
            // ok false and fail below.
            const uint cp = close > next + 1 ? m_p.sliced(next + 1, close - next - 1).toUInt(&ok, 16) : 0;
            if (!ok || cp > 0x10FFFF)
                fail(m_p, QStringLiteral("a \\u{…} escape is not a valid code point"));
            if (cp >= 0xD800 && cp <= 0xDFFF)
                fail(m_p, QStringLiteral("it names a lone surrogate"));
            out += codePoint(cp);
            return close + 1;
        }
        const int unit = unitEscapeAt(i);
        if (unit < 0) {
            out += u'u';
            return next;
        }
        if (QChar::isHighSurrogate(char16_t(unit))) {
            const int low = unitEscapeAt(i + 6);
            if (low >= 0 && QChar::isLowSurrogate(char16_t(low))) {
                out += codePoint(QChar::surrogateToUcs4(char16_t(unit), char16_t(low)));
                return i + 12;
            }
        }
        if (QChar::isSurrogate(char16_t(unit)))
            fail(m_p, QStringLiteral("it names a lone surrogate"));
        out += codePoint(char32_t(unit));
        return i + 6;
    }

    // Rewrites the key=value forms to PCRE2's spelling: \p{Script=Greek} becomes \p{sc:Greek} and
    // \p{gc=Lu} becomes \p{Lu}. A body without = is passed on, and a name PCRE2 does not know is
    // reported when the regex is compiled.
    qsizetype property(qsizetype i, QString &out)
    {
        const qsizetype open = i + 2;
        const qsizetype close = m_p.indexOf(u'}', open);
        if (close < 0)
            fail(m_p, QStringLiteral("a \\p{…} property is not closed"));
        const QString body = m_p.sliced(open + 1, close - open - 1).toString();
        QString name = body;
        const qsizetype eq = body.indexOf(u'=');
        if (eq >= 0) {
            const QString key = body.left(eq);
            const QString value = body.mid(eq + 1);
            if (key == u"Script" || key == u"sc")
                name = u"sc:"_qs + value;
            else if (key == u"Script_Extensions" || key == u"scx")
                name = u"scx:"_qs + value;
            else if (key == u"General_Category" || key == u"gc")
                name = value;
            else
                fail(m_p, QStringLiteral("the property “%1” is unknown").arg(key));
        }
        out += u'\\';
        // Copies p or P from the source, which keeps the negation.
        out += m_p[i + 1];
        out += QStringLiteral("{") + name + u'}';
        return close + 1;
    }

    // A back-reference, or (in a class, or past the number of groups) a
    // legacy octal escape; 8 and 9 then stand for themselves.
    qsizetype digits(qsizetype i, bool inClass, QString &out)
    {
        qsizetype j = i + 1;
        if (m_p[j] == u'0' && (j + 1 >= m_p.size() || !m_p[j + 1].isDigit())) {
            out += QStringLiteral("\\x{00}");
            return j + 1;
        }
        if (!inClass && m_p[j] != u'0') {
            qsizetype k = j;
            while (k < m_p.size() && m_p[k] >= u'0' && m_p[k] <= u'9')
                ++k;
            // The whole run of digits is one number. With 12 groups \12 refers to group 12; with
            // one group it falls through to the octal branch and becomes \x{A}.
            const int n = m_p.sliced(j, k - j).toInt();
            if (n <= m_groups.count) {
                // Written as \g{n} because PCRE2 has its own rules for telling \12 as a reference
                // from \12 as an octal code.
                out += QStringLiteral("\\g{%1}").arg(n);
                return k;
            }
        }
        if (m_p[j] >= u'8') {
            out += m_p[j];
            return j + 1;
        }
        // Up to three octal digits, at most 0377.
        int value = 0;
        qsizetype k = j;
        while (k < m_p.size() && k < j + 3 && m_p[k] >= u'0' && m_p[k] <= u'7') {
            const int more = value * 8 + (m_p[k].unicode() - u'0');
            // In \400 the third digit would make 32 * 8 = 256, so the escape ends after \40, a
            // space, and the last 0 is a literal.
            if (more > 0377)
                break;
            value = more;
            ++k;
        }
        out += codePoint(char32_t(value));
        return k;
    }

    // Collects the items first and picks the brackets afterwards, because \S inside a class cannot
    // be written as a list of items and changes the form of the whole result.
    qsizetype characterClass(qsizetype i, QString &out)
    {
        qsizetype j = i + 1;
        const bool negated = j < m_p.size() && m_p[j] == u'^';
        if (negated)
            ++j;
        // PCRE2 would take a ] in first place as a literal. In ECMAScript [] matches nothing,
        // hence (?!), and [^] matches any character, line terminators included.
        if (j < m_p.size() && m_p[j] == u']') {
            out += negated ? QStringLiteral("(?s:.)") : QStringLiteral("(?!)");
            return j + 1;
        }
        QString items;
        bool nonSpace = false;
        while (j < m_p.size() && m_p[j] != u']') {
            const QChar c = m_p[j];
            if (c == u'\\') {
                if (j + 1 < m_p.size() && m_p[j + 1] == u'S') {
                    // Only remembered here; it is combined with the other items once the class has
                    // ended.
                    nonSpace = true;
                    j += 2;
                } else {
                    j = escape(j, true, items);
                }
            } else if (c == u'[') {
                items += u"\\["_qs; // PCRE2 would read [: as a POSIX class
                ++j;
            } else {
                items += c;
                ++j;
            }
        }
        if (j >= m_p.size())
            fail(m_p, QStringLiteral("a character class is not closed"));
        if (!nonSpace) {
            out += (negated ? QStringLiteral("[^") : QStringLiteral("[")) + items + u']';
        } else if (items.isEmpty()) {
            // With \S alone the negations cancel out: [\S] becomes a negated space class and [^\S]
            // a plain one.
            out += (negated ? QStringLiteral("[") : QStringLiteral("[^")) + spaceItems + u']';
        } else if (negated) {
            // Neither an item nor a non-space: a space that is not an item.
            out += QStringLiteral("(?:(?![") + items + QStringLiteral("])[") + spaceItems + QStringLiteral("])");
        } else {
            // An item or a non-space: [\S\t] accepts the tab through the first alternative and
            // everything that is not a space through the second.
            out += QStringLiteral("(?:[") + items + QStringLiteral("]|[^") + spaceItems + QStringLiteral("])");
        }
        return j + 1;
    }

    // A view, not a copy: the pattern's text has to outlive the translator.
    QStringView m_p;
    EcmaFlags m_flags;
    GroupInfo m_groups;
};

} // namespace

// Accepts the flags in any order. An unknown or repeated letter throws, so no partly filled result
// is returned.
EcmaFlags EcmaFlags::parse(QStringView flags)
{
    EcmaFlags f;
    for (const QChar c : flags) {
        // Points at the field for this letter, so one check after the switch finds a repeat of any
        // flag. It is set by then, because the default case throws.
        bool *slot = nullptr;
        switch (c.unicode()) {
        case u'g': slot = &f.global; break;
        case u'i': slot = &f.ignoreCase; break;
        case u'm': slot = &f.multiline; break;
        case u's': slot = &f.dotAll; break;
        case u'u': slot = &f.unicode; break;
        case u'y': slot = &f.sticky; break;
        case u'd': slot = &f.indices; break;
        default:
            throw UserError(QStringLiteral("The pattern flag “%1” is not supported; use only g, i, m, s, u, y and d.").arg(c));
        }
        if (*slot)
            throw UserError(QStringLiteral("The pattern flag “%1” is given twice; give each flag once.").arg(c));
        *slot = true;
    }
    return f;
}

QString translateEcmaPattern(QStringView pattern, const EcmaFlags &flags)
{
    return Translator(pattern, flags).run();
}

// Only ignoreCase becomes a compile option; m, s and u have already shaped the translated text.
// The flags g, y and d have no effect here.
QRegularExpression ecmaRegex(QStringView pattern, const EcmaFlags &flags)
{
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (flags.ignoreCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(translateEcmaPattern(pattern, flags), options);
    // The message quotes the pattern as the caller wrote it, not the translation that PCRE2
    // rejected.
    if (!re.isValid())
        fail(pattern, re.errorString());
    return re;
}

QRegularExpression ecmaRegex(QStringView pattern, QStringView flags)
{
    return ecmaRegex(pattern, EcmaFlags::parse(flags));
}

// The replacement goes in as it is, so $1 or \1 in it stays plain text. Replacing X by - in aXbX
// gives a-b- with all set and a-bX without.
QString replaceLiteral(const QString &text, const QRegularExpression &re, QStringView replacement, bool all)
{
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between the previous match and this one; last is always the end of the
        // previous match.
        out += QStringView(text).sliced(last, m.capturedStart() - last);
        out += replacement;
        last = m.capturedEnd();
        if (!all)
            break;
    }
    // The rest after the last replaced match, or the whole text when nothing matched.
    out += QStringView(text).sliced(last);
    return out;
}

QString withoutLoneSurrogates(QStringView text)
{
    QString out = text.toString();
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = out[i];
        if (c.isHighSurrogate() && i + 1 < n && out[i + 1].isLowSurrogate()) {
            // Skips the second half of a valid pair, which would otherwise be taken for a lone
            // surrogate in the next round.
            ++i;
        } else if (c.isSurrogate()) {
            // One unit replaces one unit, so the length and all later positions stay the same.
            out[i] = QChar(0xFFFD);
        }
    }
    return out;
}

namespace {

bool isSyntaxCharacter(QChar c)
{
    // The slash has no special meaning within a pattern, but it would end one written between
    // slashes.
    return QStringView(u"^$\\.*+?()[]{}|/").contains(c);
}

// ECMAScript's Canonicalize without the u flag: the upper case when it is one
// code unit and does not turn a non-ASCII unit into an ASCII one.
char16_t canonical(char16_t c)
{
    if (QChar::isSurrogate(c))
        return c;
    const QString upper = QString(QChar(c)).toUpper();
    // The sharp s upper-cases to SS, two units, so it stays itself.
    if (upper.size() != 1)
        return c;
    const char16_t u = upper.at(0).unicode();
    // The long s U+017F upper-cases to an ASCII S, so it stays itself and a caseless s does not
    // match it.
    if (c >= 128 && u < 128)
        return c;
    return u;
}

// Every code unit grouped by its canonical form, built once.
const QHash<char16_t, QList<char16_t>> &caseClasses()
{
    // The first call walks all 65536 code units; later calls return the finished table.
    static const QHash<char16_t, QList<char16_t>> classes = [] {
        QHash<char16_t, QList<char16_t>> all;
        for (int c = 0; c <= 0xFFFF; ++c) {
            const char16_t k = canonical(char16_t(c));
            // Leaves out units without case, such as digits. A capital is its own canonical form,
            // so only its differing lower case brings it in.
            if (k != c || QChar(char16_t(c)).toLower() != QChar(char16_t(c)))
                all[k].append(char16_t(c));
        }
        // Makes sure each class contains its own canonical form, which the loop above skips when
        // that form has no different lower case.
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (!it->contains(it.key()))
                it->append(it.key());
        }
        return all;
    }();
    return classes;
}

QString unitEscape(char16_t c)
{
    return QStringLiteral("\\u") + QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// Gives a pattern that matches the text literally: a.b becomes a\.b. The hyphen is not escaped, so
// the result belongs outside a character class, where it could form a range.
QString ecmaEscape(QStringView text)
{
    const QString clean = withoutLoneSurrogates(text);
    QString out;
    // Room for the worst case, in which every character gets a backslash.
    out.reserve(clean.size() * 2);
    for (QChar c : clean) {
        if (isSyntaxCharacter(c))
            out += u'\\';
        out += c;
    }
    return out;
}

QString ecmaCaselessLiteral(QStringView text)
{
    const QString clean = withoutLoneSurrogates(text);
    QString out;
    for (QChar c : clean) {
        const auto found = caseClasses().constFind(canonical(c.unicode()));
        // Written as a plain character when there is nothing to choose from: surrogate halves,
        // which must stay next to each other, units without case, and a class of one, such as the
        // Kelvin sign U+212A, whose lower case k belongs to the class of K.
        if (c.isSurrogate() || found == caseClasses().constEnd() || found->size() < 2) {
            if (isSyntaxCharacter(c))
                out += u'\\';
            out += c;
            continue;
        }
        out += u'[';
        for (char16_t member : *found)
            out += unitEscape(member);
        out += u']';
    }
    return out;
}

} // namespace tolvi::text
