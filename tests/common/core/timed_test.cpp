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
    } catch (const UserError &e) {
        co_return e.message();
    }
    co_return QString();
}

QCoro::Task<int> answer(int value)
{
    co_return value;
}

QCoro::Task<int> refuse()
{
    throw UserError(u"No project open"_s);
    co_return 0;
}

} // namespace

TEST(Timed, GivesBackTheResultAndTheFailureUnchanged)
{
    EXPECT_EQ(QCoro::waitFor(timed([] { return answer(7); })), 7);
    EXPECT_EQ(QCoro::waitFor(failureOf(timed([] { return refuse(); }))), u"No project open"_s);
}
