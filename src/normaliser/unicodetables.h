#pragma once

#include <QString>

#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Unicode 14.0.0 data and Python's normalisation forms, from tables embedded in
// the program so that results never depend on the platform's Unicode version.
// Text is UTF-16: a high surrogate followed by a low one is one code point, any
// other surrogate is a code point of its own and passes through unchanged.
// Tables are built on first use (thread-safe), then read-only.
namespace tolvi::normaliser {

struct UnicodeTables
{
    std::unordered_map<char32_t, std::vector<char32_t>> canonical; // one level, canonical only
    std::unordered_map<char32_t, std::vector<char32_t>> full;      // canonical and compatibility
    std::unordered_map<char32_t, int> combining;                   // non-zero classes only
    std::unordered_map<quint64, char32_t> composition;             // (first << 21 | second) -> composite
    std::vector<char32_t> decimalLow;
    std::vector<char32_t> decimalHigh;
    std::vector<char32_t> otherDigits; // digit value but not decimal: superscripts, circled digits, ...
    std::unordered_set<char32_t> extraLetters; // modifier letters kept uncased

    // Flat views of maps 1 to 3 for the hot paths: a hash lookup per code point
    // made normalising every code point three times slower.
    std::vector<quint8> classByCodePoint;      // 0x110000 entries
    std::vector<quint8> decompositionKind;     // 0 none, 1 compatibility only, 2 canonical
    std::vector<bool> composesAsSecond;        // second of a composition pair, Hangul included
};

// Parsed from the embedded texts on the first call; throws FormatError only if
// an embedded table is malformed (a build defect).
const UnicodeTables &unicodeTables();

QString nfd(const QString &text);
QString nfkd(const QString &text);
QString nfkc(const QString &text);

int combiningClass(char32_t cp);
// 0..9, or -1 when the code point is not a decimal digit.
int decimalValue(char32_t cp);

// The code points Python's re treats as equal to each other when ignoring case.
class CaseClasses
{
public:
    // Ascending members of cp's class (cp included), or empty when cp has none.
    std::span<const char32_t> of(char32_t cp) const;
    qsizetype groupCount() const { return qsizetype(m_groups.size()); }

private:
    friend const CaseClasses &caseClasses();
    std::vector<std::vector<char32_t>> m_groups;
    std::unordered_map<char32_t, int> m_index;
};

const CaseClasses &caseClasses();

namespace detail {
// Code points of a UTF-16 text, surrogate pairs joined.
std::vector<char32_t> codePoints(QStringView text);
QString fromCodePoints(const std::vector<char32_t> &cps);
} // namespace detail

} // namespace tolvi::normaliser
