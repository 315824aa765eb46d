// The on-screen editor over a real engine editor: the mirror follows every
// change, input becomes requests, and the painted marks are checked by pixel.

#include "editorviewfixture.h"
#include "randomscript.h"

#include "editor/attributions.h"
#include "editor/kit/requests.h"
#include "editor/smartpunctuation.h"
#include "editor/systemrequests.h"
#include "editor/ui/aimarkslayer.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTextBlock>

namespace tolvi::editor {
namespace {

using test::EditorViewTest;
using test::paragraph;

TEST_F(EditorViewTest, TypingGivesCurlyQuotesAndDashInEngineAndMirror)
{
    for (const bool smart : {true, false}) {
        // The value is captured by copy because the function stays installed after this pass of
        // the loop has ended.
        smartPunctuationEnabled = [smart] { return smart; };
        open({paragraph(QStringLiteral("p1"), QString())});
        type(QStringLiteral("\"Hi\" -- she"));
        const QString want = smart ? QStringLiteral("“Hi” — she") : QStringLiteral("\"Hi\" -- she");
        EXPECT_EQ(ops->document().nodeAt(0).text.text(), want) << smart;
        expectMirrorEqual("typing");
    }
    // The last pass leaves the setting off. It is switched on again here so that nothing run later
    // in the process inherits plain quotes.
    smartPunctuationEnabled = [] { return true; };
}

// Each text is an "a" followed by one cluster of several UTF-16 units: two for the accent and the
// emoji, four for the flag, eight for the family. Offsets count units, so an edit that moved by
// one unit would leave half a surrogate pair or a stray joiner behind.
TEST_F(EditorViewTest, BackspaceRemovesWholeClusters)
{
    const struct
    {
        const char *name;
        QString text;
    } cases[] = {
        {"combining accent", QStringLiteral("ae\u0301")},
        {"emoji", QStringLiteral("a\U0001F600")},
        {"flag", QStringLiteral("a\U0001F1EB\U0001F1F7")},
        {"family", QStringLiteral("a\U0001F468\u200D\U0001F469\u200D\U0001F467")},
    };
    for (const auto &c : cases) {
        open({paragraph(QStringLiteral("p1"), c.text)});
        placeCaret(QStringLiteral("p1"), int(c.text.size()));
        key(Qt::Key_Backspace);
        EXPECT_EQ(ops->document().nodeAt(0).text.text(), QStringLiteral("a")) << c.name;
        // Forward delete from the start of the cluster too.
        open({paragraph(QStringLiteral("p1"), c.text)});
        // Offset 1 is the boundary between the "a" and the cluster, so a single Delete has to take
        // all of what follows.
        placeCaret(QStringLiteral("p1"), 1);
        key(Qt::Key_Delete);
        EXPECT_EQ(ops->document().nodeAt(0).text.text(), QStringLiteral("a")) << c.name;
        // Arrows step over the cluster, so typing never splits it.
        open({paragraph(QStringLiteral("p1"), c.text)});
        placeCaret(QStringLiteral("p1"), int(c.text.size()));
        // One Left from the end must land at offset 1. The x typed next shows where the caret
        // really stood: anywhere inside the cluster, it would come out between the cluster's parts
        // and the comparison below would fail.
        key(Qt::Key_Left);
        type(QStringLiteral("x"));
        EXPECT_EQ(ops->document().nodeAt(0).text.text(), QStringLiteral("ax") + c.text.mid(1)) << c.name;
        expectMirrorEqual(c.name);
    }
}

TEST_F(EditorViewTest, EnterSplitsAndBackspaceAtStartJoins)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("Hello world"))});
    int draws = 0;
    // Fixed ids make the paragraph born of the split predictable: the first draw gives "new1". The
    // counter is captured by reference, so the function is usable only while this test runs.
    view->setNewIdFunction([&] { return QStringLiteral("new%1").arg(++draws); });
    placeCaret(QStringLiteral("p1"), 5);
    key(Qt::Key_Return);
    ASSERT_EQ(ops->document().nodeCount(), 2);
    EXPECT_EQ(ops->document().nodeAt(1).id, QStringLiteral("new1"));
    EXPECT_EQ(ops->document().nodeAt(1).text.text(), QStringLiteral(" world"));
    expectMirrorEqual("split");
    // This relies on Enter having left the caret at the start of the new paragraph, where
    // Backspace joins it to the one before instead of deleting a character.
    key(Qt::Key_Backspace);
    ASSERT_EQ(ops->document().nodeCount(), 1);
    EXPECT_EQ(ops->document().nodeAt(0).text.text(), QStringLiteral("Hello world"));
    expectMirrorEqual("join");
    // The joined paragraph keeps the first one's id, and the caret stands at the seam, offset 5,
    // not at the end of the text.
    EXPECT_EQ(ops->caret(), kit::DocumentPosition::text(QStringLiteral("p1"), 5));
}

TEST_F(EditorViewTest, ShiftEnterIsALineBreakInProseAndASplitInAScript)
{
    for (const bool script : {false, true}) {
        open({paragraph(QStringLiteral("p1"), QStringLiteral("AB"))}, script);
        placeCaret(QStringLiteral("p1"), 1);
        key(Qt::Key_Return, Qt::ShiftModifier);
        if (script) {
            ASSERT_EQ(ops->document().nodeCount(), 2);
            EXPECT_EQ(ops->document().nodeAt(1).text.text(), QStringLiteral("B"));
        } else {
            ASSERT_EQ(ops->document().nodeCount(), 1);
            EXPECT_EQ(ops->document().nodeAt(0).text.text(), QStringLiteral("A\nB"));
            // The engine keeps the break as a line feed inside one node. A QTextDocument would
            // start a new block at a line feed, so the mirror holds U+2028 instead, which keeps
            // one block for each node.
            EXPECT_EQ(view->document()->firstBlock().text(), QStringLiteral("A\u2028B"));
        }
        expectMirrorEqual(script ? "script" : "prose");
    }
}

