/*
 * Parses TrueType files into lookup tables and writes reduced fonts for embedding. faceFile can
 * first lift one face out of a collection; the constructor then reads the table directory,
 * metrics, glyph offsets and character map, throwing through fail() on damage it cannot work
 * around. Its checks come first because later lookups index the stored arrays and bytes without
 * repeating them. subset combines these parts: it takes the glyphs in use, widens them with
 * closure, and writes a new file in which glyph numbers are unchanged. Bounds-checked parsing goes
 * through Reader, whose failure flag is sticky, so several reads can share one check.
 */
#include "truetypefont.h"

#include "common/errors.h"

#include <algorithm>
#include <cstring>

namespace tolvi::exporting::pdf {

namespace {

// Packs four characters with the first in the highest byte, as tags are stored: "head" becomes
// 0x68656164. The casts to uint8_t stop a negative char from spreading into the higher bits.
uint32_t tagOf(const char *tag)
{
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8
        | uint32_t(uint8_t(tag[3]));
}

// Reads big-endian values inside one range of the file; a read past its end
// marks the reader failed and gives 0, so a damaged table is caught in one check.
class Reader
{
public:
    // The sum is taken in 64 bits because offset and length come from the file and could wrap in
    // 32. The bytes are held by reference and must outlive the reader.
    Reader(const QByteArray &bytes, uint32_t offset, uint32_t length) : m_data(bytes), m_begin(offset)
    {
        if (uint64_t(offset) + length > uint64_t(bytes.size()))
            m_failed = true;
        else
            m_end = offset + length;
    }
    uint32_t size() const { return m_end - m_begin; }
    bool failed() const { return m_failed; }
    uint8_t u8(uint32_t at)
    {
        // Widening before adding 1 keeps a position of 0xFFFFFFFF from wrapping to 0 and passing
        // the test.
        if (uint64_t(at) + 1 > size()) {
            m_failed = true;
            return 0;
        }
        return uint8_t(m_data[qsizetype(m_begin + at)]);
    }
    uint16_t u16(uint32_t at) { return uint16_t(u8(at) << 8 | u8(at + 1)); }
    // Reinterprets the same 16 bits as signed: 0xFFFF reads as -1.
    int16_t s16(uint32_t at) { return int16_t(u16(at)); }
    uint32_t u32(uint32_t at) { return uint32_t(u16(at)) << 16 | u16(at + 2); }

private:
    const QByteArray &m_data;
    uint32_t m_begin;
    uint32_t m_end = 0;
    bool m_failed = false;
};

// `cause` continues the sentence after "its ... font", so it has to start with a verb. Since this
// never returns, callers carry on as if the check had passed.
[[noreturn]] void fail(const QString &role, const char *cause)
{
    throw UserError(QStringLiteral("The PDF could not be made because its %1 font %2; reinstall Tolvi to restore "
                                   "its fonts, or export in another format.")
                        .arg(role, QLatin1String(cause)));
}

// Flags of a composite glyph's component record; closure() uses them to work out the record's
// length and whether another follows.
constexpr uint16_t argsAreWords = 0x0001;
constexpr uint16_t haveScale = 0x0008;
constexpr uint16_t moreComponents = 0x0020;
constexpr uint16_t haveXYScale = 0x0040;
constexpr uint16_t haveTwoByTwo = 0x0080;

// Adds the data as big-endian 32-bit words, wrapping on overflow. A short last word is filled with
// zeros: the bytes 01 02 03 count as 0x01020300.
uint32_t checksum(const QByteArray &data)
{
    uint32_t sum = 0;
    for (qsizetype i = 0; i < data.size(); i += 4) {
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k)
            word = word << 8 | (i + k < data.size() ? uint8_t(data[i + k]) : 0);
        sum += word;
    }
    return sum;
}

// Keeps only the low 16 bits of the value, high byte first.
void put16(QByteArray &out, uint32_t v)
{
    out.append(char(v >> 8 & 0xFF));
    out.append(char(v & 0xFF));
}
void put32(QByteArray &out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

} // namespace

// Finds the face's directory through the collection header, checks each table's range, then writes
// a new directory followed by the tables. Table offsets in a collection count from the start of
// the whole file, so they have to be rewritten for the smaller one.
QByteArray TrueTypeFont::faceFile(const QByteArray &file, int face, const QString &role)
{
    Reader r(file, 0, uint32_t(std::min<qsizetype>(file.size(), 0xFFFFFFFF)));
    if (r.u32(0) != tagOf("ttcf")) {
        if (face != 0)
            fail(role, "is not a font collection");
        // This constructor copies the bytes, where returning `file` itself could share memory the
        // caller only lent.
        return QByteArray(file.constData(), file.size());
    }
    const uint32_t faces = r.u32(8);
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (r.failed() || face < 0 || uint32_t(face) >= faces)
        fail(role, "has no such face in its collection");
    // Face offsets follow a 12-byte header, four bytes each: face 2 is at byte 20.
    const uint32_t at = r.u32(12 + 4 * uint32_t(face));
    const uint32_t version = r.u32(at);
    if (version == tagOf("OTTO"))
        fail(role, "has PostScript outlines, which the PDF writer cannot embed");
    if (r.failed() || (version != 0x00010000 && version != tagOf("true")))
        fail(role, "is not a TrueType font file");
    struct Entry
    {
        uint32_t tag, sum, offset, length;
    };
    const uint16_t count = r.u16(at + 4);
    // A directory is 12 bytes plus 16 per table, so the whole of it is checked before any entry is
    // read.
    if (uint64_t(at) + 12 + 16u * uint64_t(count) > uint64_t(file.size()))
        fail(role, "is cut short");
    std::vector<Entry> entries;
    // Adds up the size of the file to be built, each table rounded up to four bytes: 5 bytes count
    // as 8.
    uint64_t total = 12 + 16u * uint64_t(count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t e = at + 12 + 16u * i;
        const Entry entry{r.u32(e), r.u32(e + 4), r.u32(e + 8), r.u32(e + 12)};
        if (r.failed() || uint64_t(entry.offset) + entry.length > uint64_t(file.size()))
            fail(role, "is cut short");
        total += (uint64_t(entry.length) + 3) & ~uint64_t(3);
        entries.push_back(entry);
    }
    // One face's tables never add up to more than the whole file: a
    // directory naming the same bytes over and over is damage, not a face.
    if (total > uint64_t(file.size()) + 16u * uint64_t(count) + 12)
        fail(role, "has a damaged collection directory");

    // The face's own directory, its tables laid one after another: the
    // tables a collection shares between faces are simply copied.
    QByteArray out;
    out.reserve(qsizetype(total));
    // The version, table count and search fields can be copied as they are because the number of
    // tables does not change.
    out.append(file.constData() + at, 12);
    // The first table follows the directory: with 10 tables it starts at 172. The offsets assigned
    // here are right only if the tables are written below in the same order and with the same
    // padding.
    uint32_t offset = 12 + 16u * count;
    for (const Entry &e : entries) {
        put32(out, e.tag);
        // The table's bytes are copied unaltered, so its stored checksum is carried over.
        put32(out, e.sum);
        put32(out, offset);
        put32(out, e.length);
        offset += (e.length + 3) & ~3u;
    }
    for (const Entry &e : entries) {
        out.append(file.constData() + e.offset, qsizetype(e.length));
        while (out.size() % 4)
            out.append('\0');
    }
    return out;
}

// m_bytes is filled before anything is parsed, since the readers refer to it rather than to the
// argument.
TrueTypeFont::TrueTypeFont(QByteArray bytes, const QString &role) : m_bytes(std::move(bytes))
{
    Reader dir(m_bytes, 0, uint32_t(std::min<qsizetype>(m_bytes.size(), 0xFFFFFFFF)));
    const uint32_t version = dir.u32(0);
    if (dir.failed() || (version != 0x00010000 && version != tagOf("true")))
        fail(role, "is not a TrueType font file");
    const uint16_t count = dir.u16(4);
    for (uint16_t i = 0; i < count; ++i) {
        // Each directory entry holds tag, checksum, offset and length, four bytes each; the
        // checksum is not read.
        const uint32_t at = 12 + 16u * i;
        const Table t{dir.u32(at + 8), dir.u32(at + 12)};
        // Later code, such as the glyph copying in subset(), points straight into the bytes and
        // relies on this range check.
        if (dir.failed() || uint64_t(t.offset) + t.length > uint64_t(m_bytes.size()))
            fail(role, "is cut short");
        m_tables.emplace_back(dir.u32(at), t);
    }

    // A missing table comes back with length 0, so the first read from it marks its reader failed.
    // That is how an absent head, hhea or maxp is caught below.
    Reader head(m_bytes, table("head").offset, table("head").length);
    m_unitsPerEm = head.u16(18);
    for (int k = 0; k < 4; ++k)
        m_bbox[size_t(k)] = head.s16(36 + 2 * uint32_t(k));
    m_longLoca = head.s16(50) == 1;
    Reader hhea(m_bytes, table("hhea").offset, table("hhea").length);
    m_ascender = hhea.s16(4);
    m_descender = hhea.s16(6);
    m_metricCount = hhea.u16(34);
    Reader maxp(m_bytes, table("maxp").offset, table("maxp").length);
    m_glyphCount = maxp.u16(4);
    if (head.failed() || hhea.failed() || maxp.failed() || table("glyf").length == 0 || table("hmtx").length == 0
        || table("loca").length == 0)
        fail(role, "lacks the tables a PDF needs or is cut short");
    // advance() needs at least one metric, as it falls back on the last one.
    if (m_unitsPerEm < 16 || m_unitsPerEm > 16384 || m_glyphCount == 0 || m_metricCount == 0
        || m_metricCount > m_glyphCount)
        fail(role, "has damaged metrics");

    Reader hmtx(m_bytes, table("hmtx").offset, table("hmtx").length);
    m_advances.resize(size_t(m_metricCount));
    // The records are four bytes, an advance and a side bearing, and only the advance is kept.
    for (int g = 0; g < m_metricCount; ++g)
        m_advances[size_t(g)] = hmtx.u16(4 * uint32_t(g));
    Reader loca(m_bytes, table("loca").offset, table("loca").length);
    m_loca.resize(size_t(m_glyphCount) + 1);
    // One entry more than there are glyphs is read, because a glyph ends where the next begins.
    // The short form stores half the offset: 50 means byte 100.
    for (int g = 0; g <= m_glyphCount; ++g)
        m_loca[size_t(g)] = m_longLoca ? loca.u32(4 * uint32_t(g)) : 2u * loca.u16(2 * uint32_t(g));
    if (hmtx.failed() || loca.failed())
        fail(role, "is cut short");
    const uint32_t glyfLength = table("glyf").length;
    // Ascending offsets that stay inside glyf let later code subtract and copy ranges without
    // checking for underflow or overrun.
    for (int g = 0; g < m_glyphCount; ++g)
        if (m_loca[size_t(g)] > m_loca[size_t(g) + 1] || m_loca[size_t(g) + 1] > glyfLength)
            fail(role, "has a damaged glyph index");

    Reader post(m_bytes, table("post").offset, table("post").length);
    // The high half of a 16.16 fixed-point number, so fractions round down: -12.5 is stored as
    // 0xFFF38000 and read as -13. The table is optional here, and without it the angle is 0.
    m_italicAngle = post.s16(4);
    if (post.failed())
        m_italicAngle = 0;
    readCmap(role);
    readName();
}

// Takes the first record that yields any usable characters. Damage here is not an error: the name
// simply stays empty.
void TrueTypeFont::readName()
{
    const Table name = table("name");
    Reader r(m_bytes, name.offset, name.length);
    const uint16_t count = r.u16(2);
    const uint32_t strings = r.u16(4);
    for (uint16_t i = 0; i < count && !r.failed(); ++i) {
        const uint32_t at = 6 + 12u * i;
        const uint16_t platform = r.u16(at);
        // Name 6 is the PostScript name; platform 1 is Macintosh and 3 is Windows.
        if (r.u16(at + 6) != 6 || (platform != 1 && platform != 3))
            continue;
        const uint16_t length = r.u16(at + 8);
        const uint32_t offset = strings + r.u16(at + 10);
        QString text;
        // Windows strings use two bytes per character and Macintosh ones a single byte. Characters
        // outside the accepted set are left out, so "My Font-Bold" becomes "MyFont-Bold".
        const int step = platform == 3 ? 2 : 1;
        for (uint32_t k = 0; k + uint32_t(step) <= length && !r.failed(); k += uint32_t(step)) {
            const uint16_t c = step == 2 ? r.u16(offset + k) : r.u8(offset + k);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
                text.append(QChar(c));
        }
        if (!r.failed() && !text.isEmpty()) {
            m_postScriptName = text.left(60);
            return;
        }
    }
}

// The first entry wins if a tag is repeated. An absent tag gives offset 0 and length 0, which
// callers test or let a Reader fail on.
TrueTypeFont::Table TrueTypeFont::table(const char *tag) const
{
    const uint32_t t = tagOf(tag);
    for (const auto &[tg, table] : m_tables)
        if (tg == t)
            return table;
    return {};
}

QByteArray TrueTypeFont::tableBytes(const char *tag) const
{
    const Table t = table(tag);
    return m_bytes.mid(qsizetype(t.offset), qsizetype(t.length));
}

// Fills m_groups from one Unicode subtable, preferring format 12, which reaches beyond 16-bit code
// points, over format 4. Other formats are passed over, and a font with neither is refused.
void TrueTypeFont::readCmap(const QString &role)
{
    const Table cmap = table("cmap");
    Reader r(m_bytes, cmap.offset, cmap.length);
    const uint16_t count = r.u16(2);
    // An offset of 0 stands for "not found", and the first subtable of each format is kept.
    uint32_t format4 = 0;
    uint32_t format12 = 0;
    for (uint16_t i = 0; i < count && !r.failed(); ++i) {
        const uint16_t platform = r.u16(4 + 8u * i);
        const uint16_t encoding = r.u16(6 + 8u * i);
        const uint32_t offset = r.u32(8 + 8u * i);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (!unicode || offset >= r.size())
            continue;
        const uint16_t format = r.u16(offset);
        if (format == 12 && !format12)
            format12 = offset;
        else if (format == 4 && !format4)
            format4 = offset;
    }

    std::vector<Group> groups;
    if (format12) {
        const uint32_t length = r.u32(format12 + 4);
        const uint32_t n = r.u32(format12 + 12);
        // The groups must fit the subtable's stated length and that length must fit the table, so
        // a false count cannot drive the loop: 100 groups need 1216 bytes.
        if (r.failed() || uint64_t(n) * 12 + 16 > length || uint64_t(format12) + length > r.size())
            fail(role, "has a damaged character map");
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = format12 + 16 + 12 * i;
            const char32_t first = r.u32(at);
            const char32_t last = r.u32(at + 4);
            const uint32_t glyph = r.u32(at + 8);
            if (first <= last && last <= 0x10FFFF)
                groups.push_back({first, last, glyph});
        }
    } else if (format4) {
        // The file stores twice the segment count. Four parallel arrays follow, with two bytes of
        // padding after the first: for 3 segments they begin 14, 22, 28 and 34 bytes into the
        // subtable.
        const uint16_t segments = r.u16(format4 + 6) / 2;
        const uint32_t ends = format4 + 14;
        const uint32_t starts = ends + 2u * segments + 2;
        const uint32_t deltas = starts + 2u * segments;
        const uint32_t ranges = deltas + 2u * segments;
        // Segments must ascend without overlapping; one that does not is
        // skipped, which also bounds the walk to 65,536 code points.
        int32_t previousEnd = -1;
        for (uint16_t s = 0; s < segments && !r.failed(); ++s) {
            const uint16_t end = r.u16(ends + 2u * s);
            const uint16_t start = r.u16(starts + 2u * s);
            const uint16_t delta = r.u16(deltas + 2u * s);
            const uint16_t rangeOffset = r.u16(ranges + 2u * s);
            if (int32_t(start) <= previousEnd || end < start)
                continue;
            previousEnd = end;
            // The counter is 32 bits wide so that it can pass an end of 0xFFFF. That code point
            // itself is left out, as it belongs to the segment that closes the list.
            for (uint32_t c = start; c <= end && c != 0xFFFF; ++c) {
                uint32_t glyph = 0;
                if (rangeOffset == 0) {
                    // The delta wraps at 16 bits, which lets it act as a negative number: 0x41 +
                    // 0xFFE3 gives glyph 0x24.
                    glyph = (c + delta) & 0xFFFF;
                } else {
                    // The range offset is counted from its own slot in the array, hence the slot's
                    // position in the sum.
                    const uint32_t at = ranges + 2u * s + rangeOffset + 2 * (c - start);
                    glyph = r.u16(at);
                    if (r.failed())
                        break;
                    // A stored 0 means no glyph, so the delta must not be added to it.
                    if (glyph)
                        glyph = (glyph + delta) & 0xFFFF;
                }
                if (!glyph)
                    continue;
                // A group grows only while both code points and glyphs run on by one. If 0x41 and
                // 0x42 map to 36 and 37 they share a group; 0x43 mapping to 50 starts another.
                if (!groups.empty() && groups.back().last + 1 == c
                    && groups.back().glyph + (groups.back().last - groups.back().first) + 1 == glyph)
                    groups.back().last = c;
                else
                    groups.push_back({c, c, glyph});
            }
        }
        if (r.failed())
            fail(role, "has a damaged character map");
    }
    if (r.failed() || groups.empty())
        fail(role, "has no usable Unicode character map");
    std::sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.first < b.first; });
    // glyphFor() searches by halves and needs groups that do not overlap. One that begins inside
    // the group kept before it is dropped whole: after 0x41 to 0x50, a group 0x45 to 0x60 is left
    // out.
    for (const Group &g : groups)
        if (m_groups.empty() || g.first > m_groups.back().last)
            m_groups.push_back(g);
}

