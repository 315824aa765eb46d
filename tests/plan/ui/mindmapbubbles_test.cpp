/*
 * Sends mouse, wheel and drag events to the bubble view of the mind map and checks the layout,
 * zoom, selection, tree and pixels that result. The holder mindMap keeps the tree: a change there
 * reaches the view through the listener made in SetUp, while a gesture travels the other way, from
 * the viewport to the holder, and slower results are awaited with waitUntil. Points on the
 * viewport depend on the current zoom and scroll, so they are taken after resizing. The crowded
 * map goes straight to the view, and the cover geometry is tested on bare rectangles without a
 * widget.
 */
#include "mindmapuifixture.h"

#include "plan/ai/ghostideas.h"
#include "plan/ui/mindmapbubbles.h"
#include "plan/ui/mindmapcover.h"
#include "plan/ui/nodedroptarget.h"
#include "shell/ui/promptdialog.h"

#include <QDragEnterEvent>
#include <QGraphicsObject>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QToolTip>
#include <QWheelEvent>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using plan::MindMapBubbles;

namespace {

// Shows a bubble view that follows the holder. The subscription is the last member, so it is
// destroyed before the ghosts and the view pointer that its callback reads.
class BubblesTest : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        MindMapUiTest::SetUp();
        view = new MindMapBubbles;
        show(view);
        // The callback reads ghosts at the time of each change. Assigning ghosts alone therefore
        // redraws nothing: a test that sets them must also call setState, or change the map.
        follow = mindMap.listen([this](const plan::MindMapState &s) { view->setState(s, ghosts); });
    }
    // Gives null when the view has no bubble for the id. Ghosts carry the prefix "mm.ghost."
    // instead, so tests ask the view for those directly.
    QGraphicsObject *bubble(const QString &id) const { return view->bubble(u"mm.bubble."_s + id); }
    // The box is in scene coordinates. The bubble must exist, as the pointer is used unchecked.
    QRectF box(const QString &id) const { return bubble(id)->property("box").toRectF(); }
    // Where a bubble's middle is on the viewport.
    QPoint at(const QString &id) const
    {
        // The mapping uses the view's transform and scroll position at this moment, so a point
        // kept across a zoom, scroll or resize no longer hits the bubble.
        return view->viewer()->mapFromScene(box(id).center());
    }
    QWidget *viewport() const { return view->viewer()->viewport(); }
    // Sends a drag of `mime` over `id`'s bubble and drops it there; gives
    // whether the bubble lit up on the way.
    bool dropOn(const QString &id, QMimeData *mime)
    {
        // One point serves the enter, the move and the drop, so the three events describe a drag
        // that rests on the same bubble.
        const QPoint p = at(id);
        QDragEnterEvent enter(p, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &enter);
        QDragMoveEvent move(p, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
        // Read between the move and the drop, because the drop must put the highlight out again.
        const bool lit = bubble(id)->property("dropHighlight").toBool();
        QDropEvent drop(QPointF(p), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &drop);
        // dropOn owns the mime data it is given, so a caller passes a fresh object and doesn't
        // touch it afterwards. Deleting it here works because sendEvent returns only once the
        // event is handled, and the events hold just a pointer to it.
        delete mime;
        // The bubble is looked up afresh, since a drop that moves an idea changes the map and may
        // replace the bubbles. A bubble that is gone passes; one that stays must be unlit, whether
        // the drop was taken or refused.
        EXPECT_FALSE(bubble(id) && bubble(id)->property("dropHighlight").toBool());
        settleEvents();
        return lit;
    }
    // Press, release, double click and release, as the platform sends them.
    void doubleClick(QPoint p)
    {
        const QPointF global = viewport()->mapToGlobal(QPointF(p));
        // Qt reports the second press of a double click as MouseButtonDblClick in place of a
        // MouseButtonPress. The first press and release therefore also act as an ordinary click,
        // which selects the idea.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                  QEvent::MouseButtonRelease}) {
            // A mouse event lists the buttons still held after it: none on a release, although the
            // button that caused the event is the left one.
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, QPointF(p), global, Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(viewport(), &e);
        }
    }
    void resizeView(int w, int h)
    {
        view->setFixedSize(w, h);
        // Runs the event loop for a moment so that the resize and the refit it causes are done
        // before a test reads the zoom.
        QTest::qWait(20);
    }

    void TearDown() override
    {
        // Adds the last message and the tree to a failed test's output. This comes before the base
        // class's TearDown, while the holder can still be read.
        if (HasFailure())
            ADD_FAILURE() << "snack: " << snack().key.toStdString() << " / " << snack().text.toStdString()
                          << " tree " << shape().toStdString();
        MindMapUiTest::TearDown();
    }

    MindMapBubbles *view = nullptr;
    // Empty except in the test of ghost bubbles, so elsewhere the view gets the tree alone.
    std::optional<plan::GhostIdeas> ghosts;
    Subscription follow;
};

