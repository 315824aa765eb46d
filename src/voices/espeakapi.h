#pragma once

// The few functions, types and constants of espeak-ng's C interface that the
// system voice uses, declared here because the library is loaded at run time
// and never linked or compiled against (it is GPL-3+). Values as the library
// defines them in its version 1 interface.

#include <cstddef>

namespace tolvi::voices::espeak {

// espeak_Initialize's output modes: synchronous synthesis that hands every
// buffer to the synthesis callback on the calling thread.
constexpr int audioOutputSynchronous = 2;
// Keeps the library from ending the process when its data is missing.
constexpr int initializeDontExit = 0x8000;

// espeak_Synth's flags: text as wchar_t (one code point each on Linux), and
// a pause at the end as the command-line program adds.
constexpr unsigned charsWchar = 3;
constexpr unsigned endPause = 0x1000;
// Positions count characters.
constexpr int positionCharacter = 1;

// espeak_SetParameter's words-per-minute parameter.
constexpr int parameterRate = 1;

constexpr int errorOk = 0;

enum EventType : int {
    eventListTerminated = 0,
    eventWord = 1,
    eventSentence = 2,
    eventMark = 3,
    eventPlay = 4,
    eventEnd = 5,
    eventMessageTerminated = 6,
    eventPhoneme = 7,
    eventSampleRate = 8,
};

struct Event
{
    EventType type;
    unsigned int uniqueIdentifier;
    // 1-based, in characters of the text given.
    int textPosition;
    int length;
    // Milliseconds into the audio of this synthesis.
    int audioPosition;
    int sample;
    void *userData;
    union {
        int number;
        const char *name;
        char string[8];
    } id;
};

// Returns non-zero to abort the synthesis.
using SynthCallback = int(short *samples, int count, Event *events);

struct Functions
{
    int (*initialize)(int output, int bufferMs, const char *path, int options) = nullptr;
    void (*setSynthCallback)(SynthCallback *callback) = nullptr;
    int (*setVoiceByName)(const char *name) = nullptr;
    int (*setParameter)(int parameter, int value, int relative) = nullptr;
    int (*synth)(const void *text, std::size_t size, unsigned int position, int positionType, unsigned int endPosition,
                 unsigned int flags, unsigned int *uniqueIdentifier, void *userData) = nullptr;
    int (*terminate)() = nullptr;
    // The library's version; pathData receives the data folder it uses.
    const char *(*info)(const char **pathData) = nullptr;
};

} // namespace tolvi::voices::espeak
