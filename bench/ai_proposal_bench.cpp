// The AI proposal on screen, on the generated novel of ainovel.h (150,000
// words): 50 paragraph requests (Try again on the same request) to a
// loopback server, each reply with a text of its own, timed from the server's
// last byte of the reply to the first paint of the Write screen's proposal
// panel holding that text, in a shown window. Measured in the same run: the
// request holder's own figure (the same last byte to the proposal state
// published) and the bare transport floor (a QNetworkAccessManager posting
// the very body the holder sent and parsing the reply's JSON).
#include "ai/aihistory.h"
#include "ai/aimarksrepository.h"
#include "ai/airequestcubit.h"
#include "ai/values/airunlog.h"
#include "common/providers.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/aiproposalpanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

#include "ai_loopback.h"
#include "ainovel.h"
#include "benchsupport.h"

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::bench::barePost;
using tolvi::bench::CaretOnly;
using tolvi::bench::LoopbackAi;
using tolvi::bench::percentile;
using tolvi::bench::run;
using tolvi::bench::novel::Book;
using tolvi::bench::novel::book;

namespace {

constexpr int requests = 50;

QByteArray replyOf(int n)
{
    return u"{\"content\":[{\"type\":\"text\",\"text\":\"She ran to the race, take %1.\"}],\"stop_reason\":\"end_turn\","
           "\"usage\":{\"input_tokens\":9000,\"output_tokens\":8}}"_s.arg(n)
        .toUtf8();
}

// Notes the first paint of the proposed text it waits for.
class PaintWatch : public QObject
{
public:
    QElapsedTimer *clock = nullptr;
    QString waitingFor;
    qint64 painted = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && painted < 0 && !waitingFor.isEmpty()
            && watched->objectName() == u"ai.proposal.text") {
            auto *w = static_cast<QWidget *>(watched);
            if (w->accessibleName() == waitingFor)
                painted = clock->nsecsElapsed();
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Book &b = book();
    LoopbackAi loopback(b, replyOf(0));
    testsupport::FakeProvider &server = loopback.server;
    const data::AppSettings &settings = loopback.settings;

    CaretOnly caret;
    caret.docId = b.targetScene;
    caret.caret.paragraphId = b.targetParagraph;
    const format::DocumentText scene = b.session.folder().readText(b.targetFile);
    for (const format::Paragraph &p : scene.paragraphs())
        if (p.id() == b.targetParagraph)
            caret.caret.text = p.plainText();
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    ai::AiHistory history(prefs);
    ai::AiRunLog log(std::nullopt, ai::AiRunLog::defaultMaxBytes);
    ai::AiRequestCubit cubit(loopback.service, caret, history, log, [settings] { return settings; });

    // The editor holder with the target scene open, which the panel follows.
    ai::AiMarksRepository marks(b.session);
    data::BinderRepository binder(b.session);
    data::DocumentRepository documents(b.db, b.session, b.projects);
    editor::EditorBloc editor(marks, binder, documents, b.plan, b.session, b.projects);
    editor.add(editor::EditorOpenRequested{b.targetScene, false, std::nullopt, 0.0});
    QElapsedTimer opening;
    opening.start();
    while (editor.state().status != editor::EditorStatus::Ready && opening.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (editor.state().docId != b.targetScene) {
        std::fprintf(stderr, "the scene did not open\n");
        return 1;
    }

    // Told before the panel, so the holder's figure leaves out the panel's rebuild.
    QElapsedTimer clock;
    clock.start();
    qint64 arrived = -1;
    qint64 published = -1;
    Subscription listening = cubit.listen([&](const ai::AiRequestState &s) {
        if (s.phase == ai::AiPhase::Proposal && published < 0)
            published = clock.nsecsElapsed();
    });

    Providers providers;
    providers.provide<ai::AiRequestCubitPort>(cubit);
    providers.provide(editor);
    QWidget window;
    providers.attachTo(&window);
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new editor::AiProposalPanel(&window);
    layout->addWidget(panel);
    layout->addStretch(1);
    window.resize(900, 760);
    window.show();

    ai::AiStart start;
    start.text = u"Make it tighter"_s;
    run(cubit.startTask(start));
    run(cubit.send());
    if (cubit.state().phase != ai::AiPhase::Proposal) {
        std::fprintf(stderr, "no proposal\n");
        return 1;
    }
    const QByteArray sent = server.requests().back().body;
    server.onReplyWritten([&] { arrived = clock.nsecsElapsed(); });

    PaintWatch watch;
    watch.clock = &clock;
    app.installEventFilter(&watch);
    QNetworkAccessManager manager;
    const QUrl url = ai::joinUrl(server.base(), u"/v1/messages"_s);
    bool parsed = false;
    barePost(manager, url, sent, &parsed);

    std::vector<double> paint, holder, floor;
    for (int i = 1; i <= requests; ++i) {
        server.clearRequests();
        testsupport::FakeReply reply;
        reply.body = replyOf(i);
        server.replace("POST", "/v1/messages", reply);
        arrived = published = watch.painted = -1;
        watch.waitingFor = u"She ran to the race, take %1."_s.arg(i);
        run(cubit.tryAgainTask());
        QElapsedTimer waiting;
        waiting.start();
        while (watch.painted < 0 && waiting.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (watch.painted < 0 || arrived < 0 || published < 0) {
            std::fprintf(stderr, "request %d: the proposal was not painted\n", i);
            return 1;
        }
        paint.push_back(double(watch.painted - arrived) / 1e6);
        holder.push_back(double(published - arrived) / 1e6);
        arrived = -1;
        barePost(manager, url, sent, &parsed);
        floor.push_back(double(clock.nsecsElapsed() - arrived) / 1e6);
    }
    listening.cancel();
    app.removeEventFilter(&watch);
    if (!parsed) {
        std::fprintf(stderr, "unexpected replies\n");
        return 1;
    }
    const double p50 = percentile(paint, 0.5), p95 = percentile(paint, 0.95);
    const double h50 = percentile(holder, 0.5), h95 = percentile(holder, 0.95);
    const double f50 = percentile(floor, 0.5), f95 = percentile(floor, 0.95);
    std::printf("last reply byte to the proposal panel's first paint, %d requests (request %lld bytes)\n", requests,
                qlonglong(sent.size()));
    std::printf("  painted    p50 %.3f ms  p95 %.3f ms\n", p50, p95);
    std::printf("  published  p50 %.3f ms  p95 %.3f ms\n", h50, h95);
    std::printf("  bare       p50 %.3f ms  p95 %.3f ms\n", f50, f95);
    std::printf("  painted / published  p50 %.2f  p95 %.2f\n", p50 / h50, p95 / h95);
    std::printf("  painted / bare       p50 %.2f  p95 %.2f\n", p50 / f50, p95 / f95);

    delete panel;
    cubit.close();
    editor.close();
    tolvi::bench::novel::release();
    return 0;
}
