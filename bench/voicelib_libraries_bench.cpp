// Resolving voices over the three voice libraries on the disk: the project's,
// the application's and the shelf, 500 voices each, every call reading the
// indexes again (a library caches nothing).
//
// Narrator: VoiceLibraries::narrator with the project's narrator stored as the
// last shelf voice, so the search reads all three indexes. Reference: the
// VoiceReference of that voice (the three indexes, its clip decoded and
// hashed). Both against the floor of reading the same three index files and
// parsing them with our JSON parser in the same run.
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"

#include "common/json/json.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/deterministicjson.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include "benchmain.h"

#include "benchsupport.h"

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::bench::into;
using tolvi::bench::run;
using tolvi::bench::seconds;

namespace {

constexpr int voicesPerLibrary = 500;

struct Shelves
{
    QTemporaryDir dir;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    data::ProjectSession session{projects};
    VoiceLibrary shelf{dir.filePath(u"support"_s)};
    VoiceLibraries libraries{shelf, session};
    QStringList indexes;
    QString narrator;
};

// An index of voices with the names and descriptions a writer gives, and the
// clip of the last one.
QString fill(const QString &folder, const QString &prefix)
{
    QDir().mkpath(folder);
    json::Array records;
    QString last;
    for (int i = 0; i < voicesPerLibrary; ++i) {
        SavedVoice v;
        v.id = u"%1%2"_s.arg(prefix).arg(i, 10 - prefix.size(), 10, QChar(u'0'));
        v.name = u"Voice %1 of %2"_s.arg(i).arg(prefix);
        v.description = u"A warm, low voice with a northern lilt, unhurried and kind, number %1."_s.arg(i);
        v.transcript = u"Rather than walk the long path to the castle, Martha laughed and caught the last bus home."_s;
        v.seed = i;
        v.createdAt = 1767225600LL * 1000000 + i;
        records.append(v.toJson());
        last = v.id;
    }
    json::Object top;
    top.insert(u"voices"_s, std::move(records));
    QFile index(folder + u"/voices.json"_s);
    if (!index.open(QIODevice::WriteOnly) || index.write(format::encodeDeterministicJson(top).toUtf8()) < 0)
        std::abort();
    QFile clip(folder + u'/' + last + u".wav"_s);
    if (!clip.open(QIODevice::WriteOnly) || clip.write(voices::VoiceAudio(QList<float>(24000 * 8, 0.1f), 24000).toWav()) < 0)
        std::abort();
    return last;
}

Shelves &shelves()
{
    static Shelves *s = nullptr;
    if (s)
        return *s;
    s = new Shelves;
    data::ProjectSummary summary;
    run(into(s->projects.create(u"The Salt Road"_s, format::ProjectType::Novel), &summary));
    data::OpenProject opened;
    run(into(s->session.open(summary), &opened));
    const QString projectFolder = summary.path + u"/voices"_s;
    fill(projectFolder, u"p"_s);
    fill(s->shelf.folder() + u"/tolvi"_s, u"a"_s);
    s->narrator = fill(s->shelf.folder(), u"s"_s);
    s->indexes = {projectFolder + u"/voices.json"_s, s->shelf.folder() + u"/tolvi/voices.json"_s,
                  s->shelf.folder() + u"/voices.json"_s};
    format::ProjectMeta meta;
    const QString narrator = s->narrator;
    run(into(s->session.updateMeta([narrator](const format::ProjectMeta &m) { return m.withNarratorVoice(narrator); },
                                   u"Narrator"_s),
             &meta));
    return *s;
}

// The floor: the three index files read and parsed.
double parseFloor(const QStringList &indexes)
{
    QElapsedTimer t;
    t.start();
    qsizetype records = 0;
    for (const QString &path : indexes) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            std::abort();
        records += json::parseUtf8(f.readAll(), path).toObject().value(u"voices").toArray().size();
    }
    if (records != 3 * voicesPerLibrary)
        std::abort();
    return seconds(t);
}

void Narrator(benchmark::State &state)
{
    Shelves &s = shelves();
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        std::optional<QString> voice;
        run(into(s.libraries.narrator(), &voice));
        const double o = seconds(t);
        if (voice != s.narrator)
            state.SkipWithError("the narrator did not resolve to the shelf voice");
        floor += parseFloor(s.indexes);
        ours += o;
        ++i;
        state.SetIterationTime(o);
    }
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
}
BENCHMARK(Narrator)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

void Reference(benchmark::State &state)
{
    Shelves &s = shelves();
    double ours = 0, floor = 0;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        std::optional<voices::VoiceReference> reference;
        run(into(s.libraries.reference(s.narrator), &reference));
        const double o = seconds(t);
        if (!reference || reference->clip.size() != 24000 * 8)
            state.SkipWithError("the reference was not the shelf voice's clip");
        floor += parseFloor(s.indexes);
        ours += o;
        ++i;
        state.SetIterationTime(o);
    }
    state.counters["floor_ms"] = floor * 1000 / double(i);
    state.counters["ratio"] = ours / floor;
}
BENCHMARK(Reference)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
