#pragma once

#include "common/json/json.h"
#include "voices/voiceaudio.h"
#include "voices/voicereference.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::voicelib {

// One saved voice of a voice library.
struct SavedVoice
{
    QString id; // 10 characters of a-z and 0-9, unique within its library; names the clip file
    QString name;
    QString description; // the words the voice was designed from; may be empty
    QString transcript;  // the words spoken in the reference clip
    qint64 seed = 0;
    qint64 createdAt = 0; // microseconds since the epoch, UTC
    // The speech engine chosen to read with this voice; none for the default.
    std::optional<QString> readBy;

    bool operator==(const SavedVoice &) const = default;

    // One record of an index. `file` names the index in the sentence of a
    // record of the wrong shape ("id", "name" or "transcript" missing or not
    // text, "createdAt" missing), thrown as ParseError. A "createdAt" that is
    // no ISO-8601 time throws BadDate, which the library takes for a damaged
    // index rather than a wrong shape.
    static SavedVoice fromJson(const json::Object &record, const QString &file);
    // The keys of the index: "engine" always "qwen3-tts-12hz", "readBy" only
    // when set, "createdAt" in UTC with milliseconds (microseconds when not
    // zero) and "Z".
    json::Object toJson() const;

    struct BadDate
    {
        QString text;
    };
};

// One folder of saved voices: an index of records and one reference clip per
// voice. UI thread; an object caches nothing, so several objects on one
// folder see the same voices. Changes of one folder run one after another in
// call order, whichever object made them.
class VoiceLibraryPort
{
public:
    virtual ~VoiceLibraryPort() = default;

    virtual QString folder() const = 0;
    // Every voice, sorted by lower-cased name.
    virtual QCoro::Task<QList<SavedVoice>> all() = 0;
    // None for an absent id or one the library does not hold.
    virtual QCoro::Task<std::optional<SavedVoice>> find(std::optional<QString> id) = 0;
    // What a voice engine speaks the voice with; throws UserError when its
    // clip is missing or unreadable.
    virtual QCoro::Task<voices::VoiceReference> reference(SavedVoice voice) = 0;
    // The clip file's bytes as stored, for playing the voice's sample.
    virtual QCoro::Task<QByteArray> sampleWav(SavedVoice voice) = 0;
    // A new 10-character id, the normalised audio as the id + ".wav", the
    // record appended to the index; gives the record.
    virtual QCoro::Task<SavedVoice> save(QString description, QString name, voices::VoiceAudio audio, qint64 seed,
                                         QString transcript, std::optional<QString> readBy = std::nullopt) = 0;
    // Copies a voice of `source` in under a new id with the given name;
    // `readBy` is asked once, when the record is made.
    virtual QCoro::Task<SavedVoice> copyFrom(SavedVoice voice, VoiceLibraryPort &source, QString name,
                                             std::function<std::optional<QString>()> readBy) = 0;
    // Removes the voice's records and files (the index is rewritten even when
    // the id is not there).
    virtual QCoro::Task<void> remove(QString id) = 0;
    virtual QCoro::Task<void> rename(QString id, QString name) = 0;
    // None clears the reader.
    virtual QCoro::Task<void> setReadBy(QString id, std::optional<QString> readBy) = 0;
};

} // namespace tolvi::voicelib
