/*
 * Drives the onboarding screen inside a started application, finding widgets by object name, and
 * checks the outcome through the router's path, the screen's page name and the preferences file.
 * The longest path runs from "promise", where a project is created or restored, through
 * "howYouWrite" and "voice" to /write; the tests cover the shortcuts, the way back and the
 * failures along it. Projects or models that must exist beforehand are put on disk before start is
 * called. Some tests click through the pages, while others call the screen's cubit directly to
 * reach a later page.
 */
#include "screenfixture.h"

#include "dictation/base/moonshinemodel.h"
#include "dictation/voicemodelsport.h"
#include "shell/onboardingcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/onboardingscreen.h"
#include "shell/ui/safetextfield.h"

#include <QLabel>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

// How a case comes by its project: through the new-project sheet, from a backup file, or by having
// one on disk before the application starts.
enum class Begin { NewProject, Restore, AlreadyOpen };
// None means the style page is not expected at all, so the case makes no choice there.
enum class Style { None, Type, Talk, Both };

// Adds to the shared fixture the steps and lookups that several onboarding tests repeat.
class OnboardingScreenTest : public ScreenTest
{
public:
    // Tests read this file back from disk, so they check what was really stored and not just the
    // state in memory.
    QString preferences() const { return home.support() + u"/preferences.json"_s; }
    shell::OnboardingScreen *screen() { return waitFor<shell::OnboardingScreen>(u"onboarding.screen"_s); }
    bool onPage(const char *name)
    {
        // The screen is looked up again at every poll, so it may still be missing when the wait
        // begins, and no stale pointer is kept between polls.
        return waitUntil([&] {
            shell::OnboardingScreen *s = window->findChild<shell::OnboardingScreen *>(u"onboarding.screen"_s);
            return s && s->pageName() == QLatin1StringView(name);
        });
    }
    // A failed assertion here leaves only this helper, not the test that called it, so callers go
    // on to check the page or message that should follow.
    void newProjectThroughTheSheet(const QString &title)
    {
        click(u"onboarding.newProject"_s);
        auto *field = waitFor<shell::SafeTextField>(u"newProject.title"_s);
        ASSERT_TRUE(field);
        typeText(field->editor(), title);
        click(u"newProject.create"_s);
    }
    // A missing label gives "(none)", so the comparison in the test fails with a readable value
    // instead of crashing on a null pointer.
    QString text(const QString &key)
    {
        auto *label = waitFor<QLabel>(key);
        return label ? label->text() : u"(none)"_s;
    }
    QString buttonText(const QString &key)
    {
        auto *b = waitFor<QPushButton>(key);
        return b ? b->text() : u"(none)"_s;
    }
    // To the voice page with Talk chosen.
    void toVoicePage()
    {
        shell::OnboardingScreen *s = screen();
        ASSERT_TRUE(s);
        s->cubit().projectRestored();
        s->cubit().chooseStyle(shell::WritingStyle::Talk);
        QCoro::waitFor(s->cubit().continueFromStyle());
        ASSERT_TRUE(onPage("voice"));
    }
};

