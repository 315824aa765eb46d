/*
 * Drives audiobook making through the running application, from the export sheet's link to the
 * screen, the render and the files on disk, including a window closed or a Stop pressed halfway.
 * The fixture swaps in a tone-making studio, a read engine over it and a fake file picker through
 * a services callback that has to be set before main() runs. Its tests open the screen, start a
 * render and then poll the cubit's state or the visible widgets, since the work goes on in the
 * event loop. The last test stands apart from the fixture and checks the refusal where the
 * platform has no studio.
 */
#include "app/application.h"
#include "app/approot.h"
#include "app/platformservices.h"
#include "common/appfolders.h"
#include "common/providers.h"
#include "data/projectsession.h"
#include "format/ids.h"
#include "fakevoices.h"
#include "narration/audiobook/audiobookfixture.h"
#include "narration/audiobookcubit.h"
#include "narration/ui/audiobookscreen.h"
#include "shell/appshellcubit.h"
#include "shell/fakefileservice.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/router.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/speechsection.h"
#include "voicelib/stores/voicelibrary.h"
#include "voices/devicereadengine.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace tolvi;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvi::test::waitUntil;

namespace {

// The tone engine, each line taking a moment as a real voice would.
class SlowTones : public test::VoiceToneEngine
{
public:
    // Zero adds no delay, which suits the test that lets a render finish. The tests that interrupt
    // one set 300 ms before starting, so that there is time to act while it runs.
    std::chrono::milliseconds pace{0};
    // The delay is paid once per call, before the base engine makes the tone: three calls in a row
    // at 300 ms take at least 900 ms. It suspends instead of blocking, so the event loop still
    // handles clicks and window closing meanwhile.
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference reference,
                                          voices::SpeakOptions options) override
    {
        if (pace.count() > 0)
            co_await QCoro::sleepFor(pace);
        auto speaking = VoiceToneEngine::speak(std::move(text), std::move(reference), options);
        co_return co_await speaking;
    }
};

// A studio that reads in a voice of one's own: the native folder, a speak
// pack and the tone engine.
class ToneStudio : public doubles::FakeVoiceStudio
{
public:
    using FakeVoiceStudio::FakeVoiceStudio;
    // Held by value, so the pointer engine() hands out is good only while this studio lives. Tests
    // reach it through the fixture's studio pointer to set the pace.
    SlowTones tones;
    voices::VoiceEngine *engine() override { return &tones; }
    std::optional<voices::VoicePack> speakPack() const override { return voices::VoicePack::Natural; }
};

// A temporary home with onboarding already marked as done, so the application opens ready for a
// project. It must exist before the Application does and outlive it.
class Home
{
public:
    Home() : m_old(qgetenv("TOLVI_HOME"))
    {
        qputenv("TOLVI_HOME", dir.path().toUtf8());
        // The folder comes first because QFile does not create missing parent folders. The file is
        // closed, and so flushed, when the constructor ends, before an application can read it.
        QDir().mkpath(dir.filePath(u"support"_s));
        QFile prefs(dir.filePath(u"support/preferences.json"_s));
        prefs.open(QIODevice::WriteOnly);
        prefs.write("{\"onboardingDone\": true}");
    }
    ~Home() { qputenv("TOLVI_HOME", m_old); }
    QTemporaryDir dir;

private:
    QByteArray m_old;
};

// Finds a widget by object name at any depth, passing over hidden ones, so a widget that exists
// but is not on screen counts as absent. isVisible() also needs the ancestors to be shown. Gives
// null when there is no match, which lets the callers poll with it.
template<typename T = QWidget>
T *shownChild(QWidget *root, const QString &key)
{
    for (T *w : root->findChildren<T *>(key))
        if (w->isVisible())
            return w;
    return nullptr;
}

