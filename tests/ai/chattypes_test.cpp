/*
 * Checks cancellation and the plain value types that pass between the app and a language model. A
 * CancelToken is copied freely, and its copies share one cancellation; reactions are tied to a
 * QObject context, which decides whether and on which thread they run. The remaining tests fix the
 * text forms of exceptions, messages and usage, and the step from a reply back to a message.
 */
#include "common/canceltoken.h"
#include "ai/values/llmclient.h"
#include "ai/values/llmexception.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::CancelToken;

TEST(CancelToken, CopiesShareOneCancellationThatHappensOnce)
{
    CancelToken token;
    const CancelToken copy = token;
    QObject context;
    int reactions = 0;
    // Registered on the copy and cancelled through the original, so a pass proves that the state
    // is shared.
    copy.onCancelled(&context, [&] { ++reactions; });
    EXPECT_FALSE(copy.isCancelled());

    token.cancel();
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_EQ(reactions, 1) << "a second cancel does nothing";
    EXPECT_FALSE(CancelToken().isCancelled()) << "a new token is a new job";
    EXPECT_FALSE(CancelToken() == token);
}

TEST(CancelToken, ReactsAtOnceWhenAlreadyCancelledAndNeverAfterItsContextIsGone)
{
    CancelToken token;
    token.cancel();
    QObject context;
    bool ran = false;
    token.onCancelled(&context, [&] { ran = true; });
    EXPECT_TRUE(ran) << "a job that starts after the cancel must still stop";

    CancelToken later;
    bool stale = false;
    {
        // The context dies at the end of this block, before the cancel, so its reaction must be
        // dropped.
        QObject gone;
        later.onCancelled(&gone, [&] { stale = true; });
    }
    later.cancel();
    EXPECT_FALSE(stale);
}

TEST(CancelToken, CancelFromAnotherThreadReactsOnTheContextsThread)
{
    CancelToken token;
    QObject context;
    // Atomic because a reaction run on the wrong thread would write it from there.
    std::atomic<QThread *> ranOn = nullptr;
    token.onCancelled(&context, [&] { ranOn = QThread::currentThread(); });
    std::thread([token] { token.cancel(); }).join();
    EXPECT_TRUE(token.isCancelled());
    // join() only proves that cancel() returned. The reaction is delivered through this thread's
    // event loop, which QTRY_VERIFY runs while it waits.
    QTRY_VERIFY(ranOn.load() != nullptr);
    EXPECT_EQ(ranOn.load(), QThread::currentThread());
}

TEST(LlmException, TextFormsAndCancellation)
{
    const ai::LlmException busy(u"The AI service is busy. Try again in a minute."_s, 429, u"{}"_s);
    EXPECT_EQ(busy.toString(), u"LlmException(429): The AI service is busy. Try again in a minute."_s);
    EXPECT_EQ(busy.body(), u"{}"_s);
    // Without a status code a dash stands in its place.
    EXPECT_EQ(ai::LlmException(u"Could not reach the AI service."_s).toString(),
              u"LlmException(-): Could not reach the AI service."_s);

    try {
        // Caught by reference to the base class: catching by value would slice the object and make
        // the cast below fail.
        throw ai::LlmCancelledException();
    } catch (const ai::LlmException &e) {
        EXPECT_EQ(e.message(), u"Cancelled."_s);
        EXPECT_NE(dynamic_cast<const ai::LlmCancelledException *>(&e), nullptr) << "told apart by type";
    }
}

TEST(ChatTypes, TextFormsAndSums)
{
    json::Object input;
    input.insert(u"scope"_s, u"scene"_s);
    const ai::ChatMessage message{ai::ChatRole::Assistant, u"Done."_s, {{u"call_0_1a2b3c4d"_s, u"rename"_s, input, {}, {}}}, {}, {}};
    EXPECT_EQ(message.toString(), uR"(assistant: Done. [ToolCall(call_0_1a2b3c4d, rename, {"scope":"scene"})])"_s);
    ai::ChatMessage hello;
    hello.content = u"Hi"_s;
    EXPECT_EQ(hello.toString(), u"user: Hi"_s);

    const ai::Usage sum = ai::Usage{10, 5, 2} + ai::Usage{1, 1, 1};
    EXPECT_EQ(sum, (ai::Usage{11, 6, 3}));
    EXPECT_EQ(sum.toString(), u"Usage(in 11, out 6, cached 3)"_s);

    const ai::ChatResponse reply{u"Done."_s, message.toolCalls, ai::StopReason::ToolUse, sum, {}};
    // The reply becomes an assistant message with its text and tool calls; stop reason and usage
    // are not carried over.
    EXPECT_EQ(reply.asMessage(), message);
}
