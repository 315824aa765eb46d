#pragma once

#include "voicelib/stores/voicelibraryport.h"
#include "voices/voicepack.h"
#include "voices/voicespeed.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::voicelib {

// A field that may be empty, in a change: none keeps it, an empty inner value
// clears it.
template<typename T>
using Clearable = std::optional<std::optional<T>>;

// Everything the speech screens show about voices on this machine.
struct VoicesState
{
    // The native library folder is known; false without a studio.
    bool available = false;
    // Installed packs, in pack order.
    QList<voices::VoicePack> installed;
    bool designReady = false;
    bool speakReady = false;
    std::optional<voices::VoicePack> downloading;
    // 0.0 to 1.0 of the running (or last) download.
    double progress = 0.0;
    // The project's, the application's and the shelf's voices, in that order.
    QList<SavedVoice> voices;
    QList<SavedVoice> shelf;
    // The saved voice whose sample is playing.
    std::optional<QString> busyVoice;
    std::optional<QString> error;
    bool elevenLabs = false;
    voices::VoiceFit fit = voices::VoiceFit::Unknown;
    bool systemVoice = false;
    std::optional<double> speedFactor;
    bool zonosOffered = false;
    bool zonosReads = false;
    std::optional<double> zonosSpeedFactor;

    bool operator==(const VoicesState &) const = default;

    // Each set member replaces its field.
    struct Change
    {
        std::optional<bool> available;
        std::optional<QList<voices::VoicePack>> installed;
        std::optional<bool> designReady;
        std::optional<bool> speakReady;
        Clearable<voices::VoicePack> downloading;
        std::optional<double> progress;
        std::optional<QList<SavedVoice>> voices;
        std::optional<QList<SavedVoice>> shelf;
        Clearable<QString> busyVoice;
        Clearable<QString> error;
        std::optional<bool> elevenLabs;
        std::optional<voices::VoiceFit> fit;
        std::optional<bool> systemVoice;
        Clearable<double> speedFactor;
        std::optional<bool> zonosOffered;
        std::optional<bool> zonosReads;
        Clearable<double> zonosSpeedFactor;
    };
    VoicesState copyWith(const Change &change) const;

    // The display name of a voice id: the built-in names, else the first
    // saved voice's name with that id, else none.
    std::optional<QString> nameOf(const std::optional<QString> &id) const;
};

// A uniform whole number in 0..bound-1.
using RandomDraw = std::function<quint32(quint32 bound)>;

// Six parts, one draw each in this order: sex, age, pitch, pace, accent,
// timbre; joined with ", ".
QString randomVoiceDescription(const RandomDraw &draw);

} // namespace tolvi::voicelib