// Each row is a complete first run. The flows may skip pages, but all must end on /write with
// onboardingDone stored, the expected input mode and an open project.
TEST_F(OnboardingScreenTest, EveryFlowEndsOnWriteWithOnboardingDone)
{
    struct Case
    {
        const char *name;
        bool voiceOn;
        Begin begin;
        Style style;
        bool voicePage;
        const char *inputMode;
    };
    // Talk and Both lead to the voice page and Type skips it. Only Talk stores "dictated"; Both
    // stores "typed". With voice off, a new project goes straight to /write, yet a restored one is
    // still asked for its style.
    const Case cases[] = {
        {"voice on, Type", true, Begin::NewProject, Style::Type, false, "typed"},
        {"voice on, Talk", true, Begin::NewProject, Style::Talk, true, "dictated"},
        {"voice on, Both", true, Begin::NewProject, Style::Both, true, "typed"},
        {"voice off finishes at once", false, Begin::NewProject, Style::None, false, "typed"},
        {"a restore with voice off still asks", false, Begin::Restore, Style::Type, false, "typed"},
        {"a project already open", true, Begin::AlreadyOpen, Style::Talk, true, "dictated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous case's application before its home is deleted. In the first case
        // nothing has been started yet, so TearDown has to cope with that too.
        TearDown();
        home.dir.remove();
        // remove() deleted the folder itself, so it is made again at the same path.
        ASSERT_TRUE(QDir().mkpath(home.dir.path()));
        const QByteArray prefs = QByteArray("{\"onboardingDone\": false, \"voiceOn\": ")
            + (c.voiceOn ? "true" : "false") + "}";
        // A separate set of services creates the project and marks it opened, as an earlier run
        // would have. It goes out of scope with this block, before start brings up the application
        // that should find the project.
        if (c.begin == Begin::AlreadyOpen) {
            writeFile(preferences(), prefs);
            auto earlier = QCoro::waitFor(app::createServices());
            const auto p = QCoro::waitFor(earlier->projectRepo->create(u"Winter Road"_s, format::ProjectType::Novel));
            QCoro::waitFor(earlier->projectRepo->markOpened(p.id));
        }
        start(prefs);
        EXPECT_EQ(router().path(), u"/onboarding");
        switch (c.begin) {
        case Begin::NewProject:
            ASSERT_TRUE(onPage("promise"));
            newProjectThroughTheSheet(u"Winter Road"_s);
            break;
        case Begin::Restore:
            ASSERT_TRUE(onPage("promise"));
            // The pick is queued before the click, so that it is waiting when the restore button
            // asks for a file.
            files->picks.push_back(shell::PickedFile{u"A.tolvi.zip"_s, backupOf(u"A"_s)});
            click(u"onboarding.restore"_s);
            break;
        case Begin::AlreadyOpen:
            break;
        }
        // A project that was already open must arrive here without passing the promise page, which
        // is why its branch above does nothing.
        if (c.style != Style::None) {
            ASSERT_TRUE(onPage("howYouWrite"));
            const char *card = c.style == Style::Type ? "type" : c.style == Style::Talk ? "talk" : "both";
            click(u"onboarding.style."_s + QLatin1StringView(card));
            click(u"onboarding.continue"_s);
        }
        if (c.voicePage) {
            ASSERT_TRUE(onPage("voice"));
            // Clicking download also finishes onboarding; the wait below is for /write, not for
            // the download to complete.
            click(u"onboarding.download"_s);
        }
        ASSERT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
        EXPECT_EQ(jq(u".onboardingDone"_s, preferences()), u"true");
        EXPECT_EQ(jq(u".preferredInputMode"_s, preferences()), QLatin1StringView(c.inputMode));
        ASSERT_TRUE(shell().state().project);
        // A restored project keeps the title from its backup, "A", while the other cases use
        // "Winter Road".
        EXPECT_EQ(shell().state().project->meta.title, c.begin == Begin::Restore ? u"A" : u"Winter Road");
    }
}

// Going back must keep the choice in both places: the card shown as chosen and the style in the
// cubit's state. Both is checked as well, to prove that the highlight has not moved to another
// card.
TEST_F(OnboardingScreenTest, BackFromTheVoicePageKeepsTheStyle)
{
    start("{\"onboardingDone\": false, \"voiceOn\": true}");
    ASSERT_TRUE(onPage("promise"));
    newProjectThroughTheSheet(u"Winter Road"_s);
    ASSERT_TRUE(onPage("howYouWrite"));
    click(u"onboarding.style.talk"_s);
    click(u"onboarding.continue"_s);
    ASSERT_TRUE(onPage("voice"));
    click(u"onboarding.back"_s);
    ASSERT_TRUE(onPage("howYouWrite"));
    auto *talk = waitFor<shell::StyleCard>(u"onboarding.style.talk"_s);
    auto *both = waitFor<shell::StyleCard>(u"onboarding.style.both"_s);
    ASSERT_TRUE(talk && both);
    EXPECT_TRUE(talk->isChosen());
    EXPECT_FALSE(both->isChosen());
    EXPECT_EQ(screen()->cubit().state().style, shell::WritingStyle::Talk);
}

// Calls the cubit directly with a title of only spaces and a tab, then with an empty one. Both
// count as blank, and the second must not queue the same message behind the first.
TEST_F(OnboardingScreenTest, ABlankTitleShowsItsMessageOnce)
{
    start("{\"onboardingDone\": false, \"voiceOn\": true}");
    shell::OnboardingScreen *s = screen();
    ASSERT_TRUE(s);
    QCoro::waitFor(s->cubit().createProject(u" \t "_s, format::ProjectType::Novel));
    EXPECT_EQ(snackText(), u"Give your project a working title.");
    QCoro::waitFor(s->cubit().createProject(QString(), format::ProjectType::Novel));
    // Gives a second message the chance to arrive; without this the empty queue could merely mean
    // it had not been handled yet.
    settleEvents();
    EXPECT_EQ(snacks().queued(), 0);
    EXPECT_EQ(s->pageName(), u"promise");
    // A refused title must leave nothing in the library either.
    EXPECT_TRUE(QCoro::waitFor(repo().list()).isEmpty());
}

TEST_F(OnboardingScreenTest, WithNoModelsHolderThePageOffersTheSystemRecogniser)
{
    start("{\"onboardingDone\": false, \"voiceOn\": true}");
    // A window of its own whose Providers hold no dictation models holder.
    QWidget bare;
    Providers providers;
    providers.attachTo(&bare);
    // The settings and shell cubits come from the running application, but the screen's parent is
    // the bare window, so a provider lookup through its parents meets the empty Providers.
    auto *s = new shell::OnboardingScreen(root->providers().get<shell::SettingsCubit>(), shell(), {}, &bare);
    auto *layout = new QVBoxLayout(&bare);
    layout->addWidget(s);
    bare.resize(800, 700);
    // Needed for the wait below: a label only counts as visible once the window around it is
    // shown.
    bare.show();
    s->cubit().projectRestored();
    s->cubit().chooseStyle(shell::WritingStyle::Both);
    QCoro::waitFor(s->cubit().continueFromStyle());
    ASSERT_TRUE(waitUntil([&] { return s->pageName() == u"voice"; }));
    QLabel *system = nullptr;
    // The lambda fills in the outer pointer, so the label it waited for can be read afterwards.
    ASSERT_TRUE(waitUntil([&] {
        system = s->findChild<QLabel *>(u"onboarding.system"_s);
        return system && system->isVisible();
    }));
    EXPECT_TRUE(system->text().startsWith(u"Tolvi takes dictation with your device's own speech recogniser."_s));
    auto *offer = s->findChild<QLabel *>(u"onboarding.offer"_s);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->text(), u"Tolvi's own offline dictation models will be offered here as a free download in a "
                             u"coming update.");
    auto *finish = s->findChild<QPushButton *>(u"onboarding.finish"_s);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->text(), u"Use the system recogniser");
    // The download button and engine tile must not exist here at all; being hidden would not be
    // enough.
    EXPECT_FALSE(s->findChild<QWidget *>(u"onboarding.download"_s));
    EXPECT_FALSE(s->findChild<QWidget *>(u"onboarding.engine"_s));
}

