#pragma once

#include "ai/airequestcubitport.h"
#include "common/state/cubit.h"

#include <QList>
#include <QStringList>

namespace tolvi::doubles {

// An AI request holder that records every start and that a test puts into
// any phase, with an inline tag, a changeset, rejected ids and an incomplete
// message.
class FakeAiRequest : public ai::AiRequestCubitPort, private Cubit<ai::AiRequestState>
{
public:
    FakeAiRequest() : Cubit<ai::AiRequestState>(ai::AiRequestState{}) {}

    QList<ai::AiStart> starts;
    int dismissals = 0;
    int retries = 0;
    // The proposal operations in the order called: "selectAttempt:" + n,
    // "fixDashes", "cancel", "rejectProposal", "acceptProposal",
    // "acceptAnyway", "insertAtCursor".
    QStringList calls;

    void put(ai::AiRequestState next) { emitState(std::move(next)); }

    const ai::AiRequestState &state() const override { return Cubit::state(); }
    Subscription listen(std::function<void(const ai::AiRequestState &)> listener) override
    {
        return Cubit::listen(std::move(listener));
    }
    void start(ai::AiStart request) override { starts.append(std::move(request)); }
    void dismiss() override { ++dismissals; }
    void tryAgain() override { ++retries; }
    void selectAttempt(int n) override { calls << QStringLiteral("selectAttempt:%1").arg(n); }
    void fixDashes() override { calls << QStringLiteral("fixDashes"); }
    void cancel() override { calls << QStringLiteral("cancel"); }
    void rejectProposal() override { calls << QStringLiteral("rejectProposal"); }
    void acceptProposal() override { calls << QStringLiteral("acceptProposal"); }
    void acceptAnyway() override { calls << QStringLiteral("acceptAnyway"); }
    void insertAtCursor() override { calls << QStringLiteral("insertAtCursor"); }
};

} // namespace tolvi::doubles