// Searches subfolders too, because the render writes into a folder of its own below the chosen
// one. An empty list means that no unfinished file is left.
QStringList partFilesUnder(const QString &folder)
{
    QStringList parts;
    QDirIterator it(folder, {u"*.part"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        parts.append(it.next());
    return parts;
}

// The application with a studio of its own and a fake folder picker, a
// novel open with a scene of text.
class AudiobookInTheApplication : public ::testing::Test
{
protected:
    // The order matters: the built-in voice switch and the services callback are set before
    // main(), and the project is made only once the root exists. A failed ASSERT here keeps the
    // test body from running.
    void SetUp() override
    {
        voicelib::BuiltinVoices::setHere([] { return true; }); // the narrator reads in builtin:m2
        // Runs while the application starts up, and fills the fixture's studio and files pointers,
        // which are null until then.
        application.setServicesChange([this](app::AppServices &services) {
            app::PlatformServices &platform = *services.platform;
            auto studioMade = std::make_unique<ToneStudio>(*services.prefs);
            studioMade->nativeFolder = home.dir.filePath(u"lib"_s);
            // The plain pointer is taken before the move, after which studioMade is empty; the
            // platform owns the studio from then on.
            studio = studioMade.get();
            platform.studio = std::move(studioMade);
            // Made anew because it takes the studio by pointer, and so has to be given the one
            // just put in place.
            platform.readEngine = std::make_unique<voices::DeviceReadEngine>(*services.prefs, studio);
            // A platform built without an audio output comes with no shelf, so one is supplied; an
            // existing shelf is kept.
            if (!platform.shelf)
                platform.shelf = std::make_unique<voicelib::VoiceLibrary>(AppFolders::support());
            auto picker = std::make_unique<test::FakeFileService>();
            files = picker.get();
            platform.files = std::move(picker);
        });
        ASSERT_EQ(QCoro::waitFor(application.main()), 0);
        root = application.root();
        application.window()->resize(1100, 800);
        const data::ProjectSummary made =
            QCoro::waitFor(root->shellCubit().createProject(u"Winter Road"_s, format::ProjectType::Novel));
        ASSERT_TRUE(made.lastDocId);
        const auto &open = application.services()->session->current();
        ASSERT_TRUE(open);
        // One paragraph of two sentences, written straight into the project's folder, gives the
        // render a known text to read without going through the editor.
        const format::DocumentText text({format::Paragraph(format::newParagraphId(),
                                                           {format::Run(u"The salt road ran north. It was cold."_s)})});
        application.services()->session->folder().writeText(*open->structure.find(*made.lastDocId)->file, text);
        ASSERT_TRUE(QDir().mkpath(chosen.path()));
    }
    // The switch is static and would carry over into later tests, so it is turned off again. This
    // runs even when SetUp failed, and before the fixture's members are destroyed.
    void TearDown() override { voicelib::BuiltinVoices::setHere([] { return false; }); }

    // From the export sheet's link to the screen.
    narration::ui::AudiobookScreen *openFromTheExportSheet()
    {
        // ASSERT works only in functions returning void, so each check here is an EXPECT followed
        // by a null return, and the callers assert on the result.
        const auto *entry = root->providers().find<shell::ExportSheetEntry>();
        EXPECT_TRUE(entry);
        if (!entry)
            return nullptr;
        // Held but not waited for, so that the function can go on to click the link in the sheet.
        auto showing = entry->show(root);
        QPushButton *link = nullptr;
        // The assignment inside the condition both tests and keeps the widget, so link is set once
        // the wait succeeds and null if it times out.
        EXPECT_TRUE(waitUntil([&] { return (link = shownChild<QPushButton>(application.window(), u"export.audiobook"_s)); }));
        EXPECT_FALSE(shownChild(application.window(), u"export.audiobook.missing"_s));
        if (!link)
            return nullptr;
        QTest::mouseClick(link, Qt::LeftButton);
        narration::ui::AudiobookScreen *screen = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            screen = shownChild<narration::ui::AudiobookScreen>(application.window(), u"audiobook.screen"_s);
            return screen != nullptr;
        }));
        EXPECT_EQ(root->providers().get<shell::Router>().path(), u"/audiobook"_s);
        return screen;
    }

    // The format and layout are endings of object names: "flac" and "single" pick
    // audiobook.format.flac and audiobook.layout.single. The screen must hold both buttons, as the
    // lookups are not checked for null.
    void start(narration::ui::AudiobookScreen *screen, const char16_t *format, const char16_t *layout)
    {
        screen->findChild<QRadioButton *>(u"audiobook.format."_s + QString::fromUtf16(format))->click();
        screen->findChild<QRadioButton *>(u"audiobook.layout."_s + QString::fromUtf16(layout))->click();
        // The picker's answer is queued before the click that asks for it.
        files->folders.push_back(chosen.path());
        QTest::mouseClick(screen->findChild<QPushButton *>(u"audiobook.start"_s), Qt::LeftButton);
    }

    // Members are built in this order and destroyed in reverse: TOLVI_HOME is set before the
    // application is constructed, and is put back only after it has gone.
    Home home;
    QTemporaryDir chosen;
    app::Application application;
    // These three are borrowed from the application and its services and must not be deleted here.
    app::AppRoot *root = nullptr;
    ToneStudio *studio = nullptr;
    test::FakeFileService *files = nullptr;
};

