#pragma once

#include "ai/airequestcubitport.h"

namespace tolvi::app {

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