// The paste lands between X and Y, so the first and last expected strings also show how the outer
// pieces join the text around the caret. CRLF, a lone CR and U+2029 break paragraphs; U+2028 is a
// line break in prose but a paragraph break in a script.
TEST_F(EditorViewTest, PasteTakesCleanPlainText)
{
    // A run of blank lines counts as one paragraph break, even when they hold spaces, tabs or
    // no-break spaces, while the indent of the next line with text stays. At the ends a run still
    // gives one break: two line feeds, "a" and two more between X and Y give three paragraphs,
    // none of them empty.
    const struct
    {
        const char *name;
        bool script;
        QString pasted;
        QStringList paragraphs;
    } cases[] = {
        {"crlf", false, QStringLiteral("a\r\nb"), {QStringLiteral("Xa"), QStringLiteral("bY")}},
        {"lone cr", false, QStringLiteral("a\rb"), {QStringLiteral("Xa"), QStringLiteral("bY")}},
        {"paragraph separator", false, QStringLiteral("a\u2029b"), {QStringLiteral("Xa"), QStringLiteral("bY")}},
        {"line separator in prose", false, QStringLiteral("a\u2028b"), {QStringLiteral("Xa\nbY")}},
        {"line separator in a script", true, QStringLiteral("A\u2028B"), {QStringLiteral("XA"), QStringLiteral("BY")}},
        {"controls dropped, tab kept", false, QStringLiteral("a\u0000b\u0007\u001B\u007F\u0085c\td"),
         {QStringLiteral("Xabc\tdY")}},
        {"lone surrogate", false, QString(QChar(0xD800)) + u'z', {QStringLiteral("X\uFFFDzY")}},
        {"only controls", false, QStringLiteral("\u0001\u0002"), {QStringLiteral("XY")}},
        {"blank lines between paragraphs", false, QStringLiteral("a\n\nb\r\n\r\n\r\nc"),
         {QStringLiteral("Xa"), QStringLiteral("b"), QStringLiteral("cY")}},
        {"white space on a blank line, indent after it", false, QStringLiteral("a\n \t\u00A0\n  b"),
         {QStringLiteral("Xa"), QStringLiteral("  bY")}},
        {"blank lines at the ends", false, QStringLiteral("\n\na\n\n"),
         {QStringLiteral("X"), QStringLiteral("a"), QStringLiteral("Y")}},
        {"line breaks kept beside blank lines", false, QStringLiteral("a\u2028b\n\nc"),
         {QStringLiteral("Xa\nb"), QStringLiteral("cY")}},
        {"blank lines in a script", true, QStringLiteral("MARA\n\n\nHello.\u2028\u2028Bye."),
         {QStringLiteral("XMARA"), QStringLiteral("Hello."), QStringLiteral("Bye.Y")}},
    };
    for (const auto &c : cases) {
        open({paragraph(QStringLiteral("p1"), QStringLiteral("XY"))}, c.script);
        placeCaret(QStringLiteral("p1"), 1);
        QGuiApplication::clipboard()->setText(c.pasted);
        key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(texts(), c.paragraphs) << c.name;
        expectMirrorEqual(c.name);
        // The case of nothing but control characters cleans to an empty paste and leaves "XY" as
        // it was. It made no step, so there is none of its own to undo.
        if (c.paragraphs.size() > 1 || c.paragraphs.first() != u"XY") {
            // One undo step.
            key(Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(texts(), QStringList{QStringLiteral("XY")}) << c.name;
            expectMirrorEqual(c.name);
        }
    }
}

TEST_F(EditorViewTest, CopyPastedBackGivesTheSameParagraphs)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("one\nline")), paragraph(QStringLiteral("p2"), QStringLiteral("two"))});
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    // A line break inside a paragraph goes out as U+2028 and a paragraph end as a line feed. If
    // both were line feeds, the paste further down could not tell them apart and would give three
    // paragraphs where there were two.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one\u2028line\ntwo"));
    // Ctrl+End drops the selection, which the paste would otherwise replace, and Return gives the
    // pasted text an empty paragraph to begin in; without it the first pasted line would join onto
    // "two".
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Return);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("one\nline"), QStringLiteral("two"), QStringLiteral("one\nline"),
                                    QStringLiteral("two")}));
    expectMirrorEqual("copy");
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_X, Qt::ControlModifier);
    // Cutting everything leaves one empty paragraph, not a document without nodes, so the caret
    // still has somewhere to stand.
    EXPECT_EQ(texts(), QStringList{QString()});
    expectMirrorEqual("cut");
}

// Text still being composed is shown through the block layout's preedit area and belongs to
// neither the engine's text nor the undo history. Only the commit reaches the engine, as one step.
TEST_F(EditorViewTest, PreeditStaysInTheMirrorAndTheCommitIsOneInsertion)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("ab"))});
    placeCaret(QStringLiteral("p1"), 1);
    const int stepsBefore = ops->editor().undoStepCount();
    QInputMethodEvent pre(QStringLiteral("にほ"), {});
    QApplication::sendEvent(view, &pre);
    EXPECT_EQ(ops->document().nodeAt(0).text.text(), QStringLiteral("ab"));
    EXPECT_EQ(view->preeditText(), QStringLiteral("にほ"));
    const QTextLayout *layout = view->document()->firstBlock().layout();
    EXPECT_EQ(layout->preeditAreaText(), QStringLiteral("にほ"));
    EXPECT_EQ(layout->preeditAreaPosition(), 1);
    EXPECT_EQ(ops->editor().undoStepCount(), stepsBefore);
    // The position reported to the input method counts committed text only, so it stays at 1 while
    // two composed characters are on show.
    EXPECT_EQ(view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 1);

    // This event has a commit string and an empty preedit string, so it inserts the text and ends
    // the composition at once; the preedit area must be empty afterwards.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QApplication::sendEvent(view, &commit);
    EXPECT_EQ(ops->document().nodeAt(0).text.text(), QStringLiteral("a日本b"));
    EXPECT_TRUE(view->preeditText().isEmpty());
    EXPECT_TRUE(view->document()->firstBlock().layout()->preeditAreaText().isEmpty());
    EXPECT_EQ(ops->editor().undoStepCount(), stepsBefore + 1);
    expectMirrorEqual("commit");

    // A commit holding a line feed is a paragraph break, as typed.
    QInputMethodEvent lines;
    // The caret stands after the first commit, at offset 3. The x therefore ends the first
    // paragraph, and the y opens the second in front of the remaining "b".
    lines.setCommitString(QStringLiteral("x\ny"));
    QApplication::sendEvent(view, &lines);
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("a日本x"), QStringLiteral("yb")}));
    expectMirrorEqual("commit with a line feed");
}

