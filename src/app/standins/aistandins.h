#pragma once

#include "ai/aimarksrepositoryport.h"
#include "ai/aimode.h"
#include "ai/airequestcubitport.h"
#include "ai/aiserviceport.h"

#include <functional>
#include <optional>

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::app {

// Stand-in for the AI service: it reads documents and titles and resolves
// scopes, but runs no project request, scene draft or voice description yet
// (each fails with one sentence).
class AiServiceStandIn : public ai::AiServicePort
{
public:
    // The editor's live text of a document when it is the open one, else none.
    using LiveText = std::function<std::optional<format::DocumentText>(const QString &docId)>;

    AiServiceStandIn(data::ProjectSession &session, std::function<ai::AiMode()> mode, LiveText liveText);

    static constexpr QStringView aiOff = u"AI is off.";
    static constexpr QStringView noTools = u"Project-wide requests are not available yet: the AI service does not "
                                           u"support tools. Paragraph requests still work.";
    static constexpr QStringView noSceneWriter = u"Drafting a scene with AI is not part of this build yet.";
    static constexpr QStringView noVoiceDescription = u"Describing a voice with AI is not part of this build yet.";

    QCoro::Task<format::DocumentText> textOf(QString docId) override;
    // The stored text, ignoring the editor; StateError "No project open"
    // without a project.
    QCoro::Task<format::DocumentText> readSaved(QString docId);
    QString titleOf(const QString &docId) const override;
    ai::Scope scopeFor(ai::ScopeKind kind, std::optional<QString> docId, bool includePlan) const override;
    std::optional<QString> projectRequestsUnavailable() const override { return std::nullopt; }
    QCoro::Task<ai::ProjectOutcome> runProjectRequest(QString text, ai::Scope scope, ai::CancelToken cancel,
                                                      std::optional<QString> asked) override;
    QCoro::Task<ai::ProjectOutcome> runSceneWrite(QString text, QString sceneId, ai::CancelToken cancel) override;
    QCoro::Task<std::pair<QString, QString>> voiceForCharacter(QString name, QString notes) override;

private:
    data::ProjectSession &m_session;
    std::function<ai::AiMode()> m_mode;
    LiveText m_liveText;
};

// Stand-in for the AI request holder: always idle, and its operations do
// nothing, as with the AI mode off.
class AiRequestStandIn : public ai::AiRequestCubitPort
{
public:
    const ai::AiRequestState &state() const override { return m_state; }
    Subscription listen(std::function<void(const ai::AiRequestState &)>) override { return {}; }
    void start(ai::AiStart) override {}
    void dismiss() override {}
    void tryAgain() override {}
    void selectAttempt(int) override {}
    void fixDashes() override {}
    void cancel() override {}
    void rejectProposal() override {}
    void acceptProposal() override {}
    void acceptAnyway() override {}
    void insertAtCursor() override {}

private:
    ai::AiRequestState m_state;
};

} // namespace tolvi::app
