/*
 * Carries out voice commands on the open project, its repositories and the editor; a command with
 * nothing to act on ends quietly. The work runs in coroutines, and the target can be destroyed
 * while one waits, so those that use members after a wait first test m_lifetime. Appends to notes
 * and synopsis also take turns through m_appends. Making a scene is the longest path: flush,
 * create, ask the editor to open it, then watch the editor's state. Undo, redo and speaker tags go
 * to the editor as events.
 */
#include "appvoicetarget.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "format/ids.h"
#include "voices/ttsservice.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <coroutine>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

QString capitalised(const QString &text)
{
    if (text.isEmpty())
        return text;
    // A letter outside the basic plane takes two UTF-16 units, and upper-casing half of the pair
    // would not change it. For "rain" this is 1, giving "R" + "ain".
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(first).toUpper() + text.mid(first);
}

// Resumes, from the event loop, once the editor's state satisfies `done`, to
// true; or to false when the editor drops its listeners (it closed or is
// gone) first, so that the waiting coroutine is never left suspended.
class EditorStateAwaiter
{
public:
    EditorStateAwaiter(editor::EditorBloc &editor, std::function<bool(const editor::EditorState &)> done)
        : m_editor(&editor), m_waiting(std::make_shared<Waiting>())
    {
        m_waiting->done = std::move(done);
    }
    bool await_ready() const { return m_waiting->done(m_editor->state()); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto wake = std::make_shared<Wake>(m_waiting, handle);
        // States that arrive between the wake-up and the cancelled subscription are skipped, so
        // one wait posts one resumption.
        m_waiting->subscription = m_editor->listen([wake](const editor::EditorState &state) {
            if (wake->waiting->resumed || !wake->waiting->done(state))
                return;
            wake->resume(true);
        });
    }
    bool await_resume()
    {
        m_waiting->subscription.cancel();
        return m_waiting->settled;
    }

private:
    // Shared by the awaiter, which lives in the coroutine's frame, and the Wake in the editor's
    // listener, so that either may go first.
    struct Waiting
    {
        std::function<bool(const editor::EditorState &)> done;
        Subscription subscription;
        bool resumed = false;
        bool settled = false;
    };
    // Lives in the editor's listener: when the listener goes without having
    // resumed the coroutine, it resumes it unsettled.
    struct Wake
    {
        Wake(std::shared_ptr<Waiting> w, std::coroutine_handle<> h) : waiting(std::move(w)), handle(h) {}
        // A copy would have a destructor of its own and could resume the same coroutine a second
        // time, which is undefined.
        Wake(const Wake &) = delete;
        Wake &operator=(const Wake &) = delete;
        ~Wake()
        {
            // The listener also goes after a normal wake-up, through the cancel in await_resume;
            // resumed is already set then and nothing more happens.
            if (!waiting->resumed)
                resume(false);
        }
        void resume(bool settled)
        {
            waiting->resumed = true;
            waiting->settled = settled;
            // Posted rather than called, so that the coroutine does not run inside the editor's
            // notification or inside a destructor while the listener is being taken down.
            QTimer::singleShot(0, QCoreApplication::instance(), [h = handle] { h.resume(); });
        }
        std::shared_ptr<Waiting> waiting;
        std::coroutine_handle<> handle;
    };
    editor::EditorBloc *m_editor;
    std::shared_ptr<Waiting> m_waiting;
};

QString openFailure()
{
    return u"The new scene could not be opened."_s;
}

} // namespace

AppVoiceTarget::AppVoiceTarget(Parts parts) : m_parts(std::move(parts)) {}

bool AppVoiceTarget::isScript() const
{
    const std::optional<data::OpenProject> &project = m_parts.session->current();
    if (!project)
        return false;
    return project->meta.type == format::ProjectType::Screenplay || project->meta.type == format::ProjectType::StagePlay;
}

std::shared_ptr<editor::EditorOps> AppVoiceTarget::ops() const
{
    // The state can hold ops in another status too; callers get them only once the document is
    // ready and must expect null.
    const editor::EditorState &state = m_parts.editor->state();
    return state.status == editor::EditorStatus::Ready ? state.ops : nullptr;
}

std::optional<QString> AppVoiceTarget::openBinderDoc() const
{
    if (!m_parts.session->current())
        return std::nullopt;
    const std::optional<QString> &docId = m_parts.editor->state().docId;
    // Notes and synopsis belong to binder documents, so an open document of another kind, such as
    // a plan note, counts as none.
    if (!docId || !data::DocumentRepository::isBinderId(*docId))
        return std::nullopt;
    return docId;
}

