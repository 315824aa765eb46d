#pragma once

#include "common/canceltoken.h"
#include "projectoutcome.h"
#include "ai/values/scope.h"

#include "format/documenttext.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>

namespace tolvi::ai {

// The AI service as the plan, steps, workflows and contents reach it: reading
// documents for a request, resolving its scope and running the unattended
// requests. UI thread only.
class AiServicePort
{
public:
    virtual ~AiServicePort() = default;

    // The document's current text: the editor's live text when it is open
    // there, else the saved text.
    virtual QCoro::Task<format::DocumentText> textOf(QString docId) = 0;
    // "a note" for "note:" ids, else the binder node's title, else the id.
    virtual QString titleOf(const QString &docId) const = 0;
    // The scope of a request for the open project; the whole book without one.
    virtual Scope scopeFor(ScopeKind kind, std::optional<QString> docId = std::nullopt,
                           bool includePlan = true) const = 0;
    // A sentence when the current model cannot run project-wide requests.
    virtual std::optional<QString> projectRequestsUnavailable() const = 0;
    // `asked` is the text the writer asked, when it differs from `text`.
    virtual QCoro::Task<ProjectOutcome> runProjectRequest(QString text, Scope scope, CancelToken cancel,
                                                          std::optional<QString> asked = std::nullopt) = 0;
    virtual QCoro::Task<ProjectOutcome> runSceneWrite(QString text, QString sceneId, CancelToken cancel) = 0;
    // A voice description and a sample line (empty when none) for a character.
    virtual QCoro::Task<std::pair<QString, QString>> voiceForCharacter(QString name, QString notes) = 0;
};

} // namespace tolvi::ai
