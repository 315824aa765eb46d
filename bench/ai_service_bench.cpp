// The AI service on the generated novel of ainovel.h (150,000 words, 200
// codex entries, 30 plan notes of 1,000 words).
//
// Brief: AiService::projectBrief for the whole book with the Plan, first on a
// freshly opened session (cold), then repeated (warm), against the floor of
// reading the same files with the folder's own readers and nothing else (the
// notes index and the steps, every note, the codex), in the same run.
//
// First byte: from runParagraph's call to the first byte of its request at a
// loopback server, the context of a paragraph of scene 60 already read,
// against the bare transport (HttpPackageTransport::postJson) posting the
// very body the service sent to the same server. Each call waits for its
// reply; the two alternate, so both see the same machine.
#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"

#include "common/clock.h"
#include "common/json/json.h"

#include "../tests/support/fakeprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "ai_loopback.h"
#include "ainovel.h"
#include "benchsupport.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using tolvi::bench::into;
using tolvi::bench::run;
using tolvi::bench::seconds;
using tolvi::bench::novel::Book;
using tolvi::bench::novel::book;
using tolvi::bench::LoopbackAi;

namespace {

constexpr int warmBriefs = 20;
constexpr int calls = 200;

// Every model here has its own key; the relay is never reached.
// What the brief reads, read with the folder's plain readers alone.
qsizetype briefFloor(const Book &b)
{
    const format::ProjectFolder &folder = b.session.folder();
    qsizetype n = folder.readMetaJson(u"steps"_s).has_value();
    for (const format::PlanNoteRef &ref : folder.readNotesIndex())
        n += folder.readText(ref.file).paragraphs().size();
    n += folder.readCodex().size();
    return n;
}

// The values are made out here: GCC 12 cannot compile string literals or
// braced lists inside a coroutine body.
const ai::Scope wholeBook{ai::ScopeKind::Book, true};
const QString request = u"Make it tighter"_s;
const ai::HttpHeaders headers = {{u"x-api-key"_s, u"key"_s}, {u"anthropic-version"_s, u"2023-06-01"_s}};

QCoro::Task<std::optional<QString>> briefOf(ai::AiService &service)
{
    auto briefing = service.projectBrief(wholeBook);
    co_return co_await briefing;
}

QCoro::Task<ai::ParagraphOutcome> paragraph(ai::AiService &service, QList<ai::ContextBlock> blocks)
{
    auto running = service.runParagraph(std::move(blocks), ai::CancelToken(), request);
    co_return co_await running;
}

QCoro::Task<ai::HttpResponse> post(ai::HttpPackageTransport &transport, QUrl url, json::Object body)
{
    auto posting = transport.postJson(url, headers, std::move(body));
    co_return co_await posting;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Book &b = book();

    LoopbackAi loopback(b, R"({"content":[{"type":"text","text":"She ran."}],"stop_reason":"end_turn","usage":{"input_tokens":9000,"output_tokens":4}})");
    testsupport::FakeProvider &server = loopback.server;
    ai::AiService &service = loopback.service;

    // The brief: cold on a freshly opened session, then warm.
    b.session.close();
    data::OpenProject reopened;
    run(into(b.session.open(b.summary), &reopened));
    QElapsedTimer t;
    t.start();
    std::optional<QString> brief;
    run(into(briefOf(service), &brief));
    const double cold = seconds(t);
    if (!brief) {
        std::fprintf(stderr, "no brief\n");
        return 1;
    }
    double warm = 0;
    double floor = 0;
    qsizetype read = 0;
    for (int i = 0; i < warmBriefs; ++i) {
        t.restart();
        run(into(briefOf(service), &brief));
        warm += seconds(t);
        t.restart();
        read += briefFloor(b);
        floor += seconds(t);
    }
    warm /= warmBriefs;
    floor /= warmBriefs;
    std::printf("brief %lld characters, floor read %lld items per pass\n", qlonglong(brief->size()),
                qlonglong(read / warmBriefs));
    std::printf("brief cold %.2f ms, warm %.2f ms; floor %.2f ms; ratio cold %.2f, warm %.2f\n", cold * 1000,
                warm * 1000, floor * 1000, cold / floor, warm / floor);

    // To the first byte: the context read once, before any timing.
    QList<ai::ContextBlock> blocks;
    run(into(service.paragraphContext(b.targetScene, b.targetParagraph), &blocks));
    QElapsedTimer call;
    qint64 firstByte = -1;
    server.onRequestStarted([&] {
        if (firstByte < 0)
            firstByte = call.nsecsElapsed();
    });
    ai::ParagraphOutcome outcome;
    ai::HttpResponse bare;
    // One warm-up each, so both run on an open connection.
    run(into(paragraph(service, blocks), &outcome));
    const QByteArray sent = server.requests().back().body;
    const json::Object body = json::parseUtf8(sent).toObject();
    const QUrl url = ai::joinUrl(server.base(), u"/v1/messages");
    ai::HttpPackageTransport bareTransport(60s);
    run(into(post(bareTransport, url, body), &bare));
    qint64 ours = 0;
    qint64 floorNs = 0;
    for (int i = 0; i < calls; ++i) {
        server.clearRequests();
        firstByte = -1;
        call.start();
        run(into(paragraph(service, blocks), &outcome));
        ours += firstByte;
        firstByte = -1;
        call.start();
        run(into(post(bareTransport, url, body), &bare));
        floorNs += firstByte;
    }
    if (outcome.reply.text != u"She ran."_s || bare.statusCode != 200) {
        std::fprintf(stderr, "unexpected reply\n");
        return 1;
    }
    std::printf("request %lld bytes, %d calls each\n", qlonglong(sent.size()), calls);
    std::printf("first byte: runParagraph %.3f ms, bare transport %.3f ms; ratio %.2f\n", double(ours) / 1e6 / calls,
                double(floorNs) / 1e6 / calls, double(ours) / double(floorNs));
    tolvi::bench::novel::release();
    return 0;
}
