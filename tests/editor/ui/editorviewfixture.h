/*
 * Drives a live EditorView with synthetic input and checks that the QTextDocument it shows agrees
 * with the engine's kit::Document. SetUp() registers fonts, applies the theme and shows the
 * window; open() then creates the EditorOps that fixture and view work on, so it must run before
 * the helpers that read ops. Typed keys enter through the view, while caret placement enters
 * through ops, and mirrorMatches() compares both sides afterwards. The free functions also serve
 * pixel checks, by blending and comparing colours, and waits on a condition.
 */
#pragma once

// A shown window holding one EditorView over a real engine editor, in the
// paper theme with the shipped fonts and DejaVu Sans Mono registered from
// their files, so pixels do not depend on the machine's fonts.

#include "editor/editorops.h"
#include "editor/editorstylesheet.h"
#include "editor/kit/requests.h"
#include "editor/kit/ui/editorview.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tolvi::test {

using namespace tolvi::editor;

inline bool registerEditorFonts()
{
    // The static runs the lambda once per process, so later tests reuse the result, a failure
    // included, and fonts are not registered again.
    static const bool done = [] {
        bool ok = true;
        const QDir shipped(QStringLiteral(TOLVI_ASSETS_DIR "/fonts"));
        const QStringList files = shipped.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files);
        // A missing or empty directory gives an empty list, which fails here instead of letting Qt
        // fall back to other fonts unnoticed.
        ok = files.size() >= 12;
        // addApplicationFont returns -1 on failure. The call stands left of &&, so the remaining
        // fonts are still registered after one has failed.
        for (const QString &f : files)
            ok = QFontDatabase::addApplicationFont(shipped.filePath(f)) >= 0 && ok;
        const QDir dejavu(QStringLiteral("/usr/share/fonts/truetype/dejavu"));
        for (const char *f : {"DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSansMono-Oblique.ttf",
                              "DejaVuSansMono-BoldOblique.ttf"})
            ok = QFontDatabase::addApplicationFont(dejavu.filePath(QString::fromLatin1(f))) >= 0 && ok;
        return ok;
    }();
    return done;
}

// Tests the condition before the clock, so one that already holds returns true without processing
// events. Otherwise it keeps running the event loop until the condition holds or more than ms
// milliseconds have passed.
template<typename F>
bool waitUntil(F done, int ms = 2000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void typeText(QWidget *target, const QString &text)
{
    // One key event per character, a surrogate pair in one.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // For "a" followed by an emoji the size is 3: i = 0 sends one unit, i = 1 sends two and
        // then skips the low surrogate. A high surrogate at the very end goes alone, so mid()
        // never needs a unit past the end.
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString c = text.mid(i, n);
        i += n - 1;
        // The key code is unknown, so the character travels only in the event's text. sendEvent
        // delivers synchronously and straight to the target, whether or not it has focus.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, c);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, c);
        QApplication::sendEvent(target, &release);
    }
}

// Treats bottom as opaque and returns an opaque colour. Black at alpha 0.22 over white gives 0 *
// 0.22 + 1 * 0.78 = 0.78 per channel, about 199 of 255.
inline QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Alpha is ignored. The default tolerance absorbs rounding: 199 matches 198 but not 197.
inline bool near(const QColor &a, const QColor &b, int tolerance = 1)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline kit::Node paragraph(const QString &id, const QString &text)
{
    return kit::Node::paragraph(id, kit::AttributedText(text));
}

