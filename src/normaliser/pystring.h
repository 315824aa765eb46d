#pragma once

#include <QString>
#include <QStringList>

// Python's str semantics as the normaliser and the pronunciation engine use
// them. Text is UTF-16; functions that work by code points join surrogate
// pairs, and a lone surrogate is a code point of its own that passes through
// unchanged. Indexes count code units.
namespace tolvi::normaliser {

// Simple (one-to-one) Unicode case mapping, except U+0130 -> "i\u0307" in
// pyLower and U+00DF -> "SS" in pyUpper; no other expansion (U+FB01 and U+0149
// stay) and no final-sigma rule. ASCII-only texts map by ASCII rules.
QString pyLower(const QString &text);
QString pyUpper(const QString &text);

// Python whitespace: U+0009-U+000D, U+001C-U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (not U+200B or U+FEFF).
// The strips return the given text itself (shared) when nothing is dropped.
QString pyStrip(const QString &text);
QString pyLstrip(const QString &text);
QString pyRstrip(const QString &text);
// Drops code points that occur in `chars` from the end, and from the start too
// when `left` is set.
QString pyStripChars(const QString &text, const QString &chars, bool left = true);
// The runs of non-whitespace, in order; never an empty element.
QStringList pySplit(const QString &text);

// Python's int() of a text, without sign or base: surrounding whitespace
// stripped, decimal digits of any script, '_' allowed anywhere after the first
// code point. Wraps modulo 2^64 (exact up to 18 digits). Throws FormatError
// "invalid literal for int()" with the unstripped text as source.
qint64 pyInt(const QString &text);

// True when the text is not empty and every code point passes the cp test.
bool isAlpha(const QString &text);
bool isDigit(const QString &text);
bool isAlnum(const QString &text);
bool isSpace(const QString &text);
// At least one upper-case letter and no lower- or title-case letter (isLower
// the other way round). The five extra modifier letters count as uncased.
bool isUpper(const QString &text);
bool isLower(const QString &text);

bool cpIsAlpha(char32_t cp);   // General_Category L
bool cpIsDigit(char32_t cp);   // Nd or a digit of Numeric_Type Digit
bool cpIsDecimal(char32_t cp); // Nd
bool cpIsAlnum(char32_t cp);   // L or N
bool cpIsSpace(char32_t cp);   // Python whitespace
bool cpIsUpper(char32_t cp);   // property Uppercase
bool cpIsLower(char32_t cp);   // property Lowercase, minus the five extra letters
bool cpIsTitle(char32_t cp);   // General_Category Lt

// The code point starting at / ending at a code-unit index, as one or two code
// units; empty at or past the end / at index 0 or below.
QString charAt(const QString &text, qsizetype index);
QString charBefore(const QString &text, qsizetype index);

} // namespace tolvi::normaliser
