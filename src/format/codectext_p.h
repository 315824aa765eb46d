#pragma once

// Small text steps shared by the document codecs inside format/. The two
// white-space sets differ in one character (U+0085), and the file formats
// depend on exactly which set each step uses.

#include "common/text/whitespace.h"

#include <QChar>
#include <QRegularExpression>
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

// The same character class spelled for QRegularExpression.
inline constexpr char patternSpaceClass[] =
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}]";

// Splits at every blank line: each match of "\n\s*\n", longest first, as the
// file formats read it.
inline QList<QStringView> splitBlocks(QStringView text)
{
    static const QRegularExpression blankLine(QStringLiteral("\\n%1*\\n").arg(QLatin1StringView(patternSpaceClass)));
    QList<QStringView> blocks;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = blankLine.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        blocks.append(text.mid(from, m.capturedStart() - from));
        from = m.capturedEnd();
    }
    blocks.append(text.mid(from));
    return blocks;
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
