/*
 * Checks the operations layered over the editor, chiefly the flat view: flatten joins the
 * paragraphs into one string with a line feed between them, and applyFlat takes an edited string
 * and changes the document to match. A test usually flattens, edits the string, applies it and
 * then inspects nodes, caret and undo steps. The view passed to applyFlat has to describe the
 * current document, so the tests flatten again after each change. The remaining tests cover
 * insertion of elements and scene breaks, text read around the caret, and caret and style rules.
 */
#include "editortesting.h"

#include "common/fakeclock.h"
#include "editor/documentmapping.h"
#include "editor/systemrequests.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;

namespace {

const QString sep = u"\u2042"_s;

// The clock is declared before ops because members are built in order and destroyed in reverse:
// the editor receives the clock's address and must not outlive it.
struct Ops
{
    tolvi::FakeClock clock;
    EditorOps ops;
    explicit Ops(const QList<kit::Node> &nodes) : ops(EditorOps::createEditor(doc(nodes), &clock), sep) {}
    const kit::Document &document() const { return ops.document(); }
    QString text(int i) const { return document().nodeAt(i).text.text(); }
};

TEST(FlatView, JoinsParagraphsAndMapsOffsetsBack)
{
    kit::Node rule = para(u"hr01"_s, u""_s);
    rule.type = kit::NodeType::HorizontalRule;
    Ops o({para(u"p1aa"_s, u"ab"_s), rule, para(u"p2bb"_s, u""_s), para(u"p3cc"_s, u"cd"_s)});
    const FlatView v = o.ops.flatten();
    // The horizontal rule adds neither text nor a line feed. "ab" takes 0 to 1 with its line feed
    // at 2, the empty paragraph sits at 3 with its line feed there too, and "cd" starts at 4. No
    // caret was placed, so it counts as being at the end, 6.
    EXPECT_EQ(v.text, u"ab\n\ncd"_s);
    EXPECT_EQ(v.nodes, (QList<FlatNode>{{u"p1aa"_s, 0, 2}, {u"p2bb"_s, 3, 0}, {u"p3cc"_s, 4, 2}}));
    EXPECT_EQ(v.caret, 6);
    // An offset on a line feed belongs to the paragraph before it, so 2 is the end of "ab".
    // Offsets past the text are held to the end of the last paragraph.
    EXPECT_EQ(EditorOps::positionAt(v, 2), at(u"p1aa"_s, 2));
    EXPECT_EQ(EditorOps::positionAt(v, 3), at(u"p2bb"_s, 0));
    EXPECT_EQ(EditorOps::positionAt(v, 4), at(u"p3cc"_s, 0));
    EXPECT_EQ(EditorOps::positionAt(v, 99), at(u"p3cc"_s, 2));
}

// A paste of many short paragraphs is one split per paragraph; each must
// cost about the same however many came before (it once grew with the
// document, and this paste took most of a minute).
TEST(FlatView, APasteOfThirtyThousandParagraphsTakesSeconds)
{
    Ops o({para(u"p1aa"_s, u"XY"_s)});
    o.ops.placeCaret(at(u"p1aa"_s, 1));
    QString pasted;
    for (int i = 0; i < 30000; ++i)
        pasted += u"Line %1.\n"_s.arg(i);
    const FlatView v = o.ops.flatten();
    QElapsedTimer t;
    t.start();
    // The caret goes behind the "X" and the pasted text, which is the start of the last paragraph.
    // The 30000 line feeds make 30001 paragraphs.
    o.ops.applyFlat(v, u"X"_s + pasted + u"Y"_s, 1 + int(pasted.size()));
    EXPECT_LT(t.elapsed(), 15000);
    ASSERT_EQ(o.document().nodeCount(), 30001);
    EXPECT_EQ(o.text(0), u"XLine 0."_s);
    EXPECT_EQ(o.text(30000), u"Y"_s);
    // nodeIds is a set, so an equal size proves that no new paragraph got an id already in use.
    EXPECT_EQ(o.document().nodeIds().size(), 30001);
    EXPECT_EQ(o.ops.caret(), at(o.document().nodeAt(30000).id, 0));
}

TEST(FlatView, LeavesPartialTextAndItsOffsetsOut)
{
    Ops o({para(u"p1aa"_s, u"Seven c"_s)});
    o.ops.placeCaret(at(u"p1aa"_s, 7));
    o.ops.setPartial(u"abcd"_s);
    EXPECT_EQ(o.text(0), u"Seven cabcd"_s);
    EXPECT_TRUE(o.ops.hasPartial());
    // The live text fills offsets 7 to 10 of the node. Carets before, inside and behind it must
    // all map to 7, the place where it was left out.
    for (int extent : {7, 9, 11}) {
        SCOPED_TRACE(extent);
        o.ops.placeCaret(at(u"p1aa"_s, extent));
        const FlatView v = o.ops.flatten();
        EXPECT_EQ(v.text, u"Seven c"_s);
        EXPECT_EQ(v.caret, 7);
    }
    o.ops.clearPartial();
    EXPECT_FALSE(o.ops.hasPartial());
    EXPECT_EQ(o.text(0), u"Seven c"_s);
}

TEST(ApplyFlat, LineBreaksJoinsAndSplits)
{
    Ops o({para(u"p1aa"_s, u"ab"_s), para(u"p2bb"_s, u"cd"_s)});
    o.ops.editor().execute(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
        u"p1aa"_s, kit::Attribution::named(u"header1"_s)));
    FlatView v = o.ops.flatten();
    // U+2028 is a break inside a paragraph and becomes a line feed in the node, while a line feed
    // in the flat text separates paragraphs. The edit therefore changes the first node and keeps
    // the count at two.
    o.ops.applyFlat(v, u"a\u2028b\ncd"_s, 3);
    EXPECT_EQ(o.text(0), u"a\nb"_s);
    EXPECT_EQ(o.document().nodeCount(), 2);

