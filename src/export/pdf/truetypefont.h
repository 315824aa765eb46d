#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace tolvi::exporting::pdf {

// A TrueType font file read for embedding: the tables a PDF needs (head, hhea,
// maxp, hmtx, loca, glyf and the character map, formats 4 and 12), checked
// once when it is parsed, so that every later lookup stays inside the bytes.
//
// The constructor throws UserError with one sentence naming `role` (such as
// "regular") when the bytes are no TrueType font, are cut short or have no
// Unicode character map. Immutable afterwards; any thread.
class TrueTypeFont
{
public:
    TrueTypeFont(QByteArray bytes, const QString &role);

    // The bytes of face number `face` of a font file, owned by the result
    // whatever `file` points at: for a collection (.ttc), that face alone
    // rebuilt as a single-face font file, which is what a PDF embeds; for a
    // single font file, a copy of it (face 0 only). Throws UserError naming
    // `role` for a face out of range, a damaged collection, or a face with
    // PostScript (CFF) outlines, which the PDF cannot embed.
    static QByteArray faceFile(const QByteArray &file, int face, const QString &role);

    // 0 (the missing-glyph box) for a code point the map does not hold.
    uint16_t glyphFor(char32_t codePoint) const;
    bool hasGlyph(char32_t codePoint) const { return glyphFor(codePoint) != 0; }
    // In font units.
    int advance(uint16_t glyph) const;
    int unitsPerEm() const { return m_unitsPerEm; }
    int ascender() const { return m_ascender; }
    int descender() const { return m_descender; }
    int glyphCount() const { return m_glyphCount; }
    // xMin, yMin, xMax, yMax in font units.
    const std::array<int, 4> &boundingBox() const { return m_bbox; }
    int italicAngle() const { return m_italicAngle; }
    // The whole file, as given.
    const QByteArray &bytes() const { return m_bytes; }
    // The PostScript name of the name table, letters, digits and hyphens only;
    // empty when the font has none.
    const QString &postScriptName() const { return m_postScriptName; }

    // The glyphs reached from `used` through composite glyphs, `used` and
    // glyph 0 included.
    QSet<uint16_t> closure(const QSet<uint16_t> &used) const;
    // The font with every glyph outside closure() of the mapped glyphs and
    // `alsoKeep` (glyphs shaping reached that no character maps to) emptied,
    // and a character map of `mapping` (code point, glyph) alone.
    // Glyph numbers stay as they are, so text can address glyphs directly
    // (an identity glyph mapping in the PDF), and the subset still reads as
    // a font of its own.
    QByteArray subset(const std::vector<std::pair<char32_t, uint16_t>> &mapping,
                      const QSet<uint16_t> &alsoKeep = {}) const;

private:
    struct Table
    {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    struct Group
    {
        char32_t first;
        char32_t last;
        uint32_t glyph; // glyph of `first`
    };

    Table table(const char *tag) const;
    QByteArray tableBytes(const char *tag) const;
    // The byte range of one glyph in glyf; empty for an empty glyph.
    std::pair<uint32_t, uint32_t> glyphRange(uint16_t glyph) const;
    void readCmap(const QString &role);
    void readName();

    QByteArray m_bytes;
    std::vector<std::pair<uint32_t, Table>> m_tables;
    int m_unitsPerEm = 1000;
    int m_ascender = 0;
    int m_descender = 0;
    int m_glyphCount = 0;
    int m_metricCount = 0;
    int m_italicAngle = 0;
    bool m_longLoca = false;
    std::array<int, 4> m_bbox{};
    std::vector<uint32_t> m_loca;
    std::vector<uint16_t> m_advances;
    std::vector<Group> m_groups; // sorted, non-overlapping
    QString m_postScriptName;
};

} // namespace tolvi::exporting::pdf
