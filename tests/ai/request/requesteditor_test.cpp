// A paragraph request accepted into the manuscript through the real editor AI
// port and editor state holder, over a real project folder and database in a
// temporary folder, the real AI service sending to a loopback provider, and a
// fake clock.

#include "data/awaiting.h"

#include "ai/aihistory.h"
#include "ai/aimarksrepository.h"
#include "ai/airequestcubit.h"
#include "ai/values/airunlog.h"
#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/editor/editorblocaiport.h"
#include "ai/httppackagetransport.h"
#include "ai/openaiclient.h"
#include "common/fakeclock.h"
#include "common/json/json.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "format/documenttext.h"
#include "../../support/fakeprovider.h"
#include "../offlinerelay.h"
#include "../openaireply.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::ai;
using tolvi::test::await;
using tolvi::testsupport::FakeProvider;
using tolvi::testsupport::FakeReply;
using tolvi::testsupport::NoRelay;
using tolvi::testsupport::NoReporter;
using tolvi::testsupport::openAiReply;

namespace {

// Runs the event loop for a fixed time so that queued events and short timers on this thread get
// their turn. It waits by the clock and not for a result, so work that takes longer than ms is
// still pending when it returns.
void settle(int ms = 60)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A file that can't be opened reads as empty. A check that some words are absent would then pass
// for nothing, so the test pairs each such check with one that other words are present.
QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The words travel from the saved document into the editor, from the caret's paragraph into the
// request, and from the loopback reply into a proposal. Accepting sends them through the port to
// the file, and undo takes that last step back.
TEST(AiRequestIntoTheManuscript, AnAcceptedAttemptReachesTheFileAndUndoPutsTheWordsBack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeClock clock;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s), clock};
    data::ProjectSession session{projects, {}, clock};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
    AiMarksRepository marks{session};
    const data::ProjectSummary project = await(projects.create(u"Novel"_s, format::ProjectType::Novel));
    await(session.open(project));
    const QString docId = *project.lastDocId;
    // Fixed paragraph ids let the caret and the later checks name the first paragraph, with a
    // second one as its neighbour.
    await(documents.save(docId, format::DocumentText({format::Paragraph(u"aaaa01"_s, {format::Run(u"The old line."_s)},
                                                                        format::ParagraphKind::Body),
                                                      format::Paragraph(u"aaaa02"_s, {format::Run(u"Kept."_s)},
                                                                        format::ParagraphKind::Body)})));

    editor::EditorBloc bloc(marks, binder, documents, plan, session, projects, clock);
    EditorBlocAiPort port(bloc, clock);
    await(port.open(docId));
    // open() has been awaited, but the editor's queued work gets a turn here before the test
    // relies on its state and ops.
    settle();
    ASSERT_EQ(port.openDocId(), docId);
    // The caret picks the paragraph of the request: startTask() is given no id, and the cubit's
    // state names aaaa01 afterwards.
    bloc.state().ops->restoreCaret(u"aaaa01"_s, 0);

    FakeProvider server;
    NoRelay relay;
    NoReporter reporter;
    data::AppSettings settings;
    settings.aiMode = AiMode::Full;
    settings.aiModelId = u"openrouter:vendor/model"_s;
    ModelInfo model;
    model.id = u"openrouter:vendor/model"_s;
    model.maxOutputTokens = 64000;
    model.contextTokens = 200000;
    model.usdPerMInput = 1;
    model.usdPerMOutput = 4;
    model.priceKnown = true;
    model.provider = u"openrouter"_s;
    const std::shared_ptr<LlmClient> client =
        providerClient(ApiProvider::OpenRouter, server.base(), u"key"_s, [] { return ReasoningEffort::Low; },
                       [](const QString &) { return false; }, std::make_shared<HttpPackageTransport>(10s));
    RoutingLlmClient routing(relay, {}, [client](const QString &) { return client; });
    // The lambdas hold settings and model by reference, so both must outlive the service, and a
    // change to either would show at its next read.
    AiService service(routing, session, plan, [&] { return settings; }, [&] { return QList<ModelInfo>{model}; },
                      DocumentReader(), reporter, clock);
    data::PreferencesStore prefs(dir.filePath(u"preferences.json"_s));
    AiHistory history(prefs);
    AiRunLog log(dir.filePath(u"ai-log.jsonl"_s), AiRunLog::defaultMaxBytes, clock);
    AiRequestCubit cubit(service, port, history, log, [&] { return settings; }, clock);

    AiStart start;
    start.text = u"make it new"_s;
    await(cubit.startTask(start));
    ASSERT_EQ(cubit.state().paragraphId, u"aaaa01"_s);
    EXPECT_EQ(cubit.state().paragraphText, u"The old line."_s);
    // The reply must be in place before send(), which is the call that needs the provider and ends
    // in a proposal or an error.
    server.replace("POST", "/chat/completions", openAiReply(u"The brand new line."_s));
    await(cubit.send());
    ASSERT_EQ(cubit.state().phase, AiPhase::Proposal) << cubit.state().error.value_or(QString()).toStdString();

    await(cubit.acceptTask());
    EXPECT_EQ(cubit.state().phase, AiPhase::Idle);
    EXPECT_EQ(cubit.state().notice, u"Suggestion accepted. Undo puts your words back."_s);
    // The accepted words are first an edit in the editor. The flush is awaited so that the file is
    // read after they have been written.
    await(port.flush());
    const QString file = project.path + u"/text/"_s + docId + u".md"_s;
    EXPECT_TRUE(fileText(file).contains("The brand new line.")) << fileText(file).toStdString();
    EXPECT_FALSE(fileText(file).contains("The old line."));
    EXPECT_FALSE(bloc.state().aiMarks.isEmpty()) << "Full AI marks the rewrite";

    // The undo goes to the editor as an event, past the cubit and the port, as a user's own undo
    // would. There is nothing to await on add(), so settle() lets the event be handled before the
    // flush writes its result.
    bloc.add(editor::EditorUndoRequested{});
    settle();
    await(port.flush());
    EXPECT_TRUE(fileText(file).contains("The old line.")) << fileText(file).toStdString();
    EXPECT_FALSE(fileText(file).contains("The brand new line."));

    // The cubit works through the port and the port through the bloc, so the cubit is closed
    // before the editor beneath it.
    cubit.close();
    await(bloc.closeEditor());
}

} // namespace
