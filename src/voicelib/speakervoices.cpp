/*
 * Keeps two things in step for each subject: the voice record in a library and the assignment that
 * names it. Replacing a voice reads the current assignment first, then makes or keeps a record,
 * stores the new assignment and deletes the old record last, so a failure on the way can leave a
 * spare record but not an assignment to a voice deleted here. A shelf voice has no separate
 * assignment, as its own record carries name and reader. Coroutines that need members after a wait
 * first check that the object still lives.
 */
#include "speakervoices.h"

#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"

#include "common/errors.h"
#include "data/planrepository.h"
#include "data/projectsession.h"

#include <QDir>
#include <QFileInfo>

namespace tolvi::voicelib {

namespace {

// The texts and lists are made here, outside the coroutine bodies, which GCC
// 12 cannot give QStringLiteral texts or braced lists.

QString narratorLabel()
{
    return QStringLiteral("Narrator\u2019s voice");
}

QString tolviName()
{
    return QStringLiteral("Tolvi");
}

QString narratorName()
{
    return QStringLiteral("the narrator");
}

// The reader comes first and the voice second. Both have the same type, so swapped arguments would
// compile without a warning.
VoiceAssignment assignmentOf(std::optional<QString> readBy, std::optional<QString> voice)
{
    VoiceAssignment a;
    a.readBy = std::move(readBy);
    a.voice = std::move(voice);
    return a;
}

// The empty deleter makes this a handle without ownership: dropping the last copy deletes nothing,
// and the library must outlive every copy. It lets libraryOf return one type for lasting libraries
// and for the project's.
std::shared_ptr<VoiceLibraryPort> borrowed(VoiceLibraryPort &library)
{
    return std::shared_ptr<VoiceLibraryPort>(&library, [](VoiceLibraryPort *) {});
}

// Compares folders instead of addresses, because the project library is a new object on each
// request. Paths are made absolute and cleaned first, so "/p/x/../voices/" equals "/p/voices".
// Symbolic links are not resolved.
bool sameFolder(const VoiceLibraryPort &a, const VoiceLibraryPort &b)
{
    const auto clean = [](const QString &folder) { return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); };
    return clean(a.folder()) == clean(b.folder());
}

std::optional<format::CodexEntry> entryIn(const QList<format::CodexEntry> &codex, const QString &id)
{
    for (const format::CodexEntry &entry : codex) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

// The assignment is captured by value, so the returned function does not depend on the caller's
// object. Voice and reader are replaced together, and an empty assignment passes none for both.
std::function<format::CodexEntry(const format::CodexEntry &)> assigning(const VoiceAssignment &assignment)
{
    return [assignment](const format::CodexEntry &entry) {
        return entry.withVoice(assignment.voice).withVoiceEngine(assignment.readBy);
    };
}

std::function<format::ProjectMeta(const format::ProjectMeta &)> narrating(const VoiceAssignment &assignment)
{
    return [assignment](const format::ProjectMeta &meta) {
        return meta.withNarratorVoice(assignment.voice).withNarratorEngine(assignment.readBy);
    };
}

// A saved source always names the library that holds its voice.
VoiceLibraryPort &sourceLibrary(const SavedSource &source)
{
    // Raised before a record or an assignment is written, in both use and saveToShelf, so the
    // subject stays as it was.
    if (!source.library)
        throw UserError(QStringLiteral("The voice \u201C") + source.voice.name
                        + QStringLiteral("\u201D comes from no voice library, so it cannot be copied; choose it again."));
    return *source.library;
}

std::function<std::optional<QString>()> constantReader(const std::optional<QString> &readBy)
{
    return [readBy] { return readBy; };
}

} // namespace

SpeakerVoices::SpeakerVoices(VoiceLibraries &libraries, data::ProjectSession &session, data::PlanRepository &plan,
                             AppVoiceReader readAppVoice, AppVoiceWriter storeAppVoice)
    : m_libraries(libraries), m_session(session), m_plan(plan), m_readAppVoice(std::move(readAppVoice)),
      m_storeAppVoice(std::move(storeAppVoice))
{
}

// The narrator and characters share the open project's library, which is null without a project;
// callers must check for that.
std::shared_ptr<VoiceLibraryPort> SpeakerVoices::libraryOf(const VoiceSubject &subject) const
{
    if (std::holds_alternative<ShelfVoice>(subject))
        return borrowed(m_libraries.shelf());
    if (std::holds_alternative<TolviVoice>(subject))
        return borrowed(m_libraries.application());
    return m_libraries.project();
}

// The subject is taken by value so that it lives in the coroutine frame; the pointer into it stays
// valid across the wait.
QCoro::Task<VoiceAssignment> SpeakerVoices::of(VoiceSubject subject)
{
    if (const auto *shelf = std::get_if<ShelfVoice>(&subject)) {
        auto finding = m_libraries.shelf().find(shelf->id);
        const std::optional<SavedVoice> voice = co_await finding;
        if (!voice)
            co_return VoiceAssignment();
        // A shelf voice counts as its own assignment: the id returned is that of the record
        // itself, which use then treats as the voice to replace.
        co_return assignmentOf(voice->readBy, voice->id);
    }
    if (std::holds_alternative<TolviVoice>(subject))
        co_return m_readAppVoice ? m_readAppVoice() : VoiceAssignment();
    // This reference into the session is read only before the wait for the codex, since the
    // session's project could change meanwhile.
    const std::optional<data::OpenProject> &open = m_session.current();
    if (!open)
        co_return VoiceAssignment();
    if (std::holds_alternative<NarratorVoice>(subject))
        co_return assignmentOf(open->meta.narratorEngine, open->meta.narratorVoice);
    auto reading = m_plan.codex();
    const QList<format::CodexEntry> codex = co_await reading;
    // The other kinds of subject have returned above. A new kind that is not handled there would
    // make std::get throw.
    const std::optional<format::CodexEntry> entry = entryIn(codex, std::get<CharacterVoice>(subject).entryId);
    if (!entry)
        co_return VoiceAssignment();
    co_return assignmentOf(entry->voiceEngine, entry->voice);
}

QCoro::Task<std::optional<QString>> SpeakerVoices::nameOf(VoiceSubject subject)
{
    if (const auto *shelf = std::get_if<ShelfVoice>(&subject)) {
        auto finding = m_libraries.shelf().find(shelf->id);
        const std::optional<SavedVoice> voice = co_await finding;
        if (!voice)
            co_return std::nullopt;
        co_return voice->name;
    }
    if (std::holds_alternative<TolviVoice>(subject))
        co_return tolviName();
    // The narrator has a name even without an open project, while a character's name has to come
    // from the project's codex.
    if (std::holds_alternative<NarratorVoice>(subject))
        co_return narratorName();
    if (!m_session.current())
        co_return std::nullopt;
    auto reading = m_plan.codex();
    const QList<format::CodexEntry> codex = co_await reading;
    const std::optional<format::CodexEntry> entry = entryIn(codex, std::get<CharacterVoice>(subject).entryId);
    if (!entry)
        co_return std::nullopt;
    co_return entry->name;
}

// Writes reader and voice in one update, so no reader stays behind from the previous voice. A
// shelf voice matches no branch and nothing is stored.
QCoro::Task<void> SpeakerVoices::store(VoiceSubject subject, VoiceAssignment assignment)
{
    if (const auto *character = std::get_if<CharacterVoice>(&subject)) {
        auto updating = m_plan.updateCodexEntry(character->entryId, assigning(assignment));
        co_await updating;
    } else if (std::holds_alternative<NarratorVoice>(subject)) {
        auto updating = m_session.updateMeta(narrating(assignment), narratorLabel());
        co_await updating;
    } else if (std::holds_alternative<TolviVoice>(subject)) {
        if (m_storeAppVoice)
            m_storeAppVoice(assignment);
    }
}

QCoro::Task<std::optional<QString>> SpeakerVoices::use(VoiceSubject subject, VoiceSource source,
                                                       std::optional<QString> name, std::optional<QString> readBy)
{
    const std::shared_ptr<VoiceLibraryPort> library = libraryOf(subject);
    if (!library)
        co_return std::nullopt;
    const bool forShelf = std::holds_alternative<ShelfVoice>(subject);
    if (forShelf && std::holds_alternative<BuiltinSource>(source))
        co_return std::nullopt; // a shelf entry is always a saved voice

    // Taken before the first wait, so that each later check can tell whether this object was
    // destroyed meanwhile. Without the checks, the call to store would reach members that are
    // gone.
    const Lifetime::Alive alive = m_lifetime.alive();
    auto asking = of(subject);
    // Must be read before anything is written: the previous id decides whether the record is kept,
    // and it is needed for the removal after the assignment has been overwritten.
    const VoiceAssignment current = co_await asking;
    if (!alive)
        co_return std::nullopt;
    std::optional<SavedVoice> replaced;
    if (forShelf) {
        auto finding = library->find(current.voice);
        replaced = co_await finding;
        if (!alive)
            co_return std::nullopt;
    }
    // A copy or new record of a shelf voice carries the reader and keeps the
    // entry's name unless given another; every other subject's copy goes by
    // the source's own name, and its reader belongs to the assignment.
    const auto recordName = [&](const QString &own) {
        if (!forShelf)
            return own;
        if (name)
            return *name;
        // With no name given, replacing the shelf entry "Storyteller" by a source named "Deep"
        // keeps "Storyteller". If the entry is gone, the result is "Deep".
        return replaced ? replaced->name : own;
    };
    const std::optional<QString> recordReader = forShelf ? readBy : std::nullopt;

    QString id;
    bool kept = false;
    std::optional<QString> assignedReader = readBy;
    if (const auto *builtin = std::get_if<BuiltinSource>(&source)) {
        // No record is made for a built-in voice; its id goes straight into the assignment, and
        // the requested reader is dropped.
        id = builtin->id;
        assignedReader = std::nullopt;
    } else if (const auto *saved = std::get_if<SavedSource>(&source)) {
        VoiceLibraryPort &from = sourceLibrary(*saved);
        // Only the subject's own current voice is kept in place. With current "v1", choosing "v1"
        // from the same folder copies nothing, while choosing "v2" makes a copy, say "v7", even
        // from the same folder. Sharing "v2" instead would let a later replacement here delete a
        // voice that another subject uses.
        if (sameFolder(from, *library) && current.voice == saved->voice.id) {
            id = saved->voice.id;
            kept = true;
            // Only a shelf voice can be renamed this way; for other subjects the given name has no
            // effect.
            if (forShelf && name && *name != saved->voice.name) {
                auto renaming = library->rename(id, *name);
                co_await renaming;
            }
        } else {
            auto copying = library->copyFrom(saved->voice, from, recordName(saved->voice.name),
                                             constantReader(recordReader));
            const SavedVoice copy = co_await copying;
            id = copy.id;
        }
    } else {
        const NewSource &fresh = std::get<NewSource>(source);
        auto saving = library->save(fresh.description, recordName(fresh.name), fresh.audio, fresh.seed,
                                    fresh.transcript, recordReader);
        const SavedVoice made = co_await saving;
        id = made.id;
    }
    // Gone before the record was assigned: the record stays, unassigned.
    if (!alive)
        co_return std::nullopt;

    if (forShelf) {
        // A copied or saved record received its reader when it was made, so only a kept one needs
        // it set. A reader of none is passed on as well.
        if (kept) {
            auto setting = library->setReadBy(id, readBy);
            co_await setting;
        }
    } else {
        auto storing = store(subject, assignmentOf(assignedReader, id));
        co_await storing;
        if (!alive)
            co_return std::nullopt;
    }

    // A kept voice has the same id and is spared, and a built-in one has no record to delete.
    // Going from "v1" to the copy "v7" removes "v1". For a shelf voice this deletes the old entry,
    // so the caller must go on with the returned id.
    if (current.voice && *current.voice != id && !BuiltinVoices::isBuiltin(*current.voice)) {
        auto removing = library->remove(*current.voice);
        co_await removing;
    }
    co_return id;
}

QCoro::Task<void> SpeakerVoices::clear(VoiceSubject subject)
{
    // A shelf voice's assignment is its record, so there is nothing to empty while the record
    // stays.
    if (std::holds_alternative<ShelfVoice>(subject))
        co_return;
    const std::shared_ptr<VoiceLibraryPort> library = libraryOf(subject);
    if (!library)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    auto asking = of(subject);
    const VoiceAssignment current = co_await asking;
    if (!alive)
        co_return;
    // The assignment is emptied before the record is deleted, so if storing fails, the voice it
    // names still exists. Only local values are used afterwards, which is why no further check of
    // the lifetime follows.
    auto storing = store(subject, VoiceAssignment());
    co_await storing;
    if (current.voice && !BuiltinVoices::isBuiltin(*current.voice)) {
        auto removing = library->remove(*current.voice);
        co_await removing;
    }
}

// Touches no member after a wait, so it needs no lifetime check, but the shelf library must
// outlive the operation. The name is passed on as given, without a look for duplicates here.
QCoro::Task<std::optional<SavedVoice>> SpeakerVoices::saveToShelf(VoiceSource source, QString name,
                                                                   std::optional<QString> readBy)
{
    VoiceLibraryPort &shelf = m_libraries.shelf();
    if (const auto *saved = std::get_if<SavedSource>(&source)) {
        auto copying = shelf.copyFrom(saved->voice, sourceLibrary(*saved), name, constantReader(readBy));
        SavedVoice copy = co_await copying;
        co_return copy;
    }
    if (const auto *fresh = std::get_if<NewSource>(&source)) {
        auto saving = shelf.save(fresh->description, name, fresh->audio, fresh->seed, fresh->transcript, readBy);
        SavedVoice made = co_await saving;
        co_return made;
    }
    co_return std::nullopt;
}

} // namespace tolvi::voicelib