QCoro::Task<void> AppVoiceTarget::newScene()
{
    if (!m_parts.session->current())
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    // Copied before the flush, because the editor may change documents during the wait; the new
    // scene follows the one that was open when the command came.
    const std::optional<QString> openId = m_parts.editor->state().docId;
    auto flushing = m_parts.editor->flushNow();
    co_await flushing;
    if (!alive)
        co_return;
    // Looked up again, as the project may have been closed or replaced during the flush. Closed at
    // the start means nothing to do; closed by now is an error the speaker hears of.
    const std::optional<data::OpenProject> &project = m_parts.session->current();
    if (!project)
        throw StateError(data::ProjectSession::noProjectOpen.toString());
    const format::Structure &structure = project->structure;
    std::optional<QString> afterId;
    std::optional<QString> parentId;
    // An id the structure no longer holds, or one in the trash, cannot be a neighbour; the scene
    // then goes into the draft.
    if (openId && data::DocumentRepository::isBinderId(*openId) && structure.find(*openId)
        && !structure.isInTrash(*openId)) {
        afterId = openId;
    } else {
        const format::BinderNode &draft = structure.draft();
        parentId = draft.id;
        // Searches backwards through the draft's direct children. For folder A, scene, folder B,
        // scene the parent is B; without a folder it stays the draft itself.
        for (auto it = draft.children.crbegin(); it != draft.children.crend(); ++it) {
            if (it->kind == format::NodeKind::Folder) {
                parentId = it->id;
                break;
            }
        }
    }
    auto creating = m_parts.binder->createDocument(afterId, parentId);
    const QString newId = co_await creating;
    if (!alive)
        co_return;
    m_parts.editor->add(editor::EditorOpenRequested{newId, false, std::nullopt, 0.0});
    const int revision = m_parts.editor->state().docRevision;
    // Done when the new scene is open, or when the editor has moved on to
    // another document meanwhile.
    auto opened = EditorStateAwaiter(*m_parts.editor, [newId, revision](const editor::EditorState &s) {
        // The old document may still be Ready just after the request, so the status alone is not
        // enough: either the id must match or the revision must have moved on.
        const bool settled = s.status == editor::EditorStatus::Ready || s.status == editor::EditorStatus::Missing;
        return settled && (s.docId == newId || s.docRevision != revision);
    });
    const bool settled = co_await opened;
    if (!alive)
        co_return;
    // The editor closed before it opened the scene.
    if (!settled)
        throw UserError(openFailure());
    // A different document here means the editor went elsewhere meanwhile, which is not a failure;
    // only the new scene itself being missing is.
    const editor::EditorState &state = m_parts.editor->state();
    if (state.docId == newId && state.status == editor::EditorStatus::Missing)
        throw UserError(openFailure());
}

QCoro::Task<void> AppVoiceTarget::setTitle(QString title)
{
    const QString trimmed = text::trim(title);
    const std::optional<QString> docId = m_parts.editor->state().docId;
    if (trimmed.isEmpty() || !docId || !m_parts.session->current())
        co_return;
    // Nothing is touched after the rename: the target may be gone by then.
    if (data::DocumentRepository::isBinderId(*docId)) {
        auto renaming = m_parts.binder->rename(*docId, trimmed);
        co_await renaming;
    } else if (docId->startsWith(u"note:")) {
        // The prefix is five characters long, so "note:ab12" renames the note "ab12". Ids of other
        // kinds are left alone.
        auto renaming = m_parts.plan->renameNote(docId->mid(5), trimmed);
        co_await renaming;
    }
}

QCoro::Task<void> AppVoiceTarget::appendToNotes(QString text)
{
    // Fixed before waiting for a turn, so the words reach the document that was open when they
    // were spoken, even if another is open by then.
    const std::optional<QString> docId = openBinderDoc();
    if (!docId)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    auto waiting = m_appends.take();
    // The turn is held until the coroutine ends, which covers both the reading and the writing
    // below. appendToSynopsis queues on the same turns.
    Turns::Turn turn = co_await waiting;
    if (!alive)
        co_return;
    auto reading = m_parts.binder->readNotes(*docId);
    const format::DocumentText notes = co_await reading;
    if (!alive)
        co_return;
    // The ids in use are handed to newParagraphId so that the added paragraph can get one of its
    // own.
    QSet<QString> ids;
    for (const format::Paragraph &p : notes.paragraphs())
        ids.insert(p.id());
    QList<format::Paragraph> paragraphs = notes.paragraphs();
    paragraphs.append(format::Paragraph(format::newParagraphId(ids), {format::Run(capitalised(text))}));
    auto writing = m_parts.binder->writeNotes(*docId, format::DocumentText(paragraphs));
    co_await writing;
}

