#pragma once

#include "voicescubitport.h"
#include "voicesstate.h"

#include "common/canceltoken.h"
#include "common/state/cubit.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tolvi::voicelib {

class VoiceLibraries;

// The one holder of what the speech screens show about voices: whether the
// neural voices can run, the installed packs, the saved voices, a running
// pack download with its progress, the sample playing, the ElevenLabs key and
// the measured speed. Not loaded when made: it stays in the initial state
// until the first load().
//
// Without a studio (and then without libraries) every operation does
// nothing, except that load() publishes `available` false. Every publish
// after an await starts from the state of that moment, so a download's mark
// survives a load that overlapped it; nothing is published once the holder
// is closed or gone, and closing does not cancel a running download. load(),
// deleteVoice(), rename() and deletePack() pass their failures on (UserError
// sentences of the libraries and the packs). UI thread only; the studio and
// the libraries must outlive the holder.
class VoicesCubit : public Cubit<VoicesState>, public VoicesCubitPort
{
public:
    VoicesCubit(voices::VoiceStudioPort *studio, VoiceLibraries *libraries);
    ~VoicesCubit() override;

    QCoro::Task<void> load() override;
    voices::VoiceStudioPort *studio() const override { return m_studio; }
    std::optional<QString> nameOf(const std::optional<QString> &id) const override { return state().nameOf(id); }
    QList<voices::EngineInfo> speechEngines() const override;
    using Cubit<VoicesState>::listen;
    Subscription listen(std::function<void()> listener) override;

    // One download at a time: does nothing while one runs.
    QCoro::Task<void> download(voices::VoicePack pack);
    // Returns at once; the download ends as cancelled, with no error.
    void cancelDownload();
    QCoro::Task<void> deletePack(voices::VoicePack pack);
    // Deletes the voice (its record and files) from My voices.
    QCoro::Task<void> deleteVoice(SavedVoice voice);
    // Renames a voice of My voices to the trimmed name.
    QCoro::Task<void> rename(SavedVoice voice, QString name);
    // Plays the voice's clip from My voices; `busyVoice` marks it meanwhile.
    QCoro::Task<void> play(SavedVoice voice);
    QCoro::Task<void> stop();
    // None on success (then `elevenLabs` is read again), else the studio's
    // sentence, with the state unchanged.
    QCoro::Task<std::optional<QString>> setElevenLabsKey(std::optional<QString> key);

    // The speaker-embedding pass is running (it runs only while Zonos is ready).
    bool embedding() const { return m_embedding; }

    static QString downloadFailed(const QString &reason);
    static QString playFailed(const QString &reason);

private:
    QCoro::Task<void> embedMissing();
    // Awaits a change of My voices, then reloads.
    QCoro::Task<void> editThenLoad(QCoro::Task<void> edit);
    VoiceLibraryPort *shelf() const;

    voices::VoiceStudioPort *m_studio;
    VoiceLibraries *m_libraries;
    std::optional<ai::CancelToken> m_download;
    bool m_embedding = false;
    // Expires with the holder, for coroutines that resume after it is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::voicelib