// A map as crowded as a long plan's: twelve branches, each idea with up to
// five children, three rings deep, so neighbouring bubbles overlap.
format::MindMapNode crowdedMap()
{
    static const QStringList words = {u"storm"_s, u"harbour"_s, u"Mara"_s, u"the old mast"_s, u"letter"_s,
                                      u"returns at dawn"_s, u"keeper"_s};
    // Counts the nodes made so far and so numbers them parent first: the root is n0, its first
    // branch n1, that branch's first child n2. Nothing is random, so each call builds the same map
    // and ids such as n40 can be relied on.
    int made = 0;
    // A std::function, because the lambda has to call itself by name.
    std::function<format::MindMapNode(int)> grow = [&](int depth) {
        format::MindMapNode n;
        n.id = u"n"_s + QString::number(made);
        QStringList text;
        // Gives two to six entries from the word list, so the bubbles differ in height.
        for (int w = 0; w < 2 + made % 5; ++w)
            text << words[(made * 7 + w * 3) % words.size()];
        n.text = text.join(u' ');
        ++made;
        // The number of children is fixed before the loop, as the recursion raises made. For n1,
        // made is already 2, which gives 1 + 2 % 5 = 3 children; n2 gets 1 + 3 % 5 = 4. Nodes at
        // depth 3 get none, which ends the recursion.
        const int kids = depth == 0 ? 12 : depth >= 3 ? 0 : 1 + made % 5;
        for (int i = 0; i < kids; ++i)
            n.children.append(grow(depth + 1));
        return n;
    };
    return grow(0);
}

// Pixels whose colour differs by more than antialiasing's rounding.
int differingPixels(const QImage &a, const QImage &b)
{
    // Images of different sizes can't be compared point by point, so every pixel of the first
    // counts as different and a check for zero fails.
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Each colour channel may be off by 2: 100 against 102 counts as equal, 100 against
            // 103 as different. One channel over the limit is enough.
            if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2
                || std::abs(qBlue(p) - qBlue(q)) > 2)
                ++count;
        }
    return count;
}

} // namespace

