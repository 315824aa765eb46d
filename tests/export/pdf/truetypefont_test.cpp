// The TrueType reader and subsetter on the shipped Literata files.
#include "export/pdf/truetypefont.h"

#include "common/assets/assetreader.h"

#include <gtest/gtest.h>

using tolvi::AssetReader;
using tolvi::exporting::pdf::TrueTypeFont;

namespace {

const TrueTypeFont &regular()
{
    static const TrueTypeFont font(AssetReader::besideProgram().bytes(u"assets/fonts/Literata-Regular.ttf"),
                                   QStringLiteral("regular"));
    return font;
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
    EXPECT_GT(kept.size(), 2) << "é is no composite glyph in this font";

    const QByteArray bytes = font.subset({{U' ', space}, {U'\u00E9', eAcute}});
    EXPECT_LT(bytes.size(), AssetReader::besideProgram().bytes(u"assets/fonts/Literata-Regular.ttf").size() / 5);
    const TrueTypeFont subset(bytes, QStringLiteral("subset"));
    EXPECT_EQ(subset.glyphCount(), font.glyphCount());
    EXPECT_EQ(subset.glyphFor(U'\u00E9'), eAcute);
    EXPECT_EQ(subset.glyphFor(U'a'), 0); // not in the subset's map
    EXPECT_EQ(subset.advance(eAcute), font.advance(eAcute));
    EXPECT_EQ(subset.closure({eAcute}), kept);
}
