// Background rendering of a whole book: one pass over a generated project of
// 300 scenes with an engine that hands back ready audio at once, so what is
// measured is our own path (cutting, keying, encoding, writing the take and
// the index). The floor is encodeOggOpus of the same takes alone, in the same
// run; the ratio is the pass's time over the floor's. Also printed: the
// bytes of index written per take (every take rewrites the whole index), and
// the time of cutting a 20,000-word chapter into its keyed segments, which
// each check of a wait for new audio costs, against its 1 s period.
#include "data/appdatabase.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/editorops.h"
#include "fakevoices.h"
#include "narration/audioprerenderer.h"
#include "narration/pageops.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"
#include "voices/opusstream.h"
#include "voices/voiceengine.h"

#include "common/fakeclock.h"
#include "common/json/json.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include "benchmain.h"

#include "benchscenes.h"
#include "benchsupport.h"

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::bench::into;
using tolvi::bench::prose;
using tolvi::bench::run;
using tolvi::bench::seconds;

namespace {

voices::VoiceAudio readyAudio(const QString &text)
{
    // About as long as the text would take to say: 60 ms a character.
    QList<float> samples(qsizetype(text.size()) * 1440);
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(0.2 * std::sin(2 * M_PI * 180.0 * double(i) / 24000.0));
    return voices::VoiceAudio(samples, 24000);
}

class ReadyEngine : public voices::VoiceEngine
{
public:
    QStringList texts;
    QCoro::Task<voices::VoiceAudio> design(QString, int, QString text, QString) override { co_return readyAudio(text); }
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference, voices::SpeakOptions) override
    {
        texts.append(text);
        co_return readyAudio(text);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
};

class ReadyStudio : public doubles::FakeVoiceStudio
{
public:
    explicit ReadyStudio(data::PreferencesStore &preferences) : FakeVoiceStudio(preferences)
    {
        nativeFolder = u"native"_s;
    }
    ReadyEngine ready;
    voices::VoiceEngine *engine() override { return &ready; }
    std::optional<voices::VoicePack> speakPack() const override { return voices::VoicePack::Natural; }
};

struct Book
{
    QTemporaryDir dir;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    data::ProjectSession session{projects};
    voicelib::VoiceLibrary shelf{dir.filePath(u"shelf"_s)};
    voicelib::VoiceLibraries libraries{shelf, session};
    data::PreferencesStore preferences{dir.filePath(u"preferences.json"_s)};
    ReadyStudio studio{preferences};
    // An hour ahead, so every page is old enough to render.
    FakeClock clock{QDateTime::currentMSecsSinceEpoch() * 1000 + 3'600'000'000LL};
    narration::AudioPrerenderer prerenderer{&libraries, session, [] { return data::AppSettings(); }, &studio, &clock};
    QString root;
};

QCoro::Task<void> ticked(narration::AudioPrerenderer &p)
{
    auto ticking = p.tick();
    co_await ticking;
}

void PassOverThreeHundredScenes(benchmark::State &state)
{
    voicelib::BuiltinVoices::setHere([] { return true; });
    for (auto _ : state) {
        state.PauseTiming();
        Book book;
        data::ProjectSummary summary;
        run(into(book.projects.create(u"The Salt Road"_s, format::ProjectType::Novel), &summary));
        data::OpenProject opened;
        run(into(book.session.open(summary), &opened));
        QRandomGenerator random(20260101);
        book.session.folder().writeText(*opened.structure.find(*summary.lastDocId)->file, prose(random, 120, 0));
        bench::addScenes(book.session, random, {299, 120, 2});
        state.ResumeTiming();

        QElapsedTimer pass;
        pass.start();
        run(ticked(book.prerenderer));
        const double passSeconds = seconds(pass);
        state.SetIterationTime(passSeconds);

        const qsizetype takes = book.studio.ready.texts.size();
        QElapsedTimer floor;
        floor.start();
        qint64 opusBytes = 0;
        for (const QString &text : std::as_const(book.studio.ready.texts)) {
            const voices::VoiceAudio audio = readyAudio(text);
            opusBytes += voices::encodeOggOpus(u"native"_s, audio.samples(), 24000).size();
        }
        const double floorSeconds = seconds(floor);

        // Each take rewrote the whole index as it stood: sum the index's size
        // after each take from the entries in their written order.
        QFile index(summary.path + u"/audio/index.json"_s);
        index.open(QIODevice::ReadOnly);
        const QByteArray finalIndex = index.readAll();
        const json::Object segments = json::parseUtf8(finalIndex).toObject().value(u"segments").toObject();
        const qint64 frame = qint64(json::writeCompact(json::Object{{u"version"_s, 1}, {u"segments"_s, json::Object()}})
                                        .toUtf8()
                                        .size());
        qint64 cumulative = 0, written = 0, entries = 0;
        for (const auto &[key, value] : segments) {
            json::Object one{{key, value}};
            cumulative += qint64(json::writeCompact(one).toUtf8().size()) - 2 + (entries ? 1 : 0);
            written += frame + cumulative;
            ++entries;
        }

        state.counters["takes"] = double(takes);
        state.counters["takes_per_s"] = double(takes) / passSeconds;
        state.counters["floor_takes_per_s"] = double(takes) / floorSeconds;
        state.counters["ratio_to_encode_floor"] = passSeconds / floorSeconds;
        state.counters["index_bytes_per_take"] = takes ? double(written) / double(takes) : 0.0;
        state.counters["final_index_bytes"] = double(finalIndex.size());
        state.counters["opus_bytes_per_take"] = takes ? double(opusBytes) / double(takes) : 0.0;
        book.prerenderer.close();
    }
}
BENCHMARK(PassOverThreeHundredScenes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void SegmentsOfAChapter(benchmark::State &state)
{
    voicelib::BuiltinVoices::setHere([] { return true; });
    Book book;
    data::ProjectSummary summary;
    run(into(book.projects.create(u"The Salt Road"_s, format::ProjectType::Novel), &summary));
    data::OpenProject opened;
    run(into(book.session.open(summary), &opened));
    QRandomGenerator random(20260102);
    const format::DocumentText chapter = prose(random, 20'000, 0);
    const std::shared_ptr<editor::EditorOps> ops = narration::pageOps(chapter, u"* * *"_s, {}, {});
    const QString docId = *summary.lastDocId;
    qsizetype count = 0;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QList<narration::SegmentAt> segments;
        run(into(book.prerenderer.segmentsIn(ops, docId), &segments));
        const double s = seconds(t);
        state.SetIterationTime(s);
        total += s;
        ++runs;
        count = segments.size();
    }
    state.counters["segments"] = double(count);
    state.counters["ratio_to_1s_period"] = total / runs / 1.0;
    book.prerenderer.close();
}
BENCHMARK(SegmentsOfAChapter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
