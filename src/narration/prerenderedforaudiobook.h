#pragma once

#include "voices/voiceaudio.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tolvi::narration {

// A line as the store knows it: its text and its voice (none: the narrator's).
using VoicedLine = std::pair<QString, std::optional<QString>>;

// The audiobook's view on the background renderer's stored takes. The
// application hands one to the audiobook for each render while stored
// takes can be used; without one every line is spoken live. UI thread.
class PrerenderedForAudiobook
{
public:
    virtual ~PrerenderedForAudiobook() = default;

    // The chosen stored take of the line, or none.
    virtual QCoro::Task<std::optional<voices::VoiceAudio>> find(QString text, std::optional<QString> voice) = 0;
    // Stores a take made live, so the next render finds it.
    virtual QCoro::Task<void> keep(QString text, std::optional<QString> voice, voices::VoiceAudio audio,
                                   qint64 seed) = 0;
    // How many of the lines have no stored take yet (distinct store keys).
    virtual QCoro::Task<int> missing(QList<VoicedLine> lines) = 0;
    // Asks the background renderer to make every line now, or lets it be.
    virtual void wantAll(bool on) = 0;
    // A background pass is running.
    virtual bool passRunning() const = 0;
    // The background renderer's last pass failed.
    virtual bool hasProblem() const = 0;
};

} // namespace tolvi::narration
