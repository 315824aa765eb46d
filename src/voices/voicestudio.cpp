/*
 * Chooses which engines design and read, from the packs on disk, the measured speed and the
 * options, and puts them behind one router. engine() builds this graph when it is first needed and
 * keeps it; drop() retires it, and the next engine() call builds a new one from what holds then.
 * fit() drops the graph when the speed verdict changes, packsChanged() and close() whenever there
 * is one. The ElevenLabs engine is kept outside the graph and is handed to each new one. The
 * function at the end connects the built-in voice to a read-aloud service.
 */
#include "voicestudio.h"

#include "ai/values/secureapikeystoreport.h"
#include "common/errors.h"
#include "elevenlabsvoiceengine.h"
#include "localvoiceengine.h"
#include "voiceengine.h"
#include "voicepacksrepository.h"
#include "zonosvoiceengine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voices {

namespace {

// Tried from first to last, and the first installed pack wins; for speaking, the 4-bit natural
// pack therefore comes before the light one.
constexpr VoicePack designOrder[] = {VoicePack::Design, VoicePack::Design4};
constexpr VoicePack speakOrder[] = {VoicePack::Natural, VoicePack::Natural4, VoicePack::Light, VoicePack::Light4};

QString elevenLabsName()
{
    return u"elevenlabs"_s;
}

QString keychainSentence(const QString &failure)
{
    return u"Tolvi could not store the key in this computer’s keychain ("_s + failure + u")."_s;
}

// Rethrows the stored exception so that its type can be told. The pointer must not be null.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UserError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

} // namespace

VoiceStudio::VoiceStudio(BasicVoice &basic, int processors, ai::SecureApiKeyStorePort &keys,
                         std::optional<QString> libDir, voicelib::VoiceLibraryPort *shelf, StreamAudioOut &out,
                         VoicePacksRepository &packs, VoiceSpeed &speed, VoiceSpeed &zonosSpeed, Options options)
    : m_basic(basic), m_processors(processors), m_keys(keys), m_libDir(std::move(libDir)), m_shelf(shelf), m_out(out),
      m_packs(packs), m_speed(speed), m_zonosSpeed(zonosSpeed), m_options(std::move(options))
{
}

VoiceStudio::VoiceStudio(BasicVoice &basic, int processors, ai::SecureApiKeyStorePort &keys,
                         std::optional<QString> libDir, voicelib::VoiceLibraryPort *shelf, StreamAudioOut &out,
                         VoicePacksRepository &packs, VoiceSpeed &speed, VoiceSpeed &zonosSpeed)
    : VoiceStudio(basic, processors, keys, std::move(libDir), shelf, out, packs, speed, zonosSpeed, Options())
{
}

VoiceStudio::~VoiceStudio() = default;

std::optional<QString> VoiceStudio::bundledLibDir()
{
    return bundledLibDirIn(QCoreApplication::applicationDirPath());
}

std::optional<QString> VoiceStudio::bundledLibDirIn(const QString &folder)
{
    // The folder counts only if the qwen library file is in it. Without it the studio uses no Qwen
    // pack, even one that is installed.
    if (folder.isEmpty() || !QFileInfo(nativeLibPath(folder, QStringLiteral("qwen"))).isFile())
        return std::nullopt;
    return folder;
}

std::optional<VoicePack> VoiceStudio::designPack() const
{
    if (!m_libDir)
        return std::nullopt;
    for (VoicePack p : designOrder) {
        if (m_packs.isInstalled(p))
            return p;
    }
    return std::nullopt;
}

std::optional<VoicePack> VoiceStudio::speakPack() const
{
    if (!m_libDir)
        return std::nullopt;
    // A chosen pack goes before the usual order, but only while it is installed; after its removal
    // the choice falls back to the list below.
    if (m_chosen && m_packs.isInstalled(*m_chosen))
        return m_chosen;
    for (VoicePack p : speakOrder) {
        if (m_packs.isInstalled(p))
            return p;
    }
    return std::nullopt;
}

bool VoiceStudio::zonosReady() const
{
    return m_options.zonosAvailable && m_packs.isInstalled(VoicePack::Zonos);
}

bool VoiceStudio::readsWithZonos() const
{
    // Zonos reads when the verdict is too slow or when no Qwen pack can speak. As speakPack() is
    // empty without a library folder, that case leads here too.
    return zonosReady() && (fitNow() == VoiceFit::TooSlow || !speakPack());
}

