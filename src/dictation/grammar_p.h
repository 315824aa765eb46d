#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Character tests shared by the lexer, the formatter and the flat-document
// commands. "Letter or number" is judged per code point, so a letter outside
// the BMP counts as one and a lone surrogate as neither.
namespace tolvi::dictation::detail {

inline bool isLetterOrNumber(char32_t cp)
{
    return QChar::isLetterOrNumber(cp);
}

// The code point that begins at i (a lone surrogate stands for itself).
inline char32_t codePointAt(QStringView s, qsizetype i, qsizetype *units = nullptr)
{
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
        if (units)
            *units = 2;
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    }
    if (units)
        *units = 1;
    return c;
}

// The code point that ends just before i.
inline char32_t codePointBefore(QStringView s, qsizetype i)
{
    const char16_t c = s[i - 1].unicode();
    if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(s[i - 2].unicode()))
        return QChar::surrogateToUcs4(s[i - 2].unicode(), c);
    return c;
}

inline bool hasLetterOrNumber(QStringView s)
{
    for (qsizetype i = 0; i < s.size();) {
        qsizetype n = 1;
        if (isLetterOrNumber(codePointAt(s, i, &n)))
            return true;
        i += n;
    }
    return false;
}

// Upper-cases the first code point that has case; nothing else changes.
inline QString capFirst(QStringView s)
{
    for (qsizetype i = 0; i < s.size();) {
        qsizetype n = 1;
        codePointAt(s, i, &n);
        const QString ch = s.mid(i, n).toString();
        const QString upper = ch.toUpper();
        if (upper != ch.toLower())
            return s.left(i).toString() + upper + s.mid(i + n).toString();
        i += n;
    }
    return s.toString();
}

// Differs from its lower-case form and equals its upper-case form.
inline bool isUpperAt(QStringView s, qsizetype i)
{
    qsizetype n = 1;
    codePointAt(s, i, &n);
    const QString ch = s.mid(i, n).toString();
    return ch != ch.toLower() && ch == ch.toUpper();
}

} // namespace tolvi::dictation::detail
