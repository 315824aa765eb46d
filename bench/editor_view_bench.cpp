// The on-screen editor against a plain QTextEdit, both in shown windows on an
// X display (run it under xvfb-run, with xdotool installed):
//
// - A keystroke in a 50,000-word scene. 1,000 letters typed through the X
//   server by xdotool into each window, in alternating rounds of 50, timed
//   from the key event's arrival in the program to the end of the repaint
//   that shows it: for the view, the engine with its reactions, the mirror
//   update and the paint; for the plain QTextEdit, its own edit and paint.
// - Opening a 10,000- and a 50,000-word scene of a real project, with the
//   caret at its start and at its end: from EditorOpenRequested
//   through the holder (file, database, speakers, spoken marks, codex, AI
//   marks) to the end of the view's first paint showing it, against a plain
//   QTextEdit given the same file's text, read from disk, (moved to its end
//   when the caret is) and painted.
//
// Prints p50 and p99 of both sides, their ratio and the keystroke's share of
// the 16.7 ms frame.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/editor_view_bench

#include "benchsupport.h"
#include "xtyping.h"

#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/documentmapping.h"
#include "editor/editorops.h"
#include "editor/editorstylesheet.h"
#include "editor/kit/ui/editorview.h"
#include "editor/state/editorbloc.h"
#include "format/markdowncodec.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::editor;

namespace {

using namespace tolvi::bench;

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

// The stand-in of the AI marks store: keeps none.
class NoMarks : public ai::AiMarksRepositoryPort
{
public:
    QCoro::Task<QSet<QString>> marksFor(QString) override { co_return QSet<QString>(); }
    QCoro::Task<void> add(ai::AiMarks) override { co_return; }
    QCoro::Task<void> remove(ai::AiMarks) override { co_return; }
    QCoro::Task<ai::AiMarks> take(ai::AiMarks) override { co_return ai::AiMarks(); }
    QCoro::Task<void> prune(QString, QSet<QString>) override { co_return; }
    QCoro::Task<void> clear(std::optional<QString>) override { co_return; }
};

// A novel in a temporary folder holding one 10,000-word scene.
struct Project
{
    QTemporaryDir dir;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    data::ProjectSession session{projects, {}};
    data::DocumentRepository docs{db, session, projects};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
    NoMarks marks;
    QString docId;
    QString path;
    QString firstParagraph;

    explicit Project(const format::DocumentText &text)
    {
        data::ProjectSummary summary;
        bench::run([](Project *p, data::ProjectSummary *out) -> QCoro::Task<void> {
            auto creating = p->projects.create(u"Bench"_s, format::ProjectType::Novel);
            *out = co_await creating;
            auto opening = p->session.open(*out);
            co_await opening;
        }(this, &summary));
        docId = *summary.lastDocId;
        format::DocumentText stored;
        bench::run(bench::into(docs.save(docId, text), &stored));
        path = summary.path + u"/"_s + session.current()->structure.find(docId)->file.value();
        firstParagraph = text.paragraphs().first().id();
    }
};

} // namespace

