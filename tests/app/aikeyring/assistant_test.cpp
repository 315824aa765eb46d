// The whole root as a writer meets the assistant with a server of their own:
// a fresh home on a throw-away keyring (keyring-session.sh), a loopback
// server saved as a custom provider through the real own-keys holder, a
// second loopback server as the relay, and Full AI. A paragraph request from
// the caret is typed and sent in the sheet, its fenced and quoted reply is
// proposed on Write, accepted into the scene's file with its AI mark, and
// the snack bar's Undo brings the old words back; a report reaches the relay;
// a scene write is reviewed, tried again and applied; the key is in no file
// of the home or the project, only in the keyring.

#include "ai/airequestcubit.h"
#include "ai/apikeyscubit.h"
#include "ai/ui/airequestsheet.h"
#include "ai/ui/aireviewsection.h"
#include "ai/values/apiprovider.h"
#include "app/application.h"
#include "app/approot.h"
#include "app/appservices.h"
#include "common/json/json.h"
#include "common/providers.h"
#include "data/appdatabase.h"
#include "data/backupservice.h"
#include "data/projectsession.h"
#include "editor/editorops.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writeeditor.h"
#include "editor/ui/writescreen.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include "../../ai/keys/keyring.h"
#include "../../support/fakeprovider.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::waitUntil;
using tolvi::testsupport::FakeProvider;
using tolvi::testsupport::FakeReply;