// Watches the document's change signal to prove that an edit is mirrored in place. Rebuilding the
// whole document would also leave the right text, but would report a change reaching far outside
// the one block, and would make each key slow in a long scene.
TEST_F(EditorViewTest, AKeystrokeInALongSceneTouchesOneBlock)
{
    QList<kit::Node> nodes;
    const QString words = QStringLiteral("word ").repeated(50);
    for (int i = 0; i < 1000; ++i)
        nodes.append(paragraph(QStringLiteral("p%1").arg(i), words.trimmed()));
    open(nodes);
    placeCaret(QStringLiteral("p500"), 10);
    // Paragraph ids follow the index, so block 500 is the one that holds p500.
    const QTextBlock block = view->document()->findBlockByNumber(500);
    // Both bounds are taken before the edit. The typed letter makes the block one longer, which is
    // why the upper check allows one position more.
    const int from = block.position();
    const int to = block.position() + block.length();
    QList<QList<int>> changes;
    QObject::connect(view->document(), &QTextDocument::contentsChange, view,
                     [&](int pos, int removed, int added) { changes.append({pos, removed, added}); });
    QSignalSpy cleared(view->document(), &QTextDocument::modificationChanged);
    type(QStringLiteral("x"));
    // The undo is measured along with the typing: it too must reach the mirror as a change to this
    // block alone.
    key(Qt::Key_Z, Qt::ControlModifier);
    // Without a recorded change the loop below would pass without having checked anything.
    ASSERT_FALSE(changes.isEmpty());
    for (const auto &c : changes) {
        EXPECT_GE(c[0], from - 1); // a block's format sits on the separator before it
        EXPECT_LE(c[0] + std::max(c[1], c[2]), to + 1);
    }
    EXPECT_EQ(view->document()->blockCount(), 1000);
    EXPECT_EQ(ops->document().nodeAt(500).text.text(), words.trimmed());
    expectMirrorEqual("long scene");
}

// A typed letter takes Qt's format of its neighbour, which is not always the
// engine's: at every edge of a marked run the mirror's runs must still be the
// engine's after typing and deleting there.
TEST_F(EditorViewTest, TypingAtTheEdgesOfMarksKeepsEachRunsFormat)
{
    // Attribution ends are inclusive: 0 to 3 is "Once", 5 to 8 is "bold" and 14 to 19 is "italic",
    // with plain text between the runs and after the last.
    kit::AttributedText text(QStringLiteral("Once bold and italic end."));
    text.addAttribution(kit::attributions::italics(), 0, 3);
    text.addAttribution(kit::Attribution::named(names::bold), 5, 8);
    text.addAttribution(kit::attributions::italics(), 14, 19);
    open({kit::Node::paragraph(QStringLiteral("p1"), text), paragraph(QStringLiteral("p2"), QStringLiteral("Next."))});
    struct Step
    {
        // Counted in the text as the earlier steps have left it. Once the x has gone in at 0, for
        // instance, the end of "Once" is at offset 5 and no longer at 4, and that is where the y
        // goes.
        int offset;
        const char *typed; // empty: a backspace
    };
    const Step steps[] = {{0, "x"}, {5, "y"}, {10, "z"}, {7, "w"}, {15, "v"}, {22, "u"}, {11, ""}, {5, ""}, {1, ""},
                          {26, "t"}};
    for (const Step &s : steps) {
        placeCaret(QStringLiteral("p1"), s.offset);
        if (*s.typed)
            type(QString::fromUtf8(s.typed));
        else
            key(Qt::Key_Backspace);
        // Compared after each step, so a wrong format is reported where it first arises and can't
        // be hidden by a later edit; the label names the offset and the typed letter.
        expectMirrorEqual(QStringLiteral("at %1 «%2»").arg(s.offset).arg(QString::fromUtf8(s.typed)).toUtf8().constData());
    }
    key(Qt::Key_Z, Qt::ControlModifier);
    expectMirrorEqual("undo");
}

