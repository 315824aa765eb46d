#pragma once

#include "audiobookcubitport.h"
#include "audiobookformat.h"
#include "audiobookplan.h"
#include "audiobookstate.h"
#include "prerenderedforaudiobook.h"

#include "common/canceltoken.h"
#include "common/state/cubit.h"
#include "data/appsettings.h"
#include "common/state/wakeup.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::voicelib {
class VoiceLibraries;
}

namespace tolvi::voices {
class VoiceStudioPort;
}

namespace tolvi::narration {

// The one holder of audiobook rendering. A render builds the open project's
// plan, lets the background renderer make the lines it lacks and waits while
// it works (when stored takes can be used), then renders the files, speaking
// whatever is still missing; it publishes one state per change. One render
// at a time; stop and close reach it only through its cancel token.
//
// UI thread. Everything it is given must outlive it; after close, await
// ended() before destroying it, so a render's last steps never meet a
// destroyed holder.
class AudiobookCubit : public AudiobookCubitPort, public Cubit<AudiobookState>
{
public:
    // A new view on the stored takes for this render, or null when the
    // background renderer names a reason why it cannot be used.
    using Prerendered = std::function<std::shared_ptr<PrerenderedForAudiobook>()>;
    using Settings = std::function<data::AppSettings()>;

    static constexpr std::chrono::seconds pollEvery{2};
    static constexpr int stallsToGiveUp = 3;
    static constexpr std::chrono::seconds problemPatience{120};

    AudiobookCubit(voicelib::VoiceLibraries *libraries, Prerendered prerendered, data::ProjectSession &session,
                   Settings settings, voices::VoiceStudioPort *studio, Clock *clock = nullptr);
    ~AudiobookCubit() override;

    // Why the format cannot be rendered now, as a sentence; none when it can.
    std::optional<QString> whyNot(AudiobookFormat format) const;
    // Renders the open project's audiobook into "<folder>/<title> (audiobook)".
    // Does nothing while a render is under way.
    QCoro::Task<void> start(QString folder, AudiobookFormat format, AudiobookLayout layout);
    void stop() override;
    // Clears the outcome of the last render.
    void dismiss();
    // Cancels the render under way; nothing is published after.
    void close() override;
    // Completes when no render is under way.
    QCoro::Task<void> ended();
    // The clock reading that `started` and AudiobookState::left use.
    qint64 now() const;

    // The running bar's port.
    bool running() const override { return state().running; }
    std::optional<QString> message() const override { return state().message; }
    int linesDone() const override { return state().done; }
    int linesTotal() const override { return state().total; }
    Subscription onChange(std::function<void()> listener) override;

private:
    QCoro::Task<void> render(QString folder, AudiobookFormat format, AudiobookLayout layout, ai::CancelToken token);
    QCoro::Task<void> waitForAudio(std::shared_ptr<PrerenderedForAudiobook> view,
                                   const QList<AudiobookSection> &plan, ai::CancelToken token);
    void publish(AudiobookState next);
    void progress(int done, int total, const QString &message);

    voicelib::VoiceLibraries *m_libraries;
    Prerendered m_prerendered;
    data::ProjectSession &m_session;
    Settings m_settings;
    voices::VoiceStudioPort *m_studio;
    Clock &m_clock;
    std::optional<ai::CancelToken> m_token;
    bool m_busy = false;
    bool m_closed = false;
    bool m_renderStarted = false;
    voices::Wakeup m_ended;
};

} // namespace tolvi::narration
