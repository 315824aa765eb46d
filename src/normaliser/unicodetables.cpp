/*
 * Parses the text tables embedded in the program into lookup structures and answers normalisation,
 * combining class, digit value and case class queries from them. A normal form goes through
 * stages: an ASCII test and a stability scan return the input itself where they can; otherwise the
 * text is split into code points, decomposed, put in canonical order, composed again for NFKC and
 * written back as UTF-16. Hangul syllables are taken apart and joined by arithmetic instead of
 * table lookups. Both table sets are function-local statics, so the first query pays for the
 * parsing.
 */
#include "unicodetables.h"

#include "pyerrors.h"

#include <algorithm>
#include <string_view>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

namespace data {
// Generated into unicodedata14.cpp. Formats:
// decompositions: "[!]cp:d1 d2 ...;" ('!' marks a compatibility mapping)
// combiningClasses: "lo-hi:class;" (class in decimal)
// composites: "cp cp ..." (primary composites, decomposed through the canonical map)
// decimalDigits, otherDigits: "lo-hi" or "cp" items separated by spaces
// extraLetters: "cp cp ..."
// caseClasses: "m1 m2 ...;" groups of ascending members
// Every number is hexadecimal except the combining class.
extern const char decompositions[];
extern const char combiningClasses[];
extern const char composites[];
extern const char decimalDigits[];
extern const char otherDigits[];
extern const char extraLetters[];
extern const char caseClasses[];
} // namespace data

namespace {

// tBase lies one below the first trailing consonant, so a trailing index of 0 means "none". nCount
// is 21 * 28 = 588 and sCount 19 * 588 = 11172, which puts the last syllable at 0xD7A3.
constexpr char32_t sBase = 0xAC00, lBase = 0x1100, vBase = 0x1161, tBase = 0x11A7;
constexpr int lCount = 19, vCount = 21, tCount = 28, nCount = vCount * tCount, sCount = lCount * nCount;

// Empty text gives no pieces, but a separator at the end gives an empty last piece. buildTables
// calls front() on decomposition entries, so that table must separate its entries and not end in
// ';'. The pieces are views into text and need it to stay alive.
std::vector<std::string_view> splitOn(std::string_view text, char sep)
{
    std::vector<std::string_view> out;
    if (text.empty())
        return out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return out;
        start = at + 1;
    }
}

// Takes lower-case hex digits only; an upper-case one throws like any other stray character. "1f"
// in base 16 gives 1 * 16 + 15 = 31. Overflow is not detected, so a hexadecimal entry may have at
// most eight significant digits.
quint32 parseNumber(std::string_view text, int base)
{
    if (text.empty())
        throw FormatError(u"malformed Unicode table entry"_s, QString::fromLatin1(text.data(), qsizetype(text.size())));
    quint32 value = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        if (d < 0)
            throw FormatError(u"malformed Unicode table entry"_s, QString::fromLatin1(text.data(), qsizetype(text.size())));
        value = value * quint32(base) + quint32(d);
    }
    return value;
}

// Both ends are inclusive; an item without a dash is a range of one.
std::pair<char32_t, char32_t> parseRange(std::string_view item)
{
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
        const char32_t c = parseNumber(item, 16);
        return {c, c};
    }
    return {parseNumber(item.substr(0, dash), 16), parseNumber(item.substr(dash + 1), 16)};
}