namespace {

const QString ownKey = u"sk-tolvi-test-assistant-7f3a"_s;
const QString opening = u"The salt road ran north past the old mill."_s;
// New words, so the accepted text is the AI's own and not a mechanical edit.
const QString tightened = u"The salt road went north by the mill."_s;

FakeReply json(const QByteArray &body, int status = 200)
{
    FakeReply r;
    r.status = status;
    r.body = body;
    return r;
}

FakeReply chatReply(const QString &text)
{
    return json(json::writeCompact(json::Value(json::Object{
                                       {u"choices"_s, json::Array{json::Object{
                                                          {u"message"_s, json::Object{{u"content"_s, text}}},
                                                          {u"finish_reason"_s, u"stop"_s}}}},
                                       {u"usage"_s, json::Object{{u"prompt_tokens"_s, 900}, {u"completion_tokens"_s, 12}}}}))
                    .toUtf8());
}

class AssistantInTheRoot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = qgetenv("TOLVI_HOME");
        qputenv("TOLVI_HOME", home.path().toUtf8());
        QDir().mkpath(home.filePath(u"support"_s));
        QFile prefs(home.filePath(u"support/preferences.json"_s));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write("{\"onboardingDone\": true, \"relayBase\": \"" + relay.base().toString().toUtf8() + "\"}");
        prefs.close();
        application = std::make_unique<app::Application>();
        ASSERT_EQ(QCoro::waitFor(application->main()), 0);
        root = application->root();
        application->window()->resize(1100, 760);
        const data::ProjectSummary made =
            QCoro::waitFor(root->shellCubit().createProject(u"Winter Road"_s, format::ProjectType::Novel));
        ASSERT_TRUE(made.lastDocId);
        scene = *made.lastDocId;
        ASSERT_TRUE(waitUntil([&] {
            editor::WriteScreen *s = writeScreen();
            return s && s->editorView() && s->editorView()->isReady()
                   && root->editor().state().status == editor::EditorStatus::Ready && root->editor().state().ops;
        }, 20000));
        const auto &ops = root->editor().state().ops;
        ops->placeCaret(editor::kit::DocumentPosition::text(ops->document().nodeAt(0).id, 0));
        ops->insertText(opening);
        QCoro::waitFor(root->editor().flushNow());
    }
    void TearDown() override
    {
        if (application)
            shell::SnackBarArea::of(application->window()).hideAll();
        application.reset();
        qputenv("TOLVI_HOME", m_old);
    }

    editor::WriteScreen *writeScreen() const
    {
        for (auto *s : application->window()->findChildren<editor::WriteScreen *>())
            if (s->isVisible())
                return s;
        return nullptr;
    }
    template<typename T = QWidget>
    T *shown(const QString &key = {}) const
    {
        for (T *w : application->window()->findChildren<T *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QString projectPath() const { return application->services()->session->current()->summary.path; }
    QString sceneText() const
    {
        const auto &open = application->services()->session->current();
        QFile f(projectPath() + u'/' + *open->structure.find(scene)->file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The one file of the home named `name`.
    QString homeFile(const QString &name) const
    {
        QDirIterator it(home.path(), {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
    QString run(const QString &program, const QStringList &arguments) const
    {
        QProcess p;
        p.start(program, arguments);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The files under `folder` whose bytes hold `needle`.
    static QStringList filesHolding(const QString &folder, const QByteArray &needle)
    {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
                found << f.fileName();
        }
        return found;
    }

    // The loopback server saved as the writer's own through the own-keys
    // holder, its model chosen, and Full AI.
    void useOwnServer()
    {
        server.script("GET", "/v1/models", json(R"({"data":[{"id":"my-model"}]})"));
        auto &keys = root->providers().get<ai::ApiKeysCubit>();
        ASSERT_EQ(QCoro::waitFor(keys.save(ai::ApiProvider::Custom, server.base(), ownKey, u"my-model"_s)), std::nullopt);
        auto &settings = root->providers().get<shell::SettingsCubit>();
        settings.setAiMode(ai::AiMode::Full);
        settings.setAiModel(u"custom:my-model"_s);
    }
    // The ask action with the caret in the paragraph: the sheet opens, the
    // request is typed and sent, and the proposal shows on Write.
    void proposeFromTheSheet(ai::AiRequestCubit &requests)
    {
        requests.start(ai::AiStart{});
        ASSERT_TRUE(waitUntil([&] { return shown<ai::AiRequestSheet>() != nullptr; }));
        QTest::keyClicks(shown<ai::AiRequestSheet>()->field()->editor(), u"tighten this"_s);
        ASSERT_TRUE(waitUntil([&] {
            auto *send = shown<QPushButton>(u"ai.send"_s);
            return send && send->isEnabled() && !requests.state().loadingContext;
        }, 20000));
        QTest::mouseClick(shown<QPushButton>(u"ai.send"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return requests.state().phase == ai::AiPhase::Proposal; }, 30000))
            << requests.state().error.value_or(u""_s).toStdString();
        ASSERT_TRUE(waitUntil([&] { return shown<ai::AiRequestSheet>() == nullptr && root->router().path() == u"/write"; }));
        ASSERT_TRUE(waitUntil([&] {
            QWidget *text = shown(u"ai.proposal.text"_s);
            return shown(u"ai.proposal"_s) && text && text->accessibleName() == tightened;
        })) << "the clean text, without the fence and the quotes";
    }

    FakeProvider server;
    FakeProvider relay;
    QTemporaryDir home;
    std::unique_ptr<app::Application> application;
    app::AppRoot *root = nullptr;
    QString scene;

private:
    QByteArray m_old;
};

TEST_F(AssistantInTheRoot, AParagraphRequestIsProposedAcceptedMarkedAndUndoneAndTheKeyStaysInTheKeyring)
{
    server.script("POST", "/v1/chat/completions", chatReply(u"```\n\u201c"_s + tightened + u"\u201d\n```"_s));
    ASSERT_NO_FATAL_FAILURE(useOwnServer());
    EXPECT_EQ(test::lookupKey(u"custom"_s), ownKey) << "only the keyring holds the key";
    auto &requests = root->providers().get<ai::AiRequestCubit>();
    ASSERT_NO_FATAL_FAILURE(proposeFromTheSheet(requests));
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer " + ownKey.toUtf8());

    // Accepted into the scene, with its paragraph marked as the AI's.
    const QString paragraph = *requests.state().paragraphId;
    QTest::mouseClick(shown<QAbstractButton>(u"ai.accept"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return requests.state().phase == ai::AiPhase::Idle; }));
    QCoro::waitFor(root->editor().flushNow());
    ASSERT_TRUE(waitUntil([&] { return sceneText().contains(tightened) && !sceneText().contains(opening); }, 10000))
        << sceneText().toStdString();
    const QString marksFile = projectPath() + u"/.tolvi/local/ai_marks.json"_s;
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marksFile); }, 10000));
    QProcess jq;
    jq.start(u"jq"_s, {u"-r"_s, u"--arg"_s, u"d"_s, scene, u".[$d] | join(\" \")"_s, marksFile});
    ASSERT_TRUE(jq.waitForFinished(10000));
    const QString marks = QString::fromUtf8(jq.readAllStandardOutput());
    EXPECT_TRUE(marks.contains(paragraph)) << paragraph.toStdString() << " in " << marks.toStdString() << " "
                                           << QString::fromUtf8(jq.readAllStandardError()).toStdString();

    // The snack bar's Undo puts the writer's words back, on disk too.
    ASSERT_TRUE(waitUntil([&] { return shown<QAbstractButton>(u"ai.snack.undo"_s) != nullptr; }));
    QTest::mouseClick(shown<QAbstractButton>(u"ai.snack.undo"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        QCoro::waitFor(root->editor().flushNow());
        return sceneText().contains(opening);
    }, 10000)) << sceneText().toStdString();

    // A report of an AI changeset goes to the relay, with the note and the request.
    relay.script("POST", "/api/submitUserReport", json("true"));
    data::Changeset changeset;
    changeset.id = u"keyring001"_s;
    changeset.source = data::ChangesetSource::Ai;
    changeset.request = u"Open with the salt"_s;
    changeset.scope = u"this scene"_s;
    auto reviewing = root->router().push(u"/changeset"_s, changeset);
    ASSERT_TRUE(waitUntil([&] { return shown(u"changeset.report"_s) != nullptr; }, 10000));
    QTest::mouseClick(shown<QAbstractButton>(u"changeset.report"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"ai.report"_s) != nullptr; }));
    QTest::mouseClick(shown<QAbstractButton>(u"ai.report.bug"_s), Qt::LeftButton, {}, QPoint(8, 8));
    shown<shell::SafeTextField>(u"ai.report.text"_s)->setText(u"It lost a line."_s);
    QTest::mouseClick(shown<QPushButton>(u"ai.report.send"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        shell::SnackBar *bar = shell::SnackBarArea::of(application->window()).current();
        return bar && bar->text() == u"Thanks, reported."_s;
    }, 10000));
    ASSERT_EQ(relay.requests().size(), 1);
    EXPECT_EQ(json::parse(QString::fromUtf8(relay.requests().front().body)).toObject(),
              (json::Object{{u"contact_email"_s, json::Value(QString())},
                            {u"report_type"_s, json::Value(1)},
                            {u"report_content"_s, json::Value(u"It lost a line.\n\nRequest: Open with the salt"_s)}}));
    root->router().pop();

    // The key is in no file of the home or the project, the run log
    // included, nor in any entry of a backup of the project.
    QCoro::waitFor(root->editor().flushNow());
    EXPECT_EQ(filesHolding(home.path(), ownKey.toUtf8()), QStringList());
    EXPECT_EQ(filesHolding(projectPath(), ownKey.toUtf8()), QStringList());
    QTemporaryDir elsewhere;
    const QString zip = elsewhere.filePath(u"backup.zip"_s);
    data::BackupService backups(*application->services()->projectRepo);
    QCoro::waitFor(backups.backupProjectTo(application->services()->session->current()->summary.id, zip));
    const QString entries = run(u"unzip"_s, {u"-p"_s, zip});
    EXPECT_TRUE(entries.contains(u"went north"_s) || entries.contains(u"ran north"_s)) << "the backup holds the scene";
    EXPECT_FALSE(entries.contains(ownKey));
    EXPECT_EQ(test::lookupKey(u"custom"_s), ownKey);
}

