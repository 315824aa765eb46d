// The Write editor over a real document: the first frame (scroll, ready,
// focus), the scene keys, and the rendered-audio marks on the fake clock.

#include "writefixture.h"

#include "editor/attributions.h"
#include "editor/systemrequests.h"
#include "editor/ui/aimarkslayer.h"
#include "shell/ui/tolvitheme.h"

#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>

#include <cmath>
#include <limits>

using namespace writetest;

namespace {

QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1
           && std::abs(a.blue() - b.blue()) <= 1;
}

const QString first = u"aaaa01"_s;
const QString second = u"bbbb02"_s;

class WriteEditorTest : public WriteTest
{
protected:
    void twoParagraphs()
    {
        write({para(first, u"Rain fell on the roofs."_s), para(second, u"Julio went home."_s)});
        open(docId);
    }
    void longDocument()
    {
        QList<format::Paragraph> paragraphs;
        for (int i = 0; i < 200; ++i)
            paragraphs << para(u"p%1xyz"_s.arg(i, 3, 10, QChar(u'0')), u"A line of the long scene, number %1."_s.arg(i));
        write(paragraphs);
        open(docId);
    }
    // The rendered marks of a node: (start, end exclusive, parity).
    QList<std::tuple<int, int, int>> rendered(const QString &node) const
    {
        QList<std::tuple<int, int, int>> out;
        const kit::Node *n = bloc->state().ops->document().nodeById(node);
        if (!n)
            return out;
        for (const kit::AttributionSpan &s : n->text.spans())
            for (int parity : {0, 1})
                if (s.attribution == renderedAttribution(parity))
                    out.append({s.start, s.end + 1, parity});
        return out;
    }
    // The stored scroll of the open project's resume place.
    double storedScroll()
    {
        const auto summary = await(projects.get(project.id));
        return summary ? summary->scroll : -1;
    }
};

struct ScrollCase
{
    const char *name;
    double initial;
    bool longText;
    // -1: the scroll range's maximum.
    int expected;
};

class InitialScroll : public WriteEditorTest, public ::testing::WithParamInterface<ScrollCase>
{
};

TEST_P(InitialScroll, JumpsOnlyToAPositiveNumberWithinTheRange)
{
    const ScrollCase &c = GetParam();
    if (c.longText)
        longDocument();
    else
        twoParagraphs();
    EditorState state = bloc->state();
    state.initialScroll = c.initial;
    editor = new WriteEditor(state, true, &window);
    editor->setGeometry(0, 0, window.width(), window.height());
    editor->show();
    waitFor([&] { return editor->isReady(); });
    ASSERT_TRUE(editor->isReady());
    QScrollBar *bar = view()->verticalScrollBar();
    if (c.longText) {
        ASSERT_GT(bar->maximum(), 400);
    }
    EXPECT_EQ(bar->value(), c.expected < 0 ? bar->maximum() : c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitialScroll,
                         ::testing::Values(ScrollCase{"zero", 0.0, true, 0},
                                           ScrollCase{"nan", std::numeric_limits<double>::quiet_NaN(), true, 0},
                                           ScrollCase{"normal", 300.0, true, 300},
                                           ScrollCase{"beyond", 1e9, true, -1},
                                           ScrollCase{"noRange", 300.0, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WriteEditorTest, ScrollsBeforeTheFirstFrameAreDroppedAndLaterOnesReported)
{
    longDocument();
    editor = new WriteEditor(bloc->state(), false, &window);
    editor->setGeometry(0, 0, window.width(), window.height());
    editor->show();
    view()->document()->documentLayout()->documentSize();
    view()->verticalScrollBar()->setValue(100);
    clock.advance(900ms);
    waitFor([&] { return editor->isReady(); });
    settle(150);
    EXPECT_NE(storedScroll(), 100.0);

    view()->verticalScrollBar()->setValue(250);
    advance(900ms);
    waitFor([&] { return storedScroll() == 250.0; }, 50);
    EXPECT_EQ(storedScroll(), 250.0);
}

TEST_F(WriteEditorTest, TakesTheFocusAndTakesItBackOnce600msLater)
{
    twoParagraphs();
    auto *field = new QLineEdit(&window);
    field->setGeometry(0, 0, 100, 20);
    field->show();
    mount(true);
    EXPECT_TRUE(view()->hasFocus());
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    advance(599ms);
    EXPECT_TRUE(field->hasFocus());
    advance(1ms);
    EXPECT_TRUE(view()->hasFocus());
    // The second try is the last.
    field->setFocus();
    advance(2s);
    EXPECT_TRUE(field->hasFocus());

    // A view that does not take the focus leaves it where it is.
    field->setFocus();
    mount(false);
    advance(1s);
    EXPECT_TRUE(field->hasFocus());
    delete field;
}

// Sends what the window system sends for a held key: the shortcut override,
// then the press, both marked as repeats.
bool sendRepeat(QWidget *target, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent override(QEvent::ShortcutOverride, key, mods, QString(), true);
    override.ignore();
    QApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, key, mods, QString(), true);
    QApplication::sendEvent(target, &press);
    return override.isAccepted();
}

TEST_F(WriteEditorTest, CtrlPageDownHeldStepsOneSceneAndPageDownAloneMovesTheCaret)
{
    const QString firstScene = docId;
    const QString next = await(binder.createDocument(firstScene, std::nullopt, u"Two"_s));
    await(binder.createDocument(next, std::nullopt, u"Three"_s));
    twoParagraphs();
    mount();
    int shortcutRuns = 0;
    QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), &window);
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++shortcutRuns; });

    caret(first, 0);
    QTest::keyClick(view(), Qt::Key_PageDown);
    EXPECT_EQ(bloc->state().ops->caret().nodeId, second);

    QTest::keyPress(view(), Qt::Key_PageDown, Qt::ControlModifier);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(sendRepeat(view(), Qt::Key_PageDown, Qt::ControlModifier));
    QTest::keyRelease(view(), Qt::Key_PageDown, Qt::ControlModifier);
    waitFor([&] { return bloc->state().docId == next && bloc->state().status == EditorStatus::Ready; });
    settle(200);
    EXPECT_EQ(bloc->state().docId, next);
    EXPECT_EQ(shortcutRuns, 0);

    // Ctrl+Page Up from the new scene's own view goes back.
    mount();
    QTest::keyClick(view(), Qt::Key_PageUp, Qt::ControlModifier);
    waitFor([&] { return bloc->state().docId == firstScene && bloc->state().status == EditorStatus::Ready; });
    EXPECT_EQ(bloc->state().docId, firstScene);
}

