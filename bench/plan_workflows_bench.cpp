// The Workflows screen on a finished novel: 300 planned scenes of 500 words
// (150,000 words), each with a synopsis and text, and one character.
//
// WorkflowsOpen: the screen made in a shown window until its Run buttons are
// enabled, that is until the four reasons are known (the scenes waiting to
// be drafted and the dialogue scenes waiting for speaker tags each read every
// scene's text through the AI service; the voices and Auto-book checks read
// the codex and nothing), against the floor of reading the same draft files'
// bytes once in the same run.
#include "plan/ai/appworkflowtasks.h"
#include "plan/stepscubit.h"
#include "plan/stepsrepository.h"
#include "plan/ui/workflowsscreen.h"
#include "plan/ai/workflowcubit.h"

#include "ai/values/airunlog.h"
#include "ai/aiserviceport.h"
#include "data/appdatabase.h"
#include "data/appsettings.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "fakeaimarks.h"
#include "fakeeditordocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include "benchmain.h"

#include "benchscenes.h"
#include "benchsupport.h"

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::data;
using namespace tolvi::format;
using tolvi::bench::addScenes;
using tolvi::bench::into;
using tolvi::bench::prose;
using tolvi::bench::run;
using tolvi::bench::seconds;

namespace {

constexpr int sceneCount = 300;
constexpr int sceneWords = 500;

// The AI service's reading of a closed document: its saved file.
class SavedTextAi : public ai::AiServicePort
{
public:
    explicit SavedTextAi(ProjectSession &session) : m_session(session) {}
    // Looks the document up in the open project's structure and reads its file through the
    // session's folder. An unknown id, or a node without a file, gives an empty text. Nothing is
    // kept here between calls, so each check that asks for a scene asks the folder again. A
    // project must be open.
    QCoro::Task<DocumentText> textOf(QString docId) override
    {
        const auto node = m_session.current()->structure.find(docId);
        co_return node && node->file ? m_session.folder().readText(*node->file) : DocumentText();
    }
    QString titleOf(const QString &docId) const override { return docId; }
    ai::Scope scopeFor(ai::ScopeKind kind, std::optional<QString>, bool includePlan) const override
    {
        return {kind, includePlan};
    }
    // No reason is given, so this service is not what keeps a Run button disabled.
    std::optional<QString> projectRequestsUnavailable() const override { return std::nullopt; }
    // This request and the two below answer with empty results. The benchmark opens the screen and
    // never presses Run.
    QCoro::Task<ai::ProjectOutcome> runProjectRequest(QString, ai::Scope, ai::CancelToken,
                                                      std::optional<QString>) override
    {
        co_return ai::ProjectOutcome{};
    }
    QCoro::Task<ai::ProjectOutcome> runSceneWrite(QString, QString, ai::CancelToken) override
    {
        co_return ai::ProjectOutcome{};
    }
    QCoro::Task<std::pair<QString, QString>> voiceForCharacter(QString, QString) override
    {
        co_return std::pair<QString, QString>{};
    }

private:
    ProjectSession &m_session;
};

// Members are built in this order and hold references to earlier ones: the AI service needs the
// session, the tasks need nearly everything above them, and the cubit needs the tasks. Keep a new
// member below whatever it uses.
struct Book
{
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    ProjectSession session{projects};
    PlanRepository plan{session, projects};
    plan::StepsRepository steps{session, plan};
    plan::StepsCubit stepsCubit{steps, plan, session};
    SavedTextAi ai{session};
    doubles::FakeEditorDocument editor;
    doubles::FakeAiMarks marks;
    ai::AiRunLog runLog{std::nullopt, ai::AiRunLog::defaultMaxBytes};
    AppSettings settings;
    // The settings go in as a function that reads the member on each call, so the AI mode that
    // book() sets after construction is still seen. It captures this, so a Book must stay where it
    // was made.
    plan::AppWorkflowTasks tasks{{ai, session, db, projects, plan, stepsCubit, [this] { return settings; }, editor,
                                  marks, nullptr, nullptr, [] {}, [] {}, runLog}};
    plan::WorkflowCubit cubit{tasks};
    QWidget window;
    QStringList draftFiles; // absolute, in contents order
};

// Builds the project once, on the first call, and hands the same one to later calls. The first
// call must come after QApplication exists, because Book holds a widget. It is made outside the
// timed loop.
Book &book()
{
    static Book *b = nullptr;
    if (b)
        return *b;
    b = new Book;
    b->settings.aiMode = ai::AiMode::Full;
    ProjectSummary summary;
    run(into(b->projects.create(u"The Salt Road"_s, ProjectType::Novel), &summary));
    OpenProject opened;
    run(into(b->session.open(summary), &opened));
    // A fixed seed gives the same random sequence on each run, so results can be compared between
    // runs.
    QRandomGenerator random(20240101);
    for (const QString &file : addScenes(b->session, random, {sceneCount, sceneWords, 1, true}))
        b->draftFiles << summary.path + u'/' + file;
    QString entry;
    run(into(b->plan.createCodexEntry(u"character"_s, u"Mara"_s), &entry));
    // The layout installs itself on the window, where the benchmark later finds it through
    // layout().
    new QVBoxLayout(&b->window);
    b->window.resize(820, 760);
    b->window.show();
    return *b;
}

// Times the screen and the floor in turn within each iteration, so both meet the same machine
// conditions, and adds them up separately.
void WorkflowsOpen(benchmark::State &state)
{
    Book &b = book();
    double ours = 0, floor = 0;
    int i = 0;
    qint64 bytes = 0;
    bool enabled = true;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto *screen = new plan::ui::WorkflowsScreen(b.cubit, &b.window);
        b.window.layout()->addWidget(screen);
        // The reasons may already be there when the constructor returns. Waiting for the signal
        // then would never end, so the loop is entered only when they are still missing.
        if (!screen->hasReasons()) {
            QEventLoop loop;
            QObject::connect(screen, &plan::ui::WorkflowsScreen::reasonsShown, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double o = seconds(t);
        // Looked up after the time is taken, so the search is not counted. One disabled button in
        // any iteration keeps the flag false to the end.
        enabled = enabled && screen->findChild<QWidget *>(u"workflows.autoBook.run"_s)->isEnabled();
        // Takes the screen out of the window's layout too, so each iteration starts with an empty
        // window.
        delete screen;

        t.restart();
        // Reset each time, so draft_MB is the size of one pass over the files and not the sum of
        // 20.
        bytes = 0;
        for (const QString &path : b.draftFiles) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                state.SkipWithError("a draft file could not be read");
            bytes += f.readAll().size();
        }
        const double f = seconds(t);
        ours += o;
        floor += f;
        ++i;
        // Only the screen's time is reported as the iteration time; the floor appears in the
        // counters alone.
        state.SetIterationTime(o);
    }
    if (!enabled)
        state.SkipWithError("the Run buttons were not enabled");
    // The sum is in seconds: 0.06 s over 20 iterations gives 3 ms. The ratio divides the two sums,
    // which equals the ratio of the means because both cover the same iterations.
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
    state.counters["draft_MB"] = double(bytes) / 1e6;
}
// UseManualTime makes the library use the time set in the loop, since its own clock would include
// the floor's file reads.
BENCHMARK(WorkflowsOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which chooses the platform as it is constructed; a platform set
    // by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    // A false result from runBenchmarks becomes exit code 1, so a calling script can tell.
    return allMeasured ? 0 : 1;
}
