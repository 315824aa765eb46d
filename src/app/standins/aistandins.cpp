/*
 * Answers questions about documents from the open project, and refuses each request that would
 * need a model. Text comes from liveText when that has the document and from the saved project
 * otherwise. The three request operations ask for the mode at each call, so AI being off is
 * reported ahead of the more specific refusal.
 */
#include "aistandins.h"

#include "ai/llmexception.h"
#include "common/errors.h"
#include "data/projectsession.h"

namespace tolvi::app {

AiServiceStandIn::AiServiceStandIn(data::ProjectSession &session, std::function<ai::AiMode()> mode,
                                   LiveText liveText)
    : m_session(session), m_mode(std::move(mode)), m_liveText(std::move(liveText))
{
}

QCoro::Task<format::DocumentText> AiServiceStandIn::textOf(QString docId)
{
    if (m_liveText) {
        // None means the document is not live, and the saved text is read; a live document that is
        // empty is returned as it is.
        if (std::optional<format::DocumentText> live = m_liveText(docId))
            co_return std::move(*live);
    }
    auto saved = readSaved(docId);
    co_return co_await saved;
}

QCoro::Task<format::DocumentText> AiServiceStandIn::readSaved(QString docId)
{
    const format::ProjectFolder &folder = m_session.folder();
    if (docId.startsWith(u"note:")) {
        // Five is the length of the prefix: "note:n7" looks for the id "n7". An id that is not in
        // the index gives an empty text, not an error, and the codex branch does the same.
        const QString id = docId.mid(5);
        for (const format::PlanNoteRef &note : folder.readNotesIndex()) {
            if (note.id == id)
                co_return folder.readText(note.file);
        }
        co_return format::DocumentText();
    }
    if (docId.startsWith(u"codex:")) {
        const QString id = docId.mid(6);
        for (const format::CodexEntry &entry : folder.readCodex()) {
            if (entry.id == id)
                co_return entry.body;
        }
        co_return format::DocumentText();
    }
    const std::optional<data::OpenProject> &project = m_session.current();
    if (project) {
        // A node without a file, an unknown id and no open project all end in the empty text
        // below.
        if (const std::optional<format::BinderNode> node = project->structure.find(docId); node && node->file)
            co_return folder.readText(*node->file);
    }
    co_return format::DocumentText();
}

QString AiServiceStandIn::titleOf(const QString &docId) const
{
    if (docId.startsWith(u"note:"))
        return QStringLiteral("a note");
    if (const std::optional<data::OpenProject> &project = m_session.current()) {
        if (const std::optional<format::BinderNode> node = project->structure.find(docId);
            node && !node->title.isEmpty())
            return node->title;
    }
    return docId;
}

ai::Scope AiServiceStandIn::scopeFor(ai::ScopeKind kind, std::optional<QString>, bool includePlan) const
{
    // With no project open the asked kind is replaced by Book; the document id plays no part.
    return ai::Scope{m_session.current() ? kind : ai::ScopeKind::Book, includePlan};
}

QCoro::Task<ai::ProjectOutcome> AiServiceStandIn::runProjectRequest(QString, ai::Scope, ai::CancelToken,
                                                                    std::optional<QString>)
{
    if (m_mode() == ai::AiMode::Off)
        throw ai::LlmException(aiOff.toString());
    throw ai::ToolsUnsupportedException(noTools.toString());
    // Never reached, but a co_return makes this function a coroutine, so the exceptions above are
    // kept in the task and surface at the caller's co_await, not at the call.
    co_return ai::ProjectOutcome();
}

QCoro::Task<ai::ProjectOutcome> AiServiceStandIn::runSceneWrite(QString, QString, ai::CancelToken)
{
    if (m_mode() == ai::AiMode::Off)
        throw ai::LlmException(aiOff.toString());
    throw ai::LlmException(noSceneWriter.toString());
    co_return ai::ProjectOutcome();
}

QCoro::Task<std::pair<QString, QString>> AiServiceStandIn::voiceForCharacter(QString, QString)
{
    if (m_mode() == ai::AiMode::Off)
        throw ai::LlmException(aiOff.toString());
    throw ai::LlmException(noVoiceDescription.toString());
    co_return std::pair<QString, QString>();
}

} // namespace tolvi::app
