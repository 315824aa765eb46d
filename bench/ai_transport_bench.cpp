// One chat request cycle's transport: a 40 KB JSON request posted 500 times
// in turn to a loopback server that answers each with a short JSON reply,
// through HttpPackageTransport::postJson (body encoding, our own limit timer,
// the reply read in chunks up to the cap, the status and text returned),
// against the floor of a bare QNetworkAccessManager posting the same bytes
// and reading the whole reply, in the same run against the same server.
// Both wait on loopback's delayed acknowledgement (Qt writes the headers and
// the body apart), so the wall time is mostly that wait; the processor time
// (client and server, one process) shows the work.
#include "ai/httppackagetransport.h"

#include "../tests/support/fakeprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;

namespace {

constexpr int calls = 500;

json::Object request40k()
{
    json::Array messages;
    QString paragraph;
    while (paragraph.size() < 1000)
        paragraph += u"The river rose against the mill race and nobody spoke. "_s;
    for (int i = 0; i < 40; ++i)
        messages.append(json::Object{{u"role"_s, u"user"_s}, {u"content"_s, paragraph.left(980)}});
    return {{u"model"_s, u"claude-test"_s}, {u"max_tokens"_s, 1024}, {u"messages"_s, messages}};
}

QCoro::Task<qsizetype> ours(ai::HttpPackageTransport &transport, QUrl url, json::Object body)
{
    qsizetype total = 0;
    for (int i = 0; i < calls; ++i) {
        QCoro::Task<ai::HttpResponse> posting =
            transport.postJson(url, {{u"x-api-key"_s, u"k"_s}}, body);
        const ai::HttpResponse response = co_await posting;
        total += response.body.size();
    }
    co_return total;
}

qsizetype bareFloor(QNetworkAccessManager &client, const QUrl &url, const QByteArray &bytes)
{
    qsizetype total = 0;
    for (int i = 0; i < calls; ++i) {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
        request.setRawHeader("x-api-key", "k");
        QNetworkReply *reply = client.post(request, bytes);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        total += reply->readAll().size();
        reply->deleteLater();
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::FakeProvider server;
    testsupport::FakeReply reply;
    reply.body = R"({"id":"msg","content":[{"type":"text","text":"She ran."}],"stop_reason":"end_turn","usage":{"input_tokens":10000,"output_tokens":4}})";
    server.script("POST", "/v1/messages", reply);
    const QUrl url = ai::joinUrl(server.base(), u"/v1/messages");
    const json::Object body = request40k();
    const QByteArray bytes = json::writeCompact(body).toUtf8();

    ai::HttpPackageTransport transport(60s);
    QNetworkAccessManager client;
    // One warm-up call each, so both run on an open connection.
    {
        ai::HttpPackageTransport warm(60s);
        QCoro::waitFor(warm.postJson(url, {}, body));
        bareFloor(client, url, bytes);
    }
    QElapsedTimer t;
    t.start();
    std::clock_t cpu = std::clock();
    const qsizetype a = QCoro::waitFor(ours(transport, url, body));
    const double oursS = double(t.nsecsElapsed()) / 1e9;
    const double oursCpu = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    t.restart();
    cpu = std::clock();
    const qsizetype b = bareFloor(client, url, bytes);
    const double floorS = double(t.nsecsElapsed()) / 1e9;
    const double floorCpu = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    std::printf("request %lld bytes, %d calls, replies %lld / %lld characters\n", qlonglong(bytes.size()), calls,
                qlonglong(a), qlonglong(b));
    std::printf("ours  %.3f ms per call, %.3f ms processor\n", oursS * 1000 / calls, oursCpu * 1000 / calls);
    std::printf("floor %.3f ms per call, %.3f ms processor (bare QNetworkAccessManager)\n", floorS * 1000 / calls,
                floorCpu * 1000 / calls);
    std::printf("ratio %.2f wall, %.2f processor\n", oursS / floorS, oursCpu / floorCpu);
    return 0;
}