    v = o.ops.flatten();
    // Without the line feed the two paragraphs join, and the first one's id survives.
    o.ops.applyFlat(v, u"a\u2028bcd"_s, 3);
    ASSERT_EQ(o.document().nodeCount(), 1);
    EXPECT_EQ(o.document().nodeAt(0).id, u"p1aa"_s);

    v = o.ops.flatten();
    o.ops.applyFlat(v, u"a\u2028b\ncd"_s, 4);
    ASSERT_EQ(o.document().nodeCount(), 2);
    const kit::Node &second = o.document().nodeAt(1);
    EXPECT_TRUE(DocumentMapping::isValidParagraphId(second.id));
    EXPECT_EQ(second.id.size(), 6);
    // The split comes out of a heading, but the new paragraph does not inherit its block type.
    EXPECT_FALSE(second.blockType().has_value());
    EXPECT_EQ(o.document().nodeAt(0).blockType()->name(), u"header1"_s);
    // The first paragraph has three characters and its line feed is at 3, so offset 4 is the start
    // of the second.
    EXPECT_EQ(o.ops.caret(), at(second.id, 0));
}

TEST(ApplyFlat, AnUnchangedTextStillMakesOneStepAndMovesTheCaret)
{
    Ops o({para(u"p1aa"_s, u"abcd"_s)});
    o.ops.placeCaret(at(u"p1aa"_s, 4));
    const int steps = o.ops.editor().undoStepCount();
    FlatView v = o.ops.flatten();
    o.ops.applyFlat(v, v.text, 1);
    EXPECT_EQ(o.ops.editor().undoStepCount(), steps + 1);
    EXPECT_EQ(o.ops.caret(), at(u"p1aa"_s, 1));
    // Equal selection ends collapse at the caret offset, not at the start.
    o.ops.applyFlat(o.ops.flatten(), v.text, 3, 1, 1);
    EXPECT_EQ(o.ops.selection(), kit::DocumentSelection::collapsed(at(u"p1aa"_s, 3)));
    // Given two different ends, the selection wins over the caret offset 0. The order is kept:
    // base 3, extent 1, a selection made backwards.
    o.ops.applyFlat(o.ops.flatten(), v.text, 0, 3, 1);
    EXPECT_EQ(o.ops.selection(), (kit::DocumentSelection{at(u"p1aa"_s, 3), at(u"p1aa"_s, 1)}));
    EXPECT_EQ(o.ops.flatten().caret, 1);
    // The view reports the caret at the extent but the two ends sorted, so the direction is lost
    // in selStart and selEnd.
    EXPECT_EQ(o.ops.flatten().selStart, 1);
    EXPECT_EQ(o.ops.flatten().selEnd, 3);
}