// A change repaints only part of the view: what is on screen afterwards must
// be what a paint of the whole view gives, caret and marks included.
TEST_F(EditorViewTest, WhatAChangeRepaintsLeavesTheScreenAsAWholePaint)
{
    // Without blinking: a blink repaints the whole view and would hide a
    // stale caret.
    QStyleHints *hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    // The flash time belongs to the whole application. It is 0 just while the new view is built
    // and is put back straight afterwards, so that other widgets and later tests keep the usual
    // value.
    hints->setCursorFlashTime(0);
    delete view;
    // The fixture's own pointer is replaced, so its helpers drive this view from here on. The old
    // view is deleted first, which also takes it out of the window's layout.
    view = new EditorView(&window);
    window.layout()->addWidget(view);
    hints->setCursorFlashTime(flash);
    view->setFocus();
    // The caret is drawn only in a focused view, so without this wait the comparisons could pass
    // without a caret ever being on screen.
    ASSERT_TRUE(test::waitUntil([&] { return view->hasFocus(); }));
    kit::AttributedText spoken(QStringLiteral("She said it twice, and then once more to be sure of it."));
    spoken.addAttribution(SpokenAttribution::make(QStringLiteral("em"), {}), 4, 16);
    spoken.addAttribution(kit::attributions::italics(), 20, 30);
    const QString long_ = QStringLiteral("The road ran along the marsh for a mile or more. ").repeated(4).trimmed();
    open({paragraph(QStringLiteral("p1"), long_), kit::Node::paragraph(QStringLiteral("p2"), spoken),
          paragraph(QStringLiteral("p3"), long_), paragraph(QStringLiteral("p4"), QStringLiteral("Short."))});
    // Compares two pictures of the viewport. The screen grab holds whatever the partial repaints
    // have left there, while the widget grab paints everything afresh into an image; a pixel that
    // differs was not repainted when it should have been.
    const auto expectScreenWhole = [&](const char *what) {
        settle();
        // The screen grab takes its rectangle in window coordinates, so the viewport's corner has
        // to be mapped to the window first.
        const QPoint at = view->viewport()->mapTo(&window, QPoint(0, 0));
        const QImage shown = window.screen()
                                 ->grabWindow(window.winId(), at.x(), at.y(), view->viewport()->width(),
                                              view->viewport()->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage whole = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Stops before the pixel loop, which reads both images at the same coordinates. Being
        // inside a lambda, a failure here leaves only the lambda, and the steps after it still
        // run.
        ASSERT_EQ(shown.size(), whole.size()) << what;
        int stale = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                stale += shown.pixel(x, y) != whole.pixel(x, y);
        EXPECT_EQ(stale, 0) << what;
    };
    expectScreenWhole("opened");
    placeCaret(QStringLiteral("p1"), 30);
    expectScreenWhole("caret placed");
    type(QStringLiteral("abc"));
    expectScreenWhole("typed");
    key(Qt::Key_Backspace);
    expectScreenWhole("backspace");
    key(Qt::Key_Return);
    expectScreenWhole("split");
    key(Qt::Key_Backspace);
    expectScreenWhole("joined");
    // The paragraph grows by at least a line, so all that stands below it moves down and has to be
    // repainted, though its own text is unchanged.
    type(QStringLiteral(" a line long enough to wrap onto one more line of the column than it had before"));
    expectScreenWhole("a longer paragraph");
    key(Qt::Key_Down);
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    expectScreenWhole("selected");
    type(QStringLiteral("x"));
    expectScreenWhole("selection typed over");
    // From here the changes come from requests given to the engine and not from keys, so the view
    // learns of them only through the engine's change events.
    ops->editor().execute(std::make_shared<const SetSpeakerRequest>(
        QStringLiteral("p2"), 0, 8, SpeakerAttribution::make(QStringLiteral("c1"), 0xFF2E7D32)));
    expectScreenWhole("a speaker marked");
    ops->editor().execute(std::make_shared<const SetRenderedRequest>(QList<RenderedSpan>{{QStringLiteral("p3"), 0, 20, 0}}));
    expectScreenWhole("a rendered tint");
    // Taking a tint away is a case of its own: the text stays the same, yet the area the tint
    // covered must be painted again.
    ops->editor().execute(std::make_shared<const SetRenderedRequest>(QList<RenderedSpan>{}));
    expectScreenWhole("the tint gone");
    key(Qt::Key_Z, Qt::ControlModifier);
    expectScreenWhole("undo");
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    expectScreenWhole("redo");
}

// A long paragraph's marks are drawn only on the lines a paint's rectangle
// reaches: painted in strips that cut through its lines, scrolled to its
// middle, the view must look as one paint of the whole view.
TEST_F(EditorViewTest, ALongMarkedParagraphPaintedInStripsLooksAsAWholePaint)
{
    const QString text = QStringLiteral("The road ran along the marsh for a mile or more. ").repeated(120).trimmed();
    kit::AttributedText marked(text);
    // Marks start every 97 characters. The speaker covers 26 of them and the spoken mark 21, and
    // they share the six from at + 20 to at + 25: for at = 97 the speaker has 97 to 122 and the
    // spoken mark 117 to 137. The loop's condition keeps the last mark inside the text.
    for (int at = 0; at + 40 < text.size(); at += 97) {
        marked.addAttribution(SpeakerAttribution::make(QStringLiteral("c1"), 0xFF2E7D32), at, at + 25);
        marked.addAttribution(SpokenAttribution::make(QStringLiteral("em"), {}), at + 20, at + 40);
    }
    open({paragraph(QStringLiteral("p0"), QStringLiteral("Before.")), kit::Node::paragraph(QStringLiteral("p1"), marked),
          paragraph(QStringLiteral("p2"), QStringLiteral("After."))});
    // The text is 5,879 characters long, so the second span, 2,900 to 3,300, takes in its middle,
    // close to where the view is scrolled below.
    ops->editor().execute(std::make_shared<const SetRenderedRequest>(
        QList<RenderedSpan>{{QStringLiteral("p1"), 1000, 1400, 0}, {QStringLiteral("p1"), 2900, 3300, 0}}));
    // A blinking caret could be on in one picture and off in the other, so the view gives up its
    // focus before the two are compared.
    view->clearFocus();
    settle();
    QScrollBar *bar = view->verticalScrollBar();
    // Half of such a range puts more than one view height of text above the view. The long
    // paragraph then begins well off screen, and the search for its first visible line has real
    // work to do.
    ASSERT_GT(bar->maximum(), 2 * view->viewport()->height());
    // The extra 13 pixels shift the text against the strips, so the strips cut through the lines
    // at other heights on the second pass.
    for (const int value : {bar->maximum() / 2, bar->maximum() / 2 + 13}) {
        bar->setValue(value);
        settle();
        const QImage whole = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage strips(whole.size(), QImage::Format_RGB32);
        // Any part that a strip fails to paint stays black and is counted as differing from the
        // whole picture.
        strips.fill(Qt::black);
        constexpr int strip = 7;
        for (int y = 0; y < strips.height(); y += strip) {
            // Each render call is limited to its own region and drawn at the same place in the
            // image. At 7 pixels a strip is lower than a line of text, so a line's marks are put
            // together from several paints.
            const QRect r(0, y, strips.width(), strip);
            view->viewport()->render(&strips, r.topLeft(), QRegion(r));
        }
        int differing = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                differing += whole.pixel(x, y) != strips.pixel(x, y);
        EXPECT_EQ(differing, 0) << "scrolled to " << value;
    }
}

// The caret is placed before the view is given the editor, so the view must find and scroll to a
// position it was never told of through a change. The first, a middle and the last of 2,000
// paragraphs are tried.
TEST_F(EditorViewTest, AnOpenedSceneShowsItsCaretWhereverItStands)
{
    const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
    view->setStylesheet(buildEditorStylesheet(c, false, true, 1.0), shell::tolviColor(c.primary, 0.22),
                        shell::tolviColor(c.accent), shell::tolviColor(c.background));
    QList<kit::Node> nodes;
    const QString words = QStringLiteral("word ").repeated(60).trimmed();
    for (int i = 0; i < 2000; ++i)
        nodes.append(paragraph(QStringLiteral("p%1").arg(i), words));
    for (const int at : {0, 1200, 1999}) {
        // The old editor is taken from the view before ops is replaced, so placing the caret in
        // the new one can't move anything in the view.
        view->setEditor(nullptr);
        ops = std::make_shared<EditorOps>(EditorOps::createEditor(kit::Document(nodes)), QStringLiteral("#"));
        placeCaret(QStringLiteral("p%1").arg(at), 5);
        view->setEditor(ops);
        settle();
        const auto caret = view->rectFor(kit::DocumentPosition::text(QStringLiteral("p%1").arg(at), 5));
        ASSERT_TRUE(caret) << at;
        EXPECT_TRUE(view->viewport()->rect().contains(*caret)) << "paragraph " << at;
        EXPECT_EQ(view->textCursor().position(), view->document()->findBlockByNumber(at).position() + 5) << at;
        // Typing proves that the visible caret is also the one that keys act on: the x must land
        // at offset 5, straight after the first "word " of this very paragraph.
        type(QStringLiteral("x"));
        EXPECT_EQ(ops->document().nodeAt(at).text.text(), words.left(5) + u'x' + words.mid(5)) << at;
    }
    expectMirrorEqual("reopened");
}

// A view without an editor takes keys, a paste, a committed composition and a click. The mirror
// must stay empty, because text that went into it alone would have no engine text behind it.
TEST_F(EditorViewTest, KeysWithoutAnEditorDoNothing)
{
    view->setEditor(nullptr);
    test::typeText(view, QStringLiteral("abc"));
    key(Qt::Key_Return);
    key(Qt::Key_Backspace);
    key(Qt::Key_V, Qt::ControlModifier);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("x"));
    QApplication::sendEvent(view, &commit);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(view->document()->toPlainText(), QString());
}

