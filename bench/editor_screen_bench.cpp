// A keystroke in the whole Write screen, on an X display (run it under
// xvfb-run, with xdotool installed): a 50,000-word scene (or the length
// given) of a real project
// in the Write screen (header, status line, keyboard row, the editor view)
// over the real editor holder and settings, typed 1,000 letters by xdotool
// through the X server, timed from the key's arrival to the end of the
// paint that shows it; once plain and once with the AI proposal panel
// showing over the bottom of the text; against a plain QTextEdit with the
// same text in the same run. It counts how often the screen's frame was
// built while typing (it must stay as it was) and how often the status line
// followed.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/editor_screen_bench [words]
// Given "bad-input" instead of a length, it pastes outsized text (5 MB, one
// paragraph of 1 MB, 100,000 paragraphs of one letter) into a short scene
// and times what follows the paste (see badInput); "bad-input letters" (or
// "paste", "paragraph") runs one of them.

#include "benchsupport.h"
#include "fakeaimarks.h"
#include "fakeairequest.h"
#include "fakenarration.h"
#include "xtyping.h"

#include "common/providers.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "editor/kit/ui/editorview.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writeeditor.h"
#include "editor/ui/writescreen.h"
#include "format/markdowncodec.h"
#include "shell/settingscubit.h"
#include "shell/ui/tolvitheme.h"

#include <QDir>
#include <QFontDatabase>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QClipboard>
#include <QKeyEvent>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::editor;
using namespace tolvi::bench;

namespace {

// A novel in a temporary folder holding one scene, opened by a real holder
// and shown in a WriteScreen in a window whose Providers hold the holder,
// the settings, the project repository and session, the AI request and
// pre-renderer doubles.
struct World
{
    QTemporaryDir dir;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    data::ProjectSession session{projects, {}};
    data::DocumentRepository docs{db, session, projects};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
    doubles::FakeAiMarks marks;
    data::PreferencesStore store{dir.filePath(u"preferences.json"_s)};
    data::SettingsRepository settingsRepo{store, false};
    shell::SettingsCubit settings{settingsRepo};
    doubles::FakeAudioPrerenderer prerenderer;
    doubles::FakeAiRequest request;
    std::unique_ptr<EditorBloc> bloc;
    Providers providers;
    QWidget window;
    WriteScreen *screen = nullptr;
    QString docId;

    explicit World(const format::DocumentText &text)
    {
        data::ProjectSummary summary;
        run([](World *w, data::ProjectSummary *out) -> QCoro::Task<void> {
            auto creating = w->projects.create(u"Bench"_s, format::ProjectType::Novel);
            *out = co_await creating;
            auto opening = w->session.open(*out);
            co_await opening;
        }(this, &summary));
        docId = *summary.lastDocId;
        format::DocumentText stored;
        run(into(docs.save(docId, text), &stored));
        settings.setAiMode(ai::AiMode::Full);
        bloc = std::make_unique<EditorBloc>(marks, binder, docs, plan, session, projects);
        providers.provide(*bloc);
        providers.provide(settings);
        providers.provide(session);
        providers.provide(projects);
        providers.provide<narration::AudioPrerendererPort>(prerenderer);
        providers.provide<ai::AiRequestCubitPort>(request);
        providers.attachTo(&window);
        bloc->add(EditorOpenRequested{docId, false, std::nullopt, 0.0});
        if (!waitUntil([&] { return bloc->state().status == EditorStatus::Ready && bloc->state().ops; }, 60000))
            fail("the scene never opened");
        window.setGeometry(0, 0, 1000, 800);
        screen = new WriteScreen(&window);
        screen->setGeometry(0, 0, 1000, 800);
        window.show();
        if (!waitUntil([&] { return screen->editorView() && screen->editorView()->isReady(); }))
            fail("the screen never showed its editor");
        settle();
    }
    ~World()
    {
        delete screen;
        run(bloc->closeEditor());
    }
    // A proposal for the open document, so the panel shows over the text.
    void propose()
    {
        ai::AiRequestState s;
        s.phase = ai::AiPhase::Proposal;
        s.docId = docId;
        s.text = u"Make it punchier"_s;
        s.paragraphText = u"The road ran along the marsh."_s;
        s.attempts = {{u"The road hugged the marsh, grey and long."_s, {}}};
        request.put(s);
        settle();
    }
};

// Times the end of each paint of a widget that is not ours to subclass: the
// paint is sent on from inside the filter, then timed.
class PaintEnd : public QObject
{
public:
    QList<qint64> arrivals;
    QList<double> *samples = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::Paint || m_inside)
            return false;
        m_inside = true;
        QCoreApplication::sendEvent(watched, e);
        m_inside = false;
        const qint64 now = monotonic().nsecsElapsed();
        if (samples)
            for (qint64 a : std::as_const(arrivals))
                samples->append(double(now - a) / 1e6);
        arrivals.clear();
        return true;
    }