UnicodeTables buildTables()
{
    UnicodeTables t;
    // For example "!a0:20" puts 0xA0 -> {0x20} into full only, while an entry without '!' goes
    // into both maps.
    for (std::string_view entry : splitOn(data::decompositions, ';')) {
        const bool compat = entry.front() == '!';
        if (compat)
            entry.remove_prefix(1);
        const size_t colon = entry.find(':');
        const char32_t cp = parseNumber(entry.substr(0, colon), 16);
        std::vector<char32_t> mapping;
        for (std::string_view part : splitOn(entry.substr(colon + 1), ' '))
            mapping.push_back(parseNumber(part, 16));
        // The canonical map must take its copy first, because the next statement moves the vector
        // away.
        if (!compat)
            t.canonical.emplace(cp, mapping);
        t.full.emplace(cp, std::move(mapping));
    }
    for (std::string_view entry : splitOn(data::combiningClasses, ';')) {
        const size_t colon = entry.find(':');
        const auto [lo, hi] = parseRange(entry.substr(0, colon));
        const int cls = int(parseNumber(entry.substr(colon + 1), 10));
        for (char32_t c = lo; c <= hi; ++c)
            t.combining.emplace(c, cls);
    }
    // The composites table names only the results; their two parts come from the canonical map,
    // which must be filled by now.
    for (std::string_view item : splitOn(data::composites, ' ')) {
        const char32_t c = parseNumber(item, 16);
        const auto it = t.canonical.find(c);
        if (it == t.canonical.end() || it->second.size() != 2)
            throw FormatError(u"composite without a two-part canonical decomposition"_s,
                              QString::fromLatin1(item.data(), qsizetype(item.size())));
        // A code point fits in 21 bits, so both parts share one key without overlapping: 0x41 and
        // 0x300 give 0x41 << 21 | 0x300.
        t.composition.emplace(quint64(it->second[0]) << 21 | it->second[1], c);
    }
    // The two vectors run in parallel. decimalValue counts from the low end, so each range has to
    // begin at a digit zero.
    for (std::string_view item : splitOn(data::decimalDigits, ' ')) {
        const auto [lo, hi] = parseRange(item);
        t.decimalLow.push_back(lo);
        t.decimalHigh.push_back(hi);
    }
    for (std::string_view item : splitOn(data::otherDigits, ' ')) {
        const auto [lo, hi] = parseRange(item);
        for (char32_t c = lo; c <= hi; ++c)
            t.otherDigits.push_back(c);
    }
    for (std::string_view item : splitOn(data::extraLetters, ' '))
        t.extraLetters.insert(parseNumber(item, 16));
    t.classByCodePoint.assign(0x110000, 0);
    for (const auto &[c, cls] : t.combining)
        t.classByCodePoint[c] = quint8(cls);
    t.composesAsSecond.assign(0x110000, false);
    // The low 21 bits of a composition key are the second part of the pair.
    for (const auto &entry : t.composition)
        t.composesAsSecond[entry.first & 0x1FFFFF] = true;
    // Hangul pairs are absent from the composition map's keys as composePair computes them, so
    // their vowels and trailing consonants are marked here by hand.
    for (char32_t c = vBase; c < vBase + vCount; ++c)
        t.composesAsSecond[c] = true;
    for (char32_t c = tBase + 1; c < tBase + tCount; ++c)
        t.composesAsSecond[c] = true;
    // Entry 0 and block 0 are reserved before the loop: a zero page or a zero slot then leads to
    // "no decomposition" with no extra test in decompositionOf.
    t.decompositionEntries.emplace_back();
    t.decompositionPages.assign(0x1100, 0);
    t.decompositionBlocks.assign(256, 0);
    for (const auto &[c, mapping] : t.full) {
        quint16 &page = t.decompositionPages[c >> 8];
        // A page gets its own block when its first mapping turns up. With only block 0 present the
        // size is 256, so the first such page becomes block 1.
        if (page == 0) {
            page = quint16(t.decompositionBlocks.size() / 256);
            t.decompositionBlocks.resize(t.decompositionBlocks.size() + 256, 0);
        }
        // The index and, below, the offset are the sizes before the append, so they name the entry
        // and data about to be added.
        t.decompositionBlocks[size_t(page) * 256 + (c & 0xFF)] = quint16(t.decompositionEntries.size());
        t.decompositionEntries.push_back({quint32(t.decompositionData.size()), quint8(mapping.size()),
                                          !t.canonical.contains(c)});
        t.decompositionData.insert(t.decompositionData.end(), mapping.begin(), mapping.end());
    }
    return t;
}

