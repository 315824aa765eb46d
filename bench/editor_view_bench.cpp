// The on-screen editor against a plain QTextEdit, in a shown window (run it
// under xvfb-run): a keystroke in a 50,000-word scene, from the key event to
// the end of the repaint that shows it (engine with its reactions, mirror
// update, paint), and opening a 10,000-word scene, from the stored text to
// the first paint. Prints p50 and p99 of both sides and their ratio.
//   xvfb-run -a build/bin/editor_view_bench

#include "benchsupport.h"

#include "editor/documentmapping.h"
#include "editor/editorops.h"
#include "editor/editorstylesheet.h"
#include "editor/kit/ui/editorview.h"
#include "format/markdowncodec.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>

using namespace tolvi;
using namespace tolvi::editor;

namespace {

struct Figures
{
    double p50 = 0, p99 = 0;
};

Figures figures(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// One typed letter, delivered as the window system would, then painted.
double keystroke(QTextEdit *target, QChar c)
{
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &press);
    target->viewport()->repaint();
    return double(t.nsecsElapsed()) / 1e6;
}

EditorStylesheet sheet()
{
    return buildEditorStylesheet(shell::TolviColors::of(shell::TolviThemeKind::Paper), false, true, 1.0);
}

void setUp(EditorView &view)
{
    const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
    view.setStylesheet(sheet(), shell::tolviColor(c.primary, 0.22), shell::tolviColor(c.accent),
                       shell::tolviColor(c.background));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QDir fonts(QStringLiteral(TOLVI_ASSETS_DIR "/fonts"));
    for (const QString &f : fonts.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files))
        QFontDatabase::addApplicationFont(fonts.filePath(f));
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    QRandomGenerator random(38);
    const QFont literata(QStringLiteral("Literata"));

    // Keystrokes in a 50,000-word scene, caret in the middle.
    const format::DocumentText big = bench::prose(random, 50000, 0);
    DocumentMapping mapping(QStringLiteral("#"));
    auto ops = std::make_shared<EditorOps>(EditorOps::createEditor(mapping.toEditor(big)), QStringLiteral("#"));
    EditorView view;
    setUp(view);
    view.setEditor(ops);
    view.resize(1000, 800);
    view.show();
    settle();
    const kit::Node &middle = ops->document().nodeAt(ops->document().nodeCount() / 2);
    ops->placeCaret(kit::DocumentPosition::text(middle.id, 10));
    settle();

    QTextEdit plain;
    plain.setFont(literata);
    plain.setPlainText(format::MarkdownCodec::encode(big));
    plain.resize(1000, 800);
    plain.show();
    settle();
    QTextCursor pc = plain.textCursor();
    pc.setPosition(plain.document()->findBlockByNumber(plain.document()->blockCount() / 2).position() + 10);
    plain.setTextCursor(pc);
    settle();

    QList<double> ours, theirs;
    for (int i = 0; i < 1000; ++i) {
        const QChar c(u'a' + i % 26);
        ours.append(keystroke(&view, c));
        theirs.append(keystroke(&plain, c));
        if (i % 50 == 0)
            settle();
    }
    const Figures o = figures(ours), t = figures(theirs);
    std::printf("keystroke, 50,000 words, 1,000 keys: view p50 %.3f ms p99 %.3f ms; plain QTextEdit p50 %.3f ms p99 "
                "%.3f ms; ratio p50 %.2f p99 %.2f; view p50 %.1f %% of the 16.7 ms frame, p99 %.1f %%\n",
                o.p50, o.p99, t.p50, t.p99, o.p50 / t.p50, o.p99 / t.p99, o.p50 / 16.7 * 100, o.p99 / 16.7 * 100);

    // Opening a 10,000-word scene: stored text to the first paint.
    const QString stored = format::MarkdownCodec::encode(bench::prose(random, 10000, 1));
    QList<double> openOurs, openTheirs;
    for (int round = 0; round < 15; ++round) {
        QElapsedTimer timer;
        timer.start();
        {
            DocumentMapping m(QStringLiteral("#"));
            auto o2 = std::make_shared<EditorOps>(
                EditorOps::createEditor(m.toEditor(format::MarkdownCodec::decode(stored))), QStringLiteral("#"));
            EditorView v;
            setUp(v);
            v.setEditor(o2);
            v.resize(1000, 800);
            v.show();
            v.viewport()->repaint();
            openOurs.append(double(timer.nsecsElapsed()) / 1e6);
        }
        timer.restart();
        {
            QTextEdit p;
            p.setFont(literata);
            p.setPlainText(stored);
            p.resize(1000, 800);
            p.show();
            p.viewport()->repaint();
            openTheirs.append(double(timer.nsecsElapsed()) / 1e6);
        }
        settle();
    }
    const Figures oo = figures(openOurs), ot = figures(openTheirs);
    std::printf("open, 10,000 words, 15 rounds: view p50 %.1f ms p99 %.1f ms; plain QTextEdit p50 %.1f ms p99 %.1f ms; "
                "ratio p50 %.2f\n",
                oo.p50, oo.p99, ot.p50, ot.p99, oo.p50 / ot.p50);
    return 0;
}