TEST_F(BubblesTest, ARootAloneIsCentredAndFitsAtFullSizeDownToHalf)
{
    await(mindMap.start(u"Voyage"_s));
    root = mindMap.state().root->id;
    // The root's box runs from 1100 to 1300, so its middle is at x = 1200. The content rectangle,
    // which fitting uses, is narrower but has the same middle: 1120 + 160 / 2 = 1200 and 1165 + 70
    // / 2 = 1200.
    EXPECT_EQ(box(root).left(), 1100);
    EXPECT_EQ(box(root).top(), 1160);
    EXPECT_EQ(box(root).width(), 200);
    EXPECT_EQ(view->layout().content, QRectF(1120, 1165, 160, 70));
    // Without a drag key the root can't be picked up; other bubbles carry one.
    EXPECT_FALSE(bubble(root)->property("dragKey").isValid());

    struct Case
    {
        int w, h;
        double low, high;
    };
    // The content is 160 by 70. A view of 192 by 102 leaves 32 to spare each way and still shows
    // it at full size, and 600 by 400 doesn't enlarge it. At 150 by 90 the zoom must drop below 1.
    // At 60 by 40 the width alone would ask for at most 60 / 160 = 0.375, so the lower limit of
    // 0.5 holds.
    const Case cases[] = {{192, 102, 1, 1}, {600, 400, 1, 1}, {150, 90, 0.5, 0.999}, {60, 40, 0.5, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        resizeView(c.w, c.h);
        // The bounds below are worked out for the viewport, so nothing such as a frame or a scroll
        // bar may take space from it.
        ASSERT_EQ(viewport()->size(), QSize(c.w, c.h));
        EXPECT_GE(view->viewer()->zoom(), c.low);
        EXPECT_LE(view->viewer()->zoom(), c.high);
        // Scrolling moves in whole pixels, and at zoom 0.5 one pixel is two scene units, so the
        // middle can't be hit exactly.
        EXPECT_NEAR(view->viewer()->centre().x(), 1200, 4);
        EXPECT_NEAR(view->viewer()->centre().y(), 1200, 4);
    }
}

TEST_F(BubblesTest, BubblesSitAtTheirCentresAndCollapsingHidesNothing)
{
    seed(); // Root(A,B(C),D): leaves 1, 1, 1
    const auto &centres = view->layout().centres;
    EXPECT_EQ(centres.size(), 5);
    const QPointF a = centres.value(u"aaaa0001"_s);
    // An idea's box is 140 wide and centred across its layout point, with its top 28 above that
    // point. The height depends on the text, so it is read back rather than fixed here.
    EXPECT_EQ(box(u"aaaa0001"_s), QRectF(a.x() - 70, a.y() - 28, 140, box(u"aaaa0001"_s).height()));
    EXPECT_EQ(bubble(u"aaaa0001"_s)->property("dragKey").toString(), u"mm.dragBubble.aaaa0001"_s);
    // Deeper ideas lie on top.
    EXPECT_LT(bubble(root)->zValue(), bubble(u"cccc0001"_s)->zValue());
    // Collapsing B hides C in the outline, but the bubbles ignore it: C keeps its bubble, and the
    // layout still has five centres, the root and four ideas.
    mindMap.toggleCollapsed(u"bbbb0001"_s);
    EXPECT_TRUE(bubble(u"cccc0001"_s));
    EXPECT_EQ(view->layout().centres.size(), 5);
}

TEST_F(BubblesTest, AResizeRefitsButANewIdeaKeepsPanAndZoom)
{
    seed();
    resizeView(700, 500);
    const double fitted = view->viewer()->zoom();
    // Zoom in with the wheel, then add an idea.
    const QPoint middle = viewport()->rect().center();
    // An angle delta of 240 is two notches of an ordinary wheel, 120 each. The event lies in the
    // middle of the viewport.
    QWheelEvent wheel(QPointF(middle), QPointF(viewport()->mapToGlobal(middle)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport(), &wheel);
    const double zoomed = view->viewer()->zoom();
    EXPECT_GT(zoomed, fitted);
    const QPointF centre = view->viewer()->centre();
    // The new idea changes the layout, yet the view must not fit itself again, or a user who had
    // zoomed in would lose their place with each idea added.
    await(mindMap.addChild(root, u"E"_s));
    EXPECT_DOUBLE_EQ(view->viewer()->zoom(), zoomed);
    EXPECT_NEAR(view->viewer()->centre().x(), centre.x(), 1);
    EXPECT_NEAR(view->viewer()->centre().y(), centre.y(), 1);
    // The wheel stops at 2.5 and at 0.3.
    for (int i = 0; i < 20; ++i)
        QApplication::sendEvent(viewport(), &wheel);
    EXPECT_DOUBLE_EQ(view->viewer()->zoom(), 2.5);
    QWheelEvent out(QPointF(middle), QPointF(viewport()->mapToGlobal(middle)), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
    // Twice as many turns as on the way in, because this run has to cross the whole range from 2.5
    // down to 0.3.
    for (int i = 0; i < 40; ++i)
        QApplication::sendEvent(viewport(), &out);
    EXPECT_DOUBLE_EQ(view->viewer()->zoom(), 0.3);

    // A resize, unlike a new idea, discards the wheel's zoom and pan: the view goes from 0.3 back
    // to the fitted scale and to the middle of the content.
    resizeView(640, 480);
    EXPECT_DOUBLE_EQ(view->viewer()->zoom(),
                     plan::bubbles::fitScale(QSizeF(640, 480), view->layout().content));
    EXPECT_NEAR(view->viewer()->centre().x(), view->layout().content.center().x(), 4);
    EXPECT_NEAR(view->viewer()->centre().y(), view->layout().content.center().y(), 4);
}

TEST_F(BubblesTest, GesturesSelectEditAndOpenTheActions)
{
    seed();
    resizeView(800, 600);
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, at(u"aaaa0001"_s));
    EXPECT_EQ(mindMap.state().selected, u"aaaa0001"_s);
    EXPECT_TRUE(bubble(u"aaaa0001"_s)->property("selectedIdea").toBool());
    EXPECT_FALSE(bubble(root)->property("selectedIdea").toBool());

    // A double click edits in the "Edit" prompt, filled with the text.
    doubleClick(at(u"dddd0001"_s));
    ASSERT_TRUE(waitUntil([&] { return find(u"prompt.field"_s) != nullptr; }));
    auto *prompt = find<shell::PromptDialog>(u"prompt"_s);
    EXPECT_EQ(prompt->titleLabel()->text(), u"Edit"_s);
    EXPECT_EQ(prompt->confirmButton()->text(), u"Save"_s);
    EXPECT_EQ(prompt->field()->text(), u"D"_s);
    // Typing replaces the selected text; without the selection the new letters would join the old
    // "D".
    prompt->field()->lineEdit()->selectAll();
    QTest::keyClicks(prompt->field()->editor(), u"Dawn"_s);
    QTest::mouseClick(prompt->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shape() == u"Root(A,B(C),Dawn)"_s; }));

    // A secondary click and a long press open the actions.
    QTest::mouseClick(viewport(), Qt::RightButton, Qt::NoModifier, at(u"bbbb0001"_s));
    ASSERT_TRUE(waitUntil([&] { return find(u"mm.actions"_s) != nullptr; }));
    EXPECT_EQ(find(u"mm.actions.title"_s)->accessibleName(), u"B"_s);
    QTest::keyClick(find(u"mm.actions"_s), Qt::Key_Escape);
    // Waits until the actions are gone. Otherwise the search after the long press could find this
    // first sheet and pass without a second one.
    ASSERT_TRUE(waitUntil([&] { return find(u"mm.actions"_s) == nullptr; }));

    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at(u"cccc0001"_s));
    // The button stays down while the event loop runs, so the long press timer can fire; the extra
    // 150 ms allow for a late timer.
    QTest::qWait(MindMapBubbles::longPressMs + 150);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at(u"cccc0001"_s));
    ASSERT_TRUE(waitUntil([&] { return find(u"mm.actions"_s) != nullptr; }));
    EXPECT_EQ(find(u"mm.actions.title"_s)->accessibleName(), u"C"_s);
    // The long press was no tap: the selection is still the double-clicked idea.
    EXPECT_EQ(mindMap.state().selected, u"dddd0001"_s);
    QTest::keyClick(find(u"mm.actions"_s), Qt::Key_Escape);
}