// Mappings hold one level, so each part is decomposed again until nothing applies. With compat
// off, a compatibility mapping met on the way is left as it is. Hangul example: 0xAC01 has s = 1
// and gives 0x1100, 0x1161 and 0x11A8; 0xAC00 has s = 0 and gives only the first two.
void decompose(const UnicodeTables &t, char32_t c, bool compat, detail::CodePoints &out)
{
    if (c >= sBase && c < sBase + sCount) {
        const char32_t s = c - sBase;
        out.push_back(lBase + s / nCount);
        out.push_back(vBase + (s % nCount) / tCount);
        if (s % tCount != 0)
            out.push_back(tBase + s % tCount);
        return;
    }
    const UnicodeTables::Decomposition &d = t.decompositionOf(c);
    if (d.length == 0 || (d.compat && !compat)) {
        out.push_back(c);
        return;
    }
    for (quint32 k = d.offset; k < d.offset + d.length; ++k)
        decompose(t, t.decompositionData[k], compat, out);
}

// The upper bound keeps the index inside the table; below 0x300 there are no combining marks.
int classOf(const UnicodeTables &t, char32_t c)
{
    return c < 0x300 || c >= 0x110000 ? 0 : t.classByCodePoint[c];
}

detail::CodePoints decomposed(const QString &text, bool compat)
{
    const UnicodeTables &t = unicodeTables();
    // The lowest code points with a mapping are 0xA0 for compatibility and 0xC0 for canonical
    // forms; smaller ones are copied straight across.
    const char32_t from = compat ? 0xA0 : 0xC0;
    detail::CodePoints out;
    out.reserve(text.size() + 8);
    for (char32_t c : detail::codePoints(text)) {
        if (c >= from)
            decompose(t, c, compat, out);
        else
            out.push_back(c);
    }
    // Canonical ordering: each run of non-starters sorted stably by class.
    for (qsizetype i = 0; i < out.size();) {
        if (classOf(t, out[i]) == 0) {
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < out.size() && classOf(t, out[end]) != 0)
            ++end;
        // The sort must be stable, since marks of equal class keep their order. After a letter,
        // 0x301 (class 230) and 0x323 (class 220) change places; two marks of class 230 do not.
        if (end - i > 1)
            std::stable_sort(out.begin() + i, out.begin() + end,
                             [&t](char32_t a, char32_t b) { return classOf(t, a) < classOf(t, b); });
        i = end;
    }
    return out;
}

// Returns 0 when the pair has no composite. 0x1100 and 0x1161 give 0xAC00; that syllable has no
// trailing consonant (its offset divides by 28), so 0x11A8 can then join it to give 0xAC01.
char32_t composePair(const UnicodeTables &t, char32_t a, char32_t b)
{
    if (a >= lBase && a < lBase + lCount && b >= vBase && b < vBase + vCount)
        return sBase + ((a - lBase) * vCount + (b - vBase)) * tCount;
    if (a >= sBase && a < sBase + sCount && (a - sBase) % tCount == 0 && b > tBase && b < tBase + tCount)
        return a + (b - tBase);
    const auto it = t.composition.find(quint64(a) << 21 | b);
    return it == t.composition.end() ? 0 : it->second;
}

// Expects decomposed text in canonical order. Each code point is tried against the last starter
// and, if they join, replaces it in place.
detail::CodePoints composed(const detail::CodePoints &in)
{
    const UnicodeTables &t = unicodeTables();
    detail::CodePoints out;
    out.reserve(in.size());
    qsizetype starter = -1;
    int lastClass = 0;
    for (char32_t b : in) {
        const int cb = classOf(t, b);
        if (starter >= 0) {
            const bool adjacent = qsizetype(out.size()) == starter + 1;
            // A mark is blocked from the starter by a kept one of equal or higher class in
            // between. Absorbed marks are not in out and leave lastClass alone, so they block
            // nothing.
            if (adjacent || (lastClass != 0 && lastClass < cb)) {
                if (const char32_t c = composePair(t, out[size_t(starter)], b)) {
                    out[size_t(starter)] = c;
                    continue;
                }
            }
        }
        out.push_back(b);
        lastClass = cb;
        if (cb == 0)
            starter = qsizetype(out.size()) - 1;
    }
    return out;
}

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 128)
            return false;
    return true;
}

