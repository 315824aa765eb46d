// A long paragraph in the on-screen editor, laid out in pieces: the caret,
// moves by line and character, clicks, the input method's text, scrolling to
// the caret and the painted view are as with the paragraph laid out whole.

#include "editorviewfixture.h"

#include "editor/attributions.h"
#include "editor/kit/ui/flowlayout.h"
#include "editor/systemrequests.h"

#include <QInputMethodEvent>
#include <QScrollBar>
#include <QTextBlock>

namespace tolvi::editor {
namespace {

using test::EditorViewTest;
using test::paragraph;

// Checks that a long paragraph cut into pieces behaves in the editor as it does laid out in one
// go. Several tests drive two views side by side, one with a small piece threshold and one with
// the threshold at zero, and compare caret rectangles, selections, text and pixels. The others use
// the cut view alone and check it against its own model and scroll bar. The two views have
// separate models, so an action has to be given to both, and layout must settle before anything is
// read.
constexpr int smallThreshold = 1200;

// The cast is unchecked: it relies on the view having installed a FlowLayout on its document.
FlowLayout *flowOf(EditorView *view)
{
    return static_cast<FlowLayout *>(view->document()->documentLayout());
}

// The same scene in a view that lays every paragraph out whole, beside the
// fixture's, whose long paragraph is laid out in pieces.
class EditorViewPiecesTest : public EditorViewTest
{
public:
    // The fixture's view exists only after the base SetUp, so its threshold is set after that call
    // and before a test opens a document. The long paragraph is therefore cut from its first
    // layout on.
    void SetUp() override
    {
        EditorViewTest::SetUp();
        flowOf(view)->setPieceThreshold(smallThreshold);
        auto *layout = new QVBoxLayout(&wholeWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        whole = new EditorView(&wholeWindow);
        // Zero turns cutting off; openBoth checks that the long paragraph then has exactly one
        // part.
        flowOf(whole)->setPieceThreshold(0);
        layout->addWidget(whole);
        // Lines wrap by width and scrolling depends on height, so the second window takes the size
        // of the first. With another size the rectangles would differ for reasons that have
        // nothing to do with pieces.
        wholeWindow.resize(window.size());
        wholeWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wholeWindow));
    }

    // Loads the same nodes into both views, the second with its own EditorOps and with a
    // stylesheet built here. The long paragraph must be the second node, since block 1 is the one
    // whose parts are counted.
    void openBoth(const QList<kit::Node> &nodes)
    {
        open(nodes);
        const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
        whole->setStylesheet(buildEditorStylesheet(c, false, true, 1.0), shell::tolviColor(c.primary, 0.22),
                             shell::tolviColor(c.accent), shell::tolviColor(c.background));
        wholeOps = std::make_shared<EditorOps>(EditorOps::createEditor(kit::Document(nodes)), QStringLiteral("#"));
        whole->setEditor(wholeOps);
        settle();
        // Without several pieces on one side and a single part on the other, the comparisons that
        // follow would pass without testing anything.
        ASSERT_GT(flowOf(view)->parts(view->document()->findBlockByNumber(1)).size(), 4);
        ASSERT_EQ(flowOf(whole)->parts(whole->document()->findBlockByNumber(1)).size(), 1);
    }

    // Sets the caret through the models, not by keys or clicks, so a start position does not
    // depend on the moves being tested.
    void placeBoth(const kit::DocumentPosition &at)
    {
        ops->placeCaret(at);
        wholeOps->placeCaret(at);
        settle();
    }

    void keyBoth(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(view, k, mods);
        QTest::keyClick(whole, k, mods);
        settle();
    }

    // Writes base before extent, so a selection made backwards reads differently from the same
    // range made forwards: "p1:9..p1:5" against "p1:5..p1:9". A missing selection becomes "none"
    // and can be compared like the rest.
    static QString describe(const std::optional<kit::DocumentSelection> &s)
    {
        if (!s)
            return QStringLiteral("none");
        return QStringLiteral("%1:%2..%3:%4")
            .arg(s->base.nodeId)
            .arg(s->base.position.offset)
            .arg(s->extent.nodeId)
            .arg(s->extent.position.offset);
    }