TEST_F(OnboardingScreenTest, WithNoModelInstalledTheDownloadFinishesAtOnce)
{
    // The models come from a loopback port nothing listens on, so the download fails at once.
    start("{\"onboardingDone\": false, \"voiceOn\": true, \"dictationModelHost\": \"http://127.0.0.1:9\"}");
    toVoicePage();
    EXPECT_EQ(text(u"onboarding.offer"_s), u"Dictation here uses Tolvi's own on-device dictation: a free 224 MB "
                                           u"download, and nothing you say leaves this device.");
    EXPECT_EQ(text(u"onboarding.hint"_s),
              u"Say \"edit\" before a command, like \"edit delete sentence\". Tap ? in Write for the full list.");
    QWidget *tile = waitFor(u"engineTile.moonshine-small"_s);
    ASSERT_TRUE(tile);
    EXPECT_FALSE(tile->property("installed").toBool());
    // The finish button may exist as long as it is hidden, so this passes both when it is missing
    // and when it is invisible.
    EXPECT_FALSE(find(u"onboarding.finish"_s) && find(u"onboarding.finish"_s)->isVisible());
    EXPECT_FALSE(find(u"onboarding.system"_s));
    EXPECT_EQ(buttonText(u"onboarding.download"_s), u"Download · 224 MB");
    click(u"onboarding.download"_s);
    ASSERT_TRUE(waitUntil([&] { return router().path() == u"/write"; }));
    EXPECT_EQ(jq(u".onboardingDone"_s, preferences()), u"true");
    // The download starts, and its failure is a sentence.
    const dictation::VoiceModelsPort &port = root->providers().get<dictation::VoiceModelsPort>();
    // The state is read anew at each poll, since the download runs on after onboarding has closed.
    // The port's id is "small", while the tile's object name carries "moonshine-small".
    ASSERT_TRUE(waitUntil([&] { return port.modelsState().entry(u"small").status == dictation::ModelStatus::Failed; }));
    EXPECT_TRUE(port.modelsState().entry(u"small").error && !port.modelsState().entry(u"small").error->isEmpty());
}