TEST_F(BubblesTest, TheWholeTextShowsAfterThePointerRests)
{
    // Twelve repeats make 335 characters, far more than a bubble has lines for, so the full text
    // can only be read in the tooltip.
    const QString longText = QString(u"A long idea about the storm "_s).repeated(12).trimmed();
    await(mindMap.start(u"Voyage"_s));
    root = mindMap.state().root->id;
    await(mindMap.addChild(root, longText, false, u"aaaa0001"_s));
    resizeView(800, 600);
    QTest::mouseMove(viewport(), at(u"aaaa0001"_s));
    // Together with the wait below this brackets the delay: no tooltip at 400 ms, but one within
    // the next 800 ms.
    QTest::qWait(400);
    EXPECT_FALSE(QToolTip::isVisible());
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, 800));
    EXPECT_EQ(QToolTip::text(), longText);
    // The tooltip belongs to the whole application, so it is dismissed here rather than left
    // standing for the next test.
    QTest::mouseMove(viewport(), QPoint(2, 2));
    QToolTip::hideText();
}

TEST_F(BubblesTest, DropsMoveInsideUnlessTheRulesRefuse)
{
    seed();
    resizeView(800, 600);
    // Onto its own descendant, into its current parent: refused, unlit.
    EXPECT_FALSE(dropOn(u"cccc0001"_s, plan::ideaMime(u"bbbb0001"_s)));
    // B is a child of the root already, so dropping it there would change nothing.
    EXPECT_FALSE(dropOn(root, plan::ideaMime(u"bbbb0001"_s)));
    EXPECT_EQ(shape(), u"Root(A,B(C),D)"_s);
    // Nothing to move: no id, another type, an id no longer in the tree.
    auto *empty = plan::ideaMime(QString());
    auto *text = new QMimeData;
    // The text is a valid id, so only the mime type can be the reason for refusing this drop.
    text->setText(u"aaaa0001"_s);
    EXPECT_FALSE(dropOn(u"dddd0001"_s, empty));
    EXPECT_FALSE(dropOn(u"dddd0001"_s, text));
    EXPECT_FALSE(dropOn(u"dddd0001"_s, plan::ideaMime(u"99999999"_s)));
    EXPECT_EQ(shape(), u"Root(A,B(C),D)"_s);
    // A refused drop is silent: neither the tree changes nor does a message appear.
    EXPECT_TRUE(snack().key.isEmpty());

    // Onto another bubble: inside it, as its last child.
    EXPECT_TRUE(dropOn(u"dddd0001"_s, plan::ideaMime(u"bbbb0001"_s)));
    ASSERT_TRUE(waitUntil([&] { return shape() == u"Root(A,D(B(C)))"_s; }));
    // Awaited on its own, since the message may come after the tree has changed.
    ASSERT_TRUE(waitUntil([&] { return !snack().key.isEmpty(); }));
    EXPECT_EQ(snack().text, u"Moved \u201CB\u201D under \u201CD\u201D."_s);
}

