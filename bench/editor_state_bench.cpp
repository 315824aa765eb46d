// The open document's holder: change tracking per keystroke against the
// 16.7 ms frame, and one save run end to end against the floor of the same
// bytes written safely plus one SQLite insert of them, measured in the same
// run.
//
// A keystroke is one typed character in the middle of the document, sent to
// the engine as the editor view sends a typed key, with everything the holder
// does for it before the next event: whether the text differs from the last
// saved text, the word count, and in a screenplay the element pass and the
// page estimate. The same keystroke into an editor that no holder listens to
// is measured beside it, so the difference is the holder's own share. Besides
// prose of several lengths and the 120-page screenplay, a scene of 100,000
// paragraphs of one letter each shows what grows with the paragraph count.
//
// The save run is a flush after one typed character in a 5,000-word scene:
// one commit holding the journal row, the library's stamp, the day's words
// and the resume position, then the verified write of the scene, with the
// row settled once the file holds its text.
#include "benchsupport.h"

#include "common/fakeclock.h"
#include "common/text/utf8.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/kit/requests.h"
#include "editor/state/editorbloc.h"
#include "format/projectfolder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include "benchmain.h"
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::editor;
using tolvi::bench::plainAtomicWrite;
using tolvi::bench::prose;
using tolvi::bench::run;
using tolvi::bench::seconds;

