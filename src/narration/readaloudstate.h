#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace tolvi::voices {
class TtsService;
}

namespace tolvi::narration {

// What the read-aloud bar shows of a reading.
struct ReadAloudState
{
    bool playing = false;
    // The character whose voice is heard now; none for a narrator who is no
    // character.
    std::optional<QString> speaking;
    // Audio for the next words is being made.
    bool waiting = false;
    int index = 0; // the sentence being read, from 0
    int total = 0; // sentences of the document or page being read
    double rate = 1.0;
    std::optional<QString> title;

    // Not playing, nothing read yet, at the stored reading speed.
    static ReadAloudState initial(double rate)
    {
        ReadAloudState s;
        s.rate = rate;
        return s;
    }

    // Stopping always clears the speaker and the waiting flag.
    ReadAloudState withPlaying(bool value) const
    {
        ReadAloudState s = *this;
        s.playing = value;
        if (!value) {
            s.speaking.reset();
            s.waiting = false;
        }
        return s;
    }
    ReadAloudState withSpeaking(std::optional<QString> value) const
    {
        ReadAloudState s = *this;
        s.speaking = std::move(value);
        return s;
    }
    ReadAloudState withWaiting(bool value) const
    {
        ReadAloudState s = *this;
        s.waiting = value;
        return s;
    }
    ReadAloudState withIndex(int value) const
    {
        ReadAloudState s = *this;
        s.index = value;
        return s;
    }
    ReadAloudState withTotal(int value) const
    {
        ReadAloudState s = *this;
        s.total = value;
        return s;
    }
    ReadAloudState withRate(double value) const
    {
        ReadAloudState s = *this;
        s.rate = value;
        return s;
    }
    ReadAloudState withTitle(std::optional<QString> value) const
    {
        ReadAloudState s = *this;
        s.title = std::move(value);
        return s;
    }

    bool operator==(const ReadAloudState &) const = default;
};

// Who speaks a piece: the character (none for an outside narrator), the
// read-aloud service that speaks for them (not owned) and the voice id. Two
// parties are the same party when they read with one voice id, or, without
// one, through one service: characters sharing a voice read in one breath,
// as their segments do.
struct ReadAloudParty
{
    std::optional<QString> character;
    voices::TtsService *service = nullptr;
    std::optional<QString> voice;

    std::variant<QString, const voices::TtsService *> identity() const
    {
        if (voice)
            return *voice;
        return service;
    }

    bool operator==(const ReadAloudParty &other) const { return identity() == other.identity(); }
};

inline size_t qHash(const ReadAloudParty &party, size_t seed = 0)
{
    if (party.voice)
        return ::qHash(*party.voice, seed);
    return ::qHash(reinterpret_cast<quintptr>(party.service), seed);
}

} // namespace tolvi::narration
