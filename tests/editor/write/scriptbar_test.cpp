// The script bar and the keyboard row over a real screenplay and novel, and
// scene navigation over the draft order and the header's step buttons.

#include "writefixture.h"

#include "editor/scriptops.h"
#include "editor/ui/keyboardrow.h"
#include "editor/ui/scenenav.h"
#include "editor/ui/scriptbar.h"

#include <QLabel>
#include <QToolButton>

using namespace writetest;

namespace {

const QString cue = u"cue001"_s;

class ScriptBarTest : public WriteTest
{
protected:
    // A screenplay whose one paragraph holds `text` as the element named
    // `element` (set in the editor, as the writer would), open with the caret
    // at its end, and the characters in the codex.
    void screenplay(const QString &text, const QString &element, const QStringList &characters = {})
    {
        const data::ProjectSummary script = await(projects.create(u"Play"_s, format::ProjectType::Screenplay));
        await(session.open(script));
        for (const QString &name : characters)
            await(plan.createCodexEntry(u"character"_s, name));
        await(notes.load());
        await(documents.save(*script.lastDocId,
                             format::DocumentText({format::Paragraph(cue, {format::Run(u"Fog."_s)},
                                                                     format::ParagraphKind::Action)})));
        open(*script.lastDocId);
        ASSERT_TRUE(bloc->state().isScript);
        caret(cue, 4);
        ScriptOps ops(*bloc->state().ops);
        ops.setCaretElement(element);
        ops.replaceCaretParagraphText(text);
        settle();
        ASSERT_EQ(ops.caretElement(), element);
    }
    ScriptBar *showBar()
    {
        bar = new ScriptBar(bloc->state().ops, &window);
        bar->setGeometry(0, 500, window.width(), 60);
        bar->show();
        settle();
        return bar;
    }
    QString element() const { return ScriptOps(*bloc->state().ops).caretElement(); }
    QString label() const
    {
        return bar->elementChip()->findChild<QLabel *>(u"script.element.label"_s)->text();
    }
    QStringList chipKeys() const
    {
        QStringList keys;
        for (const auto *chip : bar->findChildren<QPushButton *>())
            if (chip->objectName().startsWith(u"script.character."_s) && chip->isVisible())
                keys << chip->objectName();
        return keys;
    }
    void TearDown() override
    {
        delete bar.data();
        WriteTest::TearDown();
    }
    QPointer<ScriptBar> bar;
};

TEST(ScriptBarRules, SuggestionsAndLabels)
{
    const QStringList four{u"MARA"_s, u"MALIK"_s, u"MO"_s, u"MAUD"_s};
    EXPECT_EQ(cueSuggestions(u"character"_s, u"MA"_s, four), (QStringList{u"MARA"_s, u"MALIK"_s, u"MAUD"_s}));
    EXPECT_EQ(cueSuggestions(u"character"_s, u"MARA"_s, four + QStringList{u"MARAT"_s}), QStringList{u"MARAT"_s});
    const QStringList six{u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s, u"F"_s};
    EXPECT_EQ(cueSuggestions(u"character"_s, QString(), six), six.mid(0, 4));
    EXPECT_TRUE(cueSuggestions(u"dialogue"_s, u"MA"_s, four).isEmpty());

    EXPECT_EQ(scriptElementLabel(u"header1"_s), u"Act heading"_s);
    EXPECT_EQ(scriptElementLabel(u"heading1"_s), u"Act heading"_s);
    EXPECT_EQ(scriptElementLabel(u"paragraph"_s), u"Action"_s);
    EXPECT_EQ(scriptElementLabel(u"sceneHeading"_s), u"Scene heading"_s);
    EXPECT_EQ(scriptPickerElements(), (QStringList{u"sceneHeading"_s, u"action"_s, u"character"_s,
                                                   u"parenthetical"_s, u"dialogue"_s, u"transition"_s, u"shot"_s}));
}

TEST_F(ScriptBarTest, ACueOffersTheMatchingNamesAndATapPutsOneIn)
{
    screenplay(u"MA"_s, u"character"_s, {u"Mara"_s, u"Malik"_s, u"Mo"_s, u"Maud"_s, u"Marat"_s});
    showBar();
    EXPECT_EQ(label(), u"Character"_s);
    // Codex order is the names' order.
    EXPECT_EQ(chipKeys(), (QStringList{u"script.character.MALIK"_s, u"script.character.MARA"_s,
                                       u"script.character.MARAT"_s, u"script.character.MAUD"_s}));
    QTest::mouseClick(bar->findChild<QPushButton *>(u"script.character.MARA"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(bloc->state().ops->document().nodeAt(0).text.text(), u"MARA"_s);
    EXPECT_EQ(bloc->state().ops->caret(), kit::DocumentPosition::text(cue, 4));
    EXPECT_EQ(chipKeys(), QStringList{u"script.character.MARAT"_s});
}

TEST_F(ScriptBarTest, AnEmptyCueOffersTheFirstFour)
{
    screenplay(QString(), u"character"_s,
               {u"Ann"_s, u"Bea"_s, u"Cy"_s, u"Dee"_s, u"Eve"_s, u"Flo"_s});
    showBar();
    EXPECT_EQ(chipKeys(), (QStringList{u"script.character.ANN"_s, u"script.character.BEA"_s,
                                       u"script.character.CY"_s, u"script.character.DEE"_s}));
}

struct TapCase
{
    const char *name;
    const char *element;
    const char *labelBefore;
    const char *after;
};

class ElementTap : public ScriptBarTest, public ::testing::WithParamInterface<TapCase>
{
};

TEST_P(ElementTap, StepsTheElement)
{
    const TapCase &c = GetParam();
    screenplay(u"Something"_s, QString::fromUtf8(c.element));
    showBar();
    EXPECT_EQ(label(), QString::fromUtf8(c.labelBefore));
    QTest::mouseClick(bar->elementChip(), Qt::LeftButton);
    settle();
    EXPECT_EQ(element(), QString::fromUtf8(c.after));
    EXPECT_EQ(label(), scriptElementLabel(QString::fromUtf8(c.after)));
}

INSTANTIATE_TEST_SUITE_P(Elements, ElementTap,
                         ::testing::Values(TapCase{"shot", "shot", "Shot", "action"},
                                           TapCase{"actHeading", "header1", "Act heading", "action"},
                                           TapCase{"action", "action", "Action", "character"},
                                           TapCase{"sceneHeading", "sceneHeading", "Scene heading", "shot"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScriptBarTest, ThePickerSetsAnElementAndADismissalStillReportsAChange)
{
    screenplay(u"Something"_s, u"action"_s);
    showBar();
    // A right click opens it; Escape dismisses it.
    int revision = bloc->state().editRevision;
    QTest::mouseClick(bar->elementChip(), Qt::RightButton);
    waitFor([&] { return find(u"script.picker"_s) && find(u"script.picker"_s)->isVisible(); });
    ASSERT_TRUE(find(u"script.picker"_s) && find(u"script.picker"_s)->isVisible());
    QStringList offered;
    for (auto *row : find(u"script.picker"_s)->findChildren<QPushButton *>())
        offered << row->accessibleName();
    EXPECT_EQ(offered, (QStringList{u"Scene heading"_s, u"Action"_s, u"Character"_s, u"Parenthetical"_s,
                                    u"Dialogue"_s, u"Transition"_s, u"Shot"_s}));
    QTest::keyClick(find(u"script.picker"_s), Qt::Key_Escape);
    waitFor([&] { return bloc->state().editRevision != revision; });
    EXPECT_EQ(element(), u"action"_s);
    EXPECT_GT(bloc->state().editRevision, revision);

    // A long press opens it too; a row sets the element.
    settle(300);
    revision = bloc->state().editRevision;
    QTest::mousePress(bar->elementChip(), Qt::LeftButton);
    waitFor([&] { return find(u"script.picker"_s) && find(u"script.picker"_s)->isVisible(); });
    QTest::mouseRelease(bar->elementChip(), Qt::LeftButton);
    ASSERT_TRUE(find(u"script.picker"_s) && find(u"script.picker"_s)->isVisible());
    EXPECT_EQ(element(), u"action"_s); // the release was no tap
    QTest::mouseClick(find<QPushButton>(u"script.pick.transition"_s), Qt::LeftButton);
    waitFor([&] { return element() == u"transition"_s; });
    EXPECT_EQ(element(), u"transition"_s);
    EXPECT_EQ(label(), u"Transition"_s);
}

class KeyboardRowTest : public WriteTest
{
protected:
    KeyboardRow *showRow()
    {
        auto *extra = new QToolButton;
        extra->setObjectName(u"kb.more"_s);
        row = new KeyboardRow({extra}, &window);
        row->setGeometry(0, 540, window.width(), 48);
        row->show();
        settle();
        return row;
    }
    QToolButton *key(const QString &name) const { return row->findChild<QToolButton *>(u"kb."_s + name); }
    void TearDown() override
    {
        delete row.data();
        WriteTest::TearDown();
    }
    QPointer<KeyboardRow> row;
};

TEST_F(KeyboardRowTest, KeysActAndUndoRedoFollowTheHolder)
{
    write({para(u"aaaa01"_s, u"Hello world"_s)});
    open(docId);
    mount();
    showRow();
    ASSERT_TRUE(view()->hasFocus());

    QStringList order;
    for (const char *name : {"italic", "bold", "sceneBreak", "undo", "redo", "more"}) {
        QToolButton *k = key(QString::fromUtf8(name));
        ASSERT_TRUE(k) << name;
        order << k->accessibleName();
        if (QByteArray(name) != "more") {
            EXPECT_EQ(k->size(), QSize(40, 48)) << name;
        }
    }
    EXPECT_EQ(order.mid(0, 5), (QStringList{u"Italic"_s, u"Bold"_s, u"Scene break"_s, u"Undo"_s, u"Redo"_s}));
    EXPECT_LT(key(u"redo"_s)->x(), key(u"more"_s)->x());
    EXPECT_FALSE(key(u"undo"_s)->isEnabled());
    EXPECT_FALSE(key(u"redo"_s)->isEnabled());
    const int rebuilds = row->rebuilds();

    caret(u"aaaa01"_s, 11);
    type(u"!"_s);
    settle();
    EXPECT_TRUE(key(u"undo"_s)->isEnabled());
    EXPECT_EQ(row->rebuilds(), rebuilds + 1);
    // More typing leaves canUndo as it was: the row stays.
    advance(200ms);
    type(u"?"_s);
    advance(200ms);
    type(u"?"_s);
    settle();
    EXPECT_EQ(row->rebuilds(), rebuilds + 1);

    QTest::mouseClick(key(u"undo"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(bloc->state().ops->document().nodeAt(0).text.text(), u"Hello world!?"_s);
    EXPECT_TRUE(key(u"redo"_s)->isEnabled());
    QTest::mouseClick(key(u"redo"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(bloc->state().ops->document().nodeAt(0).text.text(), u"Hello world!??"_s);
    EXPECT_FALSE(key(u"redo"_s)->isEnabled());

    // Bold over a selection, italic for what is typed next, a scene break.
    select(u"aaaa01"_s, 0, 5);
    QTest::mouseClick(key(u"bold"_s), Qt::LeftButton);
    const kit::Node &n = bloc->state().ops->document().nodeAt(0);
    EXPECT_TRUE(n.text.hasAttributionAt(0, kit::Attribution::named(u"bold"_s)));
    EXPECT_TRUE(n.text.hasAttributionAt(4, kit::Attribution::named(u"bold"_s)));
    EXPECT_FALSE(n.text.hasAttributionAt(5, kit::Attribution::named(u"bold"_s)));
    caret(u"aaaa01"_s, 14);
    QTest::mouseClick(key(u"italic"_s), Qt::LeftButton);
    EXPECT_TRUE(view()->hasFocus());
    QTest::keyClicks(view(), u"x"_s);

    EXPECT_TRUE(bloc->state().ops->document().nodeAt(0).text.hasAttributionAt(
        14, kit::Attribution::named(u"italics"_s)));
    const int nodes = bloc->state().ops->document().nodeCount();
    QTest::mouseClick(key(u"sceneBreak"_s), Qt::LeftButton);
    EXPECT_GT(bloc->state().ops->document().nodeCount(), nodes);
}

// Folder A (scenes 1, 2), scene 3 with child 3a, Folder B (scene 4), and a
// research document.
format::Structure draft()
{
    const auto node = [](const char *id, format::NodeKind kind, QList<format::BinderNode> children = {}) {
        format::BinderNode n;
        n.id = QString::fromUtf8(id);
        n.kind = kind;
        n.title = u"Title "_s + n.id;
        n.children = std::move(children);
        return n;
    };
    using K = format::NodeKind;
    return format::Structure(
        {node("draft", K::DraftRoot,
              {node("A", K::Folder, {node("s1", K::Text), node("s2", K::Text)}),
               node("s3", K::Text, {node("s3a", K::Text)}), node("B", K::Folder, {node("s4", K::Text)})}),
         node("research", K::ResearchRoot, {node("r1", K::Text)})});
}

TEST(NeighbourScene, WalksTheDraftDepthFirstWithoutWrapping)
{
    const format::Structure s = draft();
    const QStringList order{u"s1"_s, u"s2"_s, u"s3"_s, u"s3a"_s, u"s4"_s};
    for (int i = 0; i + 1 < order.size(); ++i) {
        EXPECT_EQ(neighbourScene(s, order[i], 1), order[i + 1]) << i;
        EXPECT_EQ(neighbourScene(s, order[i + 1], -1), order[i]) << i;
    }
    EXPECT_EQ(neighbourScene(s, u"s1"_s, 4), u"s4"_s);
    EXPECT_EQ(neighbourScene(s, u"s4"_s, 1), std::nullopt);
    EXPECT_EQ(neighbourScene(s, u"s1"_s, -1), std::nullopt);
    for (const char *outside : {"r1", "A", "draft", "nope"}) {
        EXPECT_EQ(neighbourScene(s, QString::fromUtf8(outside), 1), std::nullopt) << outside;
        EXPECT_EQ(neighbourScene(s, QString::fromUtf8(outside), -1), std::nullopt) << outside;
    }
}

TEST_F(WriteTest, StepButtonsNameTheirNeighbourOrSayThereIsNone)
{
    const QString one = docId;
    const QString two = await(binder.createDocument(one, std::nullopt, u"The chase"_s));
    const QString three = await(binder.createDocument(two, std::nullopt, u"Dawn"_s));
    const QString research =
        await(binder.createDocument(std::nullopt, session.current()->structure.research().id, u"Maps"_s));
    const QString title = session.current()->structure.find(one)->title;

    SceneStepButton prev(two, -1, &window), next(two, 1, &window);
    EXPECT_EQ(prev.objectName(), u"write.prevScene"_s);
    EXPECT_EQ(next.objectName(), u"write.nextScene"_s);
    EXPECT_EQ(prev.toolTip(), u"Previous: "_s + title + u" (Ctrl+Page Up)"_s);
    EXPECT_EQ(next.toolTip(), u"Next: Dawn (Ctrl+Page Down)"_s);
    EXPECT_TRUE(prev.isEnabled() && next.isEnabled());
    write({para(u"aaaa01"_s, u"One."_s)});
    open(one);
    next.show();
    QTest::mouseClick(&next, Qt::LeftButton);
    waitFor([&] { return bloc->state().docId == three && bloc->state().status == EditorStatus::Ready; });
    EXPECT_EQ(bloc->state().docId, three);

    SceneStepButton last(three, 1, &window), firstPrev(one, -1, &window);
    EXPECT_FALSE(last.isEnabled());
    EXPECT_EQ(last.toolTip(), u"This is the last scene"_s);
    EXPECT_FALSE(firstPrev.isEnabled());
    EXPECT_EQ(firstPrev.toolTip(), u"This is the first scene"_s);

    SceneStepButton rPrev(research, -1, &window), rNext(research, 1, &window);
    EXPECT_FALSE(rPrev.isEnabled() || rNext.isEnabled());
    EXPECT_EQ(rPrev.toolTip(), u"This is the first scene"_s);
    EXPECT_EQ(rNext.toolTip(), u"This is the last scene"_s);

    // Ctrl+Page Down in the research document does nothing.
    open(research);
    mount();
    const int revision = bloc->state().docRevision;
    QTest::keyClick(view(), Qt::Key_PageDown, Qt::ControlModifier);
    settle(200);
    EXPECT_EQ(bloc->state().docId, research);
    EXPECT_EQ(bloc->state().docRevision, revision);
}

} // namespace
