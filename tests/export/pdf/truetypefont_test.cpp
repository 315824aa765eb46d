// The TrueType reader and subsetter on the shipped Literata files.
#include "export/pdf/truetypefont.h"

#include "common/assets/assetreader.h"
#include "common/errors.h"

#include <QtEndian>

#include <gtest/gtest.h>

using tolvi::AssetReader;
using tolvi::UserError;
using tolvi::exporting::pdf::TrueTypeFont;

namespace {

const TrueTypeFont &regular()
{
    // The font is loaded on the first call and lives until the program ends, so tests may keep
    // references to it.
    static const TrueTypeFont font(AssetReader::besideProgram().bytes(u"assets/fonts/Literata-Regular.ttf"),
                                   QStringLiteral("regular"));
    return font;
}

QByteArray literataFile(const char16_t *name)
{
    return AssetReader::besideProgram().bytes(QStringLiteral("assets/fonts/Literata-%1.ttf").arg(name));
}

// Font files store their numbers high byte first, so the value is swapped on a little-endian
// machine before its four bytes are appended.
void put32(QByteArray &out, uint32_t v)
{
    const uint32_t be = qToBigEndian(v);
    out.append(reinterpret_cast<const char *>(&be), 4);
}

// Single font files made into one collection, as font packages ship their CJK
// faces: each file is appended whole, its table offsets moved by where it now
// starts.
QByteArray collectionOf(const QList<QByteArray> &files)
{
    QByteArray out("ttcf");
    put32(out, 0x00010000);
    put32(out, uint32_t(files.size()));
    QByteArray body;
    // The header takes 12 bytes and each face offset 4 more. For two files the first face
    // therefore starts at byte 20, and the second at 20 plus the padded length of the first.
    const uint32_t start = 12 + 4 * uint32_t(files.size());
    // The loop takes a copy, so the offsets changed below leave the caller's file as it was.
    for (QByteArray file : files) {
        const uint32_t at = start + uint32_t(body.size());
        put32(out, at);
        // The table count stands at byte 4 of a font file. The table records begin at byte 12,
        // take 16 bytes each and hold their offset at byte 8, so the offset of table 1 is at 12 +
        // 16 + 8 = 36.
        const int tables = qFromBigEndian<quint16>(file.constData() + 4);
        for (int i = 0; i < tables; ++i) {
            char *offset = file.data() + 12 + 16 * i + 8;
            // Table offsets in a collection count from the start of the whole collection. Unmoved,
            // those of the second face would point into the first one.
            qToBigEndian<quint32>(qFromBigEndian<quint32>(offset) + at, offset);
        }
        body.append(file);
        // Padding to a multiple of four keeps the next face aligned, as the start value is itself
        // a multiple of four.
        while (body.size() % 4)
            body.append('\0');
    }
    return out + body;
}

} // namespace

TEST(TrueTypeFont, SubsetKeepsCompositeComponentsAndMapsItsGlyphs)
{
    const TrueTypeFont &font = regular();
    const uint16_t eAcute = font.glyphFor(U'\u00E9');
    const uint16_t space = font.glyphFor(U' ');
    ASSERT_NE(eAcute, 0);
    ASSERT_NE(space, 0);
    EXPECT_EQ(font.glyphFor(U'\U0001F600'), 0);
    // An accented letter is drawn from its base letter and the accent.
    const QSet<uint16_t> kept = font.closure({eAcute});
    // With two glyphs or fewer there would be no room for the letter itself, its base and its
    // accent.
    EXPECT_GT(kept.size(), 2) << "é is no composite glyph in this font";

    const QByteArray bytes = font.subset({{U' ', space}, {U'\u00E9', eAcute}});
    EXPECT_LT(bytes.size(), AssetReader::besideProgram().bytes(u"assets/fonts/Literata-Regular.ttf").size() / 5);
    const TrueTypeFont subset(bytes, QStringLiteral("subset"));
    // The subset keeps the glyph numbering of the full font, so a glyph id taken from one is valid
    // in the other. The checks below depend on that.
    EXPECT_EQ(subset.glyphCount(), font.glyphCount());
    EXPECT_EQ(subset.glyphFor(U'\u00E9'), eAcute);
    EXPECT_EQ(subset.glyphFor(U'a'), 0); // not in the subset's map
    EXPECT_EQ(subset.advance(eAcute), font.advance(eAcute));
    // The closure is worked out anew from the subset's own outlines, which shows that the
    // composite still finds its parts there.
    EXPECT_EQ(subset.closure({eAcute}), kept);
}

