// Screenshots of the mind map's bubble view in its main states (a 40-idea
// map with a selected bubble and ideas offered by the AI, an idea's actions
// sheet, a drag on its way with its chip and a lit target), in the paper and
// dark themes, written as PNG files to the folder named by TOLVI_SHOTS_DIR
// (scripts/screenshots/mindmap.sh runs this under a virtual X display). Built
// on the views' test fixture, so every picture shows the real widgets over a
// real project.

#include "mindmapuifixture.h"

#include "plan/ai/ghostideas.h"
#include "plan/ui/ghostideasbar.h"
#include "plan/ui/mindmapactions.h"
#include "plan/ui/mindmapbubbles.h"
#include "plan/ui/nodedroptarget.h"

#include <QDir>
#include <QDragMoveEvent>
#include <QGraphicsObject>
#include <QMimeData>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

// Holds one bubble view in a column, fed by the map cubit. The column leaves room for the ideas
// bar, which offerGhosts() puts above the view.
class MindMapShots : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        // Without a target folder the skip leaves SetUp before the base fixture is built, so an
        // ordinary test run does no drawing work.
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        MindMapUiTest::SetUp();
        window.resize(1100, 800);
        column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        view = new plan::MindMapBubbles;
        layout->addWidget(view, 1);
        show(column);
        // The listener reads the ghosts member at each change instead of copying it, so ideas
        // offered later are kept when the map changes again. It is attached before build40(), so
        // the view follows the map as it grows.
        follow = mindMap.listen([this](const plan::MindMapState &s) { view->setState(s, ghosts); });
        build40();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        // Restyling reaches the widgets through the event loop, so time is left for it before
        // anything is measured or drawn.
        QTest::qWait(40);
    }
    // Waits for pending painting, then grabs the fixture's whole window. The name
    // "bubbles-40-dark" becomes bubbles-40-dark.png in the output folder, and a failed write fails
    // the test.
    void shoot(const QString &name)
    {
        QTest::qWait(80);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    // A 40-idea map of a novel's plan.
    void build40()
    {
        await(mindMap.start(u"The Lighthouse Keeper"_s));
        root = mindMap.state().root->id;
        const QList<QPair<QString, QStringList>> branches = {
            {u"Storm at sea"_s, {u"The old mast splits"_s, u"Radio goes dead"_s, u"Mara climbs the tower"_s, u"A ship's lights"_s, u"Waves over the rocks"_s, u"Dawn"_s}},
            {u"Characters"_s, {u"Mara, the keeper"_s, u"Tom, her brother"_s, u"The inspector"_s, u"A drowned sailor"_s, u"The harbour master"_s, u"Old Agnes"_s}},
            {u"Places"_s, {u"The lighthouse"_s, u"Harbour town"_s, u"The cove"_s, u"The chapel"_s, u"Agnes's cottage"_s, u"The ferry"_s, u"The rocks at low tide"_s}},
            {u"Themes"_s, {u"Isolation"_s, u"Duty against love"_s, u"Light in the dark"_s, u"What the sea keeps"_s, u"Memory"_s, u"Weather as mood"_s, u"Faith"_s}},
            {u"Ending"_s, {u"The lamp goes out"_s, u"Tom returns"_s, u"Mara leaves the island"_s, u"A letter found"_s, u"The new keeper"_s, u"Epilogue in spring"_s, u"Open question"_s, u"Last light"_s}},
        };
        int n = 0;
        for (const auto &[branch, ideas] : branches) {
            // The branch ids are fixed, from b0000000 to b0000004, by padding the counter to seven
            // digits. The ideas below them are added without an id of the test's choosing.
            const QString id = QStringLiteral("b%1").arg(n++, 7, 10, QChar(u'0'));
            await(mindMap.addChild(root, branch, false, id));
            if (branch == u"Storm at sea")
                storm = id;
            for (const QString &idea : ideas)
                await(mindMap.addChild(id, idea));
        }
        // One root, five branches and 6 + 6 + 7 + 7 + 8 = 34 ideas make 40. Changing the lists
        // above means changing this count and the picture's name.
        ASSERT_EQ(mindMap.state().root->flatten().size(), 40);
    }
    // Returns the first node with exactly this text, or an empty id if there is none, so texts
    // looked up this way should stay unique in the map.
    QString idOf(const QString &text) const
    {
        for (const auto &[node, depth] : mindMap.state().root->flatten())
            if (node.text == text)
                return node.id;
        return {};
    }
    // Stands in for an AI answer: it builds a finished changeset for the storm branch by hand and
    // puts it into the fake request. It needs the id that build40() stored.
    void offerGhosts()
    {
        QList<data::ChangesetItemPtr> items;
        int n = 0;
        for (const QString &text : {u"A leak below deck"_s, u"The foghorn fails"_s, u"Lightning strikes the lamp"_s}) {
            auto item = std::make_shared<data::MindMapEditItem>();
            item->id = u"g"_s + QString::number(++n);
            item->parentId = storm;
            item->text = text;
            // Only the first idea gets children, so the picture shows a nested offer beside two
            // single ones.
            if (n == 1)
                item->children = {data::MindMapIdea{u"The pumps jam"_s, {}}, data::MindMapIdea{u"Bailing all night"_s, {}}};
            items.append(item);
        }
        ai::AiRequestState s;
        s.phase = ai::AiPhase::Changeset;
        // The tag ties the changeset to the branch it was asked for. GhostIdeas::of() then derives
        // the offered ideas from this state.
        s.inlineTag = plan::ghostTag(storm);
        data::Changeset c;
        c.id = u"ai-1"_s;
        c.items = items;
        s.changesets = {c};
        request.put(s);
        ghosts = plan::GhostIdeas::of(request.state());
        bar = new plan::GhostIdeasBar(*ghosts, u"Storm at sea"_s);
        static_cast<QVBoxLayout *>(column->layout())->insertWidget(0, bar);
        // The subscription fires on map changes, and offering ideas changes only the request, so
        // the view has to be given the ghosts directly.
        view->setState(mindMap.state(), ghosts);
    }

    QString out;
    QWidget *column = nullptr;
    plan::MindMapBubbles *view = nullptr;
    std::optional<plan::GhostIdeas> ghosts;
    plan::GhostIdeasBar *bar = nullptr;
    Subscription follow;
    QString storm;
};