TEST_F(EditorViewTest, ChangesTheViewDidNotMakeAreMirrored)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("She said hello.")),
          paragraph(QStringLiteral("p2"), QStringLiteral("Second."))});
    // The request goes to the engine directly, so nothing but the engine's change event can bring
    // the mark into the mirror.
    ops->editor().execute(std::make_shared<const SetSpeakerRequest>(QStringLiteral("p1"), 0, 8,
                                                                    SpeakerAttribution::make(QStringLiteral("c1"), 0xFF2E7D32)));
    expectMirrorEqual("speaker");
    const FlatView flat = ops->flatten();
    // The caret argument counts in the new flat text. The old text has 23 characters with the line
    // feed between its paragraphs; the six added are a line feed and "Third", so the caret goes to
    // 29, the end of the third paragraph.
    ops->applyFlat(flat, flat.text + QStringLiteral("\nThird\nFourth"), int(flat.text.size()) + 6);
    expectMirrorEqual("applyFlat");
    ops->editor().undo();
    expectMirrorEqual("undo");
    ops->editor().redo();
    expectMirrorEqual("redo");
}

TEST_F(EditorViewTest, ClickDragShiftClickAndDoubleClickSelect)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("alpha beta gamma")),
          paragraph(QStringLiteral("p2"), QStringLiteral("delta"))});
    // The rectangles are taken once and their centres clicked. They stay valid through the test
    // because the clicks change the selection and never the text.
    const QRect a = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p1"), 2));
    const QRect b = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p2"), 3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, a.center());
    EXPECT_EQ(ops->caret(), kit::DocumentPosition::text(QStringLiteral("p1"), 2));
    // A shift click moves only the extent; the base stays where the plain click before it put the
    // caret.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, b.center());
    ASSERT_TRUE(ops->selection());
    EXPECT_EQ(ops->selection()->base, kit::DocumentPosition::text(QStringLiteral("p1"), 2));
    EXPECT_EQ(ops->selection()->extent, kit::DocumentPosition::text(QStringLiteral("p2"), 3));
    expectMirrorEqual("shift click");

    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, b.center());
    // A move event has no button of its own and lists the left one as held. Without a held button
    // the view would see a mere hover and the selection would not follow. The drag runs upwards,
    // so the base must stay in p2 and the extent end in p1.
    QMouseEvent move(QEvent::MouseMove, QPointF(a.center()), view->viewport()->mapToGlobal(QPointF(a.center())),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, a.center());
    EXPECT_EQ(ops->selection()->base, kit::DocumentPosition::text(QStringLiteral("p2"), 3));
    EXPECT_EQ(ops->selection()->extent, kit::DocumentPosition::text(QStringLiteral("p1"), 2));
    expectMirrorEqual("drag");

    // Offset 7 lies inside "beta", which takes up offsets 6 to 9.
    const QRect w = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p1"), 7));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, w.center());
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("beta"));
    expectMirrorEqual("double click");

    std::optional<kit::DocumentPosition> rightAt;
    view->setRightClick([&](QPoint, std::optional<kit::DocumentPosition> at) { rightAt = at; });
    // Sent by hand: QTest's own button state would still hold the left button.
    const auto press = [&](Qt::MouseButtons buttons) {
        // The button that caused the press and the set of buttons held are separate arguments.
        // This lets the test claim a right press while the left one is also down, which must not
        // reach the callback.
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(a.center()), view->viewport()->mapToGlobal(QPointF(a.center())),
                      Qt::RightButton, buttons, {});
        QApplication::sendEvent(view->viewport(), &e);
    };
    press(Qt::LeftButton | Qt::RightButton);
    EXPECT_FALSE(rightAt) << "only exactly the right button";
    press(Qt::RightButton);
    ASSERT_TRUE(rightAt);
    EXPECT_EQ(*rightAt, kit::DocumentPosition::text(QStringLiteral("p1"), 2));
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("beta")); // the callback decides
}

