#include "tolvi_cancel.h"

#include "guard_callee.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

int64_t ptr(const char *text)
{
    return int64_t(intptr_t(text));
}

// True when an abort outside any guarded call would be left to its caller,
// i.e. the thread's guard is back to none.
bool noGuardLeft()
{
    std::string before = tolvi_abort_message();
    tolvi_abort_cb("probe");
    return before == tolvi_abort_message();
}

int64_t throwingFunction(int64_t, int64_t, int64_t, int64_t)
{
    throw std::runtime_error("The model file is truncated.");
}

} // namespace

TEST(GuardedCall, StoresTheResultOfANormalReturn)
{
    int64_t out = -1;
    EXPECT_EQ(tolvi_guarded_call(callee_sum, 40, 1, 1, 0, &out), 0);
    EXPECT_EQ(out, 42);
    EXPECT_TRUE(noGuardLeft());
}

TEST(GuardedCall, AbortUnwindsAcrossCFramesWithItsMessage)
{
    const std::string long2000(2000, 'x');
    struct Case {
        const char *name;
        const char *message;
        std::string expected;
    };
    // The long message comes first, so the later ones show that the rest of
    // the buffer is cleared.
    const Case cases[] = {
        {"2000 bytes", long2000.c_str(), std::string(1023, 'x')},
        {"short", "ggml: out of memory", "ggml: out of memory"},
        {"null", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int64_t out = 99;
        EXPECT_EQ(tolvi_guarded_call(callee_abort, ptr(c.message), 5, 0, 0, &out), 1);
        EXPECT_EQ(out, 99);
        EXPECT_EQ(callee_reached_after_abort(), 0);
        const char *buffer = tolvi_abort_message();
        EXPECT_EQ(std::string(buffer), c.expected);
        for (size_t i = c.expected.size(); i < 1024; ++i)
            ASSERT_EQ(buffer[i], '\0') << "byte " << i;
        EXPECT_TRUE(noGuardLeft());
    }
}

TEST(GuardedCall, NestedGuardsPutTheOuterGuardBack)
{
    int64_t out = 0;
    EXPECT_EQ(tolvi_guarded_call(callee_nested, ptr("inner"), 0, 0, 0, &out), 0);
    EXPECT_EQ(out, 7);
    EXPECT_STREQ(tolvi_abort_message(), "inner");
    EXPECT_TRUE(noGuardLeft());

    out = 0;
    EXPECT_EQ(tolvi_guarded_call(callee_inner_then_abort, ptr("outer"), 0, 0, 0, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_STREQ(tolvi_abort_message(), "outer");
    EXPECT_TRUE(noGuardLeft());
}

TEST(GuardedCall, AbortWithoutAGuardReturnsAndKeepsTheMessage)
{
    int64_t out = 0;
    ASSERT_EQ(tolvi_guarded_call(callee_abort, ptr("kept"), 0, 0, 0, &out), 1);
    tolvi_abort_cb("lost");
    EXPECT_STREQ(tolvi_abort_message(), "kept");
}

TEST(GuardedCall, GuardsAndMessagesArePerThread)
{
    int64_t out = 0;
    ASSERT_EQ(tolvi_guarded_call(callee_abort, ptr("main"), 0, 0, 0, &out), 1);
    std::string workerMessage;
    int32_t workerResult = -1;
    std::thread worker([&] {
        workerResult = tolvi_guarded_call(callee_abort, ptr("worker"), 2, 0, 0, &out);
        workerMessage = tolvi_abort_message();
    });
    worker.join();
    EXPECT_EQ(workerResult, 1);
    EXPECT_EQ(workerMessage, "worker");
    EXPECT_STREQ(tolvi_abort_message(), "main");
}

TEST(GuardedCall, ReportsAnExceptionOrANullFunctionAsAnAbort)
{
    int64_t out = 3;
    EXPECT_EQ(tolvi_guarded_call(throwingFunction, 0, 0, 0, 0, &out), 1);
    EXPECT_EQ(out, 3);
    EXPECT_STREQ(tolvi_abort_message(), "The model file is truncated.");
    EXPECT_TRUE(noGuardLeft());

    EXPECT_EQ(tolvi_guarded_call(nullptr, 0, 0, 0, 0, &out), 1);
    EXPECT_EQ(out, 3);
    EXPECT_NE(std::string(tolvi_abort_message()).find("no function"), std::string::npos);
}

TEST(CancelFlag, IsRequestedWhenNonZero)
{
    struct Case {
        int32_t value;
        bool requested;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{-1, true}, Case{INT32_MIN, true}}) {
        SCOPED_TRACE(c.value);
        int32_t flag = c.value;
        EXPECT_EQ(tolvi_cancel_requested(&flag), c.requested);
        EXPECT_EQ(flag, c.value);
    }
    EXPECT_FALSE(tolvi_cancel_requested(nullptr));
}