namespace {

constexpr double frameMicros = 16'700.0;
std::map<std::string, double> microsPerOp;
double saveRatio = 0;
double saveMillis = 0;
double floorMillis = 0;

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

// A screenplay of scene heading, action, cue and dialogue groups up to the
// given page estimate.
format::DocumentText screenplay(int pages)
{
    using K = format::ParagraphKind;
    QList<format::Paragraph> paragraphs;
    auto add = [&](K kind, const QString &text) {
        paragraphs.append(format::Paragraph(u"s%1"_s.arg(paragraphs.size(), 6, 10, QChar(u'0')), {format::Run(text)},
                                            kind));
    };
    int lines = 0;
    for (int g = 0; lines < pages * 55; ++g) {
        add(K::SceneHeading, u"INT. HARBOUR OFFICE - NIGHT %1"_s.arg(g));
        add(K::Action, u"Lanterns sway over the quay while Mara counts the ropes, one by one, and listens for the "
                       "bell that never comes."_s);
        add(K::Character, g % 2 ? u"MARA"_s : u"TOMAS"_s);
        add(K::Dialogue, u"If the tide turns before midnight we lose the cargo and the boat with it."_s);
        lines += 2 + 3 + 1 + 4;
    }
    return format::DocumentText(paragraphs);
}

// A project in a temporary folder with the document open in the holder.
struct Holder
{
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s), clock};
    data::ProjectSession session{projects, {}, clock};
    data::DocumentRepository docs{db, session, projects, clock};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
    NoMarks marks;
    std::unique_ptr<EditorBloc> bloc;
    QString docId;
    QString path;

    Holder(format::ProjectType type, const format::DocumentText &text)
    {
        data::ProjectSummary summary;
        run([](Holder *h, format::ProjectType t, data::ProjectSummary *out) -> QCoro::Task<void> {
            auto creating = h->projects.create(u"Bench"_s, t);
            *out = co_await creating;
            auto opening = h->session.open(*out);
            co_await opening;
        }(this, type, &summary));
        docId = *summary.lastDocId;
        format::DocumentText stored;
        run(tolvi::bench::into(docs.save(docId, text), &stored));
        path = summary.path + u"/"_s + session.current()->structure.find(docId)->file.value();
        bloc = std::make_unique<EditorBloc>(marks, binder, docs, plan, session, projects, clock);
        bloc->add(EditorOpenRequested{docId, false, std::nullopt, 0.0});
        while (bloc->state().status != EditorStatus::Ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ~Holder() { run(bloc->closeEditor()); }
};

void placeInMiddle(EditorOps &ops)
{
    const kit::Document &d = ops.document();
    const kit::Node &middle = d.nodeAt(d.nodeCount() / 2 + 1);
    ops.placeCaret(kit::DocumentPosition::text(middle.id, 5));
}

void record(const std::string &name, double totalMicros, qint64 iterations)
{
    microsPerOp[name] = iterations ? totalMicros / double(iterations) : 0;
}

// 100,000 paragraphs of one letter each.
format::DocumentText letters()
{
    QList<format::Paragraph> paragraphs;
    paragraphs.reserve(100'000);
    for (int i = 0; i < 100'000; ++i)
        paragraphs.append(format::Paragraph(u"l%1"_s.arg(i, 6, 10, QChar(u'0')), {format::Run(QChar(u'a' + i % 26))}));
    return format::DocumentText(paragraphs);
}

void typeKey(EditorOps &ops)
{
    ops.editor().execute(std::make_shared<const kit::InsertTextAtCaretRequest>(u"a"_s));
}

std::string keystrokeName(int words)
{
    if (words == 0)
        return "screenplay 120 pages";
    if (words < 0)
        return "100k one-letter paras";
    return std::to_string(words) + " words";
}

// Words 0: the 120-page screenplay; -1: 100,000 one-letter paragraphs.
void Keystroke(benchmark::State &state)
{
    const int words = int(state.range(0));
    const bool script = words == 0;
    QRandomGenerator random(11);
    const format::DocumentText text = script ? screenplay(120) : words < 0 ? letters() : prose(random, words, 0);
    Holder holder(script ? format::ProjectType::Screenplay : format::ProjectType::Novel, text);
    EditorOps &ops = *holder.bloc->state().ops;
    placeInMiddle(ops);
    // The same document in an editor no holder listens to.
    FakeClock bareClock;
    EditorOps bare(EditorOps::createEditor(ops.document(), &bareClock), ops.sceneSeparator());
    placeInMiddle(bare);

    double total = 0;
    double bareTotal = 0;
    for (auto _ : state) {
        holder.clock.advance(150ms);
        bareClock.advance(150ms);
        auto t0 = std::chrono::steady_clock::now();
        typeKey(ops);
        auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        t0 = std::chrono::steady_clock::now();
        typeKey(bare);
        t1 = std::chrono::steady_clock::now();
        bareTotal += std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    const std::string name = keystrokeName(words);
    state.counters["pages"] = holder.bloc->state().scriptPages;
    state.counters["words"] = holder.bloc->state().wordCount;
    record("holder " + name, total, state.iterations());
    record("bare " + name, bareTotal, state.iterations());
}
BENCHMARK(Keystroke)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(150000)
    ->Arg(0)
    ->Arg(-1)
    // A fixed count: the pauses between keys journal and save the scene
    // (untimed), which would run for minutes at the default count.
    ->Iterations(2000)
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

// The floor's insert: one row holding the bytes in a table of its own, with
// the application database's settings (write-ahead log, full sync, deleted
// pages left unzeroed where zeroing costs writes).
struct FloorDatabase
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    explicit FloorDatabase(const QString &file)
    {
        if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK
            || sqlite3_exec(db, "PRAGMA secure_delete = FAST;", nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(db, "CREATE TABLE rows (id INTEGER PRIMARY KEY, content TEXT, created_at TEXT);", nullptr,
                            nullptr, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(db, "INSERT INTO rows (content, created_at) VALUES (?, ?);", -1, &insert, nullptr)
                   != SQLITE_OK)
            std::abort();
    }
    ~FloorDatabase()
    {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void add(const QByteArray &bytes)
    {
        sqlite3_bind_text(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, "2026-12-27T00:00:00", -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            std::abort();
        sqlite3_reset(insert);
    }
};

void SaveRun(benchmark::State &state)
{
    QRandomGenerator random(7);
    Holder holder(format::ProjectType::Novel, prose(random, 5'000, 0));
    EditorOps &ops = *holder.bloc->state().ops;
    placeInMiddle(ops);
    const QString floorFile = holder.dir.filePath(u"floor.md"_s);
    FloorDatabase floorDb(holder.dir.filePath(u"floor.sqlite"_s));
    double ours = 0;
    double floor = 0;
    int i = 0;
    for (auto _ : state) {
        ops.insertText(u"a"_s);
        QElapsedTimer t;
        t.start();
        run(holder.bloc->flushNow());
        const double o = seconds(t);
        if (holder.bloc->state().saveStatus != SaveStatus::Saved)
            std::abort();

        const QByteArray bytes =
            text::encodeUtf8(format::ProjectFolder::encodeText(holder.path, *holder.bloc->current()));
        t.restart();
        plainAtomicWrite(floorFile, bytes);
        floorDb.add(bytes);
        const double f = seconds(t);
        ours += o;
        floor += f;
        ++i;
        state.SetIterationTime(o);
    }
    saveMillis = ours * 1000 / i;
    floorMillis = floor * 1000 / i;
    saveRatio = ours / floor;
    state.counters["floor_ms"] = floorMillis;
    state.counters["ratio"] = saveRatio;
}
BENCHMARK(SaveRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-32s %12s %10s %14s %12s\n", "", "holder us", "of frame", "no holder us", "holder's us");
    for (const int words : {1000, 10000, 50000, 150000, 0, -1}) {
        const std::string name = keystrokeName(words);
        const double h = microsPerOp["holder " + name];
        const double b = microsPerOp["bare " + name];
        std::printf("keystroke, %-21s %12.1f %9.2f%% %14.1f %12.1f\n", name.c_str(), h, 100 * h / frameMicros, b,
                    h - b);
    }
    std::printf("\n%-32s %12s %10s %8s\n", "", "ours ms", "floor ms", "ratio");
    std::printf("%-32s %12.2f %10.2f %8.2f\n", "save run, 5,000-word scene", saveMillis, floorMillis, saveRatio);
    return allMeasured ? 0 : 1;
}