// A scene write from the Write screen's menu opens the review with the
// assistant's section; Try again adds an attempt, and Apply writes the chosen
// one, dismisses the request and logs the review.
TEST_F(AssistantInTheRoot, ASceneWriteIsReviewedRetriedAndApplied)
{
    server.script("POST", "/v1/chat/completions", chatReply(u"Jo lit the lamp.\n\nThe wheel groaned in the dark."_s));
    server.script("POST", "/v1/chat/completions", chatReply(u"Snow came down the pass.\n\nNobody answered the door."_s));
    ASSERT_NO_FATAL_FAILURE(useOwnServer());
    auto &requests = root->providers().get<ai::AiRequestCubit>();

    // As the menu's scene write starts it.
    ai::AiStart start;
    start.text = u"Write this scene"_s;
    start.docId = scene;
    start.scope = ai::ScopeKind::Scene;
    start.projectWide = true;
    start.send = true;
    requests.start(start);
    ASSERT_TRUE(waitUntil([&] { return root->router().path() == u"/changeset" && shown(u"changeset.ai"_s); }, 30000))
        << ai::name(requests.state().phase).toString().toStdString() << " "
        << requests.state().error.value_or(u""_s).toStdString();
    EXPECT_EQ(shown<QLabel>(u"changeset.aiScope"_s)->text(), u"\u2728 this scene"_s);
    EXPECT_EQ(shown(u"changeset.attempt.0"_s), nullptr);

    QTest::mouseClick(shown<QAbstractButton>(u"changeset.tryAgain"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown(u"changeset.attempt.1"_s) != nullptr && requests.state().phase == ai::AiPhase::Changeset; }, 30000))
        << requests.state().error.value_or(u""_s).toStdString();
    EXPECT_EQ(shown<QPushButton>(u"changeset.attempt.0"_s)->text(), u"Attempt 1"_s);
    EXPECT_EQ(shown<QPushButton>(u"changeset.attempt.1"_s)->text(), u"Attempt 2"_s);
    EXPECT_TRUE(shown<QPushButton>(u"changeset.attempt.1"_s)->isChecked());
    const QString applied = requests.state().changeset()->id;

    auto *apply = shown<QPushButton>(u"changeset.apply"_s);
    ASSERT_NE(apply, nullptr);
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return requests.state().phase == ai::AiPhase::Idle && root->router().path() != u"/changeset"; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return sceneText().contains(u"Snow came down the pass."_s); }, 10000)) << sceneText().toStdString();
    EXPECT_FALSE(sceneText().contains(u"Jo lit the lamp."_s));

    const QString log = homeFile(u"ai-log.jsonl"_s);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(run(u"jq"_s, {u"-c"_s, u"select(.event == \"review opened\" or .event == \"review closed\") | [.event, .applied]"_s, log}),
              u"[\"review opened\",null]\n[\"review closed\",true]"_s);
    EXPECT_EQ(run(u"sqlite3"_s, {homeFile(data::AppDatabase::fileName.toString()),
                                 u"SELECT status FROM changesets WHERE id = '"_s + applied + u"'"_s}),
              u"applied"_s);
    EXPECT_EQ(filesHolding(home.path(), ownKey.toUtf8()), QStringList());
}

