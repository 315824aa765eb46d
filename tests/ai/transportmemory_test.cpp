// How much memory an oversized reply costs: the transport stops reading at
// its cap, so a 40 MB body must never be held whole, let alone decoded.

#include "ai/httppackagetransport.h"

#include "../support/fakeprovider.h"

#include <QCoroTask>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

// The process's resident peak in bytes (VmHWM), or nothing.
std::optional<qint64> residentPeak()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QRegularExpressionMatch m =
        QRegularExpression(u"VmHWM:\\s*(\\d+) kB"_s).match(QString::fromLatin1(status.readAll()));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong() * 1024;
}

// Starts counting the peak afresh from what is resident now.
bool resetPeak()
{
    QFile refs(u"/proc/self/clear_refs"_s);
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

qint64 resident()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch m =
        QRegularExpression(u"VmRSS:\\s*(\\d+) kB"_s).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : 0;
}

QCoro::Task<QString> failureOf(HttpPackageTransport &transport, QUrl url)
{
    try {
        QCoro::Task<HttpResponse> posting = transport.postJson(url, {}, json::Object{{u"model"_s, u"m"_s}});
        co_await posting;
    } catch (const HttpReplyTooLargeError &e) {
        co_return u"too large: "_s + e.message();
    } catch (const HttpTransportError &e) {
        co_return u"transport: "_s + e.message();
    }
    co_return u"(no failure)"_s;
}

} // namespace

TEST(HttpPackageTransportMemory, AFortyMegabyteReplyCostsAtMostTheCap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory hides the transport's";
#endif
    FakeProvider server;
    FakeReply huge;
    huge.patternBytes = 40'000'000; // made as the connection takes it: the server holds none of it
    server.script("POST", "/v1/messages", huge);
    HttpPackageTransport transport(60s);
    if (!resetPeak())
        GTEST_SKIP() << "the resident peak cannot be reset here";
    const qint64 before = resident();
    const QString failure = QCoro::waitFor(failureOf(transport, joinUrl(server.base(), u"/v1/messages")));
    const std::optional<qint64> peak = residentPeak();
    ASSERT_TRUE(peak);
    EXPECT_TRUE(failure.startsWith(u"too large: "_s)) << failure.toStdString();
    // The cap is 32 MiB, and the sockets' and Qt's buffers take a few more:
    // 40 to 45 MiB in all, idle or beside a CPU hog, and once 54 MiB in a
    // loaded full run, where Qt's network thread allocates its blocks in a
    // malloc arena of its own that this thread frees into. Holding the whole
    // body, growing the buffer by copies (75 to 79 MiB measured) or decoding
    // the bytes into text would each pass 64 MiB.
    const qint64 grew = *peak - before;
    EXPECT_LT(grew, 64 * 1024 * 1024) << grew / (1024 * 1024) << " MiB";
}
