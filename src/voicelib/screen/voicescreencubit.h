#pragma once

#include "voicelib/screen/voicescreencubitport.h"
#include "voicelib/screen/voicescreenstate.h"
#include "voicelib/voicesubjects.h"

#include "common/state/cubit.h"
#include "voices/engineinfo.h"
#include "voices/voiceaudio.h"
#include "voices/voicereference.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::voices {
class VoiceEngine;
class VoiceStudioPort;
} // namespace tolvi::voices

namespace tolvi::voicelib {

class SpeakerVoicesPort;
class VoiceLibraries;

// The holder of one voice screen: the subject's voice and reader as stored,
// the candidate on stage with the reader chosen for it, the line to hear, My
// voices and the recording of the Recording tab. Staging changes nothing
// outside the screen; only use writes the subject's voice and only
// saveToShelf adds to My voices. It hears lines through the studio's engines
// (pausing the background renderer meanwhile) and keeps what it made for as
// long as it lives. UI thread only; nothing is emitted once it is closed.
class VoiceScreenCubit : public VoiceScreenCubitPort
{
public:
    // The line heard when the screen has none, and the built-in voices'
    // sample.
    static QString defaultLine();
    static constexpr qsizetype maxClipSamples = 480000; // 20 s at 24 kHz
    static constexpr qsizetype minClipSamples = 48000;  // 2 s

    // hold and release pause and resume the background renderer; the
    // studio may be null. onChanged runs after the subject's voice or My
    // voices changed. The references outlive the holder.
    VoiceScreenCubit(std::function<void()> hold, std::function<void()> release, data::ProjectSession &session,
                     SpeakerVoicesPort &speakers, VoiceLibraries &libraries, voices::VoiceStudioPort *studio,
                     VoiceSubject subject, std::function<void()> onChanged = {});
    ~VoiceScreenCubit() override;

    const VoiceScreenState &state() const override { return m_holder.state(); }
    Subscription listen(std::function<void(const VoiceScreenState &)> listener) override
    {
        return m_holder.listen(std::move(listener));
    }

    QCoro::Task<void> load() override;
    void stage(const VoiceCandidate &candidate);
    void stageNone();
    void setLine(const QString &text);
    // A catalogue id, or none for automatic.
    void setReadBy(const std::optional<QString> &catalogueId);
    void loadRecorded(const voices::VoiceAudio &audio);
    void loadClip(const QByteArray &bytes, const QString &name);
    void confirmWords(const QString &words);
    void clearClip();
    QCoro::Task<void> use(std::optional<QString> name = std::nullopt);
    QCoro::Task<void> saveToShelf(QString name);

    QCoro::Task<void> hear() override;
    QCoro::Task<void> playSample(VoiceCandidate candidate);
    QCoro::Task<void> stop() override;
    QCoro::Task<void> playClip();
    QCoro::Task<void> close() override;

    // The screen refreshes it from the voices state on every build.
    void setElevenLabs(bool stored) { m_elevenLabs = stored; }
    bool elevenLabs() const { return m_elevenLabs; }

    const VoiceSubject &subject() const { return m_subject; }
    QString subjectKey() const;
    QString title() const;
    QString useLabel() const;
    QString hearLabel() const;
    QString noVoice() const;
    std::optional<NoVoiceOption> noVoiceCandidate() const;
    // The key the subject's takes stay under for the screen's whole life.
    QString takesKey() const;
    bool canUse() const;
    bool canSaveToShelf() const;
    bool canHear() const;
    // The staged voice's name, or the first of it + " (2)", " (3)", … that
    // My voices does not hold (ignoring case and outer blanks).
    QString shelfName() const;

    QList<voices::EngineInfo> catalogue() const;
    QList<voices::EngineInfo> makers() const;
    // The ready readers, and a chosen reader that is not here at the end.
    QList<voices::EngineInfo> readers() const;
    bool readByMissing() const;
    std::optional<QString> catalogueIdOf(const std::optional<QString> &kindId) const;
    std::optional<voices::EngineInfo> deviceEngine() const;
    std::optional<voices::EngineInfo> builtinEngine() const;
    std::optional<QString> defaultMaker(const std::optional<QString> &preferred) const;

    // Seconds until the line is made by the kind (none: the default engine),
    // when more than 3; none without a measured speed.
    std::optional<int> estimate(const QString &line, const std::optional<QString> &kind) const;
    // The words of a line as a script engine splits it at white space.
    static qsizetype wordCount(const QString &line);

    static QString nothingReadsText();
    static QString shortClipText();

private:
    class Holder : public Cubit<VoiceScreenState>
    {
    public:
        Holder() : Cubit(VoiceScreenState{}) {}
        using Cubit::emitState;
    };
    struct Reading
    {
        voices::VoiceReference reference;
        std::optional<QString> kind;
    };

    bool open() const { return *m_alive && !m_holder.isClosed(); }
    void put(const VoiceScreenState::Change &change);
    void fail(const QString &error);
    QCoro::Task<std::optional<VoiceCandidate>> candidateOf(std::optional<QString> id);
    QCoro::Task<QList<SavedCandidate>> shelfCandidates();
    QList<voices::EngineInfo> ready(voices::EngineRole role) const;
    std::optional<QString> hearKind() const;
    voices::VoiceEngine *builtinVoiceEngine() const;
    voices::VoiceEngine *engineFor(const std::optional<QString> &kind) const;
    QCoro::Task<std::optional<Reading>> unstagedReading();
    void embedInBackground(const QString &voiceId);
    void take(const voices::VoiceAudio &audio, const QString &name);

    std::function<void()> m_hold;
    std::function<void()> m_release;
    data::ProjectSession &m_session;
    SpeakerVoicesPort &m_speakers;
    VoiceLibraries &m_libraries;
    voices::VoiceStudioPort *m_studio;
    VoiceSubject m_subject;
    std::function<void()> m_onChanged;
    std::optional<QString> m_takesKey;
    bool m_elevenLabs = false;
    QHash<QString, QByteArray> m_cache;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Holder m_holder;
};

} // namespace tolvi::voicelib
