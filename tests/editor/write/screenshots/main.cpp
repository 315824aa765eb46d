// Screenshots of the whole Write screen: 839 and 840 px wide with AI and
// voice on, a screenplay with its script bar, the recovery and save-failed
// banners, voice mode with the engine in the status line, a document that is
// missing and one still loading, a reading aloud under way (its stop button
// and the reading mark), in the paper and dark themes, written as PNG
// files to the folder named by TOLVI_SHOTS_DIR (scripts/screenshots/
// writescreen.sh runs this under a virtual X display). Built on the Write
// editor's test fixture, so every picture shows the real widgets over a real
// project.

#include "scriptedreading.h"
#include "writefixture.h"

#include "common/state/cubit.h"
#include "dictation/dictationblocport.h"
#include "editor/ui/writescreen.h"
#include "narration/readaloudcubit.h"
#include "shell/appshellcubit.h"
#include "shell/ui/router.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

using namespace writetest;

namespace {

// A dictation port without an engine: the state changes when a test calls set(), and listeners are
// served by the Cubit base. Voice mode can thus be pictured without a microphone.
class ShotDictation : public dictation::DictationBlocPort, public Cubit<dictation::DictationState>
{
public:
    ShotDictation() : Cubit(dictation::DictationState{}) {}
    const dictation::DictationState &dictationState() const override { return state(); }
    Subscription listenDictation(std::function<void(const dictation::DictationState &)> l) override
    {
        return listen(std::move(l));
    }
    void set(const dictation::DictationState &s) { emitState(s); }
};

// Mounts the real WriteScreen over the fixture's project and grabs it from the display. Each test
// brings the bloc into a state, then for each theme applies the theme, mounts a fresh screen and
// shoots it.
class ScreenShots : public WriteTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        // GTEST_SKIP returns from SetUp, yet GoogleTest still calls TearDown, which is why that
        // one checks the folder name again.
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        // Set ahead of the base SetUp, so that the reader is already in place when that runs.
        readerPort = &reading;
        WriteTest::SetUp();
        providers.provide(shellHolder);
        providers.provide(router);
        providers.provide(projects);
        providers.provide<dictation::DictationBlocPort>(dictation);
        await(shellHolder.openProject(project));
        settings.setVoice(true);
        settings.setAiMode(ai::AiMode::Full);
        window.move(40, 40);
        settle();
    }
    void TearDown() override
    {
        // The reading ends while the screen that shows it still exists; the screen in turn goes
        // before the shell is closed.
        await(reading.stop());
        delete screen.data();
        // An empty name means SetUp skipped before any project was opened in the shell.
        if (!out.isEmpty())
            shellHolder.close();
        WriteTest::TearDown();
    }
    // Applies to the whole application, and is called before mountScreen() so that the new screen
    // is built under the theme.
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    void mountScreen(int width, int height = 560)
    {
        delete screen.data();
        window.resize(width, height);
        settle(20);
        screen = new WriteScreen(&window);
        screen->setGeometry(0, 0, width, height);
        screen->show();
        // Waits up to about a second (100 rounds of 10 ms) for the editor view to be ready. A
        // missing or loading document is not in the Ready state, so the loop ends at once there
        // instead of using up its rounds.
        for (int i = 0; i < 100 && bloc->state().status == EditorStatus::Ready
                        && !(screen->editorView() && screen->editorView()->isReady());
             ++i)
            settle(10);
        settle(150);
    }
    void shoot(const QString &name)
    {
        settle(300);
        const QRect r = window.frameGeometry();
        // Takes the pixels from the screen, not from the widget, so popups are included, and so
        // would be any other window lying over this one. The frame geometry is in screen
        // coordinates, as the grab of window 0 expects.
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        ASSERT_TRUE(shot.save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    // The second paragraph holds two sentences of dialogue, which the reading test needs in order
    // to stop on the second.
    void story()
    {
        write({para(u"aaaa01"_s, u"The ferry came in late, its horn low over the water."_s),
               para(u"bbbb02"_s, u"\u201cYou\u2019re here,\u201d Mara said. \u201cI thought you\u2019d given up.\u201d"_s)});
        open(docId);
    }

    QString out;
    doubles::ScriptedTts voice;
    doubles::NoStoredAudio stored;
    // Declared after the voice and the stored audio it is built from: members are constructed in
    // this order and destroyed in reverse, so the cubit never outlives them.
    narration::ReadAloudCubit reading{voice, {}, {}, stored, {}, 1.0};
    ShotDictation dictation;
    // Becomes null if the window deletes its child first, which keeps the delete in mountScreen()
    // and TearDown() valid.
    QPointer<WriteScreen> screen;
    shell::AppShellCubit shellHolder{projects, session};
    // The routes lead to empty widgets, because the pictures mount the screen directly on the
    // window and not through the router.
    shell::Router router{{shell::Route{u"/write"_s, [](const shell::RouteState &) { return new QWidget; }},
                          shell::Route{u"/contents"_s, [](const shell::RouteState &) { return new QWidget; }}},
                         [](shell::NavigationShell &nav) { return nav.view(); },
                         {shell::Route{u"/history"_s, [](const shell::RouteState &) { return new QWidget; }}},
                         u"/write"_s};
    // The second part of each pair ends the file name, so the themes do not overwrite each other's
    // pictures.
    const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                 {shell::TolviThemeKind::Dark, u"dark"_s}};
};