// Finds the first group that starts beyond the code point and steps back one. With a group 0x41 to
// 0x5A starting at glyph 36, 0x43 gives 38.
uint16_t TrueTypeFont::glyphFor(char32_t codePoint) const
{
    auto it = std::upper_bound(m_groups.begin(), m_groups.end(), codePoint,
                               [](char32_t c, const Group &g) { return c < g.first; });
    if (it == m_groups.begin())
        return 0;
    --it;
    if (codePoint > it->last)
        return 0;
    // Format 12 can name any 32-bit glyph, so the sum is made in 64 bits and a result past the
    // last glyph becomes 0.
    const uint64_t glyph = uint64_t(it->glyph) + (codePoint - it->first);
    return glyph < uint64_t(m_glyphCount) ? uint16_t(glyph) : 0;
}

// Glyphs past the last metric share its advance: with 300 glyphs and 250 metrics, glyph 280 uses
// entry 249. A number outside the font is measured as glyph 0.
int TrueTypeFont::advance(uint16_t glyph) const
{
    if (glyph >= m_glyphCount)
        glyph = 0;
    return m_advances[std::min<size_t>(glyph, m_advances.size() - 1)];
}

// Offsets are relative to the start of glyf, not of the file.
std::pair<uint32_t, uint32_t> TrueTypeFont::glyphRange(uint16_t glyph) const
{
    if (glyph >= m_glyphCount)
        return {0, 0};
    return {m_loca[glyph], m_loca[size_t(glyph) + 1]};
}