TEST_F(AudiobookInTheApplication, OneFlacFileWithChapterMarksFromTheExportSheet)
{
    narration::ui::AudiobookScreen *screen = openFromTheExportSheet();
    ASSERT_TRUE(screen);
    start(screen, u"flac", u"single");
    // The outcome appears on failure as well, so the result is checked next, with the cubit's
    // error as the message.
    ASSERT_TRUE(waitUntil([&] { return shownChild(screen, u"audiobook.outcome"_s) != nullptr; }, 60000));
    auto &audiobook = root->providers().get<narration::AudiobookCubit>();
    ASSERT_TRUE(audiobook.state().result) << audiobook.state().error.value_or(u"-"_s).toStdString();
    const QStringList made = audiobook.state().result->files;
    ASSERT_EQ(made.size(), 1);
    // The files go into a subfolder named after the project, here "Winter Road (audiobook)", not
    // directly into the chosen folder.
    EXPECT_EQ(QFileInfo(made.first()).path(), chosen.filePath(u"Winter Road (audiobook)"_s));
    const QJsonArray chapters = test::probe(made.first()).value(u"chapters"_s).toArray();
    ASSERT_GE(chapters.size(), 2);
    QStringList titles;
    // A missing tag or title reads as an empty string through this chain of lookups, so one
    // chapter without a title is enough to fail the check below.
    for (const QJsonValue &c : chapters)
        titles.append(c.toObject().value(u"tags"_s).toObject().value(u"title"_s).toString());
    EXPECT_FALSE(titles.contains(QString())) << titles.join(u" | "_s).toStdString();
}

// Closing the window while the files are written: the quit path closes the
// holder and waits for the render to end; no half-written file is left.
TEST_F(AudiobookInTheApplication, ClosingTheWindowDuringARenderEndsItWithoutPartFiles)
{
    studio->tones.pace = 300ms;
    narration::ui::AudiobookScreen *screen = openFromTheExportSheet();
    ASSERT_TRUE(screen);
    start(screen, u"flac", u"single");
    auto &audiobook = root->providers().get<narration::AudiobookCubit>();
    // Waiting for a total above zero as well as the running flag makes sure the amount of work is
    // known before the window is closed.
    ASSERT_TRUE(waitUntil([&] { return audiobook.state().running && audiobook.state().total > 0; }, 30000));
    QTest::mouseClick(screen->findChild<QPushButton *>(u"audiobook.start"_s), Qt::LeftButton); // running: nothing
    // One recorded title means the picker was asked once: the second click opened no new folder
    // dialog.
    EXPECT_EQ(files->folderTitles.size(), 1);
    QMainWindow *window = application.window();
    // The first close is refused, since the window has to stay while the quit path ends the
    // render; hasQuit() tells when that is over.
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(waitUntil([&] { return root->hasQuit(); }, 60000));
    EXPECT_TRUE(audiobook.isClosed());
    EXPECT_TRUE(waitUntil([&] { return partFilesUnder(chosen.path()).isEmpty(); }, 10000))
        << partFilesUnder(chosen.path()).join(u", "_s).toStdString();
    // It ended before the file was finished, so there is none.
    EXPECT_FALSE(QDirIterator(chosen.path(), {u"*.flac"_s}, QDir::Files, QDirIterator::Subdirectories).hasNext());
}

