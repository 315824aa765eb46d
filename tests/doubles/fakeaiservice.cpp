/*
 * Answers the project, scene and voice calls by recording their arguments and then taking the next
 * step from that member's queue. They share one coroutine that returns the value, throws the
 * failure or holds; a hold waits on a gate of its own, woken by release, cancellation or the end
 * of the service.
 */
#include "fakeaiservice.h"

#include "ai/values/llmexception.h"

namespace tolvi::doubles {

// A step is used up as it is taken, while a call already cancelled takes none. After a hold the
// loop starts again, so a hold then a value gives that value on release, a hold alone fails as
// nothing scripted, and a cancelled hold throws at the top.
template<typename T>
QCoro::Task<T> ScriptedAiService::next(std::deque<Step<T>> &queue, QString member,
                                       std::optional<ai::CancelToken> cancel)
{
    for (;;) {
        if (cancel && cancel->isCancelled())
            throw ai::LlmCancelledException();
        if (queue.empty())
            throw ai::LlmException(QStringLiteral("Nothing scripted for %1.").arg(member));
        Step<T> step = std::move(queue.front());
        queue.pop_front();
        if (auto *value = std::get_if<T>(&step.what))
            co_return std::move(*value);
        if (auto *error = std::get_if<std::exception_ptr>(&step.what))
            std::rethrow_exception(*error);
        // A hold: stay in flight until released or cancelled.
        Gate wake;
        QObject::connect(&m_gate, &Gate::opened, &wake, &Gate::open);
        // A service that goes while a call is held lets the call end.
        QObject::connect(&m_gate, &QObject::destroyed, &wake, &Gate::open);
        if (cancel)
            cancel->onCancelled(&wake, [&wake] { wake.open(); });
        // Taken before the wait, since the queue belongs to the service and must not be touched
        // once that has gone.
        const Lifetime::Alive alive = m_lifetime.alive();
        auto woken = wake.wait();
        co_await woken;
        if (!alive)
            throw ai::LlmCancelledException();
    }
}

QCoro::Task<format::DocumentText> ScriptedAiService::textOf(QString docId)
{
    textReads << docId;
    co_return texts.value(docId);
}

ai::Scope ScriptedAiService::scopeFor(ai::ScopeKind kind, std::optional<QString> docId, bool includePlan) const
{
    // scopeAsks is mutable so that this const call can be recorded.
    scopeAsks.append({kind, docId});
    return ai::Scope{kind, includePlan};
}

QCoro::Task<ai::ProjectOutcome> ScriptedAiService::runProjectRequest(QString text, ai::Scope scope,
                                                                     ai::CancelToken cancel,
                                                                     std::optional<QString> asked)
{
    projectRequests.append({text, scope, std::nullopt, asked, cancel});
    auto outcome = next(projectSteps, QStringLiteral("runProjectRequest"), cancel);
    co_return co_await outcome;
}

QCoro::Task<ai::ProjectOutcome> ScriptedAiService::runSceneWrite(QString text, QString sceneId,
                                                                 ai::CancelToken cancel)
{
    sceneWrites.append({text, std::nullopt, sceneId, std::nullopt, cancel});
    auto outcome = next(sceneSteps, QStringLiteral("runSceneWrite"), cancel);
    co_return co_await outcome;
}

QCoro::Task<std::pair<QString, QString>> ScriptedAiService::voiceForCharacter(QString name, QString notes)
{
    voiceAsks.append({name, notes});
    // With no token, a held voice call ends only through release or the end of the service.
    auto answer = next(voiceSteps, QStringLiteral("voiceForCharacter"), std::nullopt);
    co_return co_await answer;
}

} // namespace tolvi::doubles