QSet<uint16_t> TrueTypeFont::closure(const QSet<uint16_t> &used) const
{
    // A glyph joins the set when it is first queued, so each is read once
    // however many composites name it, and cycles end.
    QSet<uint16_t> out{0};
    std::vector<uint16_t> todo{0};
    for (uint16_t g : used)
        if (g < m_glyphCount && !out.contains(g)) {
            out.insert(g);
            todo.push_back(g);
        }
    const Table glyf = table("glyf");
    while (!todo.empty()) {
        const uint16_t g = todo.back();
        todo.pop_back();
        const auto [begin, end] = glyphRange(g);
        // A glyph's header is 10 bytes, so anything shorter, including an empty glyph, names no
        // components.
        if (end - begin < 10)
            continue;
        Reader r(m_bytes, glyf.offset + begin, end - begin);
        // The header opens with the contour count, which is negative for a composite.
        if (r.s16(0) >= 0)
            continue;
        // A composite glyph: the components follow the header, each with its
        // flags telling how long its arguments and transform are.
        uint32_t at = 10;
        // The limit bounds the records read from one glyph. A read past the glyph's end also stops
        // the loop, keeping the components found so far.
        for (int guard = 0; guard < 1024; ++guard) {
            const uint16_t flags = r.u16(at);
            const uint16_t component = r.u16(at + 2);
            if (r.failed())
                break;
            if (component < m_glyphCount && !out.contains(component)) {
                out.insert(component);
                todo.push_back(component);
            }
            // Flags and glyph number take four bytes, the arguments four or two more, and the
            // transform 0, 2, 4 or 8. Word arguments with a single scale make a record of 10
            // bytes.
            at += 4 + ((flags & argsAreWords) ? 4 : 2);
            if (flags & haveScale)
                at += 2;
            else if (flags & haveXYScale)
                at += 4;
            else if (flags & haveTwoByTwo)
                at += 8;
            if (!(flags & moreComponents))
                break;
        }
    }
    return out;
}

