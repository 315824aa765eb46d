// The speech-engine catalogue as a speech screen rebuilds it on every state
// of a pack download: speechEngines over the real voice studio, its packs on
// the disk and the dictation models, then downloadsSummary of the rows, once
// per progress state (1,000 states, as a download of 1,000 reports).
//
// Floor: the same number of file-size checks a fresh QFileInfo makes, over
// the same files (every pack file and the codec once per Qwen pack, the
// three Zonos files, each dictation model's files), in the same run.
#include "voicelib/enginecatalogue.h"

#include "ai/values/secureapikeystoreport.h"
#include "common/clock.h"
#include "common/preferences/preferencesstore.h"
#include "dictation/voicemodelsrepository.h"
#include "voices/zezuzezovoiceengineport.h"
#include "voices/basicvoice.h"
#include "voices/httpmodeldownloader.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voicepacksrepository.h"
#include "voices/voicespeed.h"
#include "voices/voicestudio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include "benchmain.h"

#include "../tests/voicelib/quietstudio.h"
#include "../tests/voicelib/speechfakes.h"
#include "benchsupport.h"

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

// Both the catalogue pass and the floor pass repeat this many times per iteration, so their totals
// divide by the same count: 20 iterations of 1,000 states make 20,000 rebuilds.
constexpr int progressStates = 1000;

// Makes a file of the given length without writing any data, since the floor looks only at sizes.
// The parent folders come first because opening a QFile does not create them. A failure aborts, as
// the run would otherwise measure a different set of files.
void sparse(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(bytes))
        std::abort();
}

// A machine with the design and light packs and the small dictation model.
struct Machine
{
    // The members declared below are already constructed when this body runs, so packs and models
    // can be asked for their paths here.
    Machine()
    {
        const voices::VoicePackCatalogue &c = packs.catalogue();
        for (voices::VoicePack pack : {voices::VoicePack::Design, voices::VoicePack::Light})
            sparse(packs.pathOf(c.fileOf(pack)), c.fileOf(pack).bytes);
        sparse(packs.codecPath(), c.codec.bytes);
        const dictation::MoonshineModel &small = models.models()[0];
        for (const dictation::MoonshineModelFile &f : small.files)
            sparse(models.dirFor(small) + u'/' + f.name, f.bytes);

        // All six packs are listed though only two were written above, so the floor also pays for
        // looking up files that are absent, for which QFileInfo gives size 0. The codec path is
        // added again for each pack on purpose: these six packs give 12 entries, not 7.
        for (voices::VoicePack pack : {voices::VoicePack::Design, voices::VoicePack::Natural, voices::VoicePack::Light,
                                       voices::VoicePack::Design4, voices::VoicePack::Natural4,
                                       voices::VoicePack::Light4}) {
            checked.append(packs.pathOf(c.fileOf(pack)));
            checked.append(packs.codecPath());
        }
        for (const voices::VoicePackFile &f : c.zonosInstalled)
            checked.append(packs.pathOf(f));
        for (const dictation::MoonshineModel &model : models.models()) {
            for (const dictation::MoonshineModelFile &f : model.files)
                checked.append(models.dirFor(model) + u'/' + f.name);
        }
    }

    // Members are constructed in the order of declaration, and the later ones take paths or
    // references from the earlier, so the order matters: dir before prefs, prefs and downloader
    // before packs, handle before out, and studio after everything it is given.
    QTemporaryDir dir;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    voices::HttpModelDownloader downloader;
    voices::VoicePacksRepository packs{dir.path(), downloader, prefs};
    dictation::VoiceModelsRepository models{dir.filePath(u"models"_s), prefs};
    voicelib::fixtures::NoKeys keys;
    voices::BasicVoice basic{prefs, std::make_unique<voicelib::test::FakeBuiltin>()};
    voices::VoiceSpeed speed{prefs};
    voices::VoiceSpeed zonosSpeed{prefs, voices::VoiceSpeed::zonosKey.toString()};
    int handle = 0;
    voices::StreamAudioOut out{
        std::make_unique<voices::StreamPlayer>(&handle, voicelib::fixtures::silentOutput(), systemClock())};
    voices::VoiceStudio studio{basic, 4, keys, dir.path(), nullptr, out, packs, speed, zonosSpeed};
    QStringList checked;
};

// Built on the first call, which main makes before the benchmarks start, so creating the files
// falls outside the timed loops. It is never deleted, so no member is destroyed at exit, after
// main's QCoreApplication has gone.
Machine &machine()
{
    static Machine *m = new Machine;
    return *m;
}

void Rebuilds(benchmark::State &state)
{
    Machine &m = machine();
    double ours = 0, floor = 0;
    qint64 rebuilds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // The summed lengths serve only to give the loop a result that DoNotOptimize can hold on
        // to, so the compiler cannot drop the calls.
        qsizetype summaries = 0;
        for (int i = 0; i < progressStates; ++i) {
            const QList<voices::EngineInfo> rows = voicelib::speechEngines(&m.studio, false, &m.models);
            summaries += voicelib::downloadsSummary(rows).size();
        }
        const double o = bench::seconds(t);
        benchmark::DoNotOptimize(summaries);

        t.restart();
        qint64 sizes = 0;
        for (int i = 0; i < progressStates; ++i) {
            // A new QFileInfo for each path matters: a kept one caches what it read, and later
            // rounds would then not reach the file system.
            for (const QString &path : m.checked)
                sizes += QFileInfo(path).size();
        }
        floor += bench::seconds(t);
        benchmark::DoNotOptimize(sizes);
        ours += o;
        rebuilds += progressStates;
        // Only the catalogue time is reported as the iteration's time; the floor pass appears in
        // the counters alone.
        state.SetIterationTime(o);
    }
    // Averages over all iterations: 2 s in total over 20,000 rebuilds would show as 100 us.
    // floor_us is the cost of one pass over the whole checked list, not of one file.
    state.counters["us_per_rebuild"] = ours * 1e6 / double(rebuilds);
    state.counters["floor_us"] = floor * 1e6 / double(rebuilds);
    state.counters["ratio"] = ours / floor;
}
BENCHMARK(Rebuilds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Compares the summary with the expected text before anything is timed, so a change to the
    // catalogue, the file sizes or the wording stops the run with exit code 1 instead of giving
    // figures for another set-up.
    if (voicelib::downloadsSummary(voicelib::speechEngines(&machine().studio, false, &machine().models))
        != u"3 installed · 3.6 GB"_s) {
        std::fprintf(stderr, "the machine's catalogue is not the one measured\n");
        return 1;
    }
    std::printf("%lld file-size checks per rebuild in the floor\n", (long long)machine().checked.size());
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
