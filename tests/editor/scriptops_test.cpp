/*
 * Checks screenplay editing: the line estimate behind page counts, the tables that say which
 * element comes next, and the operations that change a document. Script owns one EditorOps built
 * from a list of nodes and wraps it in a new ScriptOps on each script() call, so successive
 * operations in a test act on the same document and caret. Results are read back as block types
 * and texts in document order.
 */
#include "editortesting.h"

#include "editor/scriptops.h"

using namespace Qt::StringLiterals;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;

namespace {

const QString sep = u"\u2042"_s;

// An empty type leaves the block type key unset; such a node reads back as "paragraph", which is
// how the tests get plain paragraphs.
kit::Node element(const QString &id, const QString &type, const QString &text)
{
    kit::Node n = para(id, text);
    if (!type.isEmpty())
        n.metadata.insert(kit::blockTypeKey, kit::Attribution::named(type));
    return n;
}

struct Script
{
    EditorOps ops;
    explicit Script(const QList<kit::Node> &nodes) : ops(EditorOps::createEditor(doc(nodes)), sep) {}
    ScriptOps script() { return ScriptOps(ops); }
    QStringList blocks() const
    {
        QStringList out;
        for (const kit::Node &n : ops.document().nodes())
            out << ScriptOps::_blockOf(n);
        return out;
    }
    QStringList texts() const
    {
        QStringList out;
        for (const kit::Node &n : ops.document().nodes())
            out << n.text.text();
        return out;
    }
};

} // namespace

TEST(ScriptLines, ByElementAndLength)
{
    struct Case
    {
        const char *type;
        int length;
        int lines;
    };
    // Text takes one row per started 35 characters of dialogue, 25 of parenthetical or 60 of
    // action, and at least one row when empty. All but the parenthetical then add a line: dialogue
    // of 36 gives 2 + 1 = 3, header1 of 121 gives 3 + 1 = 4. A heading of 300 still counts 2 and a
    // cue of 90 still 1.
    const Case cases[] = {
        {"sceneHeading", 300, 2}, {"transition", 0, 2}, {"shot", 5, 2},         {"character", 90, 1},
        {"parenthetical", 0, 1},  {"parenthetical", 25, 1}, {"parenthetical", 26, 2}, {"dialogue", 0, 2},
        {"dialogue", 35, 2},      {"dialogue", 36, 3},  {"action", 0, 2},       {"action", 60, 2},
        {"action", 61, 3},        {"paragraph", 1, 2},  {"header1", 121, 4},    {"sceneBreak", 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.length));
        EXPECT_EQ(scriptLines(QString::fromLatin1(c.type), QString(c.length, u'x')), c.lines);
    }
    EXPECT_EQ(scriptLines(u"dialogue"_s, u"a\nb"_s), 2); // a line break counts as a character
}

TEST(ScriptElements, NextAndCycle)
{
    const std::pair<const char *, const char *> next[] = {
        {"sceneHeading", "action"}, {"character", "dialogue"}, {"parenthetical", "dialogue"},
        {"dialogue", "character"},  {"transition", "sceneHeading"}, {"shot", "action"},
        {"paragraph", "action"},    {"header1", "action"},      {"sceneBreak", "action"}};
    for (const auto &[given, expected] : next)
        EXPECT_EQ(nextScriptElement(QString::fromLatin1(given)), QString::fromLatin1(expected)) << given;
    // The first seven pairs close a ring, from action round to shot and back to action; types
    // outside the ring enter it at action.
    const std::pair<const char *, const char *> cycle[] = {
        {"action", "character"},       {"character", "dialogue"}, {"dialogue", "parenthetical"},
        {"parenthetical", "transition"}, {"transition", "sceneHeading"}, {"sceneHeading", "shot"},
        {"shot", "action"},            {"paragraph", "action"},   {"header2", "action"}};
    for (const auto &[given, expected] : cycle)
        EXPECT_EQ(cycleScriptElement(QString::fromLatin1(given)), QString::fromLatin1(expected)) << given;
    // Backwards every element comes back where it was; outside the cycle, action.
    for (const QString &e : {u"action"_s, u"character"_s, u"dialogue"_s, u"parenthetical"_s, u"transition"_s,
                             u"sceneHeading"_s, u"shot"_s})
        EXPECT_EQ(cycleScriptElementBack(cycleScriptElement(e)), e);
    EXPECT_EQ(cycleScriptElementBack(u"action"_s), u"shot"_s);
    EXPECT_EQ(cycleScriptElementBack(u"header1"_s), u"action"_s);
}

