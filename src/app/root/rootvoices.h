#pragma once

#include "common/state/lifetime.h"
#include "data/appsettings.h"
#include "shell/ui/snackbar.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
class ClockTimer;
}
namespace tolvi::ai {
class AiRunLog;
}
namespace tolvi::data {
class PreferencesStore;
}
namespace tolvi::dictation {
struct CommandChip;
class SpeechGate;
} // namespace tolvi::dictation
namespace tolvi::format {
struct CodexEntry;
}
namespace tolvi::voicelib {
class VoiceLibraries;
}
namespace tolvi::voices {
class DeviceReadEngine;
class GatedTtsService;
class TtsService;
class VoiceEngine;
class VoiceStudioPort;
} // namespace tolvi::voices

namespace tolvi::app {

class SystemSound;

// The root's voices and what it does about them: which voice speaks for the
// application, for the narrator and for each character; how long a voice may
// take to start and what happens when it is too slow or fails; when the
// built-in voice's worker starts; and the feedback of voice commands. Every
// voice is gated, so dictation ignores the microphone while it speaks.
//
// Without a voice studio (no audio output) every voice is the system voice
// and no character has one of its own. Snack bars go through `notify`, which
// the root leaves empty while it has no message area; run-log lines are
// written regardless. UI thread; everything in Parts must outlive this.
class RootVoices
{
public:
    // A voice id ("builtin:m2", "builtin:f2" or a saved voice's), or none.
    using VoiceIdSupplier = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Parts
    {
        voices::VoiceStudioPort *studio = nullptr;
        voices::TtsService *systemTts = nullptr;
        dictation::SpeechGate *gate = nullptr;
        // None without a studio.
        voicelib::VoiceLibraries *libraries = nullptr;
        data::PreferencesStore *prefs = nullptr;
        ai::AiRunLog *runLog = nullptr;
        Clock *clock = nullptr;
        SystemSound *sound = nullptr;
        std::function<data::AppSettings()> settings;
        // Whether the pre-renderer is running a pass now, and one pass.
        std::function<bool()> prerendering;
        std::function<void()> tickPrerender;
        // The plan's codex entries, in their order.
        std::function<QCoro::Task<QList<format::CodexEntry>>()> codex;
        std::function<void(shell::SnackBarContent)> notify;
        std::function<QCoro::Task<void>()> reloadVoices;
        // The router's current path, and a push onto the root navigator.
        std::function<QString()> currentPath;
        std::function<void(const QString &)> push;
        // The root view; the built-in worker's early start needs it still shown.
        QPointer<QObject> view;
    };

    static constexpr std::chrono::seconds basicVoiceStartDelay{8};
    // A cold neural reader loads its model first; a pre-rendering pass shares
    // the engine with the reading.
    static constexpr std::chrono::seconds coldReaderWait{12};
    static constexpr std::chrono::seconds prerenderPassWait{15};
    // Two too-slow starts are borne; the third switches for the run.
    static constexpr int waitsBeforeSwitch = 3;

    explicit RootVoices(Parts parts);
    ~RootVoices();
    RootVoices(const RootVoices &) = delete;
    RootVoices &operator=(const RootVoices &) = delete;

    // The app voice, made at the first read.
    voices::TtsService &tts();
    // The narrator, made at the first read.
    voices::TtsService &narratorTts();
    // One voice per character id, kept for the run; null without a studio.
    voices::TtsService *voiceFor(const QString &characterId);

    // The app voice's engine: the built-in one for a built-in voice once its
    // assets are known to be present, else the studio's (routed to the
    // settings' engine tag) while it reads aloud, else none.
    voices::VoiceEngine *tolviEngine() const;
    // How long the first sentence may take to start.
    std::chrono::milliseconds firstWait(const QString &sentence) const;

    // A voice was too slow to start.
    void fellBehind();
    int waits() const { return m_waits; }
    // "Ultralight · zezu-zezo" while the basic voice reads, else "the system voice".
    QString fallbackName() const;
    // "Always here": the fallback reads from now on, stored as the reading
    // engine, then the voices reload.
    QCoro::Task<void> keepFallback();

    // Looks for the built-in voice's assets; 8 s later starts its worker when
    // the view is still shown, no neural voice reads aloud and the basic voice
    // reads. A failing start is ignored.
    QCoro::Task<void> startBasicVoice();

    void feedback(const dictation::CommandChip &chip);
    // Awaits a reading nobody else waits for (a confirmation, a read-back).
    // When even the last fallback could not be heard, "voice failed" and the
    // reason go to the run log every time, and the reason is shown the first
    // time in the run; nothing else changes.
    QCoro::Task<void> reportUnheard(QCoro::Task<void> speaking);
    void voiceFailed(const QString &reason);
    // Shows the voice engines unless voice is off or they show already.
    void openVoiceModels();

    // The failure reporters of the neural and the basic voice.
    void voiceFellBack(const QString &reason);
    void basicVoiceFellBack(const QString &reason);

private:
    struct Voice;
    std::unique_ptr<Voice> voiced(VoiceIdSupplier voiceId, std::function<voices::VoiceEngine *()> engine);
    std::unique_ptr<voices::TtsService> basicVoiced(VoiceIdSupplier voiceId);
    void show(shell::SnackBarContent content) const;

    Parts m_parts;
    int m_waits = 0;
    bool m_failureShown = false;
    std::unique_ptr<Voice> m_tts;
    std::unique_ptr<Voice> m_narrator;
    QHash<QString, std::shared_ptr<Voice>> m_voiceCache;
    // Made for "Always here" when the process has none.
    std::unique_ptr<voices::DeviceReadEngine> m_readEngine;
    // The basic voice's early start; it goes with the voices.
    std::unique_ptr<ClockTimer> m_basicStart;
    // Last, so that it goes first: a coroutine resumed while the rest goes
    // already sees it gone.
    Lifetime m_lifetime;
};

} // namespace tolvi::app