const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                            {shell::TolviThemeKind::Dark, u"dark"_s}};

TEST_F(MindMapShots, BubblesWithSelectionAndGhosts)
{
    mindMap.select(idOf(u"Themes"_s));
    offerGhosts();
    for (const auto &[kind, name] : themes) {
        theme(kind);
        shoot(u"bubbles-40-"_s + name);
    }
    // The theme is set on the application and not on the window, so it is put back for whatever
    // test runs next in the process.
    theme(shell::TolviThemeKind::Paper);
}

TEST_F(MindMapShots, ActionsSheet)
{
    for (const auto &[kind, name] : themes) {
        theme(kind);
        const QString id = idOf(u"Storm at sea"_s);
        // The lambda captures nothing and takes its values as parameters, which the coroutine
        // keeps in its own frame. Captures would belong to the temporary lambda and be gone once
        // the sheet suspends.
        Running<int> sheet([](QWidget *v, format::MindMapNode idea, plan::MindMapState s) -> QCoro::Task<int> {
            auto t = plan::showNodeActions(v, idea, s);
            co_await t;
            co_return 0;
        }(view, *mindMap.state().root->find(id), mindMap.state()));
        ASSERT_TRUE(waitUntil([&] { return find(u"mm.actions"_s) != nullptr; }));
        shoot(u"actions-sheet-"_s + name);
        QTest::keyClick(find(u"mm.actions"_s), Qt::Key_Escape);
        // The sheet's coroutine has to finish before this round ends, so that the next theme opens
        // a new sheet and finds no old one under the same key.
        ASSERT_TRUE(waitUntil([&] { return sheet.done(); }));
    }
    theme(shell::TolviThemeKind::Paper);
}

TEST_F(MindMapShots, DragInProgress)
{
    for (const auto &[kind, name] : themes) {
        theme(kind);
        const QString dragged = idOf(u"Radio goes dead"_s), target = idOf(u"Places"_s);
        // Looked up again in each round, after the theme has changed, so no pointer to a bubble is
        // carried over from the round before.
        QGraphicsObject *from = view->bubble(u"mm.bubble."_s + dragged);
        QGraphicsObject *onto = view->bubble(u"mm.bubble."_s + target);
        ASSERT_TRUE(from && onto);
        // The drag as the platform shows it: the bubble faded in place, the
        // chip at the pointer where it was grabbed, the target lit.
        from->setOpacity(0.4);
        QWidget *viewport = view->viewer()->viewport();
        // The drop position is the centre of the target's box, converted from scene to viewport
        // coordinates because drag events are delivered to the viewport.
        const QPoint over = view->viewer()->mapFromScene(onto->property("box").toRectF().center());
        QMimeData mime;
        mime.setData(QString::fromLatin1(plan::ideaMimeType), dragged.toUtf8());
        // The events are sent by hand because a real drag would run its own loop and block the
        // test. Enter comes before move, as Qt delivers them, and both carry the dragged idea's id
        // as UTF-8.
        QDragEnterEvent enter(over, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(over, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        auto *chip = new plan::DragChip(u"Radio goes dead"_s, viewport);
        chip->move(over + QPoint(24, 14));
        chip->show();
        shoot(u"drag-"_s + name);
        // Leaving ends the drag for the view. With the chip deleted and the opacity restored, the
        // second theme starts from the same picture as the first.
        QDragLeaveEvent leave;
        QApplication::sendEvent(viewport, &leave);
        delete chip;
        from->setOpacity(1);
    }
    theme(shell::TolviThemeKind::Paper);
}

} // namespace
