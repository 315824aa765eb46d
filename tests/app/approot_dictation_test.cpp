// Dictation in the running application on a fresh home, where no dictation
// model is installed: the Write screen's microphone, the placeholder engine's
// label, notice and route, the cheat sheet from the voice command and the
// keyboard row, and dictating a new scene from the Contents tab.

#include "app/application.h"
#include "app/approot.h"
#include "common/providers.h"
#include "dictation/dictationblocport.h"
#include "dictation/dictationport.h"
#include "dictation/dictationviews.h"
#include "editor/state/editorbloc.h"
#include "shell/appshellcubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/router.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace tolvi;
using namespace Qt::StringLiterals;

namespace {

using tolvi::test::waitUntil;

// Starts a whole application for each test on its own temporary home, with a Novel project open on
// the Write screen. The tests drive it through widgets, the router and the dictation port, and
// wait for results because the work finishes in the event loop.
class DictationRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_old = qgetenv("TOLVI_HOME");
        // The home and its preferences must be in place before the application is built, since it
        // starts from them. Onboarding is marked done and voice is on.
        qputenv("TOLVI_HOME", home.path().toUtf8());
        QDir().mkpath(home.filePath(u"support"_s));
        QFile prefs(home.filePath(u"support/preferences.json"_s));
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write("{\"onboardingDone\": true, \"voiceOn\": true}");
        prefs.close();
        application = std::make_unique<app::Application>();
        ASSERT_EQ(QCoro::waitFor(application->main()), 0);
        application->window()->resize(1000, 720);
        root = application->root();
        project = QCoro::waitFor(root->shellCubit().createProject(u"Harbour"_s, format::ProjectType::Novel));
        // Creating the project does not mean its document is open yet. The wait ends once the
        // editor holds the project's last document, is Ready and has its operations object; only
        // then does the router go to the Write screen.
        ASSERT_TRUE(waitUntil([&] {
            const auto &s = root->editor().state();
            return s.docId == project.lastDocId && s.status == editor::EditorStatus::Ready && s.ops;
        }));
        root->router().go(u"/write"_s);
    }
    void TearDown() override
    {
        // The application goes first, while TOLVI_HOME still names its home. After this the root
        // pointer is dangling, as the application owned what it points to.
        application.reset();
        qputenv("TOLVI_HOME", m_old);
    }
    dictation::DictationBlocPort &dictation() { return root->providers().get<dictation::DictationBlocPort>(); }
    template<typename T = QWidget>
    T *shown(const QString &key) const
    {
        // Several widgets may share an object name, and hidden ones count as children too, so the
        // first visible match is taken. Null means none is on screen yet, which lets callers poll
        // with it.
        for (T *w : application->window()->findChildren<T *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QWidget *openSheet() const
    {
        // Other bottom sheets can exist in the window, so a sheet counts only when it is visible
        // and contains the cheatSheet widget.
        for (auto *sheet : application->window()->findChildren<shell::BottomSheet *>())
            if (sheet->isVisible() && sheet->findChild<QWidget *>(u"cheatSheet"_s))
                return sheet;
        return nullptr;
    }
    void closeSheet()
    {
        QWidget *sheet = openSheet();
        ASSERT_TRUE(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Waiting until the sheet is gone keeps a later openSheet() from finding the old one and
        // passing too early.
        ASSERT_TRUE(waitUntil([&] { return !openSheet(); }));
    }

    // Declared before the application so that it is destroyed after it, and the directory is
    // removed last.
    QTemporaryDir home;
    std::unique_ptr<app::Application> application;
    app::AppRoot *root = nullptr;
    data::ProjectSummary project;

private:
    QByteArray m_old;
};

} // namespace

TEST_F(DictationRootTest, WithoutAModelTheMicrophoneAsksForTheDownload)
{
    const Providers &p = root->providers();
    ASSERT_TRUE(p.find<shell::CheatSheetEntry>());
    ASSERT_TRUE(p.find<dictation::DictationViewsEntry>());
    ASSERT_TRUE(p.find<dictation::DictationPort>());
    EXPECT_EQ(dictation().dictationState().engineLabel,
              u"Dictation needs a free download \u00b7 Settings \u25b8 Speech \u25b8 Voice engines"_s);

    QAbstractButton *mic = nullptr;
    // The predicate stores the widget it found, so the click below goes to the same button that
    // ended the wait.
    ASSERT_TRUE(waitUntil([&] { return (mic = shown<QAbstractButton>(u"kb.mic"_s)) != nullptr; }));
    EXPECT_EQ(mic->accessibleName(), u"Start dictation"_s);
    QTest::mouseClick(mic, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return root->router().path() == u"/settings/speech/engines"_s; }));
    // The click leads to the download page without starting a session: the status is still Idle
    // and the reason is left in the notice.
    EXPECT_EQ(dictation().dictationState().status, dictation::DictationStatus::Idle);
    EXPECT_EQ(dictation().dictationState().notice,
              u"Download a dictation engine in Settings \u25b8 Speech \u25b8 Voice engines"_s);
}