TEST_F(WriteEditorTest, RenderedMarksFollowRevisionsEditsAndTheSetting)
{
    twoParagraphs();
    prerenderer.spans = {{first, 0, 9, 0}, {first, 10, 23, 1}, {second, 0, 10, 0}};
    mount();
    advance(0ms);
    EXPECT_EQ(prerenderer.spanAsks, 1);
    EXPECT_EQ(rendered(first), (QList<std::tuple<int, int, int>>{{0, 9, 0}, {10, 23, 1}}));
    EXPECT_EQ(rendered(second), (QList<std::tuple<int, int, int>>{{0, 10, 0}}));
    // Shown as the view's backgrounds: the blank after "Julio" is tinted,
    // the one after "went" is not.
    const auto &colors = shell::TolviThemeX::colors();
    const QImage shot = view()->viewport()->grab().toImage();
    const auto pixelAfter = [&](int offset) {
        const QRect r = *view()->rectFor(kit::DocumentPosition::text(second, offset));
        return shot.pixelColor(r.left() + 2, r.center().y());
    };
    const QColor paper = QColor::fromRgba(colors.background);
    EXPECT_TRUE(near(pixelAfter(5), over(shell::tolviColor(colors.success, 0.04), paper)))
        << pixelAfter(5).name().toStdString();
    EXPECT_TRUE(near(pixelAfter(10), paper)) << pixelAfter(10).name().toStdString();
    EXPECT_FALSE(view()->document()->findBlockByNumber(1).begin().fragment().charFormat().hasProperty(
        QTextFormat::BackgroundBrush));

    // A new take: at once.
    prerenderer.bumpRevision();
    advance(0ms);
    EXPECT_EQ(prerenderer.spanAsks, 2);

    // Typing: one pass, a second after the last edit.
    caret(second, 16);
    type(u" a"_s);
    advance(500ms);
    type(u"b"_s);
    advance(999ms);
    EXPECT_EQ(prerenderer.spanAsks, 2);
    advance(1ms);
    EXPECT_EQ(prerenderer.spanAsks, 3);
    // Its own marks changed the document but not its text: nothing more.
    advance(2s);
    EXPECT_EQ(prerenderer.spanAsks, 3);

    // A speaker tag changes marks only: the key is the same.
    const QString mara = character(u"Mara"_s);
    advance(0ms); // the plan notes changed: a pass with a new key
    const int asks = prerenderer.spanAsks;
    write({para(first, u"\u201cRain,\u201d she said."_s), para(second, u"Julio went home."_s)});
    open(docId);
    mount();
    advance(0ms);
    const int afterOpen = prerenderer.spanAsks;
    EXPECT_GT(afterOpen, asks);
    tag(first, 2, mara);
    advance(1500ms);
    EXPECT_EQ(prerenderer.spanAsks, afterOpen);

    // Off: every mark goes, and the pre-renderer is not asked.
    settings.setPrerenderAudio(false);
    advance(0ms);
    EXPECT_EQ(prerenderer.spanAsks, afterOpen);
    EXPECT_TRUE(rendered(first).isEmpty());
    EXPECT_TRUE(rendered(second).isEmpty());
}

