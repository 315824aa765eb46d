/*
 * Pins how a paragraph's layout and wording decide which script element it is. Layout words are
 * folded into a small value, and the classifier weighs that value with the text, the script style
 * and the kind of the preceding paragraph. That last input makes the order of paragraphs matter,
 * since the same bracketed text can be a parenthetical after a cue and action elsewhere. Two text
 * helpers are covered as well: one splits a speaker's name from a line on the same paragraph, the
 * other strips the colon after a name.
 */
#include "scriv/scriptlayout.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using tolvi::format::ParagraphKind;

namespace {

// Compared by wire name: readable in failures without the format library's printer.
std::string wire(ParagraphKind k) { return tolvi::format::paragraphKinds[int(k)].wire.toString().toStdString(); }

TEST(ParagraphLayout, AppliesParagraphWordsInOrder)
{
    // The fields are left indent, right indent, space before, first-line indent and alignment, so
    // \li1440 lands first and \fi-720 fourth. The tab stop \tx720 leaves no trace.
    const ParagraphLayout a = ParagraphLayout{}.apply(u"\\pard\\tx720\\li1440\\fi-720\\sb240\\qc ");
    EXPECT_EQ(a, (ParagraphLayout{1440, 0, 240, -720, u'c'}));
    // Applying words yields a new layout and changes only what they name; the base stays as it was
    // for the checks below.
    EXPECT_EQ(a.apply(u"\\li2880 "), (ParagraphLayout{2880, 0, 240, -720, u'c'}));
    // These words merely begin with li, ri, pard and sb, so matching by prefix would wrongly
    // change or reset the layout.
    EXPECT_EQ(a.apply(u"\\lin360\\rin0\\pardeftab720\\sbasedon1"), a);
    // A missing number counts as 0, replacing the 1440 instead of keeping it; the overflowing
    // number below ends the same way.
    EXPECT_EQ(a.apply(u"\\li x"), (ParagraphLayout{0, 0, 240, -720, u'c'}));
    // \pard discards what came before it, including words in the same string, so only \sb120
    // remains.
    EXPECT_EQ(a.apply(u"\\ri-720\\qr\\pard\\sb120"), (ParagraphLayout{0, 0, 120, 0, u'l'}));
    EXPECT_EQ(a.apply(u"\\li99999999999"), (ParagraphLayout{0, 0, 240, -720, u'c'}));
}

TEST(ScriptKind, Screenplay)
{
    struct Case { const char *name; QString text; ParagraphLayout layout; std::optional<ParagraphKind> previous; ParagraphKind kind; };
    const ParagraphLayout right{0, 0, 0, 0, u'r'};
    // At a left indent of 3600 the case of the text decides: "JOHN (V.O.)" is a cue, "Well then."
    // is dialogue. At 1800 even "HELLO" is dialogue. With no indent, upper case needs space before
    // it to become a heading: 480 is enough, 240 is not. A bracket directly after a cue wins over
    // right alignment.
    const Case cases[] = {
        {"scene heading", "INT. KITCHEN - NIGHT", {}, std::nullopt, ParagraphKind::SceneHeading},
        {"lower-case heading", "ext. yard", {}, std::nullopt, ParagraphKind::SceneHeading},
        {"transition by text", "CUT TO:", {}, ParagraphKind::Action, ParagraphKind::Transition},
        {"right-aligned", "later", right, ParagraphKind::Action, ParagraphKind::Transition},
        {"right-aligned bracket after a cue", "(softly)", right, ParagraphKind::Character, ParagraphKind::Parenthetical},
        {"cue", "JOHN (V.O.)", {3600, 0, 0, 0, u'l'}, ParagraphKind::Action, ParagraphKind::Character},
        {"mixed case at the cue indent", "Well then.", {3600, 0, 0, 0, u'l'}, ParagraphKind::Character, ParagraphKind::Dialogue},
        {"dialogue indent", "HELLO", {1800, 0, 0, 0, u'l'}, ParagraphKind::Character, ParagraphKind::Dialogue},
        {"bracket after a cue", "(beat)", {}, ParagraphKind::Character, ParagraphKind::Parenthetical},
        {"bracket after action", "(beat)", {}, ParagraphKind::Action, ParagraphKind::Action},
        {"spaced upper case", "THE NEXT MORNING", {0, 0, 480, 0, u'l'}, std::nullopt, ParagraphKind::SceneHeading},
        {"too little space", "THE NEXT MORNING", {0, 0, 240, 0, u'l'}, std::nullopt, ParagraphKind::Action},
        {"digits are not upper case", "1984", {0, 0, 480, 0, u'l'}, std::nullopt, ParagraphKind::Action},
        {"trimmed first", "  INT. HALL  ", {}, std::nullopt, ParagraphKind::SceneHeading},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The preceding kind is given by hand for each row, so a row does not depend on how
        // another one was classified.
        EXPECT_EQ(wire(scriptKind(c.text, c.layout, ScriptStyle::Screenplay, c.previous)), wire(c.kind));
    }
}

TEST(ScriptKind, StagePlay)
{
    struct Case { const char *name; QString text; ParagraphLayout layout; std::optional<ParagraphKind> previous; ParagraphKind kind; };
    // A left indent of 3600 serves both headings and names; the right indent of -720 marks the
    // heading. At 2880 a space before of 120 is enough to lose the parenthetical, and at 720 a
    // first-line indent of -360 stops the dialogue reading, so "HAMLET" is judged by its text. A
    // trailing full stop keeps "HAMLET." from being a name, leaving the preceding kind to choose
    // between dialogue and action.
    const Case cases[] = {
        {"heading by layout", "SCENE ONE", {3600, -720, 0, 0, u'l'}, std::nullopt, ParagraphKind::SceneHeading},
        {"character by layout", "NORA", {3600, 0, 0, 0, u'l'}, std::nullopt, ParagraphKind::Character},
        {"direction at the cue indent", "She leaves.", {3600, 0, 0, 0, u'l'}, std::nullopt, ParagraphKind::Action},
        {"parenthetical indent", "(quietly)", {2880, 0, 0, 0, u'l'}, ParagraphKind::Character, ParagraphKind::Parenthetical},
        {"spaced parenthetical indent", "(quietly)", {2880, 0, 120, 0, u'l'}, ParagraphKind::Character, ParagraphKind::Action},
        {"dialogue indent", "I know.", {720, 0, 0, 0, u'l'}, ParagraphKind::Character, ParagraphKind::Dialogue},
        {"bracketed dialogue after a cue", "(aside)", {720, 0, 0, 0, u'l'}, ParagraphKind::Dialogue, ParagraphKind::Parenthetical},
        {"hanging indent leaves it to the text", "HAMLET", {720, 0, 0, -360, u'l'}, std::nullopt, ParagraphKind::Character},
        {"right transition", "BLACKOUT", {0, 0, 0, 0, u'r'}, std::nullopt, ParagraphKind::Transition},
        {"act", "ACT TWO", {}, std::nullopt, ParagraphKind::SceneHeading},
        {"name", "HAMLET", {}, std::nullopt, ParagraphKind::Character},
        {"full stop after a cue", "HAMLET.", {}, ParagraphKind::Character, ParagraphKind::Dialogue},
        {"full stop after action", "HAMLET.", {}, ParagraphKind::Action, ParagraphKind::Action},
        {"bracket after character", "(pause)", {}, ParagraphKind::Character, ParagraphKind::Parenthetical},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wire(scriptKind(c.text, c.layout, ScriptStyle::StagePlay, c.previous)), wire(c.kind));
    }
}

