#pragma once

#include "pronunciation/voice/zezuzezoassets.h"
#include "voices/zezuzezovoiceengineport.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class AssetReader;
}

namespace tolvi::pronunciation {

class ZezuZezoWorker;

// The built-in ("basic") voice: English from a small speech model shipped
// with the application, nothing downloaded. It picks one of its two voices
// for a reference, starts one "zezu-zezo" worker on first use and keeps it,
// and hands each text to it. UI thread only.
//
// Idle, starting or running: every caller shares one start; a failed start
// leaves the engine idle, so the next call tries again. close() makes it idle
// and answers every waiting request "Cancelled."; the next call starts a new
// worker with freshly loaded files. A start still under way at close() ends
// its own worker when it arrives, and the calls that waited on it are
// cancelled. A worker that ends on an unhandled failure is forgotten with its
// start, so the next call starts a new one.
class ZezuZezoVoiceEngine : public ZezuZezoVoiceEnginePort
{
public:
    using AssetLoader = std::function<QCoro::Task<ZezuZezoAssets>()>;
    static constexpr int sampleRate = 24000;

    // present answers assetsPresent(); without one, whether the files are in
    // the application's assets beside the program.
    ZezuZezoVoiceEngine(AssetLoader loader, ZezuZezoVoice defaultVoice, int threads,
                        std::function<bool()> present = {});
    ~ZezuZezoVoiceEngine() override;

    // ZezuZezoAssets::fromBundle over the reader (the application's, beside
    // the program, unless given).
    static AssetLoader bundleLoader(std::optional<QString> assetRoot = std::nullopt);

    // Logical processors / 2, kept within 2..4.
    static int defaultThreads();
    static int defaultThreads(int processors);

    QCoro::Task<voices::VoiceAudio> design(QString description, int seed, QString text,
                                           QString language = QStringLiteral("English")) override;
    // The language and the seed have no effect: the voice reads English.
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference reference,
                                          voices::SpeakOptions options = {}) override;
    QCoro::Task<> releaseDesign() override;
    QCoro::Task<> close() override;

    ZezuZezoVoice defaultVoice() const override;
    void setDefaultVoice(ZezuZezoVoice voice) override;
    QCoro::Task<bool> assetsPresent() override;
    QCoro::Task<void> startWorker() override;

    // Asked for references whose id does not begin "zezuzezo:".
    void setVoiceResolver(VoiceResolver resolver) override;
    QCoro::Task<ZezuZezoVoice> voiceOf(voices::VoiceReference reference);
    // The running worker, starting it when needed. Throws
    // VoiceEngineException "The basic voice could not start: …".
    QCoro::Task<std::shared_ptr<ZezuZezoWorker>> _start();

    // The worker kept now, or none; for tests and the shell's warm-up check.
    std::shared_ptr<ZezuZezoWorker> runningWorker() const;
    bool isStarting() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace tolvi::pronunciation