TEST(ScriptOps, PagesCountPlainParagraphsOnly)
{
    kit::Node rule = para(u"hr01"_s, u""_s);
    rule.type = kit::NodeType::HorizontalRule;
    // The 70 characters of dialogue fill two rows of 35 and the 30 of parenthetical spill into a
    // second row of 25, so they count 3 and 2 lines.
    Script s({element(u"p1aaaa"_s, u"sceneHeading"_s, u"INT. ROOM"_s), element(u"p2bbbb"_s, u"character"_s, QString(10, u'c')),
              element(u"p3cccc"_s, u"dialogue"_s, QString(70, u'd')), element(u"p4dddd"_s, u"parenthetical"_s, QString(30, u'p')),
              rule});
    EXPECT_EQ(s.script().scriptPages(), 1); // 2 + 1 + 3 + 2 = 8 lines
    Script empty({});
    EXPECT_EQ(empty.script().scriptPages(), 0);
    // Twenty-eight shots of 2 lines run past the end of one page, and the begun second page counts
    // as a whole one.
    QList<kit::Node> long_;
    for (int i = 0; i < 28; ++i)
        long_.append(element(u"p%1zzzz"_s.arg(i), u"shot"_s, u"x"_s)); // 56 lines
    Script two(long_);
    EXPECT_EQ(two.script().scriptPages(), 2);
}

