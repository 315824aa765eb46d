#pragma once

#include <QString>
#include <QVarLengthArray>

#include <initializer_list>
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
    // Map 2 again as a two-stage table: page (c >> 8) -> block of 256 entry
    // indexes -> (offset, length, compat) into one array of code points.
    struct Decomposition
    {
        quint32 offset = 0;
        quint8 length = 0; // 0: none
        bool compat = false;
    };
    std::vector<char32_t> decompositionData;
    std::vector<Decomposition> decompositionEntries; // entry 0 is "none"
    std::vector<quint16> decompositionPages;          // 0x1100 block numbers; block 0 is empty
    std::vector<quint16> decompositionBlocks;
    const Decomposition &decompositionOf(char32_t c) const
    {
        if (c >= 0x110000)
            return decompositionEntries[0];
        return decompositionEntries[decompositionBlocks[size_t(decompositionPages[c >> 8]) * 256 + (c & 0xFF)]];
    }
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
// Sentences and words fit inline; longer texts spill to the heap.
using CodePoints = QVarLengthArray<char32_t, 64>;
// Code points of a UTF-16 text, surrogate pairs joined.
CodePoints codePoints(QStringView text);
QString fromCodePoints(std::span<const char32_t> cps);
inline QString fromCodePoints(std::initializer_list<char32_t> cps)
{
    return fromCodePoints(std::span<const char32_t>(cps.begin(), cps.size()));
}
} // namespace detail

} // namespace tolvi::normaliser
