// The local voice engine's own cost, measured in the same run against the
// stand-in speech library of the voices tests (built with them):
//  - time to the first audio of a thirteen-word sentence through the router, the
//    timing wrapper, the engine's worker and the library, against the same
//    synthesis called directly on this thread; the difference is what the
//    engine adds (it should stay under 10 ms);
//  - the round trip of a request that does no native work ("releaseDesign"
//    with no design model loaded).
// Each figure is the median of interleaved runs after a warm-up.

#include "voices/localvoiceengine.h"
#include "voices/routingvoiceengine.h"
#include "voices/voicespeed.h"

#include "common/preferences/preferencesstore.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;

namespace {

#ifdef QWEN_STANDIN_DIR
const QString standinDir = QStringLiteral(QWEN_STANDIN_DIR) + u"/full"_s;
#endif

const QString sentence = u"The salt road ran along the marsh where gulls turned over grey water."_s;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The stand-in's functions, called straight from this thread.
struct Direct
{
    void (*initDefaults)(void *) = nullptr;
    void *(*init)(void *) = nullptr;
    void (*ttsDefaults)(void *) = nullptr;
    std::int32_t (*synthesize)(void *, void *, void *) = nullptr;
    void (*audioFree)(void *) = nullptr;
    void *model = nullptr;

    bool open(const QString &modelPath, const QString &codecPath)
    {
        void *ggml = dlopen(QFile::encodeName(standinDir + u"/libggml.so"_s).constData(), RTLD_NOW | RTLD_LOCAL);
        void *qwen = dlopen(QFile::encodeName(standinDir + u"/libqwen.so"_s).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!ggml || !qwen)
            return false;
        auto loadBackends = reinterpret_cast<void (*)(const char *)>(dlsym(ggml, "ggml_backend_load_all_from_path"));
        initDefaults = reinterpret_cast<decltype(initDefaults)>(dlsym(qwen, "qt_init_default_params"));
        init = reinterpret_cast<decltype(init)>(dlsym(qwen, "qt_init"));
        ttsDefaults = reinterpret_cast<decltype(ttsDefaults)>(dlsym(qwen, "qt_tts_default_params"));
        synthesize = reinterpret_cast<decltype(synthesize)>(dlsym(qwen, "qt_synthesize"));
        audioFree = reinterpret_cast<decltype(audioFree)>(dlsym(qwen, "qt_audio_free"));
        if (!loadBackends || !initDefaults || !init || !ttsDefaults || !synthesize || !audioFree)
            return false;
        loadBackends(QFile::encodeName(standinDir).constData());
        const QByteArray model = modelPath.toUtf8(), codec = codecPath.toUtf8();
        alignas(8) char params[48];
        initDefaults(params);
        const char *m = model.constData(), *c = codec.constData();
        std::memcpy(params + 8, &m, 8);
        std::memcpy(params + 16, &c, 8);
        this->model = init(params);
        return this->model != nullptr;
    }

    // Milliseconds to the whole sentence's samples.
    double speak(const QByteArray &text)
    {
        QElapsedTimer t;
        t.start();
        alignas(8) char params[176];
        ttsDefaults(params);
        const char *p = text.constData(), *language = "English";
        std::memcpy(params + 8, &p, 8);
        std::memcpy(params + 16, &language, 8);
        alignas(8) char audio[24] = {};
        if (synthesize(model, params, audio) != 0) {
            std::fprintf(stderr, "voices_engines_bench: the stand-in failed\n");
            std::exit(1);
        }
        const double took = ms(t);
        audioFree(audio);
        return took;
    }
};

// Milliseconds to the first part through the router.
QCoro::Task<double> firstPart(RoutingVoiceEngine &router, VoiceReference voice)
{
    QElapsedTimer t;
    t.start();
    auto parts = router.speakParts(sentence, voice, {});
    auto it = co_await parts.begin();
    const double took = ms(t);
    if (it == parts.end() || (*it).samples().isEmpty()) {
        std::fprintf(stderr, "voices_engines_bench: the engine gave no audio\n");
        std::exit(1);
    }
    co_return took;
}

QCoro::Task<double> roundTrip(LocalVoiceEngine &engine)
{
    QElapsedTimer t;
    t.start();
    auto releasing = engine.releaseDesign();
    co_await releasing;
    co_return ms(t);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#ifndef QWEN_STANDIN_DIR
    std::fprintf(stderr, "voices_engines_bench: built without the stand-in speech library (needs ggml)\n");
    return 1;
#else
    qputenv("GGML_NO_BACKTRACE", "1");
    QTemporaryDir dir;
    for (const QString &name : {u"codec.gguf"_s, u"speak.gguf"_s, u"design.gguf"_s}) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write("model") != 5)
            return 1;
    }
    Direct direct;
    if (!direct.open(dir.filePath(u"speak.gguf"_s), dir.filePath(u"codec.gguf"_s))) {
        std::fprintf(stderr, "voices_engines_bench: the stand-in in %s would not load\n", qPrintable(standinDir));
        return 1;
    }

    data::PreferencesStore prefs(dir.filePath(u"preferences.json"_s));
    VoiceSpeed speed(prefs);
    auto local = std::make_shared<LocalVoiceEngine>(LocalVoiceEngineConfig{
        standinDir, dir.filePath(u"codec.gguf"_s), dir.filePath(u"design.gguf"_s), dir.filePath(u"speak.gguf"_s)});
    auto reader = std::make_shared<TimedVoiceEngine>(local, speed);
    RoutingVoiceEngine router(std::make_shared<SplitVoiceEngine>(local, reader), {});
    const VoiceReference voice{u"v"_s, QList<float>(24000, 0.1f), u"a clip"_s, std::nullopt, std::nullopt};

    const QByteArray plain = sentence.toUtf8();
    // Warm-up: the worker, the model, the voice reference, the first graphs.
    for (int i = 0; i < 3; ++i) {
        direct.speak(plain);
        (void)QCoro::waitFor(firstPart(router, voice));
    }
    constexpr int runs = 41;
    std::vector<double> ours, floor, trips;
    for (int i = 0; i < runs; ++i) {
        floor.push_back(direct.speak(plain));
        ours.push_back(QCoro::waitFor(firstPart(router, voice)));
        trips.push_back(QCoro::waitFor(roundTrip(*local)));
    }
    const double o = median(ours), f = median(floor);
    std::printf("first audio, thirteen words (median of %d)\n", runs);
    std::printf("  router + timing + worker + stand-in: %8.3f ms\n", o);
    std::printf("  stand-in called directly:            %8.3f ms\n", f);
    std::printf("  overhead: %.3f ms (ratio %.3f; target under 10 ms)\n", o - f, o / f);
    std::printf("empty request round trip (median of %d): %.3f ms\n", runs, median(trips));
    QCoro::waitFor(router.close());
    return 0;
#endif
}
