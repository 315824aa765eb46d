/*
 * Resolves one voice id against the built-in voices and up to three libraries. Built-in ids are
 * settled first, without touching a disk; others go through find(), which walks searchOrder() and
 * stops at the first match. descriptionOf, reference, exists, own, narrator and tolvi are layers
 * over that search. The application library is made once, the project library anew at each call,
 * both through the factory.
 */
#include "voicelibraries.h"

#include "builtinvoices.h"
#include "voicelibrary.h"
#include "data/projectsession.h"

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

namespace {

QString applicationFolder(const VoiceLibraryPort &shelf)
{
    return shelf.folder() + u"/tolvi"_s;
}

} // namespace

// The application library is made with m_makeLibrary because the parameter has already been moved
// from. This relies on m_makeLibrary being declared before m_application.
VoiceLibraries::VoiceLibraries(VoiceLibraryPort &shelf, data::ProjectSession &session, LibraryFactory makeLibrary)
    : m_shelf(shelf), m_session(session), m_makeLibrary(std::move(makeLibrary)),
      m_application(m_makeLibrary(applicationFolder(shelf)))
{
    Q_ASSERT(m_application);
}

VoiceLibraries::VoiceLibraries(VoiceLibraryPort &shelf, data::ProjectSession &session)
    : VoiceLibraries(shelf, session, [&session](const QString &folder) -> std::shared_ptr<VoiceLibraryPort> {
          // The session is read when a library is made, not when the factory is. Only the open
          // project's voices folder gets the project as a collaborator; the application library
          // writes without a record.
          const std::optional<data::OpenProject> &open = session.current();
          VoiceLibrary::Collaborators with;
          if (open && folder == open->summary.path + u"/voices"_s) {
              with.project = session.folder();
              with.pathInProject = u"voices"_s;
          }
          return std::make_shared<VoiceLibrary>(VoiceLibrary::inFolder, folder, std::move(with));
      })
{
}

std::shared_ptr<VoiceLibraryPort> VoiceLibraries::project() const
{
    const std::optional<data::OpenProject> &open = m_session.current();
    if (!open)
        return nullptr;
    // Must be spelled exactly as in the default factory's comparison, or the project's library
    // stops recording what it writes.
    return m_makeLibrary(open->summary.path + u"/voices"_s);
}

QList<std::shared_ptr<VoiceLibraryPort>> VoiceLibraries::searchOrder() const
{
    QList<std::shared_ptr<VoiceLibraryPort>> order;
    if (std::shared_ptr<VoiceLibraryPort> p = project())
        order.append(p);
    order.append(m_application);
    // The shelf is owned by the root; the list only borrows it.
    order.append(std::shared_ptr<VoiceLibraryPort>(&m_shelf, [](VoiceLibraryPort *) {}));
    return order;
}

QCoro::Task<QList<SavedVoice>> VoiceLibraries::all()
{
    QList<SavedVoice> voices;
    // The search order is taken once, before the first wait, so a project opened or closed
    // meanwhile does not change this pass, and the list keeps the project library alive.
    for (const std::shared_ptr<VoiceLibraryPort> &library : searchOrder()) {
        auto listing = library->all();
        const QList<SavedVoice> some = co_await listing;
        voices.append(some);
    }
    co_return voices;
}

QCoro::Task<std::optional<VoiceLibraries::Found>> VoiceLibraries::find(std::optional<QString> id)
{
    if (!id || BuiltinVoices::isBuiltin(*id))
        co_return std::nullopt;
    for (const std::shared_ptr<VoiceLibraryPort> &library : searchOrder()) {
        auto finding = library->find(id);
        std::optional<SavedVoice> voice = co_await finding;
        // The library goes along with the voice, so that reference() can ask the one that holds
        // the clip.
        if (voice)
            co_return Found{library, std::move(*voice)};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> VoiceLibraries::descriptionOf(std::optional<QString> id)
{
    auto finding = find(std::move(id));
    const std::optional<Found> found = co_await finding;
    if (!found)
        co_return std::nullopt;
    co_return found->voice.description;
}

QCoro::Task<std::optional<voices::VoiceReference>> VoiceLibraries::reference(std::optional<QString> id)
{
    // Built-in ids must be handled before find(), which gives none for them.
    if (id && BuiltinVoices::isBuiltin(*id))
        co_return BuiltinVoices::reference(*id);
    auto finding = find(std::move(id));
    const std::optional<Found> found = co_await finding;
    if (!found)
        co_return std::nullopt;
    auto referencing = found->library->reference(found->voice);
    voices::VoiceReference r = co_await referencing;
    co_return r;
}

QCoro::Task<bool> VoiceLibraries::exists(std::optional<QString> id)
{
    if (id && BuiltinVoices::isBuiltin(*id))
        co_return true;
    auto finding = find(std::move(id));
    const std::optional<Found> found = co_await finding;
    co_return found.has_value();
}

QCoro::Task<std::optional<QString>> VoiceLibraries::own(std::optional<QString> id)
{
    auto checking = exists(id);
    const bool there = co_await checking;
    if (!there)
        co_return std::nullopt;
    co_return id;
}

QCoro::Task<std::optional<QString>> VoiceLibraries::narrator()
{
    std::optional<QString> stored;
    // The id is copied out, so no reference into the session is held across the wait below.
    if (const std::optional<data::OpenProject> &open = m_session.current())
        stored = open->meta.narratorVoice;
    auto owning = own(stored);
    const std::optional<QString> voice = co_await owning;
    if (voice)
        co_return voice;
    co_return BuiltinVoices::fallback();
}

QCoro::Task<std::optional<QString>> VoiceLibraries::tolvi(std::optional<QString> id)
{
    auto owning = own(std::move(id));
    const std::optional<QString> voice = co_await owning;
    if (voice)
        co_return voice;
    co_return BuiltinVoices::fallback();
}

// Unlike narrator() it asks no library and so needs no wait; an id whose voice has since been
// removed still comes back.
std::optional<QString> narratorVoiceIn(const data::ProjectSession &session)
{
    if (const std::optional<data::OpenProject> &open = session.current()) {
        if (open->meta.narratorVoice)
            return open->meta.narratorVoice;
    }
    return BuiltinVoices::fallback();
}

} // namespace tolvi::voicelib