TEST(TrueTypeFont, EachFaceOfACollectionReadsAsAFontOfItsOwn)
{
    const QByteArray italicFile = literataFile(u"Italic");
    const QByteArray collection = collectionOf({literataFile(u"Regular"), italicFile});
    const TrueTypeFont italic(italicFile, QStringLiteral("italic"));
    struct Case
    {
        int face;
        // A reference, so the font behind it must outlive the table. The shared regular font and
        // the local italic one both do.
        const TrueTypeFont &single;
        const char *name;
    };
    const Case cases[] = {{0, regular(), "Literata-Regular"}, {1, italic, "Literata-Italic"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.face);
        const QByteArray bytes = TrueTypeFont::faceFile(collection, c.face, QStringLiteral("fallback"));
        EXPECT_EQ(bytes.left(4), QByteArray("\0\1\0\0", 4));
        const TrueTypeFont font(bytes, QStringLiteral("fallback"));
        EXPECT_EQ(font.postScriptName(), QLatin1String(c.name));
        EXPECT_EQ(font.glyphCount(), c.single.glyphCount());
        for (const char32_t ch : {U'a', U'\u00E9', U'\u201C'}) {
            EXPECT_EQ(font.glyphFor(ch), c.single.glyphFor(ch));
            // Each font is asked with the glyph id from its own map, so a wrong map and a wrong
            // width show up as separate failures.
            EXPECT_EQ(font.advance(font.glyphFor(ch)), c.single.advance(c.single.glyphFor(ch)));
        }
        const uint16_t e = font.glyphFor(U'\u00E9');
        const TrueTypeFont subset(font.subset({{U'\u00E9', e}}), QStringLiteral("subset"));
        EXPECT_EQ(subset.glyphFor(U'\u00E9'), e);
        EXPECT_EQ(subset.closure({e}), c.single.closure({e}));
    }
    // A single font file is its own face 0, copied.
    EXPECT_EQ(TrueTypeFont::faceFile(italicFile, 0, QStringLiteral("fallback")), italicFile);
}

TEST(TrueTypeFont, AFaceTheCollectionCannotGiveIsRefusedWithItsCause)
{
    const QByteArray collection = collectionOf({literataFile(u"Regular"), literataFile(u"Italic")});
    QByteArray postScript = collection;
    // Byte 16 holds the offset of face 1, after the 12-byte header and the offset of face 0.
    // Overwriting the four bytes found there marks that face as having PostScript outlines and
    // leaves face 0 whole.
    postScript.replace(qFromBigEndian<quint32>(collection.constData() + 16), 4, "OTTO");
    // One face whose thousand tables each claim the whole file.
    QByteArray repeated("ttcf\0\1\0\0\0\0\0\1\0\0\0\x10\0\1\0\0\x03\xE8\0\0\0\0\0\0", 28);
    for (int i = 0; i < 1000; ++i) {
        // Each record has offset 0 and the length 28 + 16000 = 16028, which is the size of the
        // whole file. Taken at their word, the thousand tables would add up to about 16 million
        // bytes.
        repeated.append("glyf\0\0\0\0\0\0\0\0", 12);
        put32(repeated, 28 + 16 * 1000);
    }
    struct Case
    {
        const char *name;
        QByteArray file;
        int face;
        const char *cause;
    };
    // Face 1 lies last in the collection, so losing the final quarter of the bytes cuts into it.
    // Forty bytes hold the 20-byte collection header, the 12-byte head of face 0 and just half of
    // its first table record.
    const Case cases[] = {
        {"face past the last", collection, 2, "has no such face in its collection"},
        {"negative face", collection, -1, "has no such face in its collection"},
        {"face 1 of a single file", literataFile(u"Regular"), 1, "is not a font collection"},
        {"cut short", collection.left(collection.size() * 3 / 4), 1, "is cut short"},
        {"directory cut short", collection.left(40), 0, "is cut short"},
        {"PostScript outlines", postScript, 1, "has PostScript outlines"},
        {"tables repeated", repeated, 0, "has a damaged collection directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QByteArray bytes = TrueTypeFont::faceFile(c.file, c.face, QStringLiteral("fallback"));
            ADD_FAILURE() << "no error, " << bytes.size() << " bytes";
        } catch (const UserError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.cause))) << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String("fallback font"))) << e.what();
        }
    }
    // The face that is whole still reads.
    EXPECT_NO_THROW(TrueTypeFont(TrueTypeFont::faceFile(postScript, 0, QStringLiteral("fallback")),
                                 QStringLiteral("fallback")));
}