bool VoiceStudio::offersZonos() const
{
    // An unknown speed is not enough for an offer, but an installed pack stays on offer whatever
    // the verdict.
    return m_options.zonosAvailable && (m_speed.fit() == VoiceFit::TooSlow || m_packs.isInstalled(VoicePack::Zonos));
}

VoicePacksRepositoryPort *VoiceStudio::packRepository() const
{
    return &m_packs;
}

QStringList VoiceStudio::bridgeIds() const
{
    QStringList ids;
    for (const auto &route : nativeEngines())
        ids.append(route.first);
    return ids;
}

bool VoiceStudio::basicReads() const
{
    return m_basic.cachedAvailable() == true && !m_speed.systemOnly();
}

bool VoiceStudio::readsAloud() const
{
    return canSpeak() && !m_speed.systemHere() && !m_speed.fellBehind();
}

bool VoiceStudio::readerWarm() const
{
    // Only Zonos is waited for; with another reader the answer is yes at once. For Zonos a graph
    // not yet built counts as cold, and asking does not build it.
    if (!readsWithZonos())
        return true;
    return m_graph && m_graph->zonos && m_graph->zonos->isLoaded();
}

VoiceEngine *VoiceStudio::engine()
{
    if (!m_graph) {
        // ElevenLabs or the built-in voice alone does not lead to a graph: one of the local packs
        // must be there to give the default engine.
        if (!designPack() && !speakPack() && !zonosReady())
            return nullptr;
        Graph built = build();
        // build() asks the disk again and may find less than the test above. An empty result is
        // not stored, so a graph in m_graph has a router, which liveEngine() relies on.
        if (!built.router)
            return nullptr;
        m_graph = std::move(built);
    }
    return m_graph->router.get();
}

StreamingVoiceEngine *VoiceStudio::liveEngine()
{
    // Called only to build the graph if there is none yet.
    engine();
    return m_graph ? &m_graph->router->live() : nullptr;
}

LocalVoiceEngine *VoiceStudio::qwenEngine() const
{
    return m_graph ? m_graph->qwen.get() : nullptr;
}

ZonosVoiceEngine *VoiceStudio::zonosEngine() const
{
    return m_graph ? m_graph->zonos.get() : nullptr;
}

VoiceStudio::Graph VoiceStudio::build()
{
    Graph g;
    std::shared_ptr<TimedVoiceEngine> zonosTimed;
    if (zonosReady()) {
        g.zonos = std::make_shared<ZonosVoiceEngine>(zonosConfig());
        // Zonos is timed into its own factor and Qwen into m_speed, so neither measurement
        // distorts the other.
        zonosTimed = std::make_shared<TimedVoiceEngine>(g.zonos, m_zonosSpeed);
    }
    const std::optional<VoicePack> design = designPack();
    const std::optional<VoicePack> speak = speakPack();
    // Taken once, so that the Qwen configuration, the default engine and the routes below agree on
    // who reads.
    const bool zonosReads = readsWithZonos();
    if (m_libDir && (design || speak)) {
        const VoicePackCatalogue &files = m_packs.catalogue();
        LocalVoiceEngineConfig config;
        config.libDir = *m_libDir;
        config.codecPath = m_packs.codecPath();
        if (design)
            config.designPath = m_packs.pathOf(files.fileOf(*design));
        // When Zonos reads, this engine only designs.
        if (speak && !zonosReads)
            config.speakPath = m_packs.pathOf(files.fileOf(*speak));
        g.qwen = std::make_shared<LocalVoiceEngine>(std::move(config));
    }

    std::shared_ptr<StreamingVoiceEngine> defaultEngine;
    // g.qwen is empty here when no Qwen pack is usable. It goes in without a timer, so its work
    // does not change m_speed while Zonos reads.
    if (zonosReads)
        defaultEngine = std::make_shared<SplitVoiceEngine>(g.qwen, zonosTimed);
    else if (g.qwen)
        defaultEngine = std::make_shared<TimedVoiceEngine>(g.qwen, m_speed);
    else
        return {};

    RoutingVoiceEngine::Routes routes;
    routes.append({elevenLabsName(), elevenLabsShared()});
    // Zonos gets a route of its own only when it is not already part of the default engine.
    if (zonosTimed && !zonosReads)
        routes.append({u"zonos"_s, zonosTimed});
    routes.append(nativeEngines());
    // A graph built before the asset check answered stays without the
    // built-in voice until it is next rebuilt.
    if (m_basic.cachedAvailable() == true) {
        // The basic voice owns its engine; the graph only borrows it.
        routes.append({u"zezuzezo"_s, std::shared_ptr<VoiceEngine>(std::shared_ptr<void>(), &m_basic.engine())});
    }
    g.router = std::make_shared<RoutingVoiceEngine>(std::move(defaultEngine), std::move(routes));
    return g;
}