TEST_F(OnboardingScreenTest, WithTheTinyModelInstalledThePageShowsItsEngine)
{
    // The tiny model's files at their exact sizes, sparse.
    const dictation::MoonshineModel tiny = *dictation::moonshineModelById(dictation::moonshineModels(), u"tiny");
    // Resizing gives each file its full length without writing any content, so the model has to be
    // recognised as installed without its contents being read. This comes before start, so that
    // the application finds the files when it looks.
    for (const dictation::MoonshineModelFile &f : tiny.files) {
        const QString path = home.support() + u"/models/moonshine-tiny/"_s + f.name;
        // Creates the parent of each file separately, which also covers a name that contains a
        // subfolder.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(f.bytes));
    }
    start("{\"onboardingDone\": false, \"voiceOn\": true}");
    // Waits until the installed models have been read; going on sooner could show the page before
    // the tiny model is known.
    ASSERT_TRUE(waitUntil([&] { return root->providers().get<dictation::VoiceModelsPort>().modelsState().loaded; }));
    toVoicePage();
    EXPECT_EQ(text(u"onboarding.offer"_s), u"Dictation runs entirely on this device, with:");
    QWidget *tile = waitFor(u"engineTile.moonshine-tiny"_s);
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->property("installed").toBool());
    auto *title = tile->findChild<QLabel *>(u"engineTile.moonshine-tiny.title"_s);
    auto *status = tile->findChild<QLabel *>(u"engineTile.moonshine-tiny.subtitle"_s);
    ASSERT_TRUE(title && status);
    EXPECT_EQ(title->text(), u"Light · fastest");
    // Only the beginning and end of the subtitle are fixed, leaving the text between them free to
    // change.
    EXPECT_TRUE(status->text().startsWith(u"Moonshine Tiny · "_s)) << status->text().toStdString();
    EXPECT_TRUE(status->text().endsWith(u" · installed · in use"_s)) << status->text().toStdString();
    EXPECT_FALSE(find(u"onboarding.download"_s) && find(u"onboarding.download"_s)->isVisible());
    // The same button reads "Use the system recogniser" when there is no models holder, and
    // "Continue" when a model is installed.
    EXPECT_EQ(buttonText(u"onboarding.finish"_s), u"Continue");
}

TEST_F(OnboardingScreenTest, ScrivenerImportAsksForItsSourceAndACancelStaysOnOnboarding)
{
    start("{\"onboardingDone\": false}");
    ASSERT_TRUE(onPage("promise"));
    click(u"onboarding.scrivener"_s);
    ASSERT_TRUE(waitFor(u"scriv.source"_s));
    // Escape goes to the source prompt itself, and the wait that follows allows for it being
    // removed a little later.
    QTest::keyClick(find(u"scriv.source"_s), Qt::Key_Escape);
    EXPECT_TRUE(tolvi::test::waitUntil([&] { return !find(u"scriv.source"_s); }));
    EXPECT_EQ(router().path(), u"/onboarding");
}

} // namespace

namespace {

// Creating the project fails on disk while the application is running. The user must see the
// reason and stay on the first page, from where another attempt is possible.
TEST_F(OnboardingScreenTest, AProjectThatCannotBeCreatedShowsWhyAndStaysOnThePromise)
{
    start("{\"onboardingDone\": false, \"voiceOn\": true}");
    ASSERT_TRUE(onPage("promise"));
    // A file where the projects folder should be: no folder can be made.
    ASSERT_TRUE(QDir(repo().root()).removeRecursively());
    writeFile(repo().root(), "not a folder");
    newProjectThroughTheSheet(u"Winter Road"_s);
    const QString sentence = snackText();
    // The library's own sentence, not a generic one.
    EXPECT_TRUE(sentence.startsWith(u"Could not create the folder"_s)) << sentence.toStdString();
    // The message must still be showing, and its object name marks it as a failed action and not
    // an ordinary notice.
    ASSERT_TRUE(snacks().current());
    EXPECT_EQ(snacks().current()->objectName(), u"action.failed");
    EXPECT_EQ(screen()->pageName(), u"promise");
    EXPECT_EQ(router().path(), u"/onboarding");
    // Listing has to cope with a root that is a plain file, and reports no projects.
    EXPECT_TRUE(QCoro::waitFor(repo().list()).isEmpty());
}

} // namespace
