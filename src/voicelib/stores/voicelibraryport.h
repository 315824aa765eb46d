#pragma once

#include "voices/voiceaudio.h"
#include "voices/voicereference.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tolvi::voicelib {

// One saved voice of a voice library.
struct SavedVoice
{
    QString id; // unique within its library; names the clip file
    QString name;
    QString description; // the words the voice was designed from; may be empty
    QString transcript;  // the words spoken in the reference clip
    qint64 seed = 0;
    QDateTime createdAt;

    bool operator==(const SavedVoice &) const = default;
};

// One folder of saved voices: an index of records and one reference clip per
// voice. UI thread only; an object caches nothing, so several objects on one
// folder see the same voices.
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
    // Under the library's lock: a new 10-character id, the normalised audio
    // as the id + ".wav", the record appended to the index; gives the record.
    virtual QCoro::Task<SavedVoice> save(QString description, QString name, voices::VoiceAudio audio, qint64 seed,
                                         QString transcript) = 0;
    // Under the library's lock: removes the voice's record and files.
    virtual QCoro::Task<void> remove(QString id) = 0;
};

} // namespace tolvi::voicelib