TEST(ScriptKind, NameAndLineAndColon)
{
    using Pair = std::optional<std::pair<QString, QString>>;
    // The tab separates name from line; the colon, the space before it and the blanks around the
    // line are dropped.
    EXPECT_EQ(nameAndLine(u"NORA:\tI must go. "), (Pair{{"NORA", "I must go."}}));
    EXPECT_EQ(nameAndLine(u"NORA :\tYes"), (Pair{{"NORA", "Yes"}}));
    // Nothing is split when the name is empty, in mixed case, longer than 40 characters or an act
    // heading, nor when the line is blank or there is no tab.
    for (const QString &none : {QStringLiteral("\tNORA speech"), QStringLiteral("NORA:\t  "),
                                QStringLiteral("Nora:\tYes"), QString(41, u'A') + QStringLiteral("\tYes"),
                                QStringLiteral("ACT ONE\tYes"), QStringLiteral("NORA no tab")})
        EXPECT_EQ(nameAndLine(none), Pair{}) << none.toStdString();
    // Exactly 40 characters still pass, against 41 above, so the limit is inclusive.
    EXPECT_EQ(nameAndLine(QString(40, u'A') + QStringLiteral("\tYes"))->first, QString(40, u'A'));

    EXPECT_EQ(withoutNameColon(u"  NORA :  "), u"NORA");
    EXPECT_EQ(withoutNameColon(u" NORA "), u"NORA");
    // Only one colon is removed, so a doubled one leaves the other in the name.
    EXPECT_EQ(withoutNameColon(u"NORA::"), u"NORA:");
}

} // namespace