    QString selection() const { return describe(ops->editor().composer().selection()); }
    QString wholeSelection() const { return describe(wholeOps->editor().composer().selection()); }

    QWidget wholeWindow;
    EditorView *whole = nullptr;
    std::shared_ptr<EditorOps> wholeOps;
};

// Builds the same text at each call, about 8,000 characters. The index steps by 7 through ten
// words and shifts by one more after every 13, so the word order drifts: 0, 1, 2 and 3 give "The",
// "and", "along", "road", and 13 gives (91 + 1) % 10 = 2, "ran".
QString longText()
{
    static const QStringList pool{QStringLiteral("The"), QStringLiteral("road"), QStringLiteral("ran"),
                                  QStringLiteral("white"), QStringLiteral("along"), QStringLiteral("the"),
                                  QStringLiteral("marsh,"), QStringLiteral("and"), QStringLiteral("snow"),
                                  QStringLiteral("unfathomably")};
    QStringList words;
    for (int i = 0; i < 1400; ++i)
        words.append(pool[(i * 7 + i / 13) % pool.size()]);
    return words.join(u' ');
}

// A short paragraph on either side of the long one gives moves somewhere to come from and go to.
QList<kit::Node> scene()
{
    kit::AttributedText marked(longText());
    // The marks repeat every 173 characters, and the loop's bound keeps the furthest one, at + 60,
    // inside the text. The first two overlap from at + 20 to at + 25. Bold comes at every third
    // step: 0, 519, 1038.
    for (int at = 0; at + 60 < marked.length(); at += 173) {
        marked.addAttribution(SpeakerAttribution::make(QStringLiteral("c1"), 0xFF2E7D32), at, at + 25);
        marked.addAttribution(SpokenAttribution::make(QStringLiteral("em"), {}), at + 20, at + 40);
        if (at % 3 == 0)
            marked.addAttribution(kit::Attribution::named(names::bold), at + 45, at + 60);
    }
    return {paragraph(QStringLiteral("p0"), QStringLiteral("Before the long one.")),
            kit::Node::paragraph(QStringLiteral("p1"), marked),
            paragraph(QStringLiteral("p2"), QStringLiteral("After it, a short one."))};
}

kit::DocumentPosition in(int offset)
{
    return kit::DocumentPosition::text(QStringLiteral("p1"), offset);
}

TEST_F(EditorViewPiecesTest, CaretsAndMovesByLineAndCharacterAreAsInTheWholeLayout)
{
    openBoth(scene());
    const int length = ops->document().nodeAt(1).text.length();
    // rectFor answers in viewport coordinates, so the two rectangles are comparable only while
    // both views are scrolled to the same value.
    view->verticalScrollBar()->setValue(0);
    whole->verticalScrollBar()->setValue(0);
    for (int at = 0; at <= length; at += 97) {
        ASSERT_EQ(view->rectFor(in(at)), whole->rectFor(in(at))) << "caret at " << at;
    }
    // One move from each place, into and out of the paragraph too: Qt's
    // cursor over the whole layout against the view's moves over pieces.
    struct Move
    {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
    };
    // The Shift moves check that the base stays where it was while the extent moves; the Control
    // moves go by word.
    const Move moves[] = {{Qt::Key_Down, Qt::NoModifier},    {Qt::Key_Up, Qt::NoModifier},
                          {Qt::Key_Home, Qt::NoModifier},    {Qt::Key_End, Qt::NoModifier},
                          {Qt::Key_Down, Qt::ShiftModifier}, {Qt::Key_End, Qt::ShiftModifier},
                          {Qt::Key_Left, Qt::NoModifier},    {Qt::Key_Right, Qt::NoModifier},
                          {Qt::Key_Left, Qt::ControlModifier}, {Qt::Key_Right, Qt::ControlModifier}};
    QList<kit::DocumentPosition> starts{kit::DocumentPosition::text(QStringLiteral("p0"), 7),
                                        kit::DocumentPosition::text(QStringLiteral("p2"), 4), in(length)};
    for (int at = 3; at < length; at += 389)
        starts.append(in(at));
    // About each piece's start: its first line and the line before, in the
    // piece before.
    for (const FlowLayout::Part &part : flowOf(view)->parts(view->document()->findBlockByNumber(1))) {
        // A line's textStart counts from the start of its piece's layout, and part.offset makes it
        // a place in the paragraph. With an offset of 1000 and a first line starting at 40, the
        // piece's own text begins at 1040.
        const int start = part.offset + part.layout->lineAt(part.firstLine).textStart();
        // The first piece starts at 0, where there is no earlier piece to step back into and start
        // - 2 would be negative.
        if (start > 0) {
            starts.append(in(start));
            starts.append(in(start - 2));
        }
    }
    for (const kit::DocumentPosition &start : starts) {
        for (const Move &m : moves) {
            // The caret is put back before each move, so one wrong move cannot carry over into the
            // next. The check below does not stop the test, so a run lists all the moves that
            // differ.
            placeBoth(start);
            keyBoth(m.key, m.mods);
            EXPECT_EQ(selection(), wholeSelection())
                << "key " << m.key << " from " << start.nodeId.toStdString() << ":" << start.position.offset;
        }
    }
}

// Enter in the middle of the paragraph, typing in each half, and Backspace
// joining them again: the halves and the joined paragraph show as laid out
// whole.
TEST_F(EditorViewPiecesTest, SplittingAndJoiningTheParagraphKeepsItsLines)
{
    openBoth(scene());
    const auto sameCarets = [&](const char *what) {
        // The whole view follows the cut view's scroll value, because the carets are compared in
        // viewport coordinates and typing or joining may have scrolled either one.
        whole->verticalScrollBar()->setValue(view->verticalScrollBar()->value());
        settle();
        for (const kit::Node &n : ops->document().nodes())
            for (int at = 0; at <= n.text.length(); at += 151) {
                const auto p = kit::DocumentPosition::text(n.id, at);
                ASSERT_EQ(view->rectFor(p), whole->rectFor(p)) << what << " " << n.id.toStdString() << ":" << at;
            }
    };
    // Both views must give the new paragraph the same id, or positions named by id could not be
    // compared. A fixed id is enough because the test splits only once.
    for (EditorView *v : {view, whole})
        v->setNewIdFunction([] { return QStringLiteral("half"); });
    placeBoth(in(4000));
    keyBoth(Qt::Key_Return);
    ASSERT_EQ(ops->document().nodeCount(), 4);
    sameCarets("split");
    QTest::keyClicks(view, QStringLiteral("and "));
    QTest::keyClicks(whole, QStringLiteral("and "));
    settle();
    sameCarets("typed after the split");
    // Typing left the caret after the new words. Backspace joins paragraphs only from offset 0;
    // anywhere else it would delete a letter.
    placeBoth(kit::DocumentPosition::text(QStringLiteral("half"), 0));
    keyBoth(Qt::Key_Backspace);
    ASSERT_EQ(ops->document().nodeCount(), 3);
    EXPECT_EQ(ops->document().nodeAt(1).text.text(), wholeOps->document().nodeAt(1).text.text());
    sameCarets("joined");
    expectMirrorEqual("split and joined");
}

// Up and Down keep to the x they started from across a shorter line.
TEST_F(EditorViewPiecesTest, UpAndDownKeepTheirXAcrossAShortLine)
{
    QString text = longText();
    // The line break ends the line right after "Snow.", however much room is left in the column.
    text.insert(2000, QStringLiteral("Snow.\n"));
    open({paragraph(QStringLiteral("p0"), QStringLiteral("Before.")), paragraph(QStringLiteral("p1"), text)});
    ASSERT_GT(flowOf(view)->parts(view->document()->findBlockByNumber(1)).size(), 4);
    // On the line above the short one, well right of its end; rectangles in
    // the view's content, wherever it is scrolled to.
    const auto at = [&](const kit::DocumentPosition &p) {
        // Adding the scroll value turns a viewport rectangle into one in the content: a top of 50
        // with the bar at 900 becomes 950. The arrow keys may scroll the view between two
        // readings.
        return view->rectFor(p)->translated(0, view->verticalScrollBar()->value());
    };
    const QRect shortLine = at(in(2000));
    int start = 1999;
    // Walks back from just before the inserted word, first past places on the short line itself,
    // then past those beyond x 300 on the line above. It stops at the last place there whose x is
    // 300 or less.
    while (at(in(start)).top() == shortLine.top() || at(in(start)).left() > 300)
        --start;
    const QRect from = at(in(start));
    placeCaret(QStringLiteral("p1"), start);
    settle();
    key(Qt::Key_Down);
    EXPECT_EQ(at(ops->caret()).top(), shortLine.top());
    key(Qt::Key_Down);
    const QRect below = at(ops->caret());
    EXPECT_GT(below.top(), shortLine.top());
    // A caret can stand only between characters, so the x is matched to the nearest gap and not to
    // the pixel.
    EXPECT_LT(std::abs(below.left() - from.left()), 12) << "the x kept";
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    // The exact start comes back only if the moves remember the first x; taking it anew from the
    // short line would drift left.
    EXPECT_EQ(ops->caret(), in(start));
}

TEST_F(EditorViewPiecesTest, TypingAtTheEndOfTheParagraphKeepsTheCaretInView)
{
    open(scene());
    const int length = ops->document().nodeAt(1).text.length();
    placeCaret(QStringLiteral("p1"), length);
    settle();
    QScrollBar *bar = view->verticalScrollBar();
    // The paragraph must be much taller than the window, or its end would be in view without any
    // scrolling.
    ASSERT_GT(bar->maximum(), 5 * view->viewport()->height());
    for (const QChar c : QStringLiteral(" and on")) {
        type(QString(c));
        settle();
        // The bar must stay within one window height of its end: with a maximum of 5000 and a
        // height of 600, above 4400. This is checked after each letter, since each one changes the
        // layout.
        ASSERT_GT(bar->value(), bar->maximum() - view->viewport()->height()) << "scrolled away from the caret";
        const auto caret = view->rectFor(ops->caret());
        ASSERT_TRUE(caret);
        EXPECT_TRUE(view->viewport()->rect().contains(*caret));
    }
    EXPECT_TRUE(ops->document().nodeAt(1).text.text().endsWith(QStringLiteral(" and on")));
    expectMirrorEqual("typed at the end");
}

TEST_F(EditorViewPiecesTest, AClickPlacesTheCaretWhereItFalls)
{
    open(scene());
    QScrollBar *bar = view->verticalScrollBar();
    // Half way down, the window shows the inside of the long paragraph, and places above or below
    // it are skipped in the loop.
    bar->setValue(bar->maximum() / 2);
    settle();
    int tried = 0;
    for (int at = 0; at < ops->document().nodeAt(1).text.length(); at += 211) {
        const auto r = view->rectFor(in(at));
        if (!r || !view->viewport()->rect().contains(r->center()))
            continue;
        // One pixel right of the caret's edge is still nearer to that edge than to the next
        // character's, so the hit should give the same offset.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r->left() + 1, r->center().y()));
        settle();
        EXPECT_EQ(ops->caret(), in(at));
        ++tried;
    }
    // Guards against a loop that found no place in view and so clicked nothing.
    EXPECT_GT(tried, 3);
}

TEST_F(EditorViewPiecesTest, TheInputMethodsTextShowsInItsPieceAndGoesWithTheCommit)
{
    open(scene());
    const int at = 2500;
    placeCaret(QStringLiteral("p1"), at);
    QScrollBar *bar = view->verticalScrollBar();
    settle();
    const QImage before = grab();
    const QTextBlock block = view->document()->findBlockByNumber(1);
    const QRect caret = *view->rectFor(in(at));
    QInputMethodEvent compose(QStringLiteral("xyz"), {});
    QCoreApplication::sendEvent(view, &compose);
    settle();
    // The piece is looked up after the composition has settled, since laying out may replace the
    // layouts. Its preedit position counts from the piece's start, hence the offset added below.
    const FlowLayout::Part part = flowOf(view)->partAt(block, at);
    EXPECT_EQ(part.layout->preeditAreaText(), QStringLiteral("xyz"));
    EXPECT_EQ(part.offset + part.layout->preeditAreaPosition(), at);
    EXPECT_EQ(view->rectFor(in(at))->top(), caret.top()) << "shown where the caret stands";
    EXPECT_NE(grab(), before);
    // An event with neither preedit nor commit text ends the composition and leaves the model as
    // it was.
    QInputMethodEvent cancel(QString(), {});
    QCoreApplication::sendEvent(view, &cancel);
    settle();
    EXPECT_EQ(grab(), before) << "the piece has its own lines again";
    QInputMethodEvent again(QStringLiteral("xyz"), {});
    QCoreApplication::sendEvent(view, &again);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("xyz"));
    QCoreApplication::sendEvent(view, &commit);
    settle();
    EXPECT_EQ(ops->document().nodeAt(1).text.text().mid(at, 3), QStringLiteral("xyz"));
    // All pieces are searched, not just the one composed in, so preedit text left behind in
    // another would be found.
    for (const FlowLayout::Part &p : flowOf(view)->parts(view->document()->findBlockByNumber(1)))
        EXPECT_TRUE(p.layout->preeditAreaText().isEmpty());
    Q_UNUSED(bar);
    expectMirrorEqual("committed");
}

