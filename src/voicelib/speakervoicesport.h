#pragma once

#include "voicelib/stores/voicelibraryport.h"
#include "voicelib/voicesources.h"
#include "voicelib/voicesubjects.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tolvi::voicelib {

// Which voice a subject reads with, and the engine that reads it (none for
// the default reader).
struct VoiceAssignment
{
    std::optional<QString> readBy;
    std::optional<QString> voice;

    bool operator==(const VoiceAssignment &) const = default;
};

// The voices of the subjects: a subject owns its voice, a copy in the
// subject's library, and keeps its assignment where it belongs (the shelf
// voice's own record, the application settings, the project meta, the
// character's codex entry). The Write screen only finds it (none without a
// voice studio) and hands it to the voice screen's holder. UI thread.
class SpeakerVoicesPort
{
public:
    virtual ~SpeakerVoicesPort() = default;

    // The shelf, the application's own voice library, or a new object on the
    // open project's library (none without an open project).
    virtual std::shared_ptr<VoiceLibraryPort> libraryOf(const VoiceSubject &subject) const = 0;
    // (none, none) for a subject without a voice, a shelf id the shelf no
    // longer holds, a character whose entry is gone, or no open project.
    virtual QCoro::Task<VoiceAssignment> of(VoiceSubject subject) = 0;
    // The shelf voice's name, "Tolvi", "the narrator" or the character's
    // name; none for a shelf voice or character that is not there.
    virtual QCoro::Task<std::optional<QString>> nameOf(VoiceSubject subject) = 0;
    // Assigns the source's voice to the subject, copied into its library;
    // the subject's previous own voice is deleted. Gives the voice id now
    // assigned, or none when nothing changed (no library, or a built-in
    // voice for a shelf voice).
    virtual QCoro::Task<std::optional<QString>> use(VoiceSubject subject, VoiceSource source,
                                                    std::optional<QString> name = std::nullopt,
                                                    std::optional<QString> readBy = std::nullopt) = 0;
    // Removes the subject's assignment and its own voice; nothing for a shelf
    // voice.
    virtual QCoro::Task<void> clear(VoiceSubject subject) = 0;
    // A new voice of My voices made from the source, assigned to nobody; none
    // for a built-in source.
    virtual QCoro::Task<std::optional<SavedVoice>> saveToShelf(VoiceSource source, QString name,
                                                                std::optional<QString> readBy = std::nullopt) = 0;
};

} // namespace tolvi::voicelib
