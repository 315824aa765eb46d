#pragma once

#include "ai/aimodepolicy.h"
#include "common/state/lifetime.h"
#include "ai/values/aireporter.h"
#include "ai/aiserviceport.h"
#include "ai/appcontextsource.h"
#include "ai/contextassembly.h"
#include "ai/cost.h"
#include "ai/values/humaniser.h"
#include "ai/values/modelinfo.h"
#include "ai/paragraphrequest.h"
#include "ai/proposals.h"
#include "ai/requestintent.h"
#include "ai/routingllmclient.h"
#include "ai/toolloop.h"

#include "data/appsettings.h"
#include "data/planrepository.h"
#include "data/projectsession.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::ai {

// What a paragraph request brought back.
struct ParagraphOutcome
{
    ParagraphReply reply;
    // The sent budget, when the reply stopped at it.
    std::optional<int> cutAt;
};

// The application's one entry point to the AI assistant. It reads the
// settings anew for every operation, so a change of model, mode or budget
// applies to the next request. It never writes project files: what it makes
// is a value that its callers show, apply or discard. UI thread only.
class AiService : public AiServicePort
{
public:
    using SettingsReader = std::function<data::AppSettings()>;
    // The relay's roster followed by the own keys' models; never empty.
    using ModelListReader = std::function<QList<ModelInfo>()>;

    // Everything given must outlive the service. A null `reader` reads the
    // saved files only.
    AiService(RoutingLlmClient &client, data::ProjectSession &session, data::PlanRepository &plan,
              SettingsReader settings, ModelListReader models, DocumentReader reader, AiReporter &reporter,
              const Clock &clock);

    // The writing rules, null until their store has loaded.
    void setRules(std::shared_ptr<const Humaniser> rules) { m_rules = std::move(rules); }
    std::shared_ptr<const Humaniser> loadedRules() const { return m_rules; }
    AiReporter &reporter() const { return m_reporter; }

    // The current settings.
    ModelInfo model() const;
    AiModePolicy mode() const;
    int replyTokens() const;
    // The writing rules while the writer has them switched on.
    const Humaniser *rules() const;
    std::optional<ModelInfo> fuzzerModel() const;
    bool canFuzz() const;
    std::optional<Fuzzer> fuzzer() const;
    LlmClient &modelClient() const;
    bool supportsProjectRequests() const;
    std::optional<QString> projectRequestsUnavailable() const override;

    // Cost.
    CostGuard newGuard() const;
    // The request with its budget lowered to fit the cap; throws the cap
    // sentence when even the smallest reply would pass it.
    ChatRequest fitToCap(ChatRequest request) const;
    CostEstimate withinCap(CostEstimate estimate) const;
    CostEstimate estimateParagraph(const QList<ContextBlock> &blocks, const QString &request) const;
    CostEstimate estimateProject(const QString &request, Scope scope, qint64 briefTokens) const;

    // Paragraph requests.
    // Virtual, as are runParagraph and the project run with progress, so
    // that a test can hold a read or a run at a point of its choosing.
    virtual QCoro::Task<QList<ContextBlock>> paragraphContext(QString docId, QString paragraphId,
                                                              int recentParagraphs = 6);
    ChatRequest paragraphRequest(const QList<ContextBlock> &blocks, const QString &request) const;
    // "SYSTEM\n…\n\nUSER\n…": the whole request as it would be sent.
    QString describeRequest(const QList<ContextBlock> &blocks, const QString &request) const;
    virtual QCoro::Task<ParagraphOutcome> runParagraph(QList<ContextBlock> blocks, CancelToken cancel,
                                                       QString request);
    RequestKind classify(QStringView text) const { return classifyRequest(text, mode()); }

    // Documents.
    QCoro::Task<format::DocumentText> textOf(QString docId) override;
    // The stored text, whatever the editor shows; "No project open" without
    // a folder.
    QCoro::Task<format::DocumentText> readSaved(QString docId);
    QString titleOf(const QString &docId) const override;

    // Project requests.
    Scope scopeFor(ScopeKind kind, std::optional<QString> docId = std::nullopt,
                   bool includePlan = true) const override;
    QCoro::Task<QString> fuzzRequest(QString request, ScopeKind kind, std::optional<QString> docId,
                                     std::optional<QString> paragraphId);
    QCoro::Task<ProjectOutcome> runProjectRequest(QString text, Scope scope, CancelToken cancel,
                                                  std::optional<QString> asked = std::nullopt) override;
    virtual QCoro::Task<ProjectOutcome> runProjectRequest(QString text, Scope scope, CancelToken cancel,
                                                          std::optional<QString> asked, ProgressCallback onProgress);
    // The scene written on in one call, as one changeset; over the cap or
    // cancelled it comes back stopped, without a changeset.
    QCoro::Task<ProjectOutcome> runSceneWrite(QString text, QString sceneId, CancelToken cancel) override;
    QCoro::Task<ProjectOutcome> runSceneWrite(QString text, QString sceneId, CancelToken cancel, bool includePlan);
    // The plan notes, the codex and the outline of the manuscript, with
    // texts cut shorter when the whole is too long; none without a project
    // or when it comes out empty.
    QCoro::Task<std::optional<QString>> projectBrief(Scope scope);
    // The manuscript's titles and synopses, the scene marked "→ "; none
    // without a project or when empty.
    std::optional<QString> sceneOutline(const QString &sceneId) const;

    // Voices.
    QCoro::Task<std::pair<QString, QString>> voiceForCharacter(QString name, QString notes) override;

    // The cap sentence, with the cap in force.
    static QString capMessage(double capUsd);

private:
    QCoro::Task<QList<AnyProposal>> fromSceneNotes(QList<SceneNote> notes, QString sceneId);
    std::shared_ptr<data::LabelStatusItem> draftedStatus(const QString &sceneId,
                                                         const QList<data::ChangesetItemPtr> &items) const;

    RoutingLlmClient &m_client;
    data::ProjectSession &m_session;
    data::PlanRepository &m_plan;
    SettingsReader m_settings;
    ModelListReader m_models;
    DocumentReader m_reader;
    AiReporter &m_reporter;
    const Clock &m_clock;
    std::shared_ptr<const Humaniser> m_rules;
    // A request may still be on the wire when the service goes at quit.
    Lifetime m_lifetime;
};

} // namespace tolvi::ai
