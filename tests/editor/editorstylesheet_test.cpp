/*
 * Pins the values the editor's stylesheet gives for block layout and inline marks.
 * buildEditorStylesheet takes the palette, a script flag, a speaker colours flag and a text scale;
 * blockStyle then turns a block type and a last-block flag into margins and a base text style, and
 * inlineStyler lays a run's attributions over that base. Both tests are tables of expected values,
 * and the one for marks states what changes against plain paragraph text.
 */
#include "editortesting.h"

#include "editor/editorstylesheet.h"

#include <functional>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;

namespace {

// A palette with a distinct value in every field, so a wrong field shows.
const shell::TolviColors palette{0xFF000001, 0xFF000002, 0xFF101010, 0xFF202020, 0xFF000005, 0xFF000006,
                                 0xFF000007, 0xFF303030, 0xFF404040, 0xFF00000A, 0xFF00000B};

// Fields from alignment on default to the look of plain paragraph text, so a row names them only
// where it departs from that or needs a later one. Rows fill the fields by position: a new field
// in the middle would shift their values.
struct Block
{
    double left, right, top, bottom;
    double size;
    int weight;
    double lineHeight;
    TextAlignment alignment = TextAlignment::Start;
    quint32 color = 0xFF101010;
    double letterSpacing = 0;
    bool capitals = false; // drawn so, the text as typed
};

} // namespace

TEST(EditorStylesheet, BlockRulesByType)
{
    const EditorStylesheet sheet = buildEditorStylesheet(palette, false, true, 1.0);
    struct Case
    {
        const char *type;
        bool last;
        Block block;
    };
    // The last flag changes the bottom margin alone: header1 goes from 6 to 160 and dialogue from
    // 0 to 160, with everything else kept. A type the sheet does not know gets the paragraph's
    // text style and side margins but no space above.
    const Case cases[] = {
        {"paragraph", false, {24, 24, 14, 0, 18, 400, 1.55}},
        {"header1", false, {24, 24, 28, 6, 18 * 1.45, 700, 1.25}},
        {"header2", false, {24, 24, 24, 4, 18 * 1.25, 700, 1.3}},
        {"header3", false, {24, 24, 20, 0, 18 * 1.1, 700, 1.55}},
        {"sceneBreak", false, {24, 24, 22, 8, 18, 400, 1.55, TextAlignment::Center, 0xFF202020, 6}},
        {"sceneHeading", false, {24, 24, 24, 0, 18, 700, 1.55, TextAlignment::Start, 0xFF101010, 0, true}},
        {"action", false, {24, 24, 12, 0, 18, 400, 1.55}},
        {"character", false, {120, 24, 16, 0, 18, 400, 1.55, TextAlignment::Start, 0xFF101010, 0, true}},
        {"parenthetical", false, {90, 24, 0, 0, 18, 400, 1.55}},
        {"dialogue", false, {60, 40, 0, 0, 18, 400, 1.55}},
        {"transition", false, {24, 24, 16, 0, 18, 400, 1.55, TextAlignment::End, 0xFF101010, 0, true}},
        {"shot", false, {24, 24, 16, 0, 18, 600, 1.55, TextAlignment::Start, 0xFF101010, 0, true}},
        {"unknown", false, {24, 24, 0, 0, 18, 400, 1.55}},
        {"dialogue", true, {60, 40, 0, 160, 18, 400, 1.55}},
        {"header1", true, {24, 24, 28, 160, 18 * 1.45, 700, 1.25}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.last ? " (last)" : ""));
        const BlockStyle b = sheet.blockStyle(QString::fromLatin1(c.type), c.last);
        EXPECT_EQ(b.left, c.block.left);
        EXPECT_EQ(b.right, c.block.right);
        EXPECT_EQ(b.top, c.block.top);
        EXPECT_EQ(b.bottom, c.block.bottom);
        EXPECT_EQ(b.maxWidth, 680);
        // Products such as 18 * 1.45 are rounded in binary, so sizes and line heights are compared
        // with a tolerance of a few last-place units; the margins are whole numbers and must match
        // exactly.
        EXPECT_DOUBLE_EQ(b.text.pixelSize, c.block.size);
        EXPECT_EQ(b.text.weight, c.block.weight);
        EXPECT_DOUBLE_EQ(b.text.lineHeight, c.block.lineHeight);
        EXPECT_EQ(b.text.alignment, c.block.alignment);
        EXPECT_EQ(b.text.color, c.block.color);
        EXPECT_EQ(b.text.letterSpacing, c.block.letterSpacing);
        EXPECT_EQ(b.text.capitals, c.block.capitals);
        EXPECT_EQ(b.text.family, u"Literata"_s);
    }
    EXPECT_EQ(buildEditorStylesheet(palette, true, true, 1.0).blockStyle(u"header1"_s, false).text.family,
              u"monospace"_s);
    // The scale multiplies on top of the heading factor: 18 * 1.5 = 27, and 18 * 1.45 * 1.5 =
    // 39.15.
    const EditorStylesheet scaled = buildEditorStylesheet(palette, false, true, 1.5);
    EXPECT_DOUBLE_EQ(scaled.blockStyle(u"paragraph"_s, false).text.pixelSize, 27);
    EXPECT_DOUBLE_EQ(scaled.blockStyle(u"header1"_s, false).text.pixelSize, 39.15);
}