// A handler that returns true ends the key there, and one that returns false lets the view go on
// with it. Once undo and redo callbacks are set, the view calls them instead of undoing by itself.
TEST_F(EditorViewTest, KeyHandlersComeFirstAndUndoGoesToTheCallbacks)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("ab"))});
    int pages = 0, undos = 0, redos = 0;
    view->setKeyHandlers({[&](QKeyEvent *e) {
        if ((e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_PageDown) {
            ++pages;
            return true;
        }
        return false;
    }});
    view->setUndoRedo([&] { ++undos; }, [&] { ++redos; });
    key(Qt::Key_PageDown, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(undos, 1);
    // Ctrl+Shift+Z and Ctrl+Y both mean redo, hence two calls.
    EXPECT_EQ(redos, 2);
    placeCaret(QStringLiteral("p1"), 0);
    // Shift+End selects both letters so that Ctrl+B has a range to act on. The handler returned
    // false for these keys, so this also shows that such keys still reach the view.
    key(Qt::Key_End, Qt::ShiftModifier);
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(ops->document().nodeAt(0).text.hasAttributionThroughout(kit::Attribution::named(names::bold), 0, 1));
    expectMirrorEqual("bold");
}

// A seeded random mix of everything that changes the document or the
// selection; after each action the mirror must equal the engine.
TEST_F(EditorViewTest, RandomActionsKeepTheMirrorEqualToTheEngine)
{
    QList<kit::Node> nodes;
    for (int i = 0; i < 12; ++i)
        nodes.append(paragraph(QStringLiteral("p%1").arg(i), QStringLiteral("Line %1 with \"words\" here.").arg(i)));
    open(nodes);
    int ids = 0;
    // New ids begin with "n" and come from a counter, so that no split or paste can repeat an id
    // already in the document, whose first paragraphs begin with "p".
    view->setNewIdFunction([&] { return QStringLiteral("n%1").arg(++ids); });
    test::RandomScript script;
    script.view = view;
    script.ops = ops;
    // Undo and redo are called on the engine directly and not through a key, so the script also
    // covers changes the view did not start.
    script.undoRedo = [this](bool redo) {
        if (redo)
            ops->editor().redo();
        else
            ops->editor().undo();
    };
    script.run();
}

// ---- pixels ----------------------------------------------------------------

TEST_F(EditorViewTest, MarksArePaintedInTheirColours)
{
    const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
    const quint32 speaker = 0xFF1565C0;
    // The letter m has no ascender or descender, so its strokes keep clear of the rows where the
    // lines above and below the text are looked for.
    kit::AttributedText spoken(QStringLiteral("mmmmmmmm"));
    spoken.addAttribution(SpokenAttribution::make(QStringLiteral("em"), {}), 0, 7);
    kit::AttributedText speaking(QStringLiteral("mmmmmmmm"));
    speaking.addAttribution(SpeakerAttribution::make(QStringLiteral("c1"), speaker), 0, 7);
    kit::AttributedText both = speaking;
    both.addAttribution(SpokenAttribution::make(QStringLiteral("em"), {}), 0, 7);
    open({kit::Node::paragraph(QStringLiteral("s"), speaking), kit::Node::paragraph(QStringLiteral("o"), spoken),
          kit::Node::paragraph(QStringLiteral("b"), both)});
    view->clearFocus();
    const QImage lit = grab();
    // Looks for a horizontal line in the upper or lower half of a text row, from 8 pixels above
    // the row to 12 below it. It samples between offsets 2 and 6 of an eight-letter run, so the
    // ends of the mark don't matter.
    const auto expectLine = [&](const QImage &img, const QString &id, bool under, quint32 argb, bool dotted,
                                const char *what) {
        const QRect r = *view->rectFor(kit::DocumentPosition::text(id, 2));
        const QRect rEnd = *view->rectFor(kit::DocumentPosition::text(id, 6));
        // The mark's colour may be translucent, so the pixel to expect is that colour laid over
        // the paper background.
        const QColor want = test::over(QColor::fromRgba(argb), QColor::fromRgba(c.background));
        // Scan the run's middle column for the line's rows.
        int found = -1;
        for (int y = r.top() - 8; y < r.bottom() + 12 && found < 0; ++y) {
            if (under ? y < r.top() + r.height() / 2 : y > r.top() + r.height() / 2)
                continue;
            int lit = 0;
            for (int x = r.left(); x < rEnd.left(); ++x)
                lit += test::near(img.pixelColor(x, y), want);
            // A solid line must fill its row but for one pixel, a dotted one more than a third of
            // it. With 40 pixels sampled that means at least 39 for solid and at least 14 for
            // dotted.
            if (lit > (dotted ? (rEnd.left() - r.left()) / 3 : (rEnd.left() - r.left()) - 2))
                found = y;
        }
        ASSERT_GE(found, 0) << what;
        // The scan runs downwards, so the row found is the line's first, and the one below it must
        // have the colour too.
        EXPECT_TRUE(test::near(img.pixelColor(r.left() + 3, found + 1), want)) << what << " is 2 px thick";
        if (dotted) {
            bool alternates = false;
            // A solid line would pass the one-third count as well. Dots are proved by a coloured
            // pixel with one of another colour two pixels to its right.
            for (int x = r.left(); x + 2 < rEnd.left(); ++x)
                alternates |= test::near(img.pixelColor(x, found), want) && !test::near(img.pixelColor(x + 2, found), want);
            EXPECT_TRUE(alternates) << what << " is dotted";
        } else {
            for (int x = r.left(); x < rEnd.left(); ++x)
                EXPECT_TRUE(test::near(img.pixelColor(x, found), want)) << what << " at " << x;
        }
    };
    expectLine(lit, QStringLiteral("s"), true, withOpacity(speaker, 0.75), false, "speaker underline");
    expectLine(lit, QStringLiteral("o"), false, c.ink, true, "spoken overline");
    expectLine(lit, QStringLiteral("b"), true, withOpacity(speaker, 0.75), true, "both: underline");
    // Where a passage is both spoken and given to a speaker, the overline takes the speaker's
    // colour instead of ink, and the underline turns dotted.
    expectLine(lit, QStringLiteral("b"), false, withOpacity(speaker, 0.75), true, "both: overline");

    // Speaker colours off: no underline, the overline in ink.
    view->setStylesheet(buildEditorStylesheet(c, false, false, 1.0), shell::tolviColor(c.primary, 0.22),
                        shell::tolviColor(c.accent), shell::tolviColor(c.background));
    const QImage off = grab();
    const QRect r = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("s"), 2));
    const QColor under = test::over(QColor::fromRgba(withOpacity(speaker, 0.75)), QColor::fromRgba(c.background));
    // Checks one column from the top of the row to below where the underline was; none of its
    // pixels may still have the speaker's colour.
    for (int y = r.top(); y < r.bottom() + 10; ++y)
        EXPECT_FALSE(test::near(off.pixelColor(r.left() + 1, y), under)) << y;
    expectLine(off, QStringLiteral("b"), false, c.ink, true, "both, speaker colours off: overline");
}