// Closing while a scene write waits for its reply ends it through the quit
// path: the quit does not wait for the reply, and nothing is written.
TEST_F(AssistantInTheRoot, AQuitDuringASceneWriteCancelsItAndWritesNothing)
{
    FakeReply slow = chatReply(u"Jo lit the lamp."_s);
    slow.delayMs = 60000;
    server.script("POST", "/v1/chat/completions", slow);
    ASSERT_NO_FATAL_FAILURE(useOwnServer());
    auto &requests = root->providers().get<ai::AiRequestCubit>();
    const QString before = sceneText();
    ai::AiStart start;
    start.text = u"Write this scene"_s;
    start.docId = scene;
    start.scope = ai::ScopeKind::Scene;
    start.projectWide = true;
    start.send = true;
    requests.start(start);
    ASSERT_TRUE(waitUntil([&] {
        return requests.state().phase == ai::AiPhase::Running && !server.requests().isEmpty()
               && server.requests().back().method == "POST";
    }, 20000));
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(root->quit());
    EXPECT_TRUE(root->hasQuit());
    EXPECT_LT(timer.elapsed(), 30000) << "the reply was 60 s away";
    QTest::qWait(100);
    EXPECT_NE(requests.state().phase, ai::AiPhase::Changeset);
    EXPECT_EQ(sceneText(), before);
    EXPECT_EQ(run(u"sqlite3"_s, {homeFile(data::AppDatabase::fileName.toString()), u"SELECT count(*) FROM changesets"_s}),
              u"0"_s);
}

// Screenshots of the Write screen with a proposal, in the paper and dark
// themes, written to TOLVI_SHOTS_DIR (scripts/screenshots/ai-assistant.sh).
TEST_F(AssistantInTheRoot, WriteScreenWithAProposalShots)
{
    const QString out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
    server.script("POST", "/v1/chat/completions", chatReply(tightened));
    ASSERT_NO_FATAL_FAILURE(useOwnServer());
    auto &requests = root->providers().get<ai::AiRequestCubit>();
    ASSERT_NO_FATAL_FAILURE(proposeFromTheSheet(requests));
    auto &settings = root->providers().get<shell::SettingsCubit>();
    for (const auto &[kind, name] : {std::pair{shell::TolviThemeKind::Paper, u"paper"_s},
                                     std::pair{shell::TolviThemeKind::Dark, u"dark"_s}}) {
        settings.setTheme(kind);
        QTest::qWait(400);
        ASSERT_TRUE(application->window()->grab().save(QDir(out).filePath(u"write-proposal-"_s + name + u".png"_s)));
    }
}

} // namespace