TEST_F(BubblesTest, LongTextsAreCutAndDeepChainsStillFit)
{
    const QString huge = QString(u"word "_s).repeated(1000);
    await(mindMap.start(huge));
    root = mindMap.state().root->id;
    await(mindMap.addChild(root, huge, false, u"aaaa0001"_s));
    // The root may show ten lines and other ideas six. A thousand words overflow both, so the last
    // line of each ends in an ellipsis.
    const QStringList rootLines = bubble(root)->property("shownLines").toStringList();
    const QStringList ideaLines = bubble(u"aaaa0001"_s)->property("shownLines").toStringList();
    EXPECT_EQ(rootLines.size(), 10);
    EXPECT_EQ(ideaLines.size(), 6);
    EXPECT_TRUE(rootLines.last().endsWith(u'\u2026'));
    EXPECT_TRUE(ideaLines.last().endsWith(u'\u2026'));

    // A chain as deep as the file allows, written behind the holder's back.
    format::MindMapNode chain;
    chain.id = u"n126"_s;
    chain.text = u"Deepest"_s;
    // Builds the chain from the deepest idea outwards: each pass wraps what exists so far in a new
    // parent. It ends with n0 as the root and n126 at the bottom, 127 levels in all.
    for (int i = 125; i >= 0; --i) {
        format::MindMapNode up;
        up.id = u"n"_s + QString::number(i);
        up.text = u"Level "_s + QString::number(i);
        up.children = {chain};
        chain = up;
    }
    writeRaw(u"plan/mindmap.json"_s, json::writeDeterministic(chain.toJson()).toUtf8());
    await(mindMap.load());
    resizeView(800, 600);
    ASSERT_TRUE(bubble(u"n126"_s));
    EXPECT_GT(view->layout().content.width(), 2400);
    // Fitting more than 2400 units into 800 pixels would need a zoom below 0.34, so the lower
    // limit of 0.5 applies and the map is wider than the view.
    EXPECT_DOUBLE_EQ(view->viewer()->zoom(), 0.5);
    // The view can only be scrolled within its scene rectangle, so a bubble outside it could never
    // be reached.
    EXPECT_TRUE(view->viewer()->sceneRect().contains(box(u"n126"_s)));
    EXPECT_NEAR(view->viewer()->centre().x(), view->layout().content.center().x(), 4);
    // And it still takes drops.
    EXPECT_TRUE(dropOn(u"n1"_s, plan::ideaMime(u"n126"_s)));
    ASSERT_TRUE(waitUntil([&] { return mindMap.state().root->find(u"n1"_s)->children.size() == 2; }));
}