std::chrono::milliseconds VoiceStudio::prebuffer(const QString &sentence) const
{
    constexpr std::chrono::milliseconds floor(800);
    if (!readsWithZonos())
        return floor;
    static const QRegularExpression space(u"\\s+"_s);
    // Trimmed before the split, since blanks at either end would otherwise add empty pieces to the
    // word count.
    const QString trimmed = sentence.trimmed();
    const qsizetype words = trimmed.isEmpty() ? 1 : trimmed.split(space).size();
    const double f = m_zonosSpeed.factor().value_or(1.0);
    // std::llround rounds halves away from zero.
    const long long ms = std::llround(double(words) * 0.4 * std::clamp(f - 0.8, 0.0, 1.0) * 1000.0);
    // Ten words at a factor of 1.3 give 10 * 0.4 * 0.5 * 1000 = 2000 ms. At a factor of 0.8 or
    // less the product is 0 and the floor holds; above 1.8 the wait grows only with the number of
    // words.
    return std::max(floor, std::chrono::milliseconds(ms));
}

QCoro::Task<void> VoiceStudio::drop()
{
    if (!m_graph)
        co_return;
    // The graph is taken out before the wait, so an engine() call during the closing builds a new
    // one and a second drop finds nothing to do. engine() hands out plain pointers, so the old
    // graph is kept in m_retired and not destroyed here.
    Graph old = std::move(*m_graph);
    m_graph.reset();
    m_retired.append(old);
    auto closing = old.router->close();
    co_await closing;
}

QCoro::Task<VoiceFit> VoiceStudio::fit()
{
    const VoiceFit now = m_speed.fit();
    // A new verdict can change who reads, which is fixed when the graph is built. m_lastFit is set
    // before the wait, so a call made during the closing does not drop again for the same verdict.
    if (m_lastFit != now) {
        m_lastFit = now;
        auto dropping = drop();
        co_await dropping;
    }
    co_return now;
}

// A graph keeps the pack paths it was built with, so it has to go before added or removed packs
// take effect.
QCoro::Task<void> VoiceStudio::packsChanged()
{
    return drop();
}

// Ends only the graph: a later engine() call builds a new one.
QCoro::Task<void> VoiceStudio::close()
{
    return drop();
}

QCoro::Task<std::optional<QList<float>>> VoiceStudio::speakerEmbedding(VoiceReference reference)
{
    if (!zonosReady())
        co_return std::nullopt;
    engine();
    // A graph built before the Zonos pack was installed has no Zonos engine, even though the pack
    // is ready now.
    if (!m_graph || !m_graph->zonos)
        co_return std::nullopt;
    // Held, so that a drop while the worker computes does not end the engine.
    const std::shared_ptr<ZonosVoiceEngine> zonos = m_graph->zonos;
    auto computing = zonos->speakerEmbedding(std::move(reference));
    QList<float> embedding = co_await computing;
    co_return embedding;
}

ZonosEngineConfig VoiceStudio::zonosConfig() const
{
    const VoicePackCatalogue &files = m_packs.catalogue();
    // The installed files are backbone, speaker encoder, decoder.
    ZonosEngineConfig c;
    c.libDir = m_libDir.value_or(QString());
    c.backbonePath = m_packs.pathOf(files.zonosInstalled[0]);
    c.decoderPath = m_packs.pathOf(files.zonosInstalled[2]);
    c.speakerEncoderPath = m_packs.pathOf(files.zonosInstalled[1]);
    // 8 processors give 2 and 4 threads.
    const auto [quarter, half] = ZonosEngineConfig::threadsFor(m_processors);
    c.quarterThreads = quarter;
    c.halfThreads = half;
    c.initOption = true;
    c.speakScale = 1.0;
    c.speakOption1 = 1;
    c.speakOption2 = 15;
    return c;
}

std::optional<DecoderPreparer> VoiceStudio::decoderPreparer() const
{
    if (!m_libDir)
        return std::nullopt;
    // The function holds its own copy of the folder and does not refer back to the studio.
    return DecoderPreparer(
        [libDir = *m_libDir](QString source, QString target, std::function<void(double)> progress) {
            return ZonosVoiceEngine::quantizeDecoder(std::move(source), libDir, std::move(progress),
                                                     std::move(target));
        });
}

