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
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(first).toUpper() + text.mid(first);
}

// Resumes, from the event loop, once the editor's state satisfies `done`.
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
        const std::weak_ptr<Waiting> weak = m_waiting;
        m_waiting->subscription = m_editor->listen([weak, handle](const editor::EditorState &state) {
            const std::shared_ptr<Waiting> waiting = weak.lock();
            if (!waiting || waiting->resumed || !waiting->done(state))
                return;
            waiting->resumed = true;
            QTimer::singleShot(0, [handle] { handle.resume(); });
        });
    }
    void await_resume() { m_waiting->subscription.cancel(); }

private:
    struct Waiting
    {
        std::function<bool(const editor::EditorState &)> done;
        Subscription subscription;
        bool resumed = false;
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
    const editor::EditorState &state = m_parts.editor->state();
    return state.status == editor::EditorStatus::Ready ? state.ops : nullptr;
}

std::optional<QString> AppVoiceTarget::openBinderDoc() const
{
    if (!m_parts.session->current())
        return std::nullopt;
    const std::optional<QString> &docId = m_parts.editor->state().docId;
    if (!docId || !data::DocumentRepository::isBinderId(*docId))
        return std::nullopt;
    return docId;
}

QCoro::Task<void> AppVoiceTarget::newScene()
{
    if (!m_parts.session->current())
        co_return;
    const std::optional<QString> openId = m_parts.editor->state().docId;
    auto flushing = m_parts.editor->flushNow();
    co_await flushing;
    const std::optional<data::OpenProject> &project = m_parts.session->current();
    if (!project)
        throw StateError(data::ProjectSession::noProjectOpen.toString());
    const format::Structure &structure = project->structure;
    std::optional<QString> afterId;
    std::optional<QString> parentId;
    if (openId && data::DocumentRepository::isBinderId(*openId) && structure.find(*openId)
        && !structure.isInTrash(*openId)) {
        afterId = openId;
    } else {
        const format::BinderNode &draft = structure.draft();
        parentId = draft.id;
        for (auto it = draft.children.crbegin(); it != draft.children.crend(); ++it) {
            if (it->kind == format::NodeKind::Folder) {
                parentId = it->id;
                break;
            }
        }
    }
    auto creating = m_parts.binder->createDocument(afterId, parentId);
    const QString newId = co_await creating;
    m_parts.editor->add(editor::EditorOpenRequested{newId, false, std::nullopt, 0.0});
    const int revision = m_parts.editor->state().docRevision;
    // Done when the new scene is open, or when the editor has moved on to
    // another document meanwhile.
    auto opened = EditorStateAwaiter(*m_parts.editor, [newId, revision](const editor::EditorState &s) {
        const bool settled = s.status == editor::EditorStatus::Ready || s.status == editor::EditorStatus::Missing;
        return settled && (s.docId == newId || s.docRevision != revision);
    });
    co_await opened;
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
    if (data::DocumentRepository::isBinderId(*docId)) {
        auto renaming = m_parts.binder->rename(*docId, trimmed);
        co_await renaming;
    } else if (docId->startsWith(u"note:")) {
        auto renaming = m_parts.plan->renameNote(docId->mid(5), trimmed);
        co_await renaming;
    }
}

QCoro::Task<void> AppVoiceTarget::appendToNotes(QString text)
{
    const std::optional<QString> docId = openBinderDoc();
    if (!docId)
        co_return;
    auto waiting = m_appends.take();
    Turns::Turn turn = co_await waiting;
    auto reading = m_parts.binder->readNotes(*docId);
    const format::DocumentText notes = co_await reading;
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
    auto waiting = m_appends.take();
    Turns::Turn turn = co_await waiting;
    auto updating = m_parts.binder->update(
        *docId,
        [text](const format::BinderNode &node) {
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
    auto finding = m_parts.plan->findByName(name);
    const std::optional<format::CodexEntry> entry = co_await finding;
    if (!entry)
        co_return std::nullopt;
    m_parts.editor->add(editor::EditorSpeakerTagged{entry->id});
    co_return entry->id;
}

QCoro::Task<void> AppVoiceTarget::readAloud(QString text)
{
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
    QString title = text::trim(text).split(blanks, Qt::SkipEmptyParts).mid(0, 5).join(u' ');
    title.remove(trailing);
    return title;
}

void AppVoiceTarget::onTextInserted(const QString &text)
{
    const std::optional<QString> &docId = m_parts.editor->state().docId;
    if (!docId || !m_pendingTitleDocId || *docId != *m_pendingTitleDocId)
        return;
    m_pendingTitleDocId.reset();
    const QString title = titleFrom(text);
    if (title.isEmpty())
        return;
    // Not awaited: the title follows the words, and a failed rename leaves
    // the scene's own title.
    [](data::BinderRepository *binder, QString id, QString title) -> QCoro::Task<void> {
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
    if (m_parts.openCheatSheet)
        m_parts.openCheatSheet();
}

} // namespace tolvi::dictation