// Block by block: ids, text, block format, and the character format of
// every run; then the two selections.
inline ::testing::AssertionResult mirrorMatches(const EditorView &view, const EditorOps &ops)
{
    const kit::Document &doc = ops.document();
    QTextDocument *mirror = view.document();
    // A QTextDocument keeps one block even when empty, so zero nodes must pair with one block and
    // no ids. Equal counts also keep the indexing below in range.
    if (mirror->blockCount() != std::max(1, doc.nodeCount()) || view.blockIds().size() != doc.nodeCount())
        return ::testing::AssertionFailure() << "blocks " << mirror->blockCount() << " nodes " << doc.nodeCount();
    QTextBlock b = mirror->firstBlock();
    const EditorStylesheet &sheet = view.stylesheet();
    for (int i = 0; i < doc.nodeCount(); ++i, b = b.next()) {
        const kit::Node &n = doc.nodeAt(i);
        if (view.blockIds()[i] != n.id)
            return ::testing::AssertionFailure() << "block " << i << " id " << view.blockIds()[i].toStdString();
        if (b.text() != EditorView::mirrorText(n.text.text()))
            return ::testing::AssertionFailure() << "block " << i << " text «" << b.text().toStdString() << "» node «"
                                                 << n.text.text().toStdString() << "»";
        const bool isLast = i == doc.nodeCount() - 1;
        if (b.blockFormat() != view.blockFormatFor(n, isLast))
            return ::testing::AssertionFailure() << "block " << i << " block format";
        const auto type = n.blockType();
        // A node without a block type is styled as a paragraph.
        const TextStyle base =
            sheet.blockStyle(type ? type->name() : QStringLiteral("paragraph"), isLast).text;
        for (const kit::AttributionStretch &st : n.text.stretches()) {
            const QTextCharFormat want = view.charFormatFor(st.attributions, base);
            for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const int s = f.position() - b.position();
                // Both ranges are half-open and relative to the block. For a stretch 3..7, a
                // fragment 0..3 is skipped and a fragment 5..9 is compared. A fragment that spans
                // two stretches is checked against both, so it fails if their formats differ.
                if (s + f.length() <= st.start || s >= st.end)
                    continue;
                if (f.charFormat() != want)
                    return ::testing::AssertionFailure() << "block " << i << " run at " << s << " format";
            }
        }
    }
    const auto sel = ops.editor().composer().selection();
    const QTextCursor c = view.textCursor();
    if (sel) {
        // Turns a node and offset into a document-wide position: offset 2 in a block starting at 6
        // gives 8.
        const auto pos = [&](const kit::DocumentPosition &p) {
            const int idx = doc.indexOf(p.nodeId);
            return mirror->findBlockByNumber(idx).position() + kit::edits::textOffset(doc.nodeAt(idx), p.position);
        };
        // Anchor and position are compared separately, so a selection dragged backwards must keep
        // its direction.
        if (c.anchor() != pos(sel->base) || c.position() != pos(sel->extent))
            return ::testing::AssertionFailure() << "selection " << c.anchor() << ".." << c.position() << " engine "
                                                 << pos(sel->base) << ".." << pos(sel->extent);
    }
    return ::testing::AssertionSuccess();
}

class EditorViewTest : public ::testing::Test
{
public:
    // A failed ASSERT here makes GoogleTest skip the test body. Layout and view are children of
    // window, which deletes them.
    void SetUp() override
    {
        ASSERT_TRUE(registerEditorFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new EditorView(&window);
        layout->addWidget(view);
        window.resize(900, 700);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        view->setFocus();
    }

    // Styles and script mode are set before the editor is attached. The caret ends up after the
    // last node's text; an empty document gets no caret.
    void open(const QList<kit::Node> &nodes, bool script = false)
    {
        const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
        view->setStylesheet(buildEditorStylesheet(c, script, true, 1.0), shell::tolviColor(c.primary, 0.22),
                            shell::tolviColor(c.accent), shell::tolviColor(c.background));
        view->setScript(script);
        ops = std::make_shared<EditorOps>(EditorOps::createEditor(kit::Document(nodes)), QStringLiteral("#"));
        view->setEditor(ops);
        if (!nodes.isEmpty())
            placeCaret(nodes.last().id, nodes.last().text.length());
        settle();
    }

    void placeCaret(const QString &id, int offset) { ops->placeCaret(kit::DocumentPosition::text(id, offset)); }
    void type(const QString &text) { typeText(view, text); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(view, k, mods); }
    void settle()
    {
        // Repeated passes let work queued by one pass run in the next. Nothing here waits for a
        // timer that is not yet due; waitUntil() can.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QImage grab()
    {
        settle();
        return view->viewport()->grab().toImage();
    }

    QStringList texts() const
    {
        QStringList out;
        for (const kit::Node &n : ops->document().nodes())
            out.append(n.text.text());
        return out;
    }

    ::testing::AssertionResult mirrorMatches() const { return test::mirrorMatches(*view, *ops); }
    // Drops the failure message, which leaves a plain condition that waitUntil() can poll.
    bool mirrorEquals() const { return bool(mirrorMatches()); }
    void expectMirrorEqual(const char *what) const { EXPECT_TRUE(mirrorMatches()) << what; }

    QWidget window;
    EditorView *view = nullptr;
    std::shared_ptr<EditorOps> ops;
};

} // namespace tolvi::test
