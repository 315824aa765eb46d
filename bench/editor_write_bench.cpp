// The Write editor's rendered-audio marks, on an X display (run it under
// xvfb-run, with xdotool installed):
//
// - One marks pass on a 3,000-paragraph scene of a real project with every
//   paragraph rendered: from the pre-renderer's new revision through the
//   pass's key, the spans, the request on the editor, the holder's reaction
//   and the mirror's update, against the 16.7 ms frame. Twice: with the
//   spans as they were (the usual pass after a new take elsewhere) and with
//   every span's parity flipped (every paragraph's marks change).
// - A keystroke in a 50,000-word scene of a real project in the Write
//   editor, with a marks pass every second while typing, against a plain
//   QTextEdit with the same text in the same run: 1,000 letters per side
//   typed by xdotool through the X server, timed from the key's arrival to
//   the end of the paint that shows it.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/editor_write_bench

#include "benchsupport.h"
#include "fakeaimarks.h"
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
#include "editor/attributions.h"
#include "editor/kit/ui/editorview.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writeeditor.h"
#include "format/ids.h"
#include "format/markdowncodec.h"
#include "shell/settingscubit.h"
#include "shell/ui/tolvitheme.h"

#include <QDir>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::editor;
using namespace tolvi::bench;

namespace {

// A novel in a temporary folder holding one scene, opened by a real holder
// and shown in a WriteEditor in a window whose Providers hold the holder,
// the settings and the pre-renderer double.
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
    std::unique_ptr<EditorBloc> bloc;
    Providers providers;
    QWidget window;
    WriteEditor *editor = nullptr;

    explicit World(const format::DocumentText &text)
    {
        data::ProjectSummary summary;
        run([](World *w, data::ProjectSummary *out) -> QCoro::Task<void> {
            auto creating = w->projects.create(u"Bench"_s, format::ProjectType::Novel);
            *out = co_await creating;
            auto opening = w->session.open(*out);
            co_await opening;
        }(this, &summary));
        const QString docId = *summary.lastDocId;
        format::DocumentText stored;
        run(into(docs.save(docId, text), &stored));
        bloc = std::make_unique<EditorBloc>(marks, binder, docs, plan, session, projects);
        providers.provide(*bloc);
        providers.provide(settings);
        providers.provide<narration::AudioPrerendererPort>(prerenderer);
        providers.attachTo(&window);
        bloc->add(EditorOpenRequested{docId, false, std::nullopt, 0.0});
        if (!waitUntil([&] { return bloc->state().status == EditorStatus::Ready && bloc->state().ops; }, 60000))
            fail("the scene never opened");
        window.setGeometry(0, 0, 1000, 800);
        editor = new WriteEditor(bloc->state(), true, &window);
        editor->setGeometry(0, 0, 1000, 800);
        window.show();
        if (!waitUntil([&] { return editor->isReady(); }))
            fail("the view never showed");
        settle();
    }
    ~World()
    {
        delete editor;
        run(bloc->closeEditor());
    }
    // One span per paragraph over its whole text, parity alternating.
    void renderEverything(int flip)
    {
        QList<narration::RenderedSpan> spans;
        int i = 0;
        for (const kit::Node &n : bloc->state().ops->document().nodes())
            if (n.holdsText() && !n.text.isEmpty())
                spans.append({n.id, 0, n.text.length(), (i++ + flip) % 2});
        prerenderer.spans = spans;
    }
};

format::DocumentText paragraphs(QRandomGenerator &random, int count)
{
    static const QStringList words{u"the"_s,   u"salt"_s,   u"road"_s,  u"ran"_s,    u"along"_s, u"marsh"_s,
                                   u"where"_s, u"gulls"_s,  u"turned"_s, u"over"_s,  u"grey"_s,  u"water"_s,
                                   u"and"_s,   u"she"_s,    u"kept"_s,  u"walking"_s, u"back"_s, u"lights"_s};
    QList<format::Paragraph> out;
    for (int p = 0; p < count; ++p) {
        QStringList sentence;
        for (int w = 0; w < 16; ++w)
            sentence << words[random.bounded(int(words.size()))];
        QString text = sentence.join(u' ') + u'.';
        text[0] = text[0].toUpper();
        out.append(format::Paragraph(format::newParagraphId(), {format::Run(text)}, format::ParagraphKind::Body));
    }
    return format::DocumentText(out);
}

// Times a pass from the new revision to the end of the mirror's update (the
// editor's last listener, added after the holder's and the view's).
QList<double> passes(World &world, int rounds, bool flip)
{
    QList<double> ms;
    std::optional<qint64> done;
    kit::Editor &editor = world.bloc->state().ops->editor();
    const int listener = editor.addListener([&](const QList<kit::ChangeEvent> &) {
        if (!done)
            done = monotonic().nsecsElapsed();
    });
    for (int r = 0; r < rounds; ++r) {
        if (flip)
            world.renderEverything(r + 1);
        settle();
        done.reset();
        const int asked = world.prerenderer.spanAsks;
        const qint64 start = monotonic().nsecsElapsed();
        world.prerenderer.bumpRevision();
        if (!waitUntil([&] { return done.has_value(); }))
            fail("the marks pass never ran");
        if (world.prerenderer.spanAsks != asked + 1)
            fail("the pass did not ask the pre-renderer once");
        ms.append(double(*done - start) / 1e6);
    }
    editor.removeListener(listener);
    return ms;
}