private:
    bool m_inside = false;
};

struct Run
{
    Figures ours, theirs;
    qsizetype keys = 0;
    int frames = 0, lines = 0;
};

// 1,000 letters into the screen's editor and 1,000 into the plain editor,
// in rounds of 50 taking turns.
Run typeBoth(QApplication &app, World &world, Timed<QTextEdit> &plain, bool panel)
{
    if (panel)
        world.propose();
    QWidget *panelWidget = world.screen->findChild<QWidget *>(u"ai.proposal"_s);
    if (panel && (!panelWidget || !panelWidget->isVisible()))
        fail("the proposal panel is not showing");
    EditorView *view = world.screen->editorView()->view();
    QList<double> ours, theirs;
    PaintEnd viewPaints;
    viewPaints.samples = &ours;
    view->viewport()->installEventFilter(&viewPaints);
    plain.samples = &theirs;
    Arrivals arrivals;
    app.installEventFilter(&arrivals);
    arrivals.pressed = [&](qint64 at) {
        if (arrivals.target == view)
            viewPaints.arrivals.append(at);
        else
            plain.arrivals.append(at);
    };
    const int frames = world.screen->frameBuilds();
    const int lines = world.screen->statusBuilds();
    for (int round = 0; round < 20; ++round) {
        typeThroughX(view, arrivals, ours, 50, round);
        typeThroughX(&plain, arrivals, theirs, 50, round);
    }
    app.removeEventFilter(&arrivals);
    view->viewport()->removeEventFilter(&viewPaints);
    Run r;
    r.ours = figures(ours);
    r.theirs = figures(theirs);
    r.keys = ours.size();
    r.frames = world.screen->frameBuilds() - frames;
    r.lines = world.screen->statusBuilds() - lines;
    return r;
}

// The longest wait of the event loop while it runs: a timer that asks to
// run every 5 ms notes the longest gap between two of its runs, which is the
// longest time no frame could have been drawn.
class Stalls : public QObject
{
public:
    Stalls()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = monotonic().nsecsElapsed();
            longest = std::max(longest, double(now - m_last) / 1e6);
            m_last = now;
        });
    }
    void start()
    {
        longest = 0;
        m_last = monotonic().nsecsElapsed();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longest = 0;

private:
    QTimer m_timer;
    qint64 m_last = 0;
};

// Outsized text pasted into a short scene of the Write screen, and into a
// plain QTextEdit holding the same scene: each paste is timed on its own;
// then 20 letters typed through the X server into each, and for ours the
// pause that journals them and the save, with the longest key-to-paint and
// the longest stall of the event loop from after the paste to the end of the
// save; then the file read back must hold what the editor holds.
bool badInput(QApplication &app, const char *what, const QString &pasted)
{
    constexpr int typed = 20;
    QRandomGenerator random(43);
    const format::DocumentText scene = bench::prose(random, 1000, 0);
    World world(scene);
    EditorView *view = world.screen->editorView()->view();
    const auto &ops = world.bloc->state().ops;
    ops->placeCaret(kit::DocumentPosition::text(ops->document().nodeAt(ops->document().nodeCount() - 1).id, 0));
    settle();
    QElapsedTimer t;
    t.start();
    // Pasted as a writer pastes: from the clipboard, by the paste key.
    QGuiApplication::clipboard()->setText(pasted);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, u"v"_s);
    QCoreApplication::sendEvent(view, &press);
    settle(2);
    const double pasteMs = double(t.nsecsElapsed()) / 1e6;
    Stalls stalls;
    stalls.start();
    QList<double> keys;
    PaintEnd viewPaints;
    viewPaints.samples = &keys;
    view->viewport()->installEventFilter(&viewPaints);
    Arrivals arrivals;
    app.installEventFilter(&arrivals);
    arrivals.pressed = [&](qint64 at) { viewPaints.arrivals.append(at); };
    typeThroughX(view, arrivals, keys, typed, 0);
    view->viewport()->removeEventFilter(&viewPaints);
    // The pause that journals what was typed, then the save.
    QElapsedTimer pause;
    pause.start();
    waitUntil([&] { return pause.elapsed() > 1000; }, 2000);
    run(world.bloc->flushNow());
    stalls.stop();
    const Figures f = figures(keys);
    const double slowestKey = *std::max_element(keys.cbegin(), keys.cend());
    data::LoadedDocument stored;
    run(into(world.docs.load(world.docId), &stored));
    // The editor takes each line as a paragraph and drops blank lines.
    QString start = pasted.left(2000);
    start.replace(u"\n\n"_s, u"\n"_s);
    const bool saved = world.bloc->current() && stored.text.plainText() == world.bloc->current()->plainText()
                       && stored.text.plainText().contains(start);

    Timed<QTextEdit> plain;
    plain.setFont(QFont(u"Literata"_s));
    plain.setPlainText(format::MarkdownCodec::encode(scene));
    plain.setGeometry(0, 0, 1000, 800);
    plain.show();
    settle();
    QTextCursor c = plain.textCursor();
    c.setPosition(plain.document()->lastBlock().position());
    plain.setTextCursor(c);
    t.restart();
    plain.insertPlainText(pasted);
    settle(2);
    const double plainPasteMs = double(t.nsecsElapsed()) / 1e6;
    QList<double> theirs;
    plain.samples = &theirs;
    arrivals.pressed = [&](qint64 at) { plain.arrivals.append(at); };
    typeThroughX(&plain, arrivals, theirs, typed, 0);
    app.removeEventFilter(&arrivals);
    const Figures p = figures(theirs);
    const double plainSlowest = *std::max_element(theirs.cbegin(), theirs.cend());

    std::printf("%s (%.2f MB pasted): paste %.0f ms (QTextEdit %.0f ms); after it, %d keys: keystroke p50 %.2f ms "
                "slowest %.2f ms (QTextEdit p50 %.2f ms slowest %.2f ms; ratio p50 %.2f), longest stall of the "
                "event loop until saved %.1f ms (bound 250 ms); saved %s\n",
                what, double(pasted.toUtf8().size()) / 1e6, pasteMs, plainPasteMs, typed, f.p50, slowestKey, p.p50,
                plainSlowest, f.p50 / p.p50, stalls.longest, saved ? "correctly" : "WRONG");
    std::fflush(stdout);
    return saved;
}

