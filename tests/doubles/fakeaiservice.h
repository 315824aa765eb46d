#pragma once

#include "gate.h"

#include "ai/aiserviceport.h"
#include "common/state/lifetime.h"

#include <QList>
#include <QMap>
#include <QString>

#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

namespace tolvi::doubles {

// One scripted answer of a call: a value, a failure, or a hold that lets the
// call stay in flight until released (then it takes the next step) or until
// its token is cancelled (then it throws LlmCancelledException).
template<typename T>
struct Step
{
    struct Hold
    {
    };
    std::variant<T, std::exception_ptr, Hold> what;

    static Step value(T v) { return {std::move(v)}; }
    template<typename E>
    static Step failure(E e) { return {std::make_exception_ptr(std::move(e))}; }
    static Step hold() { return {Hold{}}; }
};

// An AI service that answers from per-member queues and records what it was
// asked. A call with an empty queue fails with an LlmException saying so.
class ScriptedAiService : public ai::AiServicePort
{
public:
    struct Asked
    {
        QString text;
        std::optional<ai::Scope> scope;  // project requests
        std::optional<QString> sceneId;  // scene drafts
        std::optional<QString> asked;
        ai::CancelToken token;
    };

    std::deque<Step<ai::ProjectOutcome>> projectSteps;
    std::deque<Step<ai::ProjectOutcome>> sceneSteps;
    std::deque<Step<std::pair<QString, QString>>> voiceSteps;
    QMap<QString, format::DocumentText> texts;
    QMap<QString, QString> titles;
    std::optional<QString> unavailable;

    QList<Asked> projectRequests;
    QList<Asked> sceneWrites;
    QList<std::pair<QString, QString>> voiceAsks;
    QStringList textReads;
    mutable QList<std::pair<ai::ScopeKind, std::optional<QString>>> scopeAsks;

    // Lets every held call go on to its next step.
    void release() { m_gate.open(); }

    QCoro::Task<format::DocumentText> textOf(QString docId) override;
    QString titleOf(const QString &docId) const override { return titles.value(docId, docId); }
    ai::Scope scopeFor(ai::ScopeKind kind, std::optional<QString> docId, bool includePlan) const override;
    std::optional<QString> projectRequestsUnavailable() const override { return unavailable; }
    QCoro::Task<ai::ProjectOutcome> runProjectRequest(QString text, ai::Scope scope, ai::CancelToken cancel,
                                                      std::optional<QString> asked) override;
    QCoro::Task<ai::ProjectOutcome> runSceneWrite(QString text, QString sceneId, ai::CancelToken cancel) override;
    QCoro::Task<std::pair<QString, QString>> voiceForCharacter(QString name, QString notes) override;

private:
    template<typename T>
    QCoro::Task<T> next(std::deque<Step<T>> &queue, QString member, std::optional<ai::CancelToken> cancel);

    Gate m_gate;
    Lifetime m_lifetime;
};

} // namespace tolvi::doubles