// Builds cmap, glyf and loca anew, adjusts head and copies the other tables. Unused glyphs lose
// their outlines but keep their numbers, so hhea, hmtx and maxp still hold.
QByteArray TrueTypeFont::subset(const std::vector<std::pair<char32_t, uint16_t>> &mapping,
                                const QSet<uint16_t> &alsoKeep) const
{
    QSet<uint16_t> used = alsoKeep;
    auto sorted = mapping;
    // Format 12 groups must ascend by code point, and the pairs sort on that first.
    std::sort(sorted.begin(), sorted.end());
    for (const auto &[cp, glyph] : sorted)
        used.insert(glyph);
    const QSet<uint16_t> keep = closure(used);
    // A format 12 map (Windows, UCS-4), one group per code point.
    QByteArray cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 10);
    put32(cmap, 12);
    put16(cmap, 12);
    put16(cmap, 0);
    // The length covers the 16-byte subtable header and 12 bytes per group: 40 for two code
    // points.
    put32(cmap, uint32_t(16 + 12 * sorted.size()));
    put32(cmap, 0);
    put32(cmap, uint32_t(sorted.size()));
    for (const auto &[cp, glyph] : sorted) {
        put32(cmap, uint32_t(cp));
        put32(cmap, uint32_t(cp));
        put32(cmap, glyph);
    }
    const Table glyfTable = table("glyf");
    QByteArray glyf;
    QByteArray loca;
    // The offset is written before the glyph is added, so a glyph left out gets the same offset as
    // the next one, which marks it empty. The final pass writes only the closing offset.
    for (int g = 0; g <= m_glyphCount; ++g) {
        // Long offsets always: the short form cannot address odd lengths.
        put32(loca, uint32_t(glyf.size()));
        if (g == m_glyphCount || !keep.contains(uint16_t(g)))
            continue;
        const auto [begin, end] = glyphRange(uint16_t(g));
        glyf.append(m_bytes.constData() + glyfTable.offset + begin, qsizetype(end - begin));
        // Padding falls inside the glyph's own range: 13 bytes of outline take 16, and the next
        // offset stays a multiple of four.
        while (glyf.size() % 4)
            glyf.append('\0');
    }
    QByteArray head = tableBytes("head");
    // Marks loca as holding long offsets, to match what was just written. The constructor read
    // this field, so head is known to reach this far.
    head[50] = 0;
    head[51] = 1;
    // The checksum adjustment has to be zero while the sums below are taken.
    std::memset(head.data() + 8, 0, 4);

    QList<std::pair<const char *, QByteArray>> tables;
    tables.append({"cmap", cmap});
    tables.append({"glyf", glyf});
    tables.append({"head", head});
    tables.append({"hhea", tableBytes("hhea")});
    tables.append({"hmtx", tableBytes("hmtx")});
    tables.append({"loca", loca});
    tables.append({"maxp", tableBytes("maxp")});
    // Hinting programs stay: the glyphs' instructions call into them.
    for (const char *tag : {"cvt ", "fpgm", "prep"})
        if (table(tag).length)
            tables.append({tag, tableBytes(tag)});
    // Readers may search the directory by halves, so its tags must ascend.
    std::sort(tables.begin(), tables.end(), [](const auto &a, const auto &b) { return std::strcmp(a.first, b.first) < 0; });

    const uint16_t n = uint16_t(tables.size());
    // These search fields depend on the largest power of two within the count. For 10 tables they
    // are 8 * 16 = 128, log 3, and 160 - 128 = 32.
    uint16_t power = 1, log = 0;
    while (power * 2 <= n) {
        power *= 2;
        ++log;
    }
    QByteArray out;
    put32(out, 0x00010000);
    put16(out, n);
    put16(out, power * 16);
    put16(out, log);
    put16(out, n * 16 - power * 16);
    // As in faceFile(), these offsets hold only because the loop below writes the tables in the
    // same order with the same padding.
    uint32_t offset = 12 + 16u * n;
    for (const auto &[tag, data] : tables) {
        put32(out, tagOf(tag));
        put32(out, checksum(data));
        put32(out, offset);
        put32(out, uint32_t(data.size()));
        offset += (uint32_t(data.size()) + 3) & ~3u;
    }
    qsizetype headAt = 0;
    for (const auto &[tag, data] : tables) {
        if (std::strcmp(tag, "head") == 0)
            headAt = out.size();
        out.append(data);
        while (out.size() % 4)
            out.append('\0');
    }
    // With the field still zero, the difference between the constant and the file's sum is stored
    // in head, making the finished file add up to 0xB1B0AFBA. This must be the last change, since
    // any later edit would alter the sum.
    const uint32_t adjustment = 0xB1B0AFBA - checksum(out);
    for (int k = 0; k < 4; ++k)
        out[headAt + 8 + k] = char(adjustment >> (24 - 8 * k) & 0xFF);
    return out;
}

} // namespace tolvi::exporting::pdf
