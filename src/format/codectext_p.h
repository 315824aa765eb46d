#pragma once

// Small text steps shared by the document codecs inside format/. The two
// white-space sets differ in one character (U+0085), and the file formats
// depend on exactly which set each step uses.

#include "common/text/whitespace.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringView>

namespace tolvi::format::detail {

using text::isTrimSpace;
// The \s class of ECMAScript patterns: the trimming set without U+0085.
constexpr bool isPatternSpace(char16_t c) { return text::isRegexSpace(c); }

inline QStringView trimmed(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isTrimSpace(s[b].unicode()))
        ++b;
    while (e > b && isTrimSpace(s[e - 1].unicode()))
        --e;
    return s.mid(b, e - b);
}

// The codecs match their patterns by hand: the stock regular expressions
// refuse a subject with a lone surrogate, and a paragraph holding one would
// then lose its id.

// Splits at every blank line: each match of "\n\s*\n" (\s as in ECMAScript),
// taken from the left, each as long as it goes. `mayHoldLineFeeds`, when
// given, says for each block whether a line feed was passed inside it; a
// block without one holds none.
inline QList<QStringView> splitBlocks(QStringView text, QList<bool> *mayHoldLineFeeds = nullptr)
{
    QList<QStringView> blocks;
    qsizetype from = 0;
    qsizetype i = 0;
    bool inner = false;
    while (i < text.size()) {
        // The search for the next line feed runs over whole words at a time.
        i = text.indexOf(u'\n', i);
        if (i < 0)
            break;
        qsizetype j = i + 1;
        qsizetype lastLineFeed = -1;
        while (j < text.size() && isPatternSpace(text[j].unicode())) {
            if (text[j] == u'\n')
                lastLineFeed = j;
            ++j;
        }
        if (lastLineFeed < 0) {
            inner = true;
            i = j;
            continue;
        }
        blocks.append(text.mid(from, i - from));
        if (mayHoldLineFeeds)
            mayHoldLineFeeds->append(inner);
        inner = false;
        from = lastLineFeed + 1;
        i = from;
    }
    blocks.append(text.mid(from));
    if (mayHoldLineFeeds)
        mayHoldLineFeeds->append(inner);
    return blocks;
}

constexpr bool isLineTerminator(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// "^(#{1,3}) (.*)$" with the dot of ECMAScript (no line terminators): the
// level (0 when the line is no heading) and the text after the space.
inline int headingLevel(QStringView line, QStringView *rest)
{
    qsizetype n = 0;
    while (n < line.size() && line[n] == u'#')
        ++n;
    if (n < 1 || n > 3 || n >= line.size() || line[n] != u' ')
        return 0;
    const QStringView after = line.mid(n + 1);
    for (QChar c : after) {
        if (isLineTerminator(c.unicode()))
            return 0;
    }
    *rest = after;
    return int(n);
}

constexpr bool isIdChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z');
}

// Where a paragraph id of 4 to 12 characters ends at `end` and starts after
// `opening`: the index where `opening` starts, or -1.
inline qsizetype idBefore(QStringView s, qsizetype end, QStringView opening)
{
    qsizetype b = end;
    while (b > 0 && end - b <= 12 && isIdChar(s[b - 1].unicode()))
        --b;
    const qsizetype n = end - b;
    if (n < 4 || n > 12 || b < opening.size() || s.mid(b - opening.size(), opening.size()) != opening)
        return -1;
    return b - opening.size();
}

// Unicode general categories L and N of the code point at `i` (a surrogate
// pair counts as its code point; a lone surrogate is neither).
inline bool isLetterOrNumberAt(QStringView s, qsizetype i)
{
    if (i < 0 || i >= s.size())
        return false;
    char32_t cp = s[i].unicode();
    if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
    else if (QChar::isLowSurrogate(cp) && i > 0 && s[i - 1].isHighSurrogate())
        cp = QChar::surrogateToUcs4(s[i - 1], s[i]);
    else if (QChar::isSurrogate(cp))
        return false;
    return QChar::isLetterOrNumber(cp);
}

} // namespace tolvi::format::detail