// Elsewhere in the application a running render shows as the assistant's
// floating bar, whose Show leads back to the screen and whose Stop ends it.
TEST_F(AudiobookInTheApplication, ARenderRunningShowsItsBarOnOtherScreens)
{
    studio->tones.pace = 300ms;
    narration::ui::AudiobookScreen *screen = openFromTheExportSheet();
    ASSERT_TRUE(screen);
    start(screen, u"mp3", u"single");
    auto &audiobook = root->providers().get<narration::AudiobookCubit>();
    ASSERT_TRUE(waitUntil([&] { return audiobook.state().running; }, 30000));
    EXPECT_FALSE(shownChild(application.window(), u"audiobook.running"_s)) << "not on the audiobook screen itself";

    auto &router = root->providers().get<shell::Router>();
    // Leaving the screen does not end the render, which is what lets the bar appear on /write.
    router.go(u"/write"_s);
    QWidget *bar = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (bar = shownChild(application.window(), u"audiobook.running"_s)); }, 10000));
    QTest::mouseClick(bar->findChild<QAbstractButton *>(u"audiobook.running.show"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return router.path() == u"/audiobook"_s; }));
    EXPECT_TRUE(waitUntil([&] { return !shownChild(application.window(), u"audiobook.running"_s); }));

    router.go(u"/write"_s);
    // The bar was hidden on the audiobook screen, so it is looked up again; the pointer from the
    // first visit may no longer be the one shown.
    ASSERT_TRUE(waitUntil([&] { return (bar = shownChild(application.window(), u"audiobook.running"_s)); }, 10000));
    QTest::mouseClick(bar->findChild<QAbstractButton *>(u"audiobook.running.stop"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !audiobook.state().running; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return !shownChild(application.window(), u"audiobook.running"_s); }));
    EXPECT_TRUE(partFilesUnder(chosen.path()).isEmpty()) << partFilesUnder(chosen.path()).join(u", "_s).toStdString();
}

// This build as a writer gets it: no studio of a voice of one's own and no
// built-in voice files, so the export sheet's entry is the disabled one and
// the screen says why it cannot make an audiobook.
TEST(AudiobookInThisBuild, TheScreenRefusesAndTheBuiltInVoiceIsNotThere)
{
    Home home;
    app::Application application;
    ASSERT_EQ(QCoro::waitFor(application.main()), 0);
    // Whether there is a studio depends on the machine's audio output, so with one present the
    // refusal cannot be tested and the test is skipped.
    if (application.services()->platform->studio)
        GTEST_SKIP() << "a sound server is up, so this build has a studio here";
    app::AppRoot *root = application.root();
    const data::ProjectSummary made =
        QCoro::waitFor(root->shellCubit().createProject(u"Winter Road"_s, format::ProjectType::Novel));
    ASSERT_TRUE(made.lastDocId);
    auto showing = root->providers().get<shell::ExportSheetEntry>().show(root);
    ASSERT_TRUE(waitUntil([&] { return shownChild(application.window(), u"export.audiobook.missing"_s) != nullptr; }));
    EXPECT_FALSE(shownChild(application.window(), u"export.audiobook"_s));
    // The sheet offers no working link in this case, so the route is pushed directly to see the
    // screen's own refusal.
    root->providers().get<shell::Router>().push(u"/audiobook"_s);
    narration::ui::AudiobookScreen *screen = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (screen = shownChild<narration::ui::AudiobookScreen>(application.window(), u"audiobook.screen"_s));
    }));
    auto *why = screen->findChild<QLabel *>(u"audiobook.why"_s);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->text(),
              u"Audiobooks need an engine that reads in a voice of your own, which this version of Tolvi lacks."_s);
    EXPECT_FALSE(screen->findChild<QPushButton *>(u"audiobook.start"_s)->isEnabled());
    // The speech settings' background rendering switch says why it cannot run.
    const auto *tiles = root->providers().find<voicelib::PrerenderTileFactory>();
    ASSERT_TRUE(tiles);
    // Made without a parent, so the unique_ptr is its sole owner.
    std::unique_ptr<QWidget> tile(tiles->make(nullptr));
    auto *subtitle = tile->findChild<QLabel *>(u"speech.prerender.subtitle"_s);
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->text(), u"This version of Tolvi has no engine that reads in a voice of your own."_s);
    EXPECT_FALSE(tile->findChild<QAbstractButton *>(u"speech.prerender.switch"_s)->isEnabled());
    QTest::qWait(100);
    // Holds only because the fixture's TearDown turns the static switch off again; this test never
    // sets it. The short wait above lets pending events run first.
    EXPECT_FALSE(voicelib::BuiltinVoices::here());
}

} // namespace
