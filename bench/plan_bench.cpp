// The story steps and the mind map on a finished novel: 300 planned scenes of
// 500 words (150,000 words), each with a synopsis and text, and the three step
// notes.
//
// StepsLoad: one StepsCubit::load (the three notes, the codex, every draft
// document read and decoded, the sidecar's runs and style), against the floor
// of reading the same draft files' bytes in the same run.
//
// MindMapEdit: one idea added through MindMapCubit (snapshot, verified write of
// the map, library row stamped, state published), against
// SnapshotStore::create alone on the same project in the same run. The
// snapshot is most of an edit: it lists and hashes every tracked file.
#include "plan/mindmapcubit.h"
#include "plan/stepscubit.h"

#include "data/appdatabase.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/snapshotstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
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

struct Book
{
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    ProjectSession session{projects};
    PlanRepository plan{session, projects};
    plan::StepsRepository steps{session, plan};
    plan::StepsCubit stepsCubit{steps, plan, session};
    plan::MindMapCubit mindMap{plan, session};
    QStringList draftFiles; // absolute, in contents order
};

Book &book()
{
    static Book *b = nullptr;
    if (b)
        return *b;
    b = new Book;
    ProjectSummary summary;
    run(into(b->projects.create(u"The Salt Road"_s, ProjectType::Novel), &summary));
    OpenProject opened;
    run(into(b->session.open(summary), &opened));
    QRandomGenerator random(20240101);
    for (const QString &file : addScenes(b->session, random, {sceneCount, sceneWords, 1, true}))
        b->draftFiles << summary.path + u'/' + file;
    const std::pair<plan::StepNote, QString> notes[] = {
        {plan::StepNote::Style, u"Tense: past tense.\nVoice: plain, spare prose."_s},
        {plan::StepNote::Synopsis, u"A woman walks the salt road and finds the town gone."_s},
        {plan::StepNote::Outline, u"1. The road.\n2. The marsh.\n3. The harbour lights."_s},
    };
    for (const auto &[which, text] : notes) {
        QString id;
        run(into(b->steps.ensureNote(which), &id));
        run(b->plan.setNoteText(id, text));
    }
    QString entry;
    run(into(b->plan.createCodexEntry(u"character"_s, u"Mara"_s), &entry));
    run(b->mindMap.start(u"The Salt Road"_s));
    return *b;
}

void StepsLoad(benchmark::State &state)
{
    Book &b = book();
    double ours = 0, floor = 0;
    int i = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        run(b.stepsCubit.load());
        const double o = seconds(t);

        t.restart();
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
        state.SetIterationTime(o);
    }
    if (b.stepsCubit.state().statusOf(plan::StoryStep::Scenes).progress != plan::StepProgress::Done)
        state.SkipWithError("the book did not load as written");
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
    state.counters["draft_MB"] = double(bytes) / 1e6;
    state.counters["words_per_s"] = benchmark::Counter(double(sceneCount) * sceneWords * i / ours);
}
BENCHMARK(StepsLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void MindMapEdit(benchmark::State &state)
{
    Book &b = book();
    const QString rootId = b.mindMap.state().root->id;
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QString id;
        run(into(b.mindMap.addChild(rootId, u"Idea %1"_s.arg(i)), &id));
        const double o = seconds(t);

        t.restart();
        b.session.folder().snapshots().create(SnapshotReason::Manual, u"Floor"_s);
        const double f = seconds(t);
        ours += o;
        floor += f;
        ++i;
        state.SetIterationTime(o);
    }
    state.counters["snapshot_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
}
BENCHMARK(MindMapEdit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