TEST(ApplyFlat, IsOneUndoStepNeverMergedWithTyping)
{
    Ops o({para(u"p1aa"_s, u"ab"_s)});
    o.ops.placeCaret(at(u"p1aa"_s, 2));
    o.ops.editor().execute(std::make_shared<const kit::InsertTextAtCaretRequest>(u"c"_s));
    o.ops.insertText(u"de"_s);
    o.ops.editor().execute(std::make_shared<const kit::InsertTextAtCaretRequest>(u"f"_s));
    EXPECT_EQ(o.text(0), u"abcdef"_s);
    o.ops.editor().undo();
    // No time passes between the three insertions, so they would be close enough to merge. Undo
    // still takes "f" alone and then "de" as a whole.
    EXPECT_EQ(o.text(0), u"abcde"_s);
    o.ops.editor().undo();
    EXPECT_EQ(o.text(0), u"abc"_s);
}

TEST(ApplyFlat, MarksAndUnmarksSceneBreaks)
{
    Ops o({para(u"p1aa"_s, u"x"_s), para(u"p2bb"_s, sep)});
    o.ops.editor().execute(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
        u"p2bb"_s, kit::Attribution::named(u"sceneBreak"_s)));
    o.ops.applyFlat(o.ops.flatten(), u" "_s + sep + u" \n"_s + sep, 0);
    // The block type follows the text: "x" replaced by the separator with blanks around it becomes
    // a scene break.
    EXPECT_EQ(o.document().nodeAt(0).blockType()->name(), u"sceneBreak"_s);
    o.ops.applyFlat(o.ops.flatten(), u" "_s + sep + u" \n"_s + sep + u"y"_s, 0);
    ASSERT_EQ(o.document().nodeAt(1).id, u"p2bb"_s);
    // Once a "y" follows the separator the mark has to go, and the node is given the plain
    // "paragraph" type instead of none.
    EXPECT_EQ(o.document().nodeAt(1).blockType()->name(), u"paragraph"_s);
}

// Without reactions, whatever the edit, the flat text becomes the new text and
// the kept ends keep their ids, marks and block types.
TEST(ApplyFlat, TouchesNothingOutsideTheEditedMiddle)
{
    QRandomGenerator rng(99);
    const kit::Attribution speaker = SpeakerAttribution::make(u"c1"_s, 0xff000000);
    // Includes a line feed, which splits, and U+2028, which breaks a line within a paragraph.
    const QString alphabet = u"ab \n\u2028\u00e9"_s;
    for (int round = 0; round < 2000; ++round) {
        Ops o({para(u"p1aa"_s, u"Hello there"_s, {{kit::attributions::bold(), 0, 4}, {speaker, 6, 10}}),
               para(u"p2bb"_s, u""_s), para(u"p3cc"_s, u"Last line\nhere"_s, {{kit::attributions::italics(), 2, 7}})});
        o.ops.editor().execute(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
            u"p3cc"_s, kit::Attribution::named(u"dialogue"_s)));
        const FlatView v = o.ops.flatten();
        // a may be the very end of the text and b may equal a, so pure insertions, deletions and
        // edits at either edge all occur.
        const int a = rng.bounded(int(v.text.size()) + 1);
        const int b = a + rng.bounded(int(v.text.size()) - a + 1);
        QString middle;
        for (int k = rng.bounded(4); k > 0; --k)
            middle += alphabet[rng.bounded(int(alphabet.size()))];
        const QString next = v.text.left(a) + middle + v.text.mid(b);
        // Must be a copy: document() returns a reference, which would show the edited state after
        // applyFlat.
        const kit::Document before = o.document();
        o.ops.applyFlat(v, next, a);
        const FlatView after = o.ops.flatten();
        ASSERT_EQ(after.text, next) << round;

        // The common prefix and suffix measured the way applyFlat does.
        int p = 0;
        while (p < v.text.size() && p < next.size() && v.text[p] == next[p])
            ++p;
        int s = 0;
        // Both limits keep the suffix from overlapping the prefix. From "aa" to "aaa" the prefix
        // is 2, so the suffix must be 0; without the limits the same letters would count twice.
        while (s < v.text.size() - p && s < next.size() - p && v.text[v.text.size() - 1 - s] == next[next.size() - 1 - s])
            ++s;
        for (const FlatNode &n : v.nodes) {
            const kit::Node &old = *before.nodeById(n.nodeId);
            // A paragraph counts as untouched only when the line feed beside it was kept as well,
            // hence the strict comparisons. "Hello there" ends at 11 and needs a prefix of at
            // least 12, since an edit right at its end could still change it.
            const bool inPrefix = n.start + n.length < p;
            const bool inSuffix = n.start > v.text.size() - s;
            if (!inPrefix && !inSuffix)
                continue;
            SCOPED_TRACE(n.nodeId.toStdString() + " round " + std::to_string(round));
            const kit::Node *now = o.document().nodeById(n.nodeId);
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(*now, old);
        }
        // Characters of a paragraph that keeps its id keep their marks when
        // they are in the prefix.
        const kit::Node &first = *o.document().nodeById(u"p1aa"_s);
        // The prefix may reach past this paragraph, and the edit may have shortened it, so the
        // comparison stops at the smallest of the prefix, the present length and the original 11
        // characters.
        const int kept = std::min({p, int(first.text.length()), 11});
        EXPECT_EQ(first.text.copyText(0, kept), before.nodeAt(0).text.copyText(0, kept)) << round;
    }
}