TEST_F(DictationRootTest, TheCheatSheetOpensFromTheVoiceCommandAndTheKeyboardRow)
{
    // Injected words go through the grammar without a microphone.
    dictation().addDictation(dictation::DictationUtteranceInjected{u"edit what can i say"_s});
    ASSERT_TRUE(waitUntil([&] { return openSheet() != nullptr; }));
    closeSheet();

    QWidget *help = nullptr;
    // The first sheet was closed before this, so the next one found must come from the keyboard
    // row's help button.
    ASSERT_TRUE(waitUntil([&] { return (help = shown(u"kb.help"_s)) != nullptr; }));
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return openSheet() != nullptr; }));
    EXPECT_TRUE(openSheet()->findChild<QWidget *>(u"cheatSheet.write"_s));
    closeSheet();
}

TEST_F(DictationRootTest, DictatingANewSceneFromContentsOpensItInVoiceMode)
{
    shell::Router &router = root->router();
    router.go(u"/contents"_s);
    ASSERT_TRUE(waitUntil([&] { return router.path() == u"/contents"_s; }));
    // The page on top of the router is passed to the dictation port as the widget the request
    // comes from.
    QWidget *contents = router.topPage();
    ASSERT_TRUE(contents);
    auto *port = root->providers().find<dictation::DictationPort>();
    QCoro::waitFor(port->dictateNewScene(contents, project.lastDocId, std::nullopt));
    // An empty docId also differs from the project's last document, so it is ruled out first. Only
    // a different, loaded document shows that the new scene was opened.
    ASSERT_TRUE(waitUntil([&] {
        const auto &s = root->editor().state();
        return s.docId && s.docId != project.lastDocId && s.status == editor::EditorStatus::Ready;
    }));
    // Voice mode is on although no engine can listen, so it does not depend on dictation having
    // started.
    EXPECT_TRUE(dictation().dictationState().voiceMode);
    // Nothing to dictate with here: the start sends the writer to the download.
    EXPECT_TRUE(waitUntil([&] { return router.path() == u"/settings/speech/engines"_s; }));
    // The test began on /contents, yet going back from the engines page lands on /write: opening
    // the scene had already moved the router there, and the voice controls show on that screen.
    router.pop();
    EXPECT_TRUE(waitUntil([&] { return router.path() == u"/write"_s; }));
    EXPECT_TRUE(waitUntil([&] { return shown(u"voice.controls"_s) != nullptr; }));
}

TEST_F(DictationRootTest, TheSpeechPageAlreadyHoldsTheMicrophone)
{
    root->router().push(u"/settings/speech"_s);
    // Only the microphone section is waited for; the device menu and gain control must be visible
    // at that same moment.
    ASSERT_TRUE(waitUntil([&] { return shown(u"speech.mic"_s) != nullptr; }));
    EXPECT_TRUE(shown(u"speech.mic.device.menu"_s));
    EXPECT_TRUE(shown(u"speech.mic.gain"_s));
}