TEST_F(EditorViewTest, BackgroundsAndPartialTextHaveTheirColours)
{
    const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
    const auto marked = [](const QString &id, const kit::Attribution &a) {
        // Only spaces, so no letter's ink can fall on the pixel sampled for the background.
        kit::AttributedText t(QStringLiteral("           "));
        t.addAttribution(a, 0, 10);
        return kit::Node::paragraph(id, t);
    };
    open({marked(QStringLiteral("r0"), renderedAttribution(0)), marked(QStringLiteral("r1"), renderedAttribution(1)),
          marked(QStringLiteral("rd"), readingAttribution())});
    view->clearFocus();
    const QImage img = grab();
    const struct
    {
        const char *id;
        quint32 colour;
        // The two rendered tints share one colour and differ just in strength, 4 and 8 percent, so
        // neighbouring stretches can be told apart. The reading mark is far stronger, at 22
        // percent.
        double opacity;
    } cases[] = {{"r0", c.success, 0.04}, {"r1", c.success, 0.08}, {"rd", c.warning, 0.22}};
    for (const auto &k : cases) {
        const QRect r = *view->rectFor(kit::DocumentPosition::text(QString::fromLatin1(k.id), 4));
        const QColor want = test::over(shell::tolviColor(k.colour, k.opacity), QColor::fromRgba(c.background));
        EXPECT_TRUE(test::near(img.pixelColor(r.left() + 3, r.center().y()), want))
            << k.id << " " << img.pixelColor(r.left() + 3, r.center().y()).name().toStdString() << " want "
            << want.name().toStdString();
    }

    // Partial text: italic in muted at 60 %.
    kit::AttributedText t(QStringLiteral("said so"));
    t.addAttribution(partialAttribution(), 5, 6);
    open({kit::Node::paragraph(QStringLiteral("p"), t)});
    // Qt splits a block into fragments where the character format changes. The first fragment here
    // is "said " and the second is "so", the partial run at offsets 5 and 6.
    const QTextCharFormat f = view->document()->firstBlock().begin().fragment().charFormat();
    QTextBlock::iterator it = view->document()->firstBlock().begin();
    ++it;
    const QTextCharFormat partial = it.fragment().charFormat();
    EXPECT_FALSE(f.fontItalic());
    EXPECT_TRUE(partial.fontItalic());
    EXPECT_EQ(partial.foreground().color(), shell::inkFaint(c));

    // And on screen: the strokes of a partial run are inkFaint over the
    // background, never darker; those of the text beside it are ink.
    kit::AttributedText both(QStringLiteral("HHHHHH HHHHHH"));
    both.addAttribution(partialAttribution(), 7, 13);
    open({kit::Node::paragraph(QStringLiteral("p"), both)});
    view->clearFocus();
    const QImage shown = grab();
    // Finds the darkest pixel between two offsets. One pixel is left out on each side so that a
    // neighbouring letter's edge isn't counted.
    const auto darkest = [&](int from, int to) {
        const QRect a = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p"), from));
        const QRect b = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p"), to));
        QColor dark = Qt::white;
        for (int y = a.top(); y <= a.bottom(); ++y)
            for (int x = a.left() + 1; x < b.left() - 1; ++x)
                if (shown.pixelColor(x, y).lightness() < dark.lightness())
                    dark = shown.pixelColor(x, y);
        return dark;
    };
    // The faint ink is translucent, so it is blended with the background before the comparison. A
    // run painted twice, or once in full ink beneath, would come out darker and fail.
    const QColor faint = test::over(shell::inkFaint(c), QColor::fromRgba(c.background));
    EXPECT_TRUE(test::near(darkest(7, 13), faint)) << darkest(7, 13).name().toStdString() << " want "
                                                   << faint.name().toStdString();
    EXPECT_TRUE(test::near(darkest(0, 6), QColor::fromRgba(c.ink))) << darkest(0, 6).name().toStdString();
}

TEST_F(EditorViewTest, SelectionIsAccentBeneathTextAndTheCaretIsAlert)
{
    const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
    open({paragraph(QStringLiteral("p1"), QStringLiteral("            "))});
    view->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return view->hasFocus(); }));
    placeCaret(QStringLiteral("p1"), 3);
    QImage img = grab();
    const QRect caret = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p1"), 3));
    EXPECT_TRUE(test::near(img.pixelColor(caret.left(), caret.center().y()), QColor::fromRgba(c.accent)));
    EXPECT_TRUE(test::near(img.pixelColor(caret.left() + 1, caret.center().y()), QColor::fromRgba(c.accent)));
    // The caret is exactly two pixels wide: the first two columns have the accent colour and the
    // third does not.
    EXPECT_FALSE(test::near(img.pixelColor(caret.left() + 2, caret.center().y()), QColor::fromRgba(c.accent)));

    key(Qt::Key_End, Qt::ShiftModifier);
    // The selection must still be painted after the view has lost its focus, in the primary colour
    // at 22 percent over the background.
    view->clearFocus();
    img = grab();
    const QColor want = test::over(shell::tolviColor(c.primary, 0.22), QColor::fromRgba(c.background));
    // Offset 8 lies within the selection, which runs from 3 to the end of the line, and the text
    // is all spaces, so only the selection's colour is sampled.
    const QRect mid = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p1"), 8));
    EXPECT_TRUE(test::near(img.pixelColor(mid.left() + 2, mid.center().y()), want));
}

TEST_F(EditorViewTest, SparklesSitBesideMarkedParagraphs)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("Mine.")), paragraph(QStringLiteral("p2"), QStringLiteral("Written by the assistant.")),
          paragraph(QStringLiteral("p3"), QStringLiteral("Also."))});
    AiMarksLayer layer(view);
    // One id has no paragraph in the document. It must be passed over without a widget and without
    // disturbing the other two.
    layer.setMarks({QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("gone")}, QColor(Qt::blue));
    settle();
    auto *sparkle = view->findChild<QWidget *>(QStringLiteral("write.aiMark.p2"));
    ASSERT_TRUE(sparkle);
    EXPECT_EQ(sparkle->accessibleName(), QStringLiteral("AI-written"));
    EXPECT_TRUE(sparkle->isVisible());
    EXPECT_TRUE(sparkle->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(sparkle->size(), QSize(13, 13));
    const QRect r = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p2"), 0));
    // The sparkle stands 4 pixels inside the column's left edge and 3 below the top of the
    // paragraph's first line.
    EXPECT_EQ(sparkle->pos(), QPoint(view->columnLeft() + 4, r.top() + 3));
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("write.aiMark.gone")));

    // A click on the sparkle reaches the text.
    const QPoint at = sparkle->mapTo(view->viewport(), QPoint(6, 6));
    // QTest sends a click straight to the widget it is handed, so the widget under the point is
    // looked up first, as for a real click. The sparkle is transparent to the mouse, so the text
    // must get the click and move the caret to p2.
    QTest::mouseClick(view->viewport()->childAt(at) ? view->viewport()->childAt(at) : view->viewport(), Qt::LeftButton,
                      {}, at);
    EXPECT_EQ(ops->caret().nodeId, QStringLiteral("p2"));

    // The paragraph goes: its sparkle with it; the next one moves up.
    const QPoint before = view->findChild<QWidget *>(QStringLiteral("write.aiMark.p3"))->pos();
    placeCaret(QStringLiteral("p2"), 0);
    key(Qt::Key_End, Qt::ShiftModifier);
    // The first Backspace deletes the selected text and leaves p2 empty; the second joins the
    // empty paragraph to p1, and only then is p2 gone.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    settle();
    // The pointer from before is still read here, so the layer is expected to hide the widget of a
    // vanished paragraph and not to delete it at once.
    EXPECT_FALSE(sparkle->isVisible());
    EXPECT_LT(view->findChild<QWidget *>(QStringLiteral("write.aiMark.p3"))->pos().y(), before.y());
}

TEST_F(EditorViewTest, SparklesFollowAScroll)
{
    QList<kit::Node> nodes;
    for (int i = 0; i < 60; ++i)
        nodes.append(paragraph(QStringLiteral("p%1").arg(i), QStringLiteral("A paragraph of its own.")));
    open(nodes);
    AiMarksLayer layer(view);
    layer.setMarks({QStringLiteral("p40")}, QColor(Qt::blue));
    view->verticalScrollBar()->setValue(0);
    settle();
    auto *sparkle = view->findChild<QWidget *>(QStringLiteral("write.aiMark.p40"));
    ASSERT_TRUE(sparkle);
    // Noted with the view at its top, so that after the scroll the shift can be compared exactly:
    // it must equal the scroll bar's value, pixel for pixel.
    const int top = sparkle->y();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    settle();
    // If everything fitted into the view, the scroll would move nothing and the checks below would
    // pass without proving that the sparkle follows.
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
    const QRect r = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p40"), 0));
    EXPECT_EQ(sparkle->pos(), QPoint(view->columnLeft() + 4, r.top() + 3));
    EXPECT_EQ(sparkle->y(), top - view->verticalScrollBar()->maximum());
}