TEST(EditorStylesheet, InlineMarks)
{
    const kit::Attribution speaker = SpeakerAttribution::make(u"tom"_s, 0xFFAA5500);
    const kit::Attribution spoken = SpokenAttribution::make(u"x"_s, {});
    // The speaker's colour with its alpha cut from 0xFF to 0xBF, 191 of 255 or about 75 percent.
    const quint32 speakerAt75 = 0xBFAA5500;
    struct Expect
    {
        int weight = 400;
        bool italic = false;
        quint32 color = 0xFF101010;
        std::optional<quint32> background;
        TextDecoration underline;
        TextDecoration overline;
    };
    struct Case
    {
        const char *name;
        bool speakerColours;
        QList<kit::Attribution> marks;
        Expect expect;
    };
    auto expect = [](const std::function<void(Expect &)> &change) {
        Expect e;
        change(e);
        return e;
    };
    // Marks combine, and these rows fix which one wins. A spoken overline has the text colour when
    // alone and the speaker's colour beside a shown speaker, whose underline then also gets true
    // as its fourth value. With speaker colours off, the speaker mark has no effect on the
    // overline either. A reading mark replaces the background of a rendered segment instead of
    // blending with it. Partial text sets italics and a colour of its own but keeps the bold
    // weight.
    const Case cases[] = {
        {"bold and italics", true, {kit::attributions::bold(), kit::attributions::italics()},
         expect([](Expect &e) { e.weight = 700, e.italic = true; })},
        {"speaker underline", true, {speaker},
         expect([&](Expect &e) { e.underline = {true, speakerAt75, 2.0, false}; })},
        {"speaker colours off", false, {speaker}, Expect()},
        {"spoken mark alone", true, {spoken}, expect([](Expect &e) { e.overline = {true, 0xFF101010, 2.0, true}; })},
        {"speaker colours off keep the spoken overline", false, {speaker, spoken},
         expect([](Expect &e) { e.overline = {true, 0xFF101010, 2.0, true}; })},
        {"speaker and spoken", true, {speaker, spoken}, expect([&](Expect &e) {
             e.underline = {true, speakerAt75, 2.0, true};
             e.overline = {true, speakerAt75, 2.0, true};
         })},
        {"rendered even", true, {renderedAttribution(0)}, expect([](Expect &e) { e.background = 0x0A303030; })},
        {"rendered odd", true, {renderedAttribution(1)}, expect([](Expect &e) { e.background = 0x14303030; })},
        {"reading inside a rendered segment", true, {renderedAttribution(1), readingAttribution()},
         expect([](Expect &e) { e.background = 0x38404040; })},
        {"partial text in bold", true, {kit::attributions::bold(), partialAttribution()},
         expect([](Expect &e) { e.weight = 700, e.italic = true, e.color = 0x99202020; })},
    };
    // Marks must look the same in script and prose. Size and family are compared with the block's
    // own values, since the script flag changes the family and no mark here may touch either.
    for (const bool script : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (script ? " (script)" : ""));
            const EditorStylesheet sheet = buildEditorStylesheet(palette, script, c.speakerColours, 1.0);
            const TextStyle block = sheet.blockStyle(u"paragraph"_s, false).text;
            const TextStyle s = sheet.inlineStyler(c.marks, block);
            EXPECT_EQ(s.weight, c.expect.weight);
            EXPECT_EQ(s.italic, c.expect.italic);
            EXPECT_EQ(s.color, c.expect.color);
            EXPECT_EQ(s.background, c.expect.background);
            EXPECT_EQ(s.underline, c.expect.underline);
            EXPECT_EQ(s.overline, c.expect.overline);
            EXPECT_EQ(s.pixelSize, block.pixelSize);
            EXPECT_EQ(s.family, block.family);
        }
    }
}