TEST(EditorOps, InsertElementMakesItsOwnParagraphAndUndoesInTwoSteps)
{
    Ops o({para(u"p1aa"_s, u"Intro"_s), para(u"p2bb"_s, u""_s)});
    o.ops.placeCaret(at(u"p2bb"_s, 0));
    const int steps = o.ops.editor().undoStepCount();
    o.ops.insertElement(u"character"_s, u"ANNA"_s);
    // The empty paragraph with the caret is used for the element, so no paragraph is added.
    ASSERT_EQ(o.document().nodeCount(), 2);
    EXPECT_EQ(o.text(1), u"ANNA"_s);
    EXPECT_EQ(o.document().nodeAt(1).blockType()->name(), u"character"_s);

    o.ops.placeCaret(at(u"p1aa"_s, 2));
    o.ops.insertElement(u"character"_s, u"BEN"_s);
    ASSERT_EQ(o.document().nodeCount(), 3);
    // An insertion is two steps, the text and then its block type. Two insertions make four, and
    // the caret move between them adds none.
    EXPECT_EQ(o.ops.editor().undoStepCount() - steps, 4);
    // The caret was inside the word, but the element goes after the whole paragraph instead of
    // splitting it.
    EXPECT_EQ(o.text(0), u"Intro"_s);
    // The paragraph after keeps its id and block type.
    EXPECT_EQ(o.document().nodeAt(2).id, u"p2bb"_s);
    EXPECT_EQ(o.document().nodeAt(2).blockType()->name(), u"character"_s);
    EXPECT_EQ(o.text(1), u"BEN"_s);
    EXPECT_EQ(o.document().nodeAt(1).blockType()->name(), u"character"_s);
    o.ops.editor().undo();
    EXPECT_FALSE(o.document().nodeAt(1).blockType().has_value());
    EXPECT_EQ(o.text(1), u"BEN"_s);
    o.ops.editor().undo();
    EXPECT_EQ(o.document().nodeCount(), 2);
}

TEST(EditorOps, InsertSceneBreak)
{
    Ops start({para(u"p1aa"_s, u"Text"_s)});
    start.ops.placeCaret(at(u"p1aa"_s, 0));
    start.ops.insertSceneBreak();
    // At the very start the separator goes in front of the text, and no empty paragraph is put
    // before it.
    EXPECT_EQ(start.ops.flatten().text, sep + u"\nText"_s);
    EXPECT_EQ(start.document().nodeAt(0).blockType()->name(), u"sceneBreak"_s);

    Ops end({para(u"p1aa"_s, u"Text"_s), para(u"p2bb"_s, u"Next"_s)});
    end.ops.editor().execute(std::make_shared<const kit::ChangeParagraphBlockTypeRequest>(
        u"p2bb"_s, kit::Attribution::named(u"dialogue"_s)));
    end.ops.placeCaret(at(u"p1aa"_s, 4));
    end.ops.insertSceneBreak();
    const FlatView v = end.ops.flatten();
    // At a paragraph's end an empty paragraph follows the separator to write on in. "Text" takes 0
    // to 3, the separator is at 5, and the empty paragraph, with the caret, is at 7.
    EXPECT_EQ(v.text, u"Text\n"_s + sep + u"\n\nNext"_s);
    EXPECT_EQ(v.caret, 7);
    EXPECT_EQ(end.ops.caret().nodeId, v.nodes[2].nodeId);
    EXPECT_EQ(end.document().nodeAt(1).blockType()->name(), u"sceneBreak"_s);
    EXPECT_EQ(end.document().nodeAt(3).id, u"p2bb"_s);
    EXPECT_EQ(end.document().nodeAt(3).blockType()->name(), u"dialogue"_s);
}