QCoro::Task<void> AppVoiceTarget::appendToSynopsis(QString text)
{
    const std::optional<QString> docId = openBinderDoc();
    if (!docId)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    auto waiting = m_appends.take();
    Turns::Turn turn = co_await waiting;
    if (!alive)
        co_return;
    auto updating = m_parts.binder->update(
        *docId,
        [text](const format::BinderNode &node) {
            // The first words are capitalised; later ones are joined by a space as they come:
            // "Rain." and "she leaves" give "Rain. she leaves".
            return node.withSynopsis(node.synopsis.isEmpty() ? capitalised(text) : node.synopsis + u' ' + text);
        },
        u"Synopsis"_s);
    co_await updating;
}

QCoro::Task<void> AppVoiceTarget::addToNames(QString name)
{
    const QString trimmed = text::trim(name);
    if (trimmed.isEmpty() || !m_parts.session->current())
        co_return;
    auto adding = m_parts.names->addManual(trimmed);
    co_await adding;
}

QCoro::Task<void> AppVoiceTarget::addCharacter(QString name)
{
    if (!m_parts.session->current())
        co_return;
    auto creating = m_parts.plan->createCodexEntry(u"character"_s, name);
    co_await creating;
}

QCoro::Task<std::optional<QString>> AppVoiceTarget::tagSpeaker(QString name)
{
    if (!m_parts.session->current())
        co_return std::nullopt;
    const Lifetime::Alive alive = m_lifetime.alive();
    auto finding = m_parts.plan->findByName(name);
    const std::optional<format::CodexEntry> entry = co_await finding;
    // A speaker found for a target that is gone is tagged nowhere.
    if (!alive)
        co_return std::nullopt;
    if (!entry)
        co_return std::nullopt;
    // Only asks the editor to tag; the id is returned without waiting for the tag to be applied.
    m_parts.editor->add(editor::EditorSpeakerTagged{entry->id});
    co_return entry->id;
}

QCoro::Task<void> AppVoiceTarget::readAloud(QString text)
{
    // Trimming serves this test alone; the service is given the text as it came.
    if (text::trim(text).isEmpty())
        co_return;
    const double speed = m_parts.playbackSpeed ? m_parts.playbackSpeed() : 1.0;
    auto speaking = m_parts.tts->speak(text, speed);
    co_await speaking;
}

QString AppVoiceTarget::titleFrom(const QString &text)
{
    static const QRegularExpression blanks(u"[\\t\\n\\v\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
                                           "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}]+"_s);
    static const QRegularExpression trailing(u"[.,;:!?…]+\\z"_s);
    // "The rain came down hard, then stopped." is cut to "The rain came down hard," and loses the
    // comma below. Punctuation inside the title stays, and a text of punctuation alone gives an
    // empty title.
    QString title = text::trim(text).split(blanks, Qt::SkipEmptyParts).mid(0, 5).join(u' ');
    title.remove(trailing);
    return title;
}

void AppVoiceTarget::onTextInserted(const QString &text)
{
    const std::optional<QString> &docId = m_parts.editor->state().docId;
    if (!docId || !m_pendingTitleDocId || *docId != *m_pendingTitleDocId)
        return;
    // Cleared before the title is worked out, so only the first insertion into the document
    // counts, even when it yields no title.
    m_pendingTitleDocId.reset();
    const QString title = titleFrom(text);
    if (title.isEmpty())
        return;
    // Not awaited: the title follows the words, and a failed rename leaves
    // the scene's own title.
    [](data::BinderRepository *binder, QString id, QString title) -> QCoro::Task<void> {
        // The lambda captures nothing: its arguments are kept in the coroutine's frame, while
        // captures would go with the temporary lambda at the end of the statement. With nobody
        // awaiting it, a failure has to be caught here.
        try {
            auto renaming = binder->rename(id, title);
            co_await renaming;
        } catch (const std::exception &error) {
            qWarning("A dictated scene kept its title: %s", error.what());
        }
    }(m_parts.binder, *docId, title);
}

void AppVoiceTarget::undo()
{
    m_parts.editor->add(editor::EditorUndoRequested{});
}

void AppVoiceTarget::redo()
{
    m_parts.editor->add(editor::EditorRedoRequested{});
}

void AppVoiceTarget::openCheatSheet()
{
    // The callback is optional; without one the command does nothing.
    if (m_parts.openCheatSheet)
        m_parts.openCheatSheet();
}

} // namespace tolvi::dictation
