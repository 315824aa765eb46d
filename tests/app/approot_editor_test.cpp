// The editor's part of the root over the real service graph on a temporary
// home: each opening opens its last document once, the entries the shell's
// screens look up reach the holder, the open document is written before a
// project switch, and smart punctuation follows the settings.

#include "app/application.h"
#include "app/approot.h"
#include "app/appservices.h"
#include "common/providers.h"
#include "editor/port/editordocumentport.h"
#include "editor/editorops.h"
#include "editor/state/editorbloc.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/projecttitlebutton.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace tolvi;
using namespace Qt::StringLiterals;

namespace {

using tolvi::test::waitUntil;

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class EditorRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = qgetenv("TOLVI_HOME");
        qputenv("TOLVI_HOME", home.path().toUtf8());
        QDir().mkpath(home.filePath(u"support"_s));
        QFile prefs(home.filePath(u"support/preferences.json"_s));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write("{\"onboardingDone\": true}");
        prefs.close();
        application = std::make_unique<app::Application>();
        ASSERT_EQ(QCoro::waitFor(application->main()), 0);
        root = application->root();
    }
    void TearDown() override
    {
        application.reset();
        qputenv("TOLVI_HOME", m_old);
    }
    editor::EditorBloc &editor() { return root->editor(); }
    // A new project, opened, with its first scene ready in the editor.
    data::ProjectSummary project(const QString &title)
    {
        const data::ProjectSummary p =
            QCoro::waitFor(root->shellCubit().createProject(title, format::ProjectType::Novel));
        EXPECT_TRUE(waitUntil([&] {
            const auto &s = editor().state();
            return s.docId == p.lastDocId && s.status == editor::EditorStatus::Ready && s.ops;
        })) << title.toStdString();
        return p;
    }
    static QString fileText(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir home;
    std::unique_ptr<app::Application> application;
    app::AppRoot *root = nullptr;

private:
    QByteArray m_old;
};

TEST_F(EditorRootTest, EntriesReachTheHolderAndAnOpeningOpensItsDocumentOnce)
{
    const data::ProjectSummary first = project(u"North"_s);
    Providers &p = root->providers();
    EXPECT_EQ(p.find<editor::EditorBloc>(), &editor());
    EXPECT_EQ(p.find<editor::EditorDocumentPort>(), static_cast<editor::EditorDocumentPort *>(&editor()));
    ASSERT_TRUE(p.find<shell::OpenDocumentEntry>());
    EXPECT_EQ(p.find<shell::OpenDocumentEntry>()->current(), first.lastDocId);

    // The same opening published again (a refreshed summary): nothing reopens.
    const int revision = editor().state().docRevision;
    QCoro::waitFor(root->shellCubit().refreshSummary());
    pause(200);
    EXPECT_EQ(editor().state().docRevision, revision);

    // The Manage tab's open request: a document as screens open one.
    auto *open = p.find<shell::EditorOpenEntry>();
    ASSERT_TRUE(open);
    open->open(u"nosuchdoc"_s);
    EXPECT_TRUE(waitUntil([&] { return editor().state().status == editor::EditorStatus::Missing; }));
    open->open(*first.lastDocId);
    EXPECT_TRUE(waitUntil([&] { return editor().state().status == editor::EditorStatus::Ready; }));
    auto *clear = p.find<shell::AiMarksClearEntry>();
    ASSERT_TRUE(clear);
    clear->clear(true);
    pause(100);
    EXPECT_EQ(editor().state().status, editor::EditorStatus::Ready);
}

TEST_F(EditorRootTest, TypingIsWrittenBeforeASwitchAndQuotesFollowTheSetting)
{
    const data::ProjectSummary first = project(u"North"_s);
    auto &settings = root->providers().get<shell::SettingsCubit>();
    settings.setSmartPunctuation(false);
    const auto &ops = editor().state().ops;
    ops->placeCaret(editor::kit::DocumentPosition::text(ops->document().nodeAt(0).id, 0));
    // Typed one key at a time: a pasted text is never changed.
    const auto typeKeys = [&](const QString &keys) {
        for (const QChar c : keys)
            editor().state().ops->insertText(QString(c));
    };
    typeKeys(u"\"Plain\""_s);
    settings.setSmartPunctuation(true);
    typeKeys(u" \"curly\""_s);
    // A new project at once, well inside the autosave's wait.
    project(u"South"_s);
    const QString saved = fileText(first.path + u"/text/"_s + *first.lastDocId + u".md"_s);
    EXPECT_TRUE(saved.contains(u"\"Plain\" \u201ccurly\u201d"_s)) << saved.toStdString();
}

} // namespace