// The empty document gets its own loop, since opening it replaces the story that the other
// pictures need.
TEST_F(ScreenShots, NarrowWideVoiceModeAndTheEmptyHint)
{
    story();
    for (const auto &[kind, name] : themes) {
        theme(kind);
        // Two widths one pixel apart, to picture the layout on both sides of the step from narrow
        // to wide.
        for (const int width : {839, 840}) {
            mountScreen(width);
            shoot(u"write-"_s + QString::number(width) + u'-' + name);
        }
        dictation::DictationState listening;
        listening.status = dictation::DictationStatus::Listening;
        listening.voiceMode = true;
        listening.engineLabel = u"On-device dictation"_s;
        dictation.set(listening);
        mountScreen(840);
        shoot(u"voice-mode-"_s + name);
        // Back to the default state, or voice mode would also show in the 400 px picture and in
        // the next theme.
        dictation.set({});
        mountScreen(400);
        shoot(u"narrow-400-"_s + name);
    }
    const QString empty = await(binder.createDocument());
    open(empty);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        shoot(u"empty-hint-"_s + name);
    }
}

// Drives a reading by hand through the scripted voice: the button starts it, finishSpeech() ends
// the first sentence, and the picture is taken once the second has been handed to the voice.
TEST_F(ScreenShots, ReadingAloud)
{
    story();
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        // Set anew for each theme, so that each reading starts at the dialogue paragraph and not
        // at the top of the text.
        caret(u"bbbb02"_s, 0);
        auto *read = screen->findChild<QWidget *>(u"write.readAloud"_s);
        ASSERT_TRUE(read);
        QTest::mouseClick(read, Qt::LeftButton);
        // The second sentence of the dialogue line.
        for (int i = 0; i < 200 && voice.spoken.size() < 1; ++i)
            settle(10);
        voice.finishSpeech();
        // Waits at most about two seconds for the next sentence, so a reading that stalls cannot
        // hang the run.
        for (int i = 0; i < 200 && voice.spoken.size() < 2; ++i)
            settle(10);
        shoot(u"reading-"_s + name);
        await(reading.stop());
        // The waits above count from zero; with the old sentences left in the list, the next theme
        // would not wait at all.
        voice.spoken.clear();
    }
}

TEST_F(ScreenShots, AScreenplayWithItsScriptBar)
{
    const auto script = await(projects.create(u"The Crossing"_s, format::ProjectType::Screenplay));
    await(session.open(script));
    // The session and the shell each hold their own open project, so both have to be moved to the
    // script.
    await(shellHolder.openProject(script));
    open(*script.lastDocId);
    type(u"Rain on the harbour. A ferry horn, low and long."_s);
    settle(100);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        shoot(u"screenplay-"_s + name);
    }
}

// Goes through three stages of trouble in one document, in this order: text offered for recovery,
// a failed save, and a failed save with a failing journal. Each stage builds on the state the one
// before it left.
TEST_F(ScreenShots, BothBanners)
{
    story();
    caret(u"bbbb02"_s, 0);
    type(u"At last. "_s);
    advance(400ms); // journalled only
    open(docId);    // offered back
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        shoot(u"recovery-"_s + name);
    }
    // Answers the offer, so that the recovery banner is out of the way before the failing save is
    // set up.
    bloc->add(EditorRecoveryResolved{false});
    settle(200);
    // Makes writes to this document's text file fail. The 1300 ms below carry the typing past the
    // save, where the 400 ms above reached the journal alone.
    failPaths->append(u"text/"_s + docId + u".md"_s);
    caret(u"aaaa01"_s, 0);
    type(u"Night. "_s);
    advance(1300ms);
    for (int i = 0; i < 100 && bloc->state().saveStatus != SaveStatus::Failed; ++i)
        settle(10);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        shoot(u"save-failed-"_s + name);
    }
    // The journal failing too: the banner no longer promises it, and a long
    // cause wraps under the first sentence.
    journalFails();
    type(u"Dawn. "_s);
    advance(400ms);
    // Waits for a failure that no longer counts on the journal. The earlier failure is still in
    // the state, so checking for any failure would end the wait too soon.
    for (int i = 0; i < 100 && (!bloc->state().saveFailure || bloc->state().saveFailure->journalHolds); ++i)
        settle(10);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        shoot(u"save-failed-journal-too-"_s + name);
    }
    // Journal and file writes work again before TearDown closes the project.
    journalWorks();
    failPaths->clear();
}

// Requests the documents directly and polls for the status wanted, since neither picture is of a
// document that finished loading.
TEST_F(ScreenShots, MissingAndLoading)
{
    bloc->add(editortest::request(u"gone0000"_s));
    for (int i = 0; i < 100 && bloc->state().status != EditorStatus::Missing; ++i)
        settle(10);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        shoot(u"missing-"_s + name);
    }
    // Loading this document now waits at the gate of the AI marks, so it stays in the Loading
    // state while both themes are shot.
    aiMarks.slowDoc = docId;
    bloc->add(editortest::request(docId));
    for (int i = 0; i < 100 && bloc->state().status != EditorStatus::Loading; ++i)
        settle(10);
    for (const auto &[kind, name] : themes) {
        theme(kind);
        mountScreen(840);
        shoot(u"loading-"_s + name);
    }
    // Lets the held load finish and settle before the fixture is taken down.
    aiMarks.gate.open();
    settle(200);
}

} // namespace