TEST(EditorOps, ReadingAroundTheCaret)
{
    Ops o({para(u"p1aa"_s, u"Hello"_s), para(u"p2bb"_s, sep), para(u"p3cc"_s, u""_s),
           para(u"p4dd"_s, u"0123456789012345678901234567890123456789"_s)});
    o.ops.placeCaret(at(u"p3cc"_s, 0));
    // The search goes back over the empty paragraph and the scene break to the last one with
    // words, while precedingText stays within the caret's own paragraph.
    EXPECT_EQ(o.ops.lastParagraphText(), u"Hello"_s);
    EXPECT_EQ(o.ops.precedingText(), u""_s);
    o.ops.placeCaret(at(u"p4dd"_s, 30));
    EXPECT_EQ(o.ops.lastParagraphText(), u"012345678901234567890123456789"_s);
    // The default is 24 characters: with the caret at 30 the result covers offsets 6 to 29.
    EXPECT_EQ(o.ops.precedingText(), u"678901234567890123456789"_s);
    EXPECT_EQ(o.ops.precedingText(1), u"9"_s);

    Ops words({para(u"p1aa"_s, u"It's a well-known fact"_s), para(u"p2bb"_s, u" "_s + sep)});
    // The apostrophe and the hyphen do not divide a word, and a separator counts for nothing.
    EXPECT_EQ(words.ops.wordCount(), 4);
}

TEST(EditorOps, CaretRulesAndStyles)
{
    Ops o({para(u"p1aa"_s, u"0123456789"_s), para(u"p2bb"_s, u"ab"_s)});
    // Before anything is placed, the caret stands at the end of the last paragraph. An unknown
    // node id leads to the same place below, while too large an offset is held to the paragraph's
    // length.
    EXPECT_EQ(o.ops.caret(), at(u"p2bb"_s, 2));
    o.ops.restoreCaret(u"p1aa"_s, 999);
    EXPECT_EQ(o.ops.caret(), at(u"p1aa"_s, 10));
    o.ops.restoreCaret(u"gone"_s, 3);
    EXPECT_EQ(o.ops.caret(), at(u"p2bb"_s, 2));
    EXPECT_EQ(o.ops.caretForResume(), std::pair(u"p2bb"_s, 2));

    // The remembered selection stands in while the composer has none.
    o.ops.editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
        std::nullopt, kit::SelectionChangeType::ClearSelection, kit::SelectionReason::UserInteraction));
    EXPECT_EQ(o.ops.caret(), at(u"p2bb"_s, 2));
    o.ops.toggleStyle(kit::attributions::bold()); // no current selection: nothing
    EXPECT_TRUE(o.ops.editor().composer().typingStyles().isEmpty());

    o.ops.editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
        kit::DocumentSelection{at(u"p1aa"_s, 8), at(u"p2bb"_s, 1)}, kit::SelectionChangeType::ExpandSelection,
        kit::SelectionReason::UserInteraction));
    o.ops.toggleStyle(kit::attributions::bold());
    // The selection from 8 in the first paragraph to 1 in the second covers its characters 8 and 9
    // and the single character 0 of the other; span ends are inclusive.
    EXPECT_EQ(o.document().nodeAt(0).text.spans(), (QList<kit::AttributionSpan>{{kit::attributions::bold(), 8, 9}}));
    EXPECT_EQ(o.document().nodeAt(1).text.spans(), (QList<kit::AttributionSpan>{{kit::attributions::bold(), 0, 0}}));
    o.ops.placeCaret(at(u"p1aa"_s, 1));
    o.ops.toggleStyle(kit::attributions::italics());
    // With a collapsed selection the toggle changes the style for the next typing, not the text.
    EXPECT_EQ(o.ops.editor().composer().typingStyles(), QList<kit::Attribution>{kit::attributions::italics()});
}

} // namespace