TEST_F(WriteEditorTest, APassEndingAfterTheDocumentWasReplacedChangesNothing)
{
    twoParagraphs();
    prerenderer.spans = {{first, 0, 4, 0}};
    prerenderer.spansWait = true;
    mount();
    advance(0ms);
    ASSERT_EQ(prerenderer.spanAsks, 1);
    const std::shared_ptr<EditorOps> old = bloc->state().ops;
    const QString other = await(binder.createDocument());
    open(other);
    prerenderer.spansGate.open();
    settle(100);
    const kit::Node *n = old->document().nodeById(first);
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->text.hasAttributionAt(0, renderedAttribution(0)));
}

TEST_F(WriteEditorTest, SpansForGoneNodesOrEmptyRangesAreIgnored)
{
    twoParagraphs();
    prerenderer.spans = {{u"gone01"_s, 0, 4, 0}, {first, 4, 4, 1}, {first, 6, 2, 0}, {second, 0, 5, 1}};
    mount();
    const QString before = bloc->state().ops->document().nodeAt(0).text.text();
    advance(0ms);
    EXPECT_TRUE(rendered(first).isEmpty());
    EXPECT_EQ(rendered(second), (QList<std::tuple<int, int, int>>{{0, 5, 1}}));
    EXPECT_EQ(bloc->state().ops->document().nodeAt(0).text.text(), before);
    EXPECT_EQ(bloc->state().ops->document().nodeCount(), 2);
}

TEST_F(WriteEditorTest, RenderedMarksAreNoUndoStep)
{
    twoParagraphs();
    prerenderer.spans = {{second, 0, 16, 0}};
    mount();
    advance(0ms);
    caret(second, 16);
    QTest::keyClicks(view(), u" again"_s);
    settle();
    ASSERT_EQ(bloc->state().ops->document().nodeAt(1).text.text(), u"Julio went home. again"_s);
    advance(1s);
    ASSERT_EQ(prerenderer.spanAsks, 2);
    ASSERT_FALSE(rendered(second).isEmpty());

    QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(bloc->state().ops->document().nodeAt(1).text.text(), u"Julio went home."_s);
    EXPECT_FALSE(rendered(second).isEmpty());
    advance(1s);
    EXPECT_EQ(prerenderer.spanAsks, 3);
    EXPECT_TRUE(bloc->state().canRedo);

    QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(bloc->state().ops->document().nodeAt(1).text.text(), u"Julio went home. again"_s);
}

TEST_F(WriteEditorTest, EnterTakesAnIdNoNodeAndNoMappedParagraphHas)
{
    twoParagraphs();
    mount();
    caret(second, 5);
    QSet<QString> ids;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(view(), Qt::Key_Return);
        settle(20);
    }
    for (const kit::Node &n : bloc->state().ops->document().nodes()) {
        EXPECT_TRUE(DocumentMapping::isValidParagraphId(n.id)) << n.id.toStdString();
        ids.insert(n.id);
    }
    EXPECT_EQ(ids.size(), 7);
}

TEST_F(WriteEditorTest, StylesAndAiMarksFollowTheFourValuesTheyAreBuiltFrom)
{
    aiMarks.marks[docId] = {second};
    twoParagraphs();
    mount();
    const double base = view()->stylesheet().baseFontSize;
    EXPECT_EQ(editor->aiMarksLayer()->marks(), QSet<QString>{second});

    settings.setFontScale(1.5);
    EXPECT_DOUBLE_EQ(view()->stylesheet().baseFontSize, base * 1.5);
    // Off by either setting: no sparkles; back on, they return.
    settings.setAiMarks(false);
    EXPECT_TRUE(editor->aiMarksLayer()->marks().isEmpty());
    settings.setAiMarks(true);
    EXPECT_EQ(editor->aiMarksLayer()->marks(), QSet<QString>{second});
    settings.setAiMode(ai::AiMode::Off);
    EXPECT_TRUE(editor->aiMarksLayer()->marks().isEmpty());
    settings.setAiMode(ai::AiMode::Full);
    // The holder's marks: a removed one goes.
    bloc->add(EditorAiMarkRemoved{second});
    waitFor([&] { return bloc->state().aiMarks.isEmpty(); });
    EXPECT_TRUE(editor->aiMarksLayer()->marks().isEmpty());

    // Without speaker colours a speaker's run has no colour of its own.
    const QString mara = character(u"Mara"_s);
    write({para(first, u"\u201cRain,\u201d she said."_s), para(second, u"Julio went home."_s)});
    open(docId);
    mount();
    tag(first, 2, mara);
    const TextStyle body = view()->stylesheet().blockStyle(u"paragraph"_s, false).text;
    const QList<kit::Attribution> marks = bloc->state().ops->document().nodeAt(0).text.attributionsAt(2);
    const auto speakerStyle = [&] { return view()->stylesheet().inlineStyler(marks, body); };
    EXPECT_TRUE(speakerStyle().underline.on);
    settings.setSpeakerColours(false);
    EXPECT_FALSE(speakerStyle().underline.on);
}

} // namespace
