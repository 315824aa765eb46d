#include "ai/llmexception.h"
#include "app/standins/relaystandins.h"
#include "app/standins/secureapikeystorestandin.h"
#include "common/errors.h"
#include "common/timed.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

// Waits inside a coroutine, which is where a failure of the awaited task can
// be caught.
template<typename T>
QCoro::Task<QString> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const ai::LlmCancelledException &e) {
        co_return u"cancelled: "_s + e.message();
    } catch (const UserError &e) {
        co_return e.message();
    }
    // An empty string means that the task ended without a failure.
    co_return QString();
}

QCoro::Task<int> answer(int value)
{
    co_return value;
}

QCoro::Task<int> refuse()
{
    throw UserError(u"No project open"_s);
    // Never reached, but it makes this function a coroutine: the exception is then kept in the
    // task and thrown where it is awaited, not at the call.
    co_return 0;
}

} // namespace

TEST(StandIns, TheRelayRefusesEveryRequestAndTheKeyStoreKeepsNothing)
{
    app::RelayClientStandIn relay;
    EXPECT_FALSE(relay.supportsTools());
    ai::ChatRequest request;
    request.model = u"sonnet-5.5"_s;
    EXPECT_EQ(QCoro::waitFor(failureOf(relay.send(request))), app::RelayClientStandIn::refusal());
    ai::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(QCoro::waitFor(failureOf(relay.send(request, cancelled))), u"cancelled: Cancelled."_s);

    app::RelayReporterStandIn reporter;
    EXPECT_FALSE(QCoro::waitFor(reporter.report(u"Tighten"_s, u"Odd reply"_s, ai::ReportType::Bug)));

    app::SecureApiKeyStoreStandIn keys;
    EXPECT_EQ(QCoro::waitFor(failureOf(keys.write(u"anthropic"_s, u"sk-secret"_s))),
              app::SecureApiKeyStoreStandIn::writeRefusal());
    EXPECT_EQ(QCoro::waitFor(keys.read(u"anthropic"_s)), std::nullopt) << "nothing was kept";
}

TEST(Timed, GivesBackTheResultAndTheFailureUnchanged)
{
    EXPECT_EQ(QCoro::waitFor(timed([] { return answer(7); })), 7);
    EXPECT_EQ(QCoro::waitFor(failureOf(timed([] { return refuse(); }))), u"No project open"_s);
}