void report(const char *what, const Run &r)
{
    std::printf("%s: %lld keys each side; Write screen p50 %.3f ms p99 %.3f ms (%.1f %% / %.1f %% of the 16.7 ms "
                "frame); plain QTextEdit p50 %.3f ms p99 %.3f ms; ratio p50 %.2f p99 %.2f; frame built %d times "
                "while typing, status line %d times\n",
                what, static_cast<long long>(r.keys), r.ours.p50, r.ours.p99, r.ours.p50 / frameMs * 100,
                r.ours.p99 / frameMs * 100, r.theirs.p50, r.theirs.p99, r.ours.p50 / r.theirs.p50,
                r.ours.p99 / r.theirs.p99, r.frames, r.lines);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    program = "editor_screen_bench";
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
    QRandomGenerator random(41);

    if (app.arguments().size() > 1 && app.arguments().at(1) == u"bad-input") {
        QString big = format::MarkdownCodec::encode(bench::prose(random, 850000, 0));
        QString paragraph = format::MarkdownCodec::encode(bench::prose(random, 180000, 0)).left(1 << 20);
        paragraph.replace(u'\n', u' ');
        QString letters;
        for (int i = 0; i < 100000; ++i)
            letters += QChar(u'a' + i % 26) + u"\n"_s;
        // One of them alone when named: "paste", "paragraph" or "letters".
        const QString only = app.arguments().value(2);
        bool allSaved = true;
        if (only.isEmpty() || only == u"paste")
            allSaved = badInput(app, "a paste of 5 MB", big) && allSaved;
        if (only.isEmpty() || only == u"paragraph")
            allSaved = badInput(app, "one paragraph of 1 MB", paragraph) && allSaved;
        if (only.isEmpty() || only == u"letters")
            allSaved = badInput(app, "100,000 paragraphs of one letter", letters) && allSaved;
        if (!allSaved)
            fail("a pasted text was not saved as the editor holds it");
        return 0;
    }

    // The scene's length in words, 50,000 unless given.
    const int words = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 50000;
    if (words <= 0)
        fail("the scene's length must be a number of words");
    const format::DocumentText big = bench::prose(random, words, 0);
    World world(big);
    Timed<QTextEdit> plain;
    plain.setFont(QFont(u"Literata"_s));
    plain.setPlainText(format::MarkdownCodec::encode(big));
    plain.setGeometry(0, 0, 1000, 800);
    plain.show();
    settle();
    const auto &ops = world.bloc->state().ops;
    const kit::Node &middle = ops->document().nodeAt(ops->document().nodeCount() / 2);
    const QString middleId = middle.id;
    ops->placeCaret(kit::DocumentPosition::text(middleId, 10));
    QTextCursor pc = plain.textCursor();
    pc.setPosition(plain.document()->findBlockByNumber(plain.document()->blockCount() / 2).position() + 10);
    plain.setTextCursor(pc);
    settle();

    const Run bare = typeBoth(app, world, plain, false);
    const std::string label =
        QLocale(QLocale::English).toString(words).toStdString() + " words: keystroke through the X server, plain";
    report(label.c_str(), bare);
    const Run withPanel = typeBoth(app, world, plain, true);
    report("the same with the proposal panel showing", withPanel);
    if (!world.bloc->current() || !format::MarkdownCodec::encode(*world.bloc->current()).contains(u"abcdefghij"_s))
        fail("the typed letters are not in the document");
    if (bare.frames || withPanel.frames)
        fail("typing rebuilt the screen's frame");
    return 0;
}