TEST(ScriptOps, NormaliseGivesPlainParagraphsTheirElements)
{
    struct Case
    {
        const char *name;
        QList<kit::Node> nodes;
        QStringList blocks;
    };
    // A plain paragraph's element follows from the one before it, even one assigned in the same
    // pass: c2aaaa becomes dialogue after the cue, so c3aaaa becomes a cue. With nothing before
    // it, a plain paragraph becomes a scene heading. An explicit "paragraph" type counts as plain
    // too.
    const Case cases[] = {
        {"all plain", {element(u"a1aaaa"_s, {}, u"x"_s), element(u"a2aaaa"_s, {}, u"y"_s), element(u"a3aaaa"_s, u"paragraph"_s, u"z"_s)},
         {u"sceneHeading"_s, u"action"_s, u"action"_s}},
        {"after a heading", {element(u"b1aaaa"_s, u"header1"_s, u"T"_s), element(u"b2aaaa"_s, {}, u"y"_s)},
         {u"header1"_s, u"action"_s}},
        {"dialogue after a cue, a cue after dialogue",
         {element(u"c1aaaa"_s, u"character"_s, u"ANN"_s), element(u"c2aaaa"_s, {}, u"Hi."_s), element(u"c3aaaa"_s, {}, u"BOB"_s)},
         {u"character"_s, u"dialogue"_s, u"character"_s}},
        {"action after a scene break", {element(u"d1aaaa"_s, u"sceneBreak"_s, sep), element(u"d2aaaa"_s, {}, u"x"_s)},
         {u"sceneBreak"_s, u"action"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script s(c.nodes);
        s.script().normaliseScriptElements();
        EXPECT_EQ(s.blocks(), c.blocks);
        // However many paragraphs change, the pass is a single undo step.
        EXPECT_EQ(s.ops.editor().undoStepCount(), 1);
    }
}

TEST(ScriptOps, CuesUpperCaseOnceTheCaretLeavesThem)
{
    // The cue with a sharp s has a longer upper case, STRASSE with 7 characters for 6; it is
    // expected to stay as typed.
    Script s({element(u"p1aaaa"_s, u"sceneHeading"_s, u"int. kitchen"_s), element(u"p2bbbb"_s, u"character"_s, u"anna"_s),
              element(u"p3cccc"_s, u"character"_s, u"stra\u00dfe"_s), element(u"p4dddd"_s, u"dialogue"_s, u"hi there"_s)});
    s.ops.placeCaret(at(u"p2bbbb"_s, 2));
    s.script().uppercaseCuesAwayFromCaret();
    // The heading changes at once, while p2bbbb is spared because the caret is in it.
    EXPECT_EQ(s.texts(), (QStringList{u"INT. KITCHEN"_s, u"anna"_s, u"stra\u00dfe"_s, u"hi there"_s}));
    s.ops.placeCaret(at(u"p4dddd"_s, 3));
    s.script().uppercaseCuesAwayFromCaret();
    EXPECT_EQ(s.texts(), (QStringList{u"INT. KITCHEN"_s, u"ANNA"_s, u"stra\u00dfe"_s, u"hi there"_s}));
    // Changing the case must keep the paragraph's id and leave the caret where it was.
    EXPECT_EQ(s.ops.document().nodeAt(1).id, u"p2bbbb"_s);
    EXPECT_EQ(s.ops.caret(), at(u"p4dddd"_s, 3));
}

TEST(ScriptOps, CaretElementAndItsParagraph)
{
    Script s({element(u"p1aaaa"_s, u"dialogue"_s, u"one"_s), element(u"p2bbbb"_s, {}, u"two"_s)});
    s.ops.placeCaret(at(u"p1aaaa"_s, 1));
    EXPECT_EQ(s.script().caretElement(), u"dialogue"_s);
    s.script().setCaretElement(u"parenthetical"_s);
    EXPECT_EQ(s.blocks(), (QStringList{u"parenthetical"_s, u"paragraph"_s}));
    s.script().replaceCaretParagraphText(u"(quietly)"_s);
    EXPECT_EQ(s.texts(), (QStringList{u"(quietly)"_s, u"two"_s}));
    // The caret lands at the end of the new text, offset 9 for the nine characters of "(quietly)".
    EXPECT_EQ(s.ops.caret(), at(u"p1aaaa"_s, 9));

    // No caret is placed here: the editor's initial caret must be enough to fill an empty
    // paragraph.
    Script empty({para(u"e1aaaa"_s, u""_s)});
    empty.script().replaceCaretParagraphText(u"FADE IN:"_s);
    EXPECT_EQ(empty.texts(), QStringList{u"FADE IN:"_s});
}

TEST(ScriptOps, ReplaceAndInsertGiveTheNewParagraphsIds)
{
    Script s({para(u"p1aaaa"_s, u"one"_s), para(u"p2bbbb"_s, u"two"_s), para(u"p3cccc"_s, u"three"_s)});
    // Both \r\n and \n separate paragraphs, so the text becomes three. The first keeps the
    // replaced paragraph's id, and the returned ids are in document order.
    const std::optional<QStringList> replaced = s.script().replaceParagraph(u"p2bbbb"_s, u"a\r\nb\nc"_s);
    ASSERT_TRUE(replaced);
    ASSERT_EQ(replaced->size(), 3);
    EXPECT_EQ(replaced->first(), u"p2bbbb"_s);
    EXPECT_EQ(s.texts(), (QStringList{u"one"_s, u"a"_s, u"b"_s, u"c"_s, u"three"_s}));
    EXPECT_EQ(s.ops.document().nodeAt(2).id, replaced->at(1));
    EXPECT_EQ(s.ops.document().nodeAt(4).id, u"p3cccc"_s);

    const std::optional<QStringList> inserted = s.script().insertAfterParagraph(u"p1aaaa"_s, u"new"_s);
    ASSERT_TRUE(inserted);
    ASSERT_EQ(inserted->size(), 1);
    EXPECT_EQ(s.ops.document().nodeAt(1).id, inserted->first());
    EXPECT_EQ(s.ops.document().nodeAt(1).text.text(), u"new"_s);

    // An id that is not in the document gives nullopt rather than an empty list.
    EXPECT_EQ(s.script().replaceParagraph(u"gone99"_s, u"x"_s), std::nullopt);
    EXPECT_EQ(s.script().insertAfterParagraph(u"gone99"_s, u"x"_s), std::nullopt);
}