bool allRendered(const World &world)
{
    for (const kit::Node &n : world.bloc->state().ops->document().nodes())
        if (n.holdsText() && !n.text.isEmpty() && !n.text.hasAttributionAt(0, renderedAttribution(0))
            && !n.text.hasAttributionAt(0, renderedAttribution(1)))
            return false;
    return true;
}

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

} // namespace

int main(int argc, char **argv)
{
    program = "editor_write_bench";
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

    // ---- one marks pass over 3,000 rendered paragraphs --------------------
    {
        World world(paragraphs(random, 3000));
        world.renderEverything(0);
        // The first pass marks everything; a few more let Qt finish laying
        // out the scene in the background before the clock counts.
        passes(world, 6, false);
        if (!allRendered(world))
            fail("not every paragraph carries its rendered mark");
        const Figures same = figures(passes(world, 30, false));
        const Figures flipped = figures(passes(world, 30, true));
        if (!allRendered(world))
            fail("a flipped pass lost marks");
        std::printf("marks pass, 3,000 paragraphs all rendered, 30 rounds: spans unchanged p50 %.2f ms p99 %.2f ms "
                    "(%.0f %% / %.0f %% of the 16.7 ms frame); every parity flipped p50 %.2f ms p99 %.2f ms "
                    "(%.0f %% / %.0f %%)\n",
                    same.p50, same.p99, same.p50 / frameMs * 100, same.p99 / frameMs * 100, flipped.p50,
                    flipped.p99, flipped.p50 / frameMs * 100, flipped.p99 / frameMs * 100);
        std::fflush(stdout);
    }

    // ---- keystrokes in a 50,000-word scene with a pass every second -------
    const format::DocumentText big = bench::prose(random, 50000, 0);
    World world(big);
    world.renderEverything(0);
    QTimer every;
    every.setInterval(1000);
    QObject::connect(&every, &QTimer::timeout, [&] { world.prerenderer.bumpRevision(); });
    EditorView *view = world.editor->view();
    QList<double> ours, theirs;
    PaintEnd viewPaints;
    viewPaints.samples = &ours;
    view->viewport()->installEventFilter(&viewPaints);
    Timed<QTextEdit> plain;
    plain.setFont(QFont(u"Literata"_s));
    plain.setPlainText(format::MarkdownCodec::encode(big));
    plain.samples = &theirs;
    plain.setGeometry(0, 0, 1000, 800);
    plain.show();
    settle();
    const auto &ops = world.bloc->state().ops;
    const kit::Node &middle = ops->document().nodeAt(ops->document().nodeCount() / 2);
    ops->placeCaret(kit::DocumentPosition::text(middle.id, 10));
    QTextCursor pc = plain.textCursor();
    pc.setPosition(plain.document()->findBlockByNumber(plain.document()->blockCount() / 2).position() + 10);
    plain.setTextCursor(pc);
    settle();

    Arrivals arrivals;
    app.installEventFilter(&arrivals);
    arrivals.pressed = [&](qint64 at) {
        if (arrivals.target == view)
            viewPaints.arrivals.append(at);
        else
            plain.arrivals.append(at);
    };
    const int asksBefore = world.prerenderer.spanAsks;
    every.start();
    for (int round = 0; round < 20; ++round) {
        typeThroughX(view, arrivals, ours, 50, round);
        typeThroughX(&plain, arrivals, theirs, 50, round);
    }
    every.stop();
    app.removeEventFilter(&arrivals);
    const int passesRun = world.prerenderer.spanAsks - asksBefore;
    if (!ops->document().nodeAt(ops->document().nodeCount() / 2).text.text().contains(u"abcdefghij"_s))
        fail("the typed letters are not in the engine");
    const Figures o = figures(ours), t = figures(theirs);
    std::printf("keystroke through the X server, 50,000 words, %lld keys each, %d marks passes meanwhile: Write "
                "editor p50 %.3f ms p99 %.3f ms; plain QTextEdit p50 %.3f ms p99 %.3f ms; ratio p50 %.2f p99 %.2f; "
                "editor p50 %.1f %% of the 16.7 ms frame, p99 %.1f %%\n",
                static_cast<long long>(ours.size()), passesRun, o.p50, o.p99, t.p50, t.p99, o.p50 / t.p50,
                o.p99 / t.p99, o.p50 / frameMs * 100, o.p99 / frameMs * 100);
    view->viewport()->removeEventFilter(&viewPaints);
    return 0;
}