TEST_F(BubblesTest, GhostBubblesStandInTheRingAsChips)
{
    seed();
    auto item = std::make_shared<data::MindMapEditItem>();
    item->id = u"i1"_s;
    item->parentId = u"bbbb0001"_s;
    item->text = u"A leak"_s;
    ai::AiRequestState s;
    s.phase = ai::AiPhase::Changeset;
    // The tag names the idea the request was made for, here B, and matches the parent of the
    // offered item.
    s.inlineTag = u"mindmap:bbbb0001"_s;
    data::Changeset c;
    c.id = u"ai-1"_s;
    c.items = {item};
    s.changesets = {c};
    ghosts = plan::GhostIdeas::of(s);
    // Passed by hand, because the map itself hasn't changed and the holder therefore has nothing
    // to announce.
    view->setState(mindMap.state(), ghosts);
    QGraphicsObject *ghost = view->bubble(u"mm.ghost.i1"_s);
    ASSERT_TRUE(ghost);
    // The layout keeps ghosts among the ideas under the key "ghost:" plus the item's id, while the
    // item on the scene is named "mm.ghost." plus that id.
    const QPointF centre = view->layout().centres.value(u"ghost:i1"_s);
    const QRectF r = ghost->property("box").toRectF();
    // A ghost is 160 wide, so it starts 80 left of its centre, where an idea's box starts 70 left.
    EXPECT_EQ(r.left(), centre.x() - 80);
    EXPECT_EQ(r.top(), centre.y() - 28);
    EXPECT_EQ(r.width(), 160);
    EXPECT_GE(r.height(), 24);
    EXPECT_FALSE(view->bubble(u"mm.bubble.ghost:i1"_s));
}

