#pragma once

#include "common/state/cubit.h"
#include "data/appsettings.h"
#include "dictation/audiolevel.h"

#include "voices/voiceaudio.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
class ClockTimer;
} // namespace tolvi

namespace tolvi::dictation {
class MicSource;
class NativeAudioInputPort;
} // namespace tolvi::dictation

namespace tolvi::voicelib {

// What the voice screen's record control does: records mono audio at the
// voice engines' rate from the writer's microphone (device and gain from the
// settings at each start), shows the elapsed time and the level of the last
// block, stops by itself at the length limit, and hands a recording that is
// not silent to the screen. The control drives it with start and stop and
// calls leave when it goes off screen. UI thread only; the input, the clock
// and the settings holder outlive it.
class VoiceRecorder
{
public:
    static constexpr int sampleRate = 24000;
    static constexpr std::chrono::milliseconds tick{100};

    struct Callbacks
    {
        // Receives a finished recording.
        std::function<void(voices::VoiceAudio)> recorded;
        // Awaited after the permission and before the microphone opens (the
        // screen stops what it plays); may be empty.
        std::function<QCoro::Task<void>()> starting;
        // Called after every change of what the control shows.
        std::function<void()> changed;
    };

    // Without a settings holder the default microphone records with gain 1.
    VoiceRecorder(dictation::NativeAudioInputPort &input, const StateHolder<data::AppSettings> *settings,
                  Clock &clock, Callbacks callbacks, std::chrono::seconds maxLength = std::chrono::seconds(20));
    ~VoiceRecorder();
    VoiceRecorder(const VoiceRecorder &) = delete;
    VoiceRecorder &operator=(const VoiceRecorder &) = delete;

    // The record button: nothing while recording or starting.
    QCoro::Task<void> start();
    // The stop button; nothing when no source is open.
    void stop();
    // The control leaves the screen: the timer ends, an open source stops and
    // nothing is delivered.
    void leave();

    // Whether the screen already holds a clip (the record button's label).
    void setHasClip(bool hasClip);

    bool recording() const { return m_source != nullptr; }
    qint64 samplesRecorded() const { return m_count; }
    // Samples recorded × 1000 / 24000, in whole milliseconds.
    qint64 elapsedMs() const { return m_count * 1000 / sampleRate; }
    // "3.4 s of 20".
    QString elapsedText() const;
    // "Record", or "Record again" while the screen has a clip.
    QString recordLabel() const;
    const dictation::AudioLevel &level() const { return m_level; }
    const std::optional<QString> &message() const { return m_message; }

    static QString refusedText();
    static QString openFailedText();
    static QString silentText();

private:
    void onTick();
    QList<float> readBlock();
    void finish(bool deliver);
    void changed();

    dictation::NativeAudioInputPort &m_input;
    const StateHolder<data::AppSettings> *m_settings;
    Clock &m_clock;
    Callbacks m_callbacks;
    qint64 m_limit;
    int m_limitSeconds;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_shown = true;
    bool m_starting = false;
    bool m_hasClip = false;
    std::unique_ptr<dictation::MicSource> m_source;
    std::unique_ptr<ClockTimer> m_timer;
    // The gain of the recording under way; none when no settings were read.
    std::optional<double> m_gain;
    QList<QList<float>> m_blocks;
    qint64 m_count = 0;
    dictation::AudioLevel m_level;
    std::optional<QString> m_message;
};

} // namespace tolvi::voicelib