const MingPackFiles &VoiceStudio::mingPack()
{
    // Made on the first call and kept, so later calls give the same object.
    if (!m_mingPack)
        m_mingPack = MingPackFiles::inSupportFolder(m_packs.path());
    return *m_mingPack;
}

std::shared_ptr<ElevenLabsVoiceEngine> VoiceStudio::elevenLabsShared()
{
    // One engine serves both the routes and elevenLabs(), and it stays the same when the graph is
    // rebuilt.
    if (!m_elevenLabs) {
        m_elevenLabs = std::make_shared<ElevenLabsVoiceEngine>(ElevenLabsVoiceEngine::keyReaderFor(m_keys),
                                                               m_options.elevenLabsBase);
    }
    return m_elevenLabs;
}

ElevenLabsVoiceEngine &VoiceStudio::elevenLabs()
{
    return *elevenLabsShared();
}

QCoro::Task<std::optional<QString>> VoiceStudio::readElevenLabsKey()
{
    // The engine's own reader: any failure of the store is no key.
    auto reading = ElevenLabsVoiceEngine::keyReaderFor(m_keys)();
    std::optional<QString> key = co_await reading;
    co_return key;
}

QCoro::Task<bool> VoiceStudio::hasElevenLabsKey()
{
    auto reading = readElevenLabsKey();
    const std::optional<QString> key = co_await reading;
    // A stored but empty key counts as no key.
    co_return key && !key->isEmpty();
}

QCoro::Task<std::optional<QString>> VoiceStudio::setElevenLabsKey(std::optional<QString> key)
{
    // An absent, empty or blank key all mean that the stored one is removed. The result is empty
    // on success and a sentence for the user on failure.
    const QString trimmed = key.value_or(QString()).trimmed();
    const QString name = elevenLabsName();
    std::exception_ptr failure;
    try {
        if (!trimmed.isEmpty()) {
            auto writing = m_keys.write(name, trimmed);
            co_await writing;
        } else {
            auto removing = m_keys.remove(name);
            co_await removing;
        }
    } catch (...) {
        // Kept and not thrown on, because the caller is told of the failure by the returned text.
        failure = std::current_exception();
    }
    if (!failure)
        co_return std::nullopt;
    co_return keychainSentence(failureText(failure));
}

std::unique_ptr<VoiceTtsService>
basicVoiceTts(BasicVoice &basic,
              std::function<QCoro::Task<std::optional<pronunciation::ZezuZezoVoice>>()> builtinVoiceOf,
              std::function<QCoro::Task<std::optional<QString>>()> descriptionOf,
              std::function<void(const QString &)> onError, StreamAudioOut &out, std::function<bool()> readsBasic,
              TtsService &system)
{
    // readsBasic is asked at each call, so the choice can change while the service lives; null
    // means that the built-in voice is not to read.
    auto engineOf = [&basic, readsBasic = std::move(readsBasic)]() -> VoiceEngine * {
        return readsBasic() ? &basic.engine() : nullptr;
    };
    auto voiceOf = [&basic, builtinVoiceOf = std::move(builtinVoiceOf),
                    descriptionOf = std::move(descriptionOf)]() -> QCoro::Task<std::optional<VoiceReference>> {
        // The inner lambda captures nothing and takes what it needs as parameters, which live in
        // the coroutine's own frame. Captures would belong to the lambda object and could be gone
        // when the coroutine resumes. basic is passed by reference and must outlive the wait.
        return [](BasicVoice &basic, auto builtinVoiceOf,
                  auto descriptionOf) -> QCoro::Task<std::optional<VoiceReference>> {
            auto asking = builtinVoiceOf();
            std::optional<pronunciation::ZezuZezoVoice> voice = co_await asking;
            // A voice set directly wins; the description is asked for only without one, and
            // basic.voice() is passed along with it.
            if (!voice) {
                auto describing = descriptionOf();
                const std::optional<QString> description = co_await describing;
                voice = BasicVoice::forDescription(description, basic.voice());
            }
            co_return pronunciation::ZezuZezoVoiceEnginePort::reference(*voice);
        }(basic, builtinVoiceOf, descriptionOf);
    };
    return std::make_unique<VoiceTtsService>(std::move(engineOf), system, std::move(onError), out,
                                             std::move(voiceOf));
}

} // namespace tolvi::voices
