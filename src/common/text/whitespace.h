#pragma once

#include <QString>
#include <QStringView>

namespace tolvi::text {

// Three different white-space sets, each exact; QChar::isSpace,
// QString::trimmed and simplified() match none of them.

// The set the original's trim removes: Unicode White_Space (U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) plus U+FEFF.
constexpr bool isTrimSpace(char16_t c)
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85)
        return false;
    if (c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0xFEFF)
        return true;
    return (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// ECMAScript's regex \s: WhiteSpace and LineTerminator. The trim set without
// U+0085.
constexpr bool isRegexSpace(char16_t c)
{
    return c != 0x85 && isTrimSpace(c);
}

// Python's str.isspace(): the trim set without U+FEFF, plus the separators
// U+001C..U+001F. Only the text normaliser uses it.
constexpr bool isPythonSpace(char32_t c)
{
    if (c >= 0x1C && c <= 0x1F)
        return true;
    return c != 0xFEFF && c <= 0xFFFF && isTrimSpace(char16_t(c));
}

// The original's trim, trimLeft and trimRight: remove isTrimSpace code units.
QString trim(QStringView text);
QString trimLeft(QStringView text);
QString trimRight(QStringView text);

// Python's str.strip(), lstrip() and rstrip() without arguments.
QString pythonStrip(QStringView text);
QString pythonLeftStrip(QStringView text);
QString pythonRightStrip(QStringView text);

} // namespace tolvi::text