int main(int argc, char **argv)
{
    program = "editor_view_bench";
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        fail("needs an X display: run it under xvfb-run");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
        fail("xdotool is missing; run scripts/setup");
    const QDir fonts(QStringLiteral(TOLVI_ASSETS_DIR "/fonts"));
    for (const QString &f : fonts.entryList({u"*.ttf"_s, u"*.otf"_s}, QDir::Files))
        QFontDatabase::addApplicationFont(fonts.filePath(f));
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    monotonic();
    QRandomGenerator random(38);
    const QFont literata(u"Literata"_s);

    // ---- keystrokes in a 50,000-word scene, caret in the middle ----------
    const format::DocumentText big = bench::prose(random, 50000, 0);
    DocumentMapping mapping(u"#"_s);
    auto ops = std::make_shared<EditorOps>(EditorOps::createEditor(mapping.toEditor(big)), u"#"_s);
    QList<double> ours, theirs;
    Timed<EditorView> view;
    setUp(view);
    view.setEditor(ops);
    view.samples = &ours;
    view.setGeometry(0, 0, 1000, 800);
    view.show();
    Timed<QTextEdit> plain;
    plain.setFont(literata);
    plain.setPlainText(format::MarkdownCodec::encode(big));
    plain.samples = &theirs;
    plain.setGeometry(0, 0, 1000, 800);
    plain.show();
    settle();
    const kit::Node &middle = ops->document().nodeAt(ops->document().nodeCount() / 2);
    ops->placeCaret(kit::DocumentPosition::text(middle.id, 10));
    QTextCursor pc = plain.textCursor();
    pc.setPosition(plain.document()->findBlockByNumber(plain.document()->blockCount() / 2).position() + 10);
    plain.setTextCursor(pc);
    settle();

    Arrivals arrivals;
    app.installEventFilter(&arrivals);
    arrivals.pressed = [&](qint64 at) {
        if (arrivals.target == &view)
            view.arrivals.append(at);
        else
            plain.arrivals.append(at);
    };
    for (int round = 0; round < 20; ++round) {
        typeThroughX(&view, arrivals, ours, 50, round);
        typeThroughX(&plain, arrivals, theirs, 50, round);
    }
    app.removeEventFilter(&arrivals);
    if (!ops->document().nodeAt(ops->document().nodeCount() / 2).text.text().contains(u"abcdefghij"_s))
        fail("the typed letters are not in the engine");
    const Figures o = figures(ours), t = figures(theirs);
    std::printf("keystroke through the X server, 50,000 words, %lld keys each: view p50 %.3f ms p99 %.3f ms; plain "
                "QTextEdit p50 %.3f ms p99 %.3f ms; ratio p50 %.2f p99 %.2f; view p50 %.1f %% of the 16.7 ms frame, "
                "p99 %.1f %%\n",
                static_cast<long long>(ours.size()), o.p50, o.p99, t.p50, t.p99, o.p50 / t.p50, o.p99 / t.p99,
                o.p50 / frameMs * 100, o.p99 / frameMs * 100);
    std::fflush(stdout);
    view.samples = nullptr;
    plain.samples = nullptr;
    view.hide();
    plain.hide();

    // ---- opening a scene of a real project ----------------------------------
    // Once with the caret on the first paragraph (a stored resume there), the
    // peer showing the top as setPlainText leaves it; once with the caret at
    // the end (the default with no resume: the end of the scene is laid out
    // and scrolled to), the peer moved to its end the same way.
    Timed<EditorView> shown;
    setUp(shown);
    shown.setGeometry(0, 0, 1000, 800);
    shown.show();
    Timed<QTextEdit> peer;
    peer.setFont(literata);
    peer.setGeometry(0, 0, 1000, 800);
    peer.show();
    settle();
    const auto openScene = [&](Project &project, bool atEnd) {
        QList<double> openOurs, openTheirs, openReady;
        for (int round = 0; round < 15; ++round) {
            shown.raise();
            shown.setEditor(nullptr);
            settle();
            auto bloc = std::make_unique<EditorBloc>(project.marks, project.binder, project.docs, project.plan,
                                                     project.session, project.projects);
            bool opened = false;
            std::optional<qint64> paintedAt;
            qint64 readyAt = 0;
            const Subscription following = bloc->listen([&](const EditorState &s) {
                if (!opened && s.status == EditorStatus::Ready && s.ops) {
                    opened = true;
                    readyAt = monotonic().nsecsElapsed();
                    shown.setScript(s.isScript);
                    shown.setEditor(s.ops);
                }
            });
            shown.painted = [&] {
                if (opened && !paintedAt)
                    paintedAt = monotonic().nsecsElapsed();
            };
            std::optional<data::CursorPosition> cursor;
            if (!atEnd)
                cursor = data::CursorPosition{project.firstParagraph, 0};
            const qint64 start = monotonic().nsecsElapsed();
            bloc->add(EditorOpenRequested{project.docId, !atEnd, cursor, 0.0});
            if (!waitUntil([&] { return paintedAt.has_value(); }))
                fail("the scene never opened");
            openOurs.append(double(*paintedAt - start) / 1e6);
            openReady.append(double(readyAt - start) / 1e6);
            if (shown.document()->blockCount() != bloc->state().ops->document().nodeCount())
                fail("the view does not show the opened scene");
            if (shown.textCursor().atEnd() != atEnd)
                fail("the caret is not where the open put it");
            shown.painted = nullptr;
            bench::run(bloc->closeEditor());
            bloc.reset();

            peer.raise();
            peer.clear();
            settle();
            std::optional<qint64> peerPainted;
            bool given = false;
            peer.painted = [&] {
                if (given && !peerPainted)
                    peerPainted = monotonic().nsecsElapsed();
            };
            const qint64 peerStart = monotonic().nsecsElapsed();
            QFile file(project.path);
            if (!file.open(QIODevice::ReadOnly))
                fail("the scene's file cannot be read");
            peer.setPlainText(QString::fromUtf8(file.readAll()));
            if (atEnd)
                peer.moveCursor(QTextCursor::End);
            given = true;
            if (!waitUntil([&] { return peerPainted.has_value(); }))
                fail("the plain editor never painted");
            openTheirs.append(double(*peerPainted - peerStart) / 1e6);
            peer.painted = nullptr;
            settle();
        }
        return std::array<Figures, 3>{figures(openOurs), figures(openTheirs), figures(openReady)};
    };
    for (const int words : {10000, 50000}) {
        Project project(bench::prose(random, words, 1));
        for (const bool atEnd : {false, true}) {
            const auto [oo, ot, ready] = openScene(project, atEnd);
            std::printf("open through the holder, %d words, caret %s, 15 rounds: view p50 %.1f ms p99 %.1f ms (the "
                        "holder ready after p50 %.1f ms); plain QTextEdit given the file%s p50 %.1f ms p99 %.1f ms; "
                        "ratio p50 %.2f\n",
                        words, atEnd ? "at the end" : "at the start", oo.p50, oo.p99, ready.p50,
                        atEnd ? " and moved to its end" : "", ot.p50, ot.p99, oo.p50 / ot.p50);
        }
    }
    return 0;
}