TEST_F(BubblesTest, ARowTargetTakesDropsByZone)
{
    seed();
    auto *row = new QLabel(u"B"_s);
    auto *target = new plan::NodeDropTarget(u"bbbb0001"_s, *mindMap.state().root, row, true);
    // At a height of 100 the quarters are easy to read: 24 is still the top zone, 25 and 75 belong
    // to the middle one, and 76 is the first of the bottom zone.
    target->setFixedSize(300, 100);
    show(target);
    // Sends a fresh enter each time with no leave between, so the target must work out its zone
    // anew for each one. The mime data lives only until the lambda returns, and the result is read
    // before that.
    const auto hover = [&](const QString &dragged, int y) {
        QMimeData mime;
        mime.setData(QString::fromLatin1(plan::ideaMimeType), dragged.toUtf8());
        QDragEnterEvent enter(QPoint(10, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        return target->highlighted();
    };
    EXPECT_EQ(hover(u"dddd0001"_s, 24), plan::Drop::Before);
    EXPECT_EQ(hover(u"dddd0001"_s, 25), plan::Drop::Inside);
    EXPECT_EQ(hover(u"dddd0001"_s, 75), plan::Drop::Inside);
    EXPECT_EQ(hover(u"dddd0001"_s, 76), plan::Drop::After);
    EXPECT_EQ(hover(u"cccc0001"_s, 50), std::nullopt); // already its parent
    // C can't go inside B again, but placing it before B takes it out to the root's children,
    // which is a real move.
    EXPECT_EQ(hover(u"cccc0001"_s, 10), plan::Drop::Before);
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    EXPECT_EQ(target->highlighted(), std::nullopt);

    // The bottom quarter puts the dragged idea after this one.
    QMimeData mime;
    mime.setData(QString::fromLatin1(plan::ideaMimeType), QByteArray("cccc0001"));
    QDragEnterEvent enter(QPoint(10, 90), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The leave above cleared the zone, so the target is entered again before the drop.
    QApplication::sendEvent(target, &enter);
    EXPECT_EQ(target->highlighted(), plan::Drop::After);
    QDropEvent drop(QPointF(10, 90), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    ASSERT_TRUE(waitUntil([&] { return shape() == u"Root(A,B,C,D)"_s; }));
    ASSERT_TRUE(waitUntil([&] { return !snack().key.isEmpty(); }));
    EXPECT_EQ(snack().text, u"Moved \u201CC\u201D."_s);
}

TEST_F(BubblesTest, ACrowdedMapLooksTheSameWithoutWhatIsHidden)
{
    plan::MindMapState state;
    state.loading = false;
    state.root = crowdedMap();
    state.selected = u"n40"_s;
    // Given to the view directly: the map is only drawn here, and nothing needs to be stored.
    view->setState(state);
    resizeView(900, 700);
    plan::CenteredViewer *viewer = view->viewer();
    const QPointF middle = view->layout().content.center();
    // With whole set the view draws covered parts too, which makes the reference picture; without
    // it they are left out. The two pictures must match.
    const auto frame = [&](bool whole) {
        view->setDrawsCoveredParts(whole);
        return viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The same on a screen of two device pixels to the pixel.
    const auto sharpFrame = [&](bool whole) {
        view->setDrawsCoveredParts(whole);
        // Twice the viewport in each direction, 1800 by 1400 pixels for 900 by 700, with the ratio
        // set so that the view still paints in its own units. Edges then fall on half pixels of
        // the ordinary picture.
        QImage image(viewport()->size() * 2, QImage::Format_RGB32);
        image.setDevicePixelRatio(2);
        viewport()->render(&image);
        return image;
    };
    struct Case
    {
        double zoom;
        QPointF at;
    };
    // The smallest zoom, the fitted one, full size off the middle and close
    // up on a crowded ring, where a bubble shows only slivers.
    const Case cases[] = {{0.3, middle},
                          {plan::bubbles::fitScale(QSizeF(900, 700), view->layout().content), middle},
                          {1.0, middle + QPointF(170, -95)},
                          {1.7, box(u"n40"_s).center()},
                          {2.5, box(u"n77"_s).topLeft()}};
    const auto check = [&] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.zoom);
            // Sets the scale outright, so the cases don't build on each other. Centring comes
            // second, because the range for scrolling depends on the scale.
            viewer->setTransform(QTransform::fromScale(c.zoom, c.zoom));
            viewer->centerOn(c.at);
            const QImage shown = frame(false);
            EXPECT_EQ(differingPixels(shown, frame(true)), 0);
            const QImage sharp = sharpFrame(false);
            EXPECT_EQ(differingPixels(sharp, sharpFrame(true)), 0) << "at two device pixels";
        }
    };
    check();
    // A bubble faded by a drag lets the ones beneath it show through.
    {
        SCOPED_TRACE("faded");
        // At this opacity n40 must stop hiding what lies beneath it, or the short drawing would
        // leave gaps showing through. The opacity is put back before the map is replaced.
        bubble(u"n40"_s)->setOpacity(0.4);
        check();
        bubble(u"n40"_s)->setOpacity(1);
    }
    // And a new map takes over what hides what.
    state.root = crowdedMap().withText(u"Another root"_s);
    // Removes n1 and its subtree, sixteen ideas in all. n40, the selected idea, stays, and the
    // points in the cases are kept as plain scene positions from the first map.
    state.root->children.removeFirst();
    view->setState(state);
    SCOPED_TRACE("rebuilt");
    check();
}

TEST(MindMapCover, HidesOnlyWhatLiesUnderTheInsideOfAnOpaqueBoxAbove)
{
    // Box 1 lies over most of box 0; box 2 does not hide what lies beneath.
    const QList<QRectF> boxes = {QRectF(0, 0, 140, 56), QRectF(6, 4, 140, 56), QRectF(-200, 0, 140, 56)};
    const plan::MindMapCover cover(boxes, {true, true, false}, 14, 5);
    struct Case
    {
        const char *what;
        int index;
        QRectF area;
        bool shows;
    };
    // A later box lies above an earlier one, and the index says whose area is asked about. The
    // same area is therefore hidden for box 0 but visible for box 1, which nothing covers.
    const Case cases[] = {
        {"the middle of box 0 under box 1", 0, QRectF(40, 20, 60, 20), false},
        {"box 0's left edge, beside box 1", 0, QRectF(0, 20, 4, 10), true},
        {"box 0's middle as box 1 sees it", 1, QRectF(40, 20, 60, 20), true},
        {"under box 1's rounded corner", 0, QRectF(6, 4, 3, 3), true},
        {"within box 1's margin", 0, QRectF(140, 30, 4, 4), true},
        {"under a see-through box", 0, QRectF(-180, 20, 40, 20), true},
        {"outside every box", 1, QRectF(500, 500, 10, 10), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cover.shows(c.index, c.area), c.shows);
        // The bounds must agree with shows: empty exactly when the area is hidden.
        const QRectF bounds = cover.shownBounds(c.index, c.area);
        EXPECT_EQ(!bounds.isEmpty(), c.shows);
        if (c.shows) {
            EXPECT_TRUE(bounds.intersects(c.area));
        }
    }
    // A line from inside box 1 out to the right keeps only what leaves it,
    // starting within box 1's margin; a line under nothing stays whole.
    const QList<QLineF> pieces = cover.shownPieces(QLineF(70, 30, 300, 30));
    ASSERT_EQ(pieces.size(), 1);
    EXPECT_GT(pieces[0].x1(), 120);
    // Box 1 ends at x = 6 + 140 = 146, so the visible piece begins before that edge rather than
    // exactly on it.
    EXPECT_LE(pieces[0].x1(), 146);
    EXPECT_EQ(pieces[0].p2(), QPointF(300, 30));
    EXPECT_EQ(cover.shownPieces(QLineF(-300, 200, 300, 200)), QList<QLineF>{QLineF(-300, 200, 300, 200)});
    // Both ends lie well inside box 1, so nothing of the line is left.
    EXPECT_TRUE(cover.shownPieces(QLineF(50, 25, 100, 35)).isEmpty());
}
