#pragma once

#include "common/errors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolvi::dictation {

// One recognised line. A line keeps its id while its text changes and when it
// completes.
struct MoonshineLine
{
    qint64 id = 0;
    QString text;
    double start = 0;
    double duration = 0;
    bool complete = false;

    bool operator==(const MoonshineLine &) const = default;
};
// "[1.2s …] text" while open, "[1.2s] text" once complete.
QString toString(const MoonshineLine &line);

// A streaming update holds only the lines that changed; a final one every line
// of the stream.
struct MoonshineUpdate
{
    QList<MoonshineLine> lines;
    bool isFinal = false;

    bool operator==(const MoonshineUpdate &) const = default;
};

class MoonshineException : public UserError
{
public:
    using UserError::UserError;
    // "MoonshineException: " + message
    QString toString() const;
};

// The recogniser library's records, as its C interface lays them out.
struct MoonshineOptionStruct
{
    const char *name;
    const char *value;
};

struct TranscriptLineStruct
{
    const char *text; // null is the empty text
    unsigned char unread0[16];
    float start;
    float duration;
    std::int64_t id;
    std::uint8_t complete;
    std::uint8_t changed[3]; // any non-zero: changed since the last transcription
    unsigned char unread1[44];
};

struct TranscriptStruct
{
    const TranscriptLineStruct *lines;
    std::uint64_t count;
};

static_assert(sizeof(MoonshineOptionStruct) == 16);
static_assert(offsetof(MoonshineOptionStruct, value) == 8);
static_assert(sizeof(TranscriptLineStruct) == 88);
static_assert(offsetof(TranscriptLineStruct, start) == 24);
static_assert(offsetof(TranscriptLineStruct, duration) == 28);
static_assert(offsetof(TranscriptLineStruct, id) == 32);
static_assert(offsetof(TranscriptLineStruct, complete) == 40);
static_assert(offsetof(TranscriptLineStruct, changed) == 41);
static_assert(sizeof(TranscriptStruct) == 16);
static_assert(offsetof(TranscriptStruct, count) == 8);

// Recogniser options in the order they are given to the library.
using MoonshineOptions = std::vector<std::pair<QString, QString>>;

// The recogniser library's thirteen functions, all resolved when the table is
// made so that an incomplete library fails at once, with the loader's text.
// The table does not own the library.
class MoonshineBindings
{
public:
    static constexpr std::int32_t version = 30000;

    // Throws std::runtime_error with the loader's text when a name is missing.
    explicit MoonshineBindings(void *library);

    // The library's text for an error code, or "error " + code without one.
    QString errorString(std::int32_t code) const;
    // Loads a transcriber from the model folder; returns its handle.
    std::int32_t load(const QString &path, std::uint32_t arch, const MoonshineOptions &options) const;
    // Sets the key terms, joined by ","; none clears them with a null pointer.
    void applyKeyterms(std::int32_t transcriber, const QStringList &names) const;

    using GetVersion = std::int32_t (*)();
    using ErrorToString = const char *(*)(std::int32_t);
    using LoadTranscriber = std::int32_t (*)(const char *, std::uint32_t, const MoonshineOptionStruct *,
                                             std::uint64_t, std::int32_t);
    using FreeTranscriber = void (*)(std::int32_t);
    using CreateStream = std::int32_t (*)(std::int32_t, std::uint32_t);
    using StreamCall = std::int32_t (*)(std::int32_t, std::int32_t);
    using AddAudio = std::int32_t (*)(std::int32_t, std::int32_t, const float *, std::uint64_t, std::int32_t,
                                      std::uint32_t);
    using TranscribeStream = std::int32_t (*)(std::int32_t, std::int32_t, std::uint32_t, TranscriptStruct **);
    using TranscribeWithoutStreaming = std::int32_t (*)(std::int32_t, const float *, std::uint64_t, std::int32_t,
                                                        std::uint32_t, TranscriptStruct **);
    using SetKeyterms = std::int32_t (*)(std::int32_t, const char *);
    using SetContext = std::int32_t (*)(std::int32_t, const char *, std::int32_t);

    GetVersion getVersion = nullptr;
    ErrorToString errorToString = nullptr;
    LoadTranscriber loadTranscriber = nullptr;
    FreeTranscriber freeTranscriber = nullptr;
    CreateStream createStream = nullptr;
    StreamCall freeStream = nullptr;
    StreamCall startStream = nullptr;
    StreamCall stopStream = nullptr;
    AddAudio addAudio = nullptr;
    TranscribeStream transcribeStream = nullptr;
    TranscribeWithoutStreaming transcribeWithoutStreaming = nullptr;
    SetKeyterms setKeyterms = nullptr;
    SetContext setContext = nullptr;
};

// The recogniser's own environment variable name for its thread count.
inline constexpr const char *moonshineSingleThreadVariable = "MOONSHINE_ORT_SINGLE_THREAD";

// Sets the recogniser's thread count variable once. Call on the UI thread
// before the first recogniser worker starts: setenv racing a getenv on another
// thread is undefined behaviour.
void setNativeEnv();

// Opens the library at TOLVI_MOONSHINE_LIB, or "libmoonshine.so" through the
// loader's search when that is unset or empty. Throws std::runtime_error with
// the loader's text.
void *openMoonshineLibrary();

// The lines of a transcript in order; only those with a change flag set when
// changedOnly. A null transcript has no lines.
QList<MoonshineLine> readTranscript(const TranscriptStruct *transcript, bool changedOnly);

// Names as the recogniser takes them: commas and NULs become spaces, white
// space runs become one space, ends are trimmed; empty names and exact
// repeats are dropped, and at most 200 are kept, in first-seen order.
QStringList sanitizeKeyterms(const QStringList &names);
inline constexpr qsizetype maxKeyterms = 200;

} // namespace tolvi::dictation