// True when no code point decomposes, reorders or (for composition) could join
// its predecessor, so the form is the text itself. Most prose is such a text.
bool isStable(const QString &text, bool compat, bool compose)
{
    const UnicodeTables &t = unicodeTables();
    const char32_t from = compat ? 0xA0 : 0xC0;
    for (char32_t c : detail::codePoints(text)) {
        if (c < from)
            continue;
        if (c >= 0x110000)
            return false;
        // This errs towards the slow path: a single combining mark or Hangul syllable is enough,
        // even if the text is already in the wanted form.
        if (t.classByCodePoint[c] != 0 || (c >= sBase && c < sBase + sCount) || (compose && t.composesAsSecond[c]))
            return false;
        const UnicodeTables::Decomposition &d = t.decompositionOf(c);
        if (d.length != 0 && (compat || !d.compat))
            return false;
    }
    return true;
}

} // namespace

const UnicodeTables &unicodeTables()
{
    // If parsing throws, the static stays uninitialised and the next call parses again.
    static const UnicodeTables tables = buildTables();
    return tables;
}

QString nfd(const QString &text)
{
    return isAscii(text) || isStable(text, false, false) ? text : detail::fromCodePoints(decomposed(text, false));
}

QString nfkd(const QString &text)
{
    return isAscii(text) || isStable(text, true, false) ? text : detail::fromCodePoints(decomposed(text, true));
}

QString nfkc(const QString &text)
{
    if (isAscii(text) || isStable(text, true, true))
        return text;
    return detail::fromCodePoints(composed(decomposed(text, true)));
}

int combiningClass(char32_t cp)
{
    return cp < 0x300 ? 0 : classOf(unicodeTables(), cp);
}

// ASCII is answered without building the tables. For a range starting at 0x660, 0x663 gives 3; the
// remainder lets one range hold several runs of ten digits.
int decimalValue(char32_t cp)
{
    if (cp < 128)
        return cp >= '0' && cp <= '9' ? int(cp - '0') : -1;
    const UnicodeTables &t = unicodeTables();
    for (size_t i = 0; i < t.decimalLow.size(); ++i)
        if (t.decimalLow[i] <= cp && cp <= t.decimalHigh[i])
            return int((cp - t.decimalLow[i]) % 10);
    return -1;
}

// The span points into the group's own storage, so it is valid only as long as this object is.
std::span<const char32_t> CaseClasses::of(char32_t cp) const
{
    const auto it = m_index.find(cp);
    if (it == m_index.end())
        return {};
    return m_groups[size_t(it->second)];
}

const CaseClasses &caseClasses()
{
    static const CaseClasses classes = [] {
        CaseClasses c;
        for (std::string_view group : splitOn(data::caseClasses, ';')) {
            std::vector<char32_t> members;
            for (std::string_view m : splitOn(group, ' '))
                members.push_back(parseNumber(m, 16));
            // The index is taken before the group is appended, so it is the position the group
            // will get. emplace keeps the first group if a code point occurs in two.
            const int index = int(c.m_groups.size());
            for (char32_t m : members)
                c.m_index.emplace(m, index);
            c.m_groups.push_back(std::move(members));
        }
        return c;
    }();
    return classes;
}

namespace detail {

CodePoints codePoints(QStringView text)
{
    CodePoints out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // The length test comes before the look at the next unit, so a high surrogate at the very
        // end is kept as a single code point.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Reverses codePoints: lone surrogates are below 0x10000 and go back as the one unit they were.
QString fromCodePoints(std::span<const char32_t> cps)
{
    QString out;
    out.reserve(qsizetype(cps.size()));
    for (char32_t c : cps) {
        if (c > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(char16_t(c)));
        }
    }
    return out;
}

} // namespace detail

} // namespace tolvi::normaliser