TEST_F(EditorViewTest, AMegabytePasteArrivesWhole)
{
    open({paragraph(QStringLiteral("p1"), QStringLiteral("XY"))});
    placeCaret(QStringLiteral("p1"), 1);
    QString big;
    // Long paragraphs and many short ones.
    for (int i = 0; big.size() < 500'000; ++i)
        big += QStringLiteral("Paragraph %1 of a very long paste. ").arg(i).repeated(250) + u'\n';
    // The first half megabyte is nearly 60 paragraphs of more than 8,500 characters each; this
    // half is more than 40,000 short lines. A cost that grows with the length of a paragraph and
    // one that grows with their number are thus both met.
    for (int i = 0; big.size() < 1'000'000; ++i)
        big += QStringLiteral("Line %1.\n").arg(i);
    QGuiApplication::clipboard()->setText(big);
    key(Qt::Key_V, Qt::ControlModifier);
    const FlatView flat = ops->flatten();
    // The flat text joins paragraphs with line feeds, so it can be compared with the clipboard
    // text directly. The paste holds no blank lines that would be folded, and its last line feed
    // puts the Y into a paragraph of its own.
    EXPECT_EQ(flat.text, QStringLiteral("X") + big + QStringLiteral("Y"));
    expectMirrorEqual("1 MB paste");
}

// Drops come as the window system delivers them: an enter, a move and the
// drop, each to the viewport, where a scroll area takes its drag events.
TEST_F(EditorViewTest, ADropTakesCleanTextWhereItFallsAndAFileIsRefused)
{
    const auto drag = [&](QEvent::Type type, QPoint at, const QMimeData *data) {
        std::unique_ptr<QDropEvent> e;
        if (type == QEvent::DragEnter)
            e = std::make_unique<QDragEnterEvent>(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        else if (type == QEvent::DragMove)
            e = std::make_unique<QDragMoveEvent>(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        else
            e = std::make_unique<QDropEvent>(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        // Cleared before sending, so that a true result can only come from a handler that accepted
        // the event.
        e->setAccepted(false);
        QCoreApplication::sendEvent(view->viewport(), e.get());
        return e->isAccepted();
    };
    const auto dragAndDrop = [&](QPoint at, const QMimeData *data) {
        const bool entered = drag(QEvent::DragEnter, at, data);
        const bool moved = drag(QEvent::DragMove, at, data);
        const bool dropped = drag(QEvent::Drop, at, data);
        return std::array<bool, 3>{entered, moved, dropped};
    };

    open({paragraph(QStringLiteral("p1"), QStringLiteral("Hello world"))});
    // The caret is put at the start, away from the drop point, so text inserted at the caret
    // instead of where it falls would be noticed.
    placeCaret(QStringLiteral("p1"), 0);
    const QRect five = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p1"), 5));
    const QPoint at(five.left() + 1, five.center().y());
    QMimeData text;
    text.setText(QStringLiteral(",\r\nthen\u0007 \u0000"));
    EXPECT_EQ(dragAndDrop(at, &text), (std::array<bool, 3>{true, true, true}));
    // The CRLF splits the paragraph and both control characters go, while the space between them
    // stays. That space and the one before "world" make the two in the second paragraph, and the
    // caret ends after "then ", at 5.
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("Hello,"), QStringLiteral("then  world")}));
    EXPECT_EQ(ops->caret(), kit::DocumentPosition::text(ops->document().nodeAt(1).id, 5));
    expectMirrorEqual("text drop");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("Hello world")}) << "one undo step";

    // A file, with or without a text form of its name, is refused at the
    // enter and changes nothing.
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/writer/notes.txt"))});
    QMimeData fileAndText;
    fileAndText.setUrls(file.urls());
    fileAndText.setText(QStringLiteral("notes.txt"));
    for (const QMimeData *data : {static_cast<const QMimeData *>(&file), static_cast<const QMimeData *>(&fileAndText)}) {
        EXPECT_FALSE(drag(QEvent::DragEnter, at, data));
        // The drop is sent although the enter was refused, to show that the refusal does not rest
        // on the sender stopping there.
        drag(QEvent::Drop, at, data);
        EXPECT_EQ(texts(), QStringList{QStringLiteral("Hello world")});
    }
    // Nor is a drop taken whose enter carried text only.
    drag(QEvent::DragEnter, at, &text);
    // The drop has to look at its own data: an enter accepted for plain text must not open the way
    // for a file that arrives with the drop.
    EXPECT_FALSE(drag(QEvent::Drop, at, &fileAndText));
    EXPECT_EQ(texts(), QStringList{QStringLiteral("Hello world")});

    // Without an editor nothing is taken.
    view->setEditor(nullptr);
    EXPECT_FALSE(drag(QEvent::DragEnter, at, &text));
}

TEST_F(EditorViewTest, ANarrowViewShrinksTheColumn)
{
    QList<kit::Node> nodes;
    for (int i = 0; i < 5; ++i)
        nodes.append(paragraph(QStringLiteral("p%1").arg(i), QStringLiteral("A long line of prose that must wrap when the view is narrow.")));
    open(nodes);
    window.resize(200, 400);
    settle();
    // At a width of 200 the column gives up its left margin altogether and leaves the whole width
    // to the text.
    EXPECT_EQ(view->columnLeft(), 0);
    for (int i = 0; i + 1 < 5; ++i) {
        const QRect a = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p%1").arg(i), 0));
        const QRect b = *view->rectFor(kit::DocumentPosition::text(QStringLiteral("p%1").arg(i + 1), 0));
        // The narrower column wraps each paragraph onto more lines, so the blocks must have been
        // laid out again: each has to begin below the first line of the one before.
        EXPECT_GT(b.top(), a.bottom());
    }
    window.resize(1200, 400);
    settle();
    // In a wide window the column does not grow to fill the view, and more than 100 pixels remain
    // free on its left.
    EXPECT_GT(view->columnLeft(), 100);
    expectMirrorEqual("resize");
}

} // namespace
} // namespace tolvi::editor
