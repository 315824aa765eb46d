// The AI request holder on the generated novel of ainovel.h (150,000 words).
//
// Reply: 200 paragraph requests to a loopback server (Try again on the same
// request, its context read once), each timed from the server's last byte of
// the reply to the proposal state being published, against a bare
// QNetworkAccessManager posting the very body the holder sent to the same
// server and parsing the reply's JSON, timed the same way. The two alternate.
//
// Keystroke: one character typed into a composed paragraph request about a
// paragraph of scene 60 (setText to the published estimate), against the
// 16.7 ms frame and against estimateRequestTokens of the same request alone.
#include "ai/aihistory.h"
#include "ai/airequestcubit.h"
#include "ai/values/airunlog.h"
#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/cost.h"
#include "ai/editoraiport.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"

#include "common/clock.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"

#include "../tests/support/fakeprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ai_loopback.h"
#include "ainovel.h"
#include "benchsupport.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using tolvi::bench::run;
using tolvi::bench::novel::Book;
using tolvi::bench::novel::book;
using tolvi::bench::barePost;
using tolvi::bench::CaretOnly;
using tolvi::bench::LoopbackAi;
using tolvi::bench::percentile;

namespace {

constexpr int requests = 200;
constexpr int keystrokes = 1000;
constexpr double frameMs = 16.7;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Book &b = book();

    LoopbackAi loopback(b, R"({"content":[{"type":"text","text":"She ran to the race."}],"stop_reason":"end_turn","usage":{"input_tokens":9000,"output_tokens":6}})");
    testsupport::FakeProvider &server = loopback.server;
    const data::AppSettings &settings = loopback.settings;
    ai::AiService &service = loopback.service;

    CaretOnly editor;
    editor.docId = b.targetScene;
    editor.caret.paragraphId = b.targetParagraph;
    const format::DocumentText scene = b.session.folder().readText(b.targetFile);
    for (const format::Paragraph &p : scene.paragraphs())
        if (p.id() == b.targetParagraph)
            editor.caret.text = p.plainText();
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    ai::AiHistory history(prefs);
    ai::AiRunLog log(std::nullopt, ai::AiRunLog::defaultMaxBytes);
    ai::AiRequestCubit cubit(service, editor, history, log, [settings] { return settings; });

    ai::AiStart start;
    start.text = u"Make it tighter"_s;
    run(cubit.startTask(start));
    if (cubit.state().blocks.isEmpty()) {
        std::fprintf(stderr, "no context\n");
        return 1;
    }

    // Last reply byte to proposal.
    QElapsedTimer clock;
    clock.start();
    qint64 arrived = -1;
    qint64 published = -1;
    server.onReplyWritten([&] { arrived = clock.nsecsElapsed(); });
    Subscription listening = cubit.listen([&](const ai::AiRequestState &s) {
        if (s.phase == ai::AiPhase::Proposal && published < 0)
            published = clock.nsecsElapsed();
    });
    run(cubit.send());
    const QByteArray sent = server.requests().back().body;
    QNetworkAccessManager manager;
    const QUrl url = ai::joinUrl(server.base(), u"/v1/messages");
    bool parsed = false;
    barePost(manager, url, sent, &parsed);
    std::vector<double> ours, floor;
    for (int i = 0; i < requests; ++i) {
        server.clearRequests();
        arrived = published = -1;
        run(cubit.tryAgainTask());
        ours.push_back(double(published - arrived) / 1e6);
        arrived = -1;
        barePost(manager, url, sent, &parsed);
        floor.push_back(double(clock.nsecsElapsed() - arrived) / 1e6);
    }
    if (cubit.state().attempts.size() != requests + 1 || !parsed) {
        std::fprintf(stderr, "unexpected replies\n");
        return 1;
    }
    listening.cancel();
    const double o50 = percentile(ours, 0.5), o95 = percentile(ours, 0.95);
    const double f50 = percentile(floor, 0.5), f95 = percentile(floor, 0.95);
    std::printf("last reply byte to proposal, %d requests (request %lld bytes)\n", requests, qlonglong(sent.size()));
    std::printf("  holder  p50 %.3f ms  p95 %.3f ms\n", o50, o95);
    std::printf("  bare    p50 %.3f ms  p95 %.3f ms\n", f50, f95);
    std::printf("  ratio   p50 %.2f  p95 %.2f\n", o50 / f50, o95 / f95);

    // Keystroke to estimate.
    run(cubit.startTask(start));
    QString text = cubit.state().text;
    std::vector<double> typing, tokens;
    qint64 sink = 0;
    for (int i = 0; i < keystrokes; ++i) {
        text += QChar(u'a' + i % 26);
        QElapsedTimer t;
        t.start();
        cubit.setText(text);
        typing.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!cubit.state().estimate || cubit.state().text != text) {
            std::fprintf(stderr, "no estimate for the keystroke\n");
            return 1;
        }
        t.restart();
        sink += ai::estimateRequestTokens(service.paragraphRequest(cubit.state().keptBlocks(), text));
        tokens.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double k50 = percentile(typing, 0.5), k95 = percentile(typing, 0.95);
    const double e50 = percentile(tokens, 0.5), e95 = percentile(tokens, 0.95);
    std::printf("keystroke to estimate, %d keystrokes, %lld context blocks (%lld tokens seen)\n", keystrokes,
                qlonglong(cubit.state().blocks.size()), qlonglong(sink / keystrokes));
    std::printf("  setText p50 %.3f ms  p95 %.3f ms  (%.1f%% / %.1f%% of %.1f ms)\n", k50, k95, 100 * k50 / frameMs,
                100 * k95 / frameMs, frameMs);
    std::printf("  tokens  p50 %.3f ms  p95 %.3f ms\n", e50, e95);
    std::printf("  ratio   p50 %.2f  p95 %.2f\n", k50 / e50, k95 / e95);

    cubit.close();
    tolvi::bench::novel::release();
    return 0;
}
