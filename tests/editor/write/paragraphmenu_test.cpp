// The paragraph menu of the Write editor, opened by real right clicks on a
// real document: which entries it offers where, the caret rule, what each
// entry reaches, and the late answers that must change nothing.

#include "writefixture.h"

#include "editor/ui/aimarkactions.h"

using namespace writetest;

namespace {

// “Hi there,” she said. / Julio ran to New York.
const QString quoteNode = u"aaaa01"_s;
// Offsets used throughout count from the start of this paragraph's text: "Julio" is [0, 5) and
// "New York" is [13, 21), while in the quote paragraph offset 3 falls inside the quotation.
const QString plainNode = u"bbbb02"_s;

class ParagraphMenuTest : public WriteTest
{
protected:
    // Any AI marks have to be in place before this call, because it also opens the document and
    // the tests expect the marks in the state that follows.
    void prose()
    {
        write({para(quoteNode, u"\u201cHi there,\u201d she said."_s), para(plainNode, u"Julio ran to New York."_s)});
        open(docId);
    }
    // The script lives in a project of its own, so the session moves to it first. The text is
    // saved over the project's last document before that is opened, and holds a single action
    // paragraph under plainNode; quoteNode does not exist here.
    void screenplay()
    {
        const data::ProjectSummary script = await(projects.create(u"Play"_s, format::ProjectType::Screenplay));
        await(session.open(script));
        await(documents.save(*script.lastDocId,
                             format::DocumentText({format::Paragraph(plainNode, {format::Run(u"Julio runs."_s)},
                                                                     format::ParagraphKind::Action)})));
        open(*script.lastDocId);
        ASSERT_TRUE(bloc->state().isScript);
    }
};

// One row of the table below. The defaults describe a bare caret in prose with speaker colours and
// prerendering on, so a case names just what differs. Designated initialisers must follow the
// order of declaration, which decides where a new field can go.
struct MenuCase
{
    // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
    // digits and underscores.
    const char *name;
    // Chooses screenplay() over prose(). A case with a speaker needs prose, since the tag goes on
    // quoteNode.
    bool script = false;
    bool speakerColours = true;
    // none, "known" (a codex character) or "unknown" (an id the codex lacks)
    const char *speaker = "none";
    // Selects [from, to) of the plain paragraph first; a right click inside it.
    int selectFrom = -1, selectTo = -1;
    // A spoken mark over "Julio" with this replacement first.
    const char *spoken = nullptr;
    // Read on the prose branch alone; a script case ignores it.
    bool aiMark = false;
    // A segment at the click with this many takes (-1: none).
    int takes = -1;
    // Reports the open document as being rendered, which turns the "make" entry into a disabled
    // one when the segment has no takes.
    bool making = false;
    // When off, the segment must not even be looked up: the case with two takes and this off still
    // expects the speaker entry alone.
    bool prerender = true;
    // The expected menu, top to bottom, in the form rows() gives: label, id in brackets,
    // "(disabled)" where it applies, and a dash for a divider. An empty list means that no menu
    // may show at all.
    QStringList rows;
};

class MenuEntries : public ParagraphMenuTest, public ::testing::WithParamInterface<MenuCase>
{
};

// Builds the place from the case, right-clicks it and compares the whole menu. Settings, tags,
// marks and the segment are set before mount(), the selection after it, and the click comes last
// so that the menu is gathered from the finished state.
TEST_P(MenuEntries, OffersWhatThePlaceHas)
{
    const MenuCase &c = GetParam();
    QString node = plainNode;
    // Offset 2 is inside "Julio", so a spoken mark over [0, 5) covers the click even without a
    // selection.
    int offset = 2;
    if (c.script) {
        screenplay();
    } else {
        if (c.aiMark)
            aiMarks.marks[docId] = {plainNode};
        prose();
    }
    settings.setSpeakerColours(c.speakerColours);
    settings.setPrerenderAudio(c.prerender);
    // Wrapped in QByteArray to compare the characters; comparing two const char pointers would
    // compare addresses.
    if (QByteArray(c.speaker) != "none") {
        const QString id = QByteArray(c.speaker) == "known" ? character(u"Mara"_s) : u"codex:gone"_s;
        // The click moves to the tagged quotation, since the entry names the speaker of the words
        // under it.
        tag(quoteNode, 3, id);
        node = quoteNode;
        offset = 3;
    }
    if (c.spoken)
        mark(plainNode, 0, 5, QString::fromUtf8(c.spoken));
    // Zero and -1 differ: zero gives a segment without takes, which offers "make", while -1 leaves
    // no segment and so no audio entries.
    if (c.takes >= 0)
        prerenderer.segment = segmentOf(node, 0, 10, c.takes);
    // Needs the id of the open document, so it has to come after prose() or screenplay().
    if (c.making)
        prerenderer.making.insert(*bloc->state().docId);
    mount();
    if (c.selectFrom >= 0) {
        select(plainNode, c.selectFrom, c.selectTo);
        // The midpoint keeps the click inside the selection, which a click outside would collapse:
        // [0, 5) gives 2, and [13, 21) gives 17, the "Y" of "York".
        offset = (c.selectFrom + c.selectTo) / 2;
    }
    QMenu *menu = rightClick(node, offset);
    // With nothing to offer, either no menu at all or a hidden one is accepted, and the checks
    // below are skipped.
    if (c.rows.isEmpty()) {
        EXPECT_FALSE(menu && menu->isVisible());
        return;
    }
    ASSERT_TRUE(menu);
    EXPECT_EQ(rows(menu), c.rows);
    // One right click asks for the segment once, and not at all with prerendering off.
    EXPECT_EQ(prerenderer.segmentAsks.size(), c.prerender ? 1 : 0);
    menu->close();
}

const QString speaker = u"Speaker\u2026 [write.ctx.speaker]"_s;
const QString sayAs = u"Say it as\u2026 [write.ctx.sayAs]"_s;
const QString pronounce = u"Pronounce as\u2026 [write.ctx.pronounceAs]"_s;
const QString divider = u"\u2014"_s;
const QString done = u"Done revising: remove AI mark [aiMark.done]"_s;
// One left, because the cases mark plainNode and no other paragraph.
const QString next = u"Next AI paragraph (1 left) [aiMark.next]"_s;
const QString play = u"Play this audio [write.ctx.audio.play]"_s;
const QString audition = u"Audition performances\u2026 [write.ctx.audio.audition]"_s;

// Read in pairs, the cases show what each entry depends on: "Pronounce as" goes away when the
// selection grows from one word to two, the speaker entry goes away in a script or without speaker
// colours, and a spoken mark under the caret brings both word entries without any selection.
INSTANTIATE_TEST_SUITE_P(
    Places, MenuEntries,
    ::testing::Values(
        MenuCase{.name = "plainCaret", .rows = {speaker}},
        MenuCase{.name = "knownSpeaker", .speaker = "known", .rows = {u"Spoken by Mara\u2026 [write.ctx.speaker]"_s}},
        MenuCase{.name = "unknownSpeaker", .speaker = "unknown",
                 .rows = {u"Spoken by a character\u2026 [write.ctx.speaker]"_s}},
        MenuCase{.name = "oneWord", .selectFrom = 0, .selectTo = 5, .rows = {speaker, sayAs, pronounce}},
        MenuCase{.name = "twoWords", .selectFrom = 13, .selectTo = 21, .rows = {speaker, sayAs}},
        MenuCase{.name = "replacement", .spoken = "Hoolio",
                 .rows = {speaker, u"Said as \u201cHoolio\u201d\u2026 [write.ctx.sayAs]"_s, pronounce}},
        MenuCase{.name = "aiMark", .aiMark = true, .rows = {speaker, divider, done, next}},
        MenuCase{.name = "aiMarkWithoutSpeakerColours", .speakerColours = false, .aiMark = true, .rows = {done, next}},
        MenuCase{.name = "scriptWithWord", .script = true, .selectFrom = 0, .selectTo = 5, .rows = {sayAs, pronounce}},
        MenuCase{.name = "scriptNothing", .script = true, .rows = {}},
        MenuCase{.name = "noSpeakerColoursNothing", .speakerColours = false, .rows = {}},
        MenuCase{.name = "takes", .takes = 2, .rows = {speaker, divider, play, audition}},
        MenuCase{.name = "noTakes", .takes = 0, .rows = {speaker, divider, u"Make this audio now [write.ctx.audio.make]"_s}},
        MenuCase{.name = "making", .takes = 0, .making = true,
                 .rows = {speaker, divider, u"Making this audio\u2026 [write.ctx.audio.make] (disabled)"_s}},
        MenuCase{.name = "takesOnlyInScript", .script = true, .takes = 1, .rows = {play, audition}},
        MenuCase{.name = "prerenderOff", .takes = 2, .prerender = false, .rows = {speaker}}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks both halves of the caret rule against the selection in the bloc's state, not against what
// is painted.
TEST_F(ParagraphMenuTest, ARightClickInsideASelectionKeepsItOutsideMovesTheCaret)
{
    prose();
    mount();
    select(plainNode, 0, 5);
    QMenu *menu = rightClick(plainNode, 2);
    ASSERT_TRUE(menu);
    auto selection = bloc->state().ops->selection();
    EXPECT_EQ(selection->base, kit::DocumentPosition::text(plainNode, 0));
    EXPECT_EQ(selection->extent, kit::DocumentPosition::text(plainNode, 5));
    menu->close();
    settle();

    // Outside (another paragraph): the caret is at the clicked spot before
    // the menu shows.
    const QPoint at = pointAt(quoteNode, 5);
    // A bare press instead of rightClick(), which hands back the menu: the selection can then be
    // read right after the press, before waiting for the menu.
    QTest::mousePress(view()->viewport(), Qt::RightButton, {}, at);
    selection = bloc->state().ops->selection();
    EXPECT_TRUE(selection->isCollapsed());
    EXPECT_EQ(selection->extent.nodeId, quoteNode);
    // One character of slack, since a pixel position may resolve to either side of a glyph.
    EXPECT_NEAR(selection->extent.position.offset, 5, 1);
    waitFor([&] { return editor->openMenu() && editor->openMenu()->isVisible(); });
    ASSERT_TRUE(editor->openMenu());
    editor->openMenu()->close();
}

// Walks through the entries in one mounted editor. The segment is swapped between clicks, so each
// menu offers the audio entries that the next step needs.
TEST_F(ParagraphMenuTest, EachEntryReachesItsDialogOrDouble)
{
    aiMarks.marks[docId] = {plainNode};
    prose();
    const QString mara = character(u"Mara"_s);
    tag(quoteNode, 3, mara);
    prerenderer.segment = segmentOf(plainNode, 0, 10, 2);
    mount();

    choose(rightClick(plainNode, 2), u"write.ctx.audio.play"_s);
    ASSERT_EQ(prerenderer.played.size(), 1);
    EXPECT_EQ(prerenderer.played[0], *prerenderer.segment);

    choose(rightClick(plainNode, 2), u"write.ctx.audio.audition"_s);
    ASSERT_EQ(performances.shown.size(), 1);
    EXPECT_EQ(performances.shown[0], *prerenderer.segment);

    // Without takes the same place offers "make" in place of "play" and "audition".
    prerenderer.segment = segmentOf(plainNode, 0, 10, 0);
    choose(rightClick(plainNode, 4), u"write.ctx.audio.make"_s);
    // The outer list has one item per render request, the inner one the documents asked for; the
    // request must also start from the clicked paragraph.
    ASSERT_EQ(prerenderer.renders, (QList<QStringList>{{docId}}));
    EXPECT_EQ(prerenderer.renderFroms, (QList<std::optional<QString>>{plainNode}));
    prerenderer.segment.reset();

    choose(rightClick(quoteNode, 3), u"write.ctx.speaker"_s);
    waitFor([&] { return find(u"speakerSheet"_s) && find(u"speakerSheet"_s)->isVisible(); });
    ASSERT_TRUE(find(u"speakerSheet"_s) && find(u"speakerSheet"_s)->isVisible());
    // Mara was tagged on this quotation above, so the sheet must show the check on her row.
    EXPECT_TRUE(find(u"speaker."_s + mara + u".check"_s));
    QTest::keyClick(find(u"speakerSheet"_s), Qt::Key_Escape);
    settle(300);

    // A bare caret would not offer this entry, so the word is selected first; the click at offset
    // 2 lies inside [0, 5) and keeps it. The same selection is made again for the next dialog, so
    // that step does not rely on what this one left behind.
    select(plainNode, 0, 5);
    choose(rightClick(plainNode, 2), u"write.ctx.sayAs"_s);
    waitFor([&] { return find(u"sayAs.dialog"_s) && find(u"sayAs.dialog"_s)->isVisible(); });
    ASSERT_TRUE(find(u"sayAs.dialog"_s) && find(u"sayAs.dialog"_s)->isVisible());
    QTest::keyClick(find(u"sayAs.dialog"_s), Qt::Key_Escape);
    settle(300);

    select(plainNode, 0, 5);
    choose(rightClick(plainNode, 2), u"write.ctx.pronounceAs"_s);
    waitFor([&] { return find(u"pronounceAs.dialog"_s) && find(u"pronounceAs.dialog"_s)->isVisible(); });
    ASSERT_TRUE(find(u"pronounceAs.dialog"_s) && find(u"pronounceAs.dialog"_s)->isVisible());
    QTest::keyClick(find(u"pronounceAs.dialog"_s), Qt::Key_Escape);
    settle(300);

    choose(rightClick(plainNode, 2), u"aiMark.done"_s);
    settle(200);
    // The mark must be gone from the editor's state and from the store behind it.
    EXPECT_TRUE(bloc->state().aiMarks.isEmpty());
    EXPECT_TRUE(aiMarks.marks.value(docId).isEmpty());
    // None of the later choices may have played or auditioned anything a second time.
    EXPECT_TRUE(prerenderer.played.size() == 1 && performances.shown.size() == 1);
}

TEST_F(ParagraphMenuTest, EmptyDocumentsAndTheRoomBelowTheTextOpenNothingWrong)
{
    // Without speaker colours an empty paragraph has no entry left to offer, so the click must
    // give no menu and leave the document as it was.
    settings.setSpeakerColours(false);
    write({para(plainNode, u""_s)});
    open(docId);
    mount();
    const auto before = bloc->state().ops->document();
    EXPECT_EQ(rightClickAt(QPoint(40, 500)), nullptr);
    EXPECT_EQ(bloc->state().ops->document(), before);

    // Below the last line the nearest position is the end of the text.
    settings.setSpeakerColours(true);
    write({para(quoteNode, u"One."_s), para(plainNode, u"Two."_s)});
    open(docId);
    mount();
    QMenu *menu = rightClickAt(QPoint(60, 560));
    ASSERT_TRUE(menu);
    EXPECT_EQ(rows(menu), QStringList{speaker});
    // "Two." has four characters, so the end of the text is offset 4 of the last paragraph.
    EXPECT_EQ(bloc->state().ops->caret(), kit::DocumentPosition::text(plainNode, 4));
    menu->close();
}

// The menu stays open while another document takes the place of the one it was gathered for. Its
// "make" entry must then render neither document.
TEST_F(ParagraphMenuTest, AChoiceAfterTheDocumentWasReplacedDoesNothing)
{
    prose();
    prerenderer.segment = segmentOf(plainNode, 0, 10, 0);
    mount();
    // A QPointer, because replacing the document could destroy the menu; the second ASSERT_TRUE
    // proves that it is still there to choose from.
    QPointer<QMenu> menu = rightClick(plainNode, 2);
    ASSERT_TRUE(menu);
    const QString other = await(binder.createDocument());
    open(other);
    ASSERT_TRUE(menu);
    choose(menu, u"write.ctx.audio.make"_s);
    EXPECT_TRUE(prerenderer.renders.isEmpty());
}

// Holds the segment lookup at a gate, deletes the editor, then lets the answer arrive. The bloc
// outlives the view, so its document can still be compared afterwards.
TEST_F(ParagraphMenuTest, ASegmentLookupEndingAfterTheViewWentChangesNothing)
{
    prose();
    prerenderer.segment = segmentOf(plainNode, 0, 10, 2);
    prerenderer.segmentWait = true;
    mount();
    rightClick(plainNode, 2);
    // Proves that the lookup is under way before the editor goes; otherwise the test would pass
    // without a late answer.
    ASSERT_EQ(prerenderer.segmentAsks.size(), 1);
    const auto before = bloc->state().ops->document();
    delete editor.data();
    prerenderer.segmentGate.open();
    settle(100);
    EXPECT_EQ(window.findChild<QMenu *>(), nullptr);
    EXPECT_EQ(bloc->state().ops->document(), before);
}

// Needs no fixture, as menuEntries() works on plain gathered values. A segment with one take gives
// "play" and "audition"; with no entry above them the first has no divider, unlike the "takes"
// case, where the speaker entry precedes it.
TEST(ParagraphMenuEntries, DividersOnlyWhereSomethingIsAbove)
{
    WriteEditor::Gathered g;
    g.segment = true;
    g.takes = 1;
    const auto entries = WriteEditor::menuEntries(g);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_FALSE(entries[0].dividerBefore);
    EXPECT_EQ(ParagraphMenuEntry::height, 48);
    EXPECT_EQ(ParagraphMenuEntry::dividerHeight, 16);
}

} // namespace
