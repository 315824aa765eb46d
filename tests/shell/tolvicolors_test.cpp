/*
 * Pins how theme names map to kinds and what the palettes hold. Both tests also loop over
 * tolviThemeKinds, so a kind added there gets its name round trip, opaque colours and dark flag
 * checked without a new case.
 */
#include "common/theme/tolvicolors.h"

#include <gtest/gtest.h>

using namespace tolvi::shell;

TEST(TolviThemeKind, FromNameIsExact)
{
    EXPECT_EQ(tolviThemeKindFromName(u"sepia"), TolviThemeKind::Sepia);
    EXPECT_EQ(tolviThemeKindFromName(u"dark"), TolviThemeKind::Dark);
    // Another letter case, an empty view, a null view and an unknown name all fall back to Paper.
    for (QStringView other : {QStringView(u"Sepia"), QStringView(u""), QStringView(), QStringView(u"night")})
        EXPECT_EQ(tolviThemeKindFromName(other), TolviThemeKind::Paper);
    for (const TolviThemeKindInfo &info : tolviThemeKinds)
        EXPECT_EQ(tolviThemeKindFromName(name(info.kind)), info.kind);
}

TEST(TolviColors, PalettesHoldTheirColours)
{
    const TolviColors &paper = TolviColors::of(TolviThemeKind::Paper);
    EXPECT_EQ(paper.background, 0xFFF7F4EEu);
    EXPECT_EQ(paper.warning, 0xFFB7791Fu);
    EXPECT_EQ(TolviColors::of(TolviThemeKind::Light).warning, 0xFF9A6412u);
    EXPECT_EQ(TolviColors::of(TolviThemeKind::Dark).primary, 0xFF9AB4DDu);
    EXPECT_EQ(TolviColors::of(TolviThemeKind::Sepia).line, 0xFFDCCDAEu);
    EXPECT_TRUE(isDark(TolviThemeKind::Dark));
    for (const TolviThemeKindInfo &info : tolviThemeKinds) {
        SCOPED_TRACE(info.label);
        const TolviColors &c = TolviColors::of(info.kind);
        EXPECT_EQ(c.inverse, c.ink);
        EXPECT_EQ(c.onInverse, c.background);
        // Colours are laid out as 0xAARRGGBB, so the shift leaves the alpha byte: 0xFFF7F4EE >> 24
        // is 0xFF.
        for (quint32 colour : {c.background, c.surface, c.ink, c.muted, c.line, c.accent, c.primary, c.success,
                               c.warning})
            EXPECT_EQ(colour >> 24, 0xFFu) << "opaque";
        EXPECT_EQ(isDark(info.kind), info.kind == TolviThemeKind::Dark);
    }
}
