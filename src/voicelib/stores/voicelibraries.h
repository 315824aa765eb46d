#pragma once

#include "voicelibraryport.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::voicelib {

// The three voice libraries and the built-in voices behind one voice id:
// the open project's library (its folder + "/voices"), the application's own
// (the shelf's folder + "/tolvi") and the shelf, "My voices", searched in
// that order; and which voice the narrator and the application read with,
// falling back to "builtin:m2" while the built-in voices are present. The
// project is read from the session at each call. UI thread only; the shelf
// and the session must outlive it. A library whose index cannot be read fails
// the calls that search it with its error.
class VoiceLibraries
{
public:
    // Makes a library on a folder (the application and project libraries).
    using LibraryFactory = std::function<std::shared_ptr<VoiceLibraryPort>(const QString &folder)>;

    VoiceLibraries(VoiceLibraryPort &shelf, data::ProjectSession &session, LibraryFactory makeLibrary);
    // The libraries on the disk: VoiceLibrary objects with the system clock
    // and secure random source. What the project's library writes goes into
    // the open project's record of written files, so that a voice kept for a
    // narrator or character is not taken for a change made outside Tolvi.
    VoiceLibraries(VoiceLibraryPort &shelf, data::ProjectSession &session);

    struct Found
    {
        std::shared_ptr<VoiceLibraryPort> library;
        SavedVoice voice;
    };

    VoiceLibraryPort &shelf() const { return m_shelf; }
    VoiceLibraryPort &application() const { return *m_application; }
    // A new library on the open project's folder + "/voices"; null without a
    // project.
    std::shared_ptr<VoiceLibraryPort> project() const;

    // The project's voices, then the application's, then the shelf's, each
    // sorted by name.
    QCoro::Task<QList<SavedVoice>> all();
    // The first library holding the id; none for an absent or built-in id.
    QCoro::Task<std::optional<Found>> find(std::optional<QString> id);
    QCoro::Task<std::optional<QString>> descriptionOf(std::optional<QString> id);
    // A built-in id gives the built-in reference, a found voice its
    // library's reference, anything else none.
    QCoro::Task<std::optional<voices::VoiceReference>> reference(std::optional<QString> id);
    // True for a built-in id, else whether a library holds it.
    QCoro::Task<bool> exists(std::optional<QString> id);
    // The id when it exists, else none.
    QCoro::Task<std::optional<QString>> own(std::optional<QString> id);
    // The open project's narrator voice when it exists, else the fallback.
    QCoro::Task<std::optional<QString>> narrator();
    // The application voice id when it exists, else the fallback.
    QCoro::Task<std::optional<QString>> tolvi(std::optional<QString> id);

private:
    QList<std::shared_ptr<VoiceLibraryPort>> searchOrder() const;

    VoiceLibraryPort &m_shelf;
    data::ProjectSession &m_session;
    LibraryFactory m_makeLibrary;
    std::shared_ptr<VoiceLibraryPort> m_application;
};

// The open project's narrator voice as stored, unchecked; without one (or
// without a project) BuiltinVoices::fallback().
std::optional<QString> narratorVoiceIn(const data::ProjectSession &session);

} // namespace tolvi::voicelib