// Marks, tints, a selection and the caret painted over pieces look as over
// the paragraph laid out whole, wherever the view is scrolled to.
TEST_F(EditorViewPiecesTest, APaintOverPiecesLooksAsOverTheWholeParagraph)
{
    openBoth(scene());
    // The first span, 1000 to 1900, overlaps the selection from 1500 to 3000, so the comparison
    // covers a tint under a selection as well as each by itself.
    for (const auto &o : {ops, wholeOps})
        o->editor().execute(std::make_shared<const SetRenderedRequest>(
            QList<RenderedSpan>{{QStringLiteral("p1"), 1000, 1900, 0}, {QStringLiteral("p1"), 4100, 5300, 1}}));
    const kit::DocumentSelection sel{in(1500), in(3000)};
    for (const auto &o : {ops, wholeOps})
        o->editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
            sel, kit::SelectionChangeType::ExpandSelection, kit::SelectionReason::UserInteraction));
    // The caret is compared in the test above; here neither view has it.
    whole->clearFocus();
    view->clearFocus();
    QScrollBar *bar = view->verticalScrollBar();
    // Layout is done lazily, and heights not yet worked out would leave the scroll ranges
    // unsettled. With both laid out to the end, the same bar value shows the same stretch of text.
    view->layOutWhole();
    whole->layOutWhole();
    settle();
    ASSERT_EQ(bar->maximum(), whole->verticalScrollBar()->maximum());
    for (const int value : {0, bar->maximum() / 4, bar->maximum() / 3 + 7, bar->maximum()}) {
        bar->setValue(value);
        whole->verticalScrollBar()->setValue(value);
        settle();
        const QImage a = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage b = whole->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(a.size(), b.size());
        // Differing pixels are counted to the end, so a failure tells a stray dot from a shifted
        // line.
        int differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += a.pixel(x, y) != b.pixel(x, y);
        EXPECT_EQ(differing, 0) << "scrolled to " << value;
    }
}

} // namespace
} // namespace tolvi::editor
