/*
 * Drives the audiobook screen as a user would, finding its widgets by object name, and checks what
 * they show against the state of the cubit behind it. A test typically picks a format, queues a
 * folder for the fake picker, presses start and then moves the fake clock until the cubit reaches
 * the state it waits for. Setting stored lines that report some as missing holds a render in its
 * waiting phase; leaving them unset lets it run straight through to files on disk. Screen, cubit,
 * studio and clock are shared through the fixture, so a change to one of them is seen by the
 * others.
 */
#include "audiobookscreenfixture.h"

#include "common/preferences/preferencesstore.h"
#include "data/settingsrepository.h"
#include "narration/audiobookcubit.h"
#include "narration/audiobookstate.h"
#include "narration/ui/audiobookscreen.h"
#include "shell/fakefileservice.h"
#include "shell/settingscubit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSet>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using narration::AudiobookCubit;
using narration::AudiobookFormat;
using narration::AudiobookLayout;
using narration::AudiobookState;
using narration::ui::AudiobookScreen;
using test::await;

namespace {

using test::AudiobookScreenTest;
using test::CountedLines;
using test::shown;

TEST_F(AudiobookScreenTest, TextsOfProgressAndOutcome)
{
    struct Detail
    {
        const char *name;
        // doneAtStart holds the lines that were there before the render began. They count in "x of
        // y" but not in the pace, which comes from done minus doneAtStart.
        int done, total, doneAtStart;
        qint64 seconds; // since the clock started
        const char16_t *text;
    };
    // The third row made 36 - 30 = 6 lines in 195 s and has 4 left: 195 × 4 ÷ 6 = 130 s, shown as
    // 2 min 10 s. In the second row 4 lines are too few for a pace, and in the last nothing is
    // left to estimate. A total of 0 gives no text at all.
    const Detail details[] = {
        {"not counted yet", 0, 0, 0, 10, u""},
        {"too few done for an estimate", 4, 10, 0, 60, u"4 of 10 lines"},
        {"waiting, 6 made since the start", 36, 40, 30, 195, u"36 of 40 lines \u00B7 about 2 min 10 s to go"},
        {"all done", 10, 10, 0, 60, u"10 of 10 lines"},
    };
    for (const Detail &d : details) {
        SCOPED_TRACE(d.name);
        AudiobookState s;
        s.running = true;
        // With a start at 0, the clock value passed to detailText() is also the time elapsed, in
        // microseconds.
        s.started = 0;
        s.done = d.done;
        s.total = d.total;
        s.doneAtStart = d.doneAtStart;
        EXPECT_EQ(AudiobookScreen::detailText(s, d.seconds * 1'000'000), QString::fromUtf16(d.text));
    }
    // The smaller unit is padded to two digits: 65 s is 1 min 05 s. From an hour on the seconds
    // are dropped, so 3725 s, which is 1 h 2 min 5 s, reads 1 h 02 min.
    EXPECT_EQ(AudiobookScreen::doneText(3, 65s), u"Done: 3 files, 1 min 05 s long"_s);
    EXPECT_EQ(AudiobookScreen::doneText(1, 3725s), u"Done: 1 file, 1 h 02 min long"_s);
}

// The idle screen: its defaults, the speed following the settings, and the
// reasons that keep the start button off, for every format.
TEST_F(AudiobookScreenTest, IdleScreenAndItsReasons)
{
    EXPECT_FALSE(shown(at(u"audiobook.progress"_s)));
    EXPECT_FALSE(shown(at(u"audiobook.outcome"_s)));
    QStringList formats;
    // A star marks the checked buttons, so one comparison covers the names, the defaults and the
    // order in which findChildren meets them.
    for (QRadioButton *r : screen->findChildren<QRadioButton *>())
        formats.append(r->objectName() + (r->isChecked() ? u"*"_s : u""_s));
    EXPECT_EQ(formats, (QStringList{u"audiobook.format.mp3*"_s, u"audiobook.format.opus"_s, u"audiobook.format.flac"_s,
                                    u"audiobook.layout.perChapter*"_s, u"audiobook.layout.single"_s}));
    EXPECT_EQ(at<QRadioButton>(u"audiobook.format.opus"_s)->text(), u"Ogg Opus"_s);
    EXPECT_EQ(text(u"audiobook.layout.single.hint"_s), u"Tidier; not every player shows the chapter marks"_s);
    EXPECT_EQ(text(u"audiobook.speed"_s), u"Read at 1.0\u00D7"_s);
    // The screen was built on this same settings holder, so its label must follow without being
    // reopened.
    settingsHolder.setPlaybackSpeed(1.5);
    EXPECT_EQ(text(u"audiobook.speed"_s), u"Read at 1.5\u00D7"_s);
    EXPECT_TRUE(at<QPushButton>(u"audiobook.start"_s)->isEnabled());
    EXPECT_FALSE(shown(at(u"audiobook.why"_s)));

    struct Case
    {
        const char *name;
        bool native;
        bool pack;
        const char16_t *why;
    };
    const Case cases[] = {
        {"no engine of a voice of one's own", false, true,
         u"Audiobooks need an engine that reads in a voice of your own, which this version of Tolvi lacks."},
        {"no voice engine installed", true, false,
         u"Download a voice engine first, in Settings \u25B8 Speech \u25B8 Voice engines."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        studio.nativeFolder = c.native ? std::optional(dir.filePath(u"lib"_s)) : std::nullopt;
        studio.hasPack = c.pack;
        // mp3 is the checked format at the start, so it comes last: this way each click really
        // changes the choice, and the next case begins from mp3 again.
        for (const char16_t *format : {u"flac", u"opus", u"mp3"}) {
            at<QRadioButton>(u"audiobook.format."_s + QString::fromUtf16(format))->click();
            EXPECT_EQ(narration::nameOf(screen->format()), QString::fromUtf16(format));
            EXPECT_TRUE(shown(at(u"audiobook.why"_s)));
            EXPECT_EQ(text(u"audiobook.why"_s), QString::fromUtf16(c.why));
            EXPECT_FALSE(at<QPushButton>(u"audiobook.start"_s)->isEnabled());
        }
    }
}

TEST_F(AudiobookScreenTest, RefusedShowsOnlyTheOutcomeWithTheReasonAlsoAboveStart)
{
    studio.nativeFolder.reset();
    const QString reason =
        u"Audiobooks need an engine that reads in a voice of your own, which this version of Tolvi lacks."_s;
    // Goes to the cubit directly, since a missing engine keeps the start button off. The refusal
    // has to come from the cubit's own check, and its reason must match the one the screen shows
    // above the button.
    await(cubit->start(chosen, AudiobookFormat::mp3, AudiobookLayout::perChapter));
    EXPECT_FALSE(shown(at(u"audiobook.progress"_s)));
    ASSERT_TRUE(shown(at(u"audiobook.outcome"_s)));
    EXPECT_EQ(text(u"audiobook.error"_s), reason);
    EXPECT_FALSE(shown(at(u"audiobook.done"_s)));
    EXPECT_EQ(text(u"audiobook.why"_s), reason);
    EXPECT_FALSE(at<QPushButton>(u"audiobook.start"_s)->isEnabled());

    QTest::mouseClick(at<QPushButton>(u"audiobook.clear"_s), Qt::LeftButton);
    EXPECT_FALSE(shown(at(u"audiobook.outcome"_s)));
    EXPECT_FALSE(shown(at(u"audiobook.progress"_s)));
    // Clearing takes the state all the way back to a default one, not only the card off the
    // screen.
    EXPECT_EQ(cubit->state(), AudiobookState());
}

TEST_F(AudiobookScreenTest, ACancelledPickStartsNothing)
{
    // An empty optional in the queue is what the fake picker hands back for a cancelled dialog.
    files.folders.push_back(std::nullopt);
    QTest::mouseClick(at<QPushButton>(u"audiobook.start"_s), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Proves that the click did open the picker; without this the checks below would also pass for
    // a button that does nothing.
    EXPECT_EQ(files.folderTitles.size(), 1);
    EXPECT_EQ(cubit->state(), AudiobookState());
    EXPECT_TRUE(at<QPushButton>(u"audiobook.start"_s)->isEnabled());
    EXPECT_TRUE(QDir(chosen).isEmpty());
}

// While the background renderer makes the missing lines: first the bar runs
// on its own, then counts, and the estimate moves every second on the clock;
// choices are ignored; Stop is pressed once and the card says it stopped.
TEST_F(AudiobookScreenTest, ProgressWhileWaitingThenStopped)
{
    // Enough narrator lines for forty distinct ones in all.
    const QString dedication = path + u"/text/dedi0001.md"_s;
    {
        stored = std::make_shared<CountedLines>();
        stored->missingAnswers = {0};
        const auto plan = await(narration::planAudiobook(session, cast()));
        QSet<QString> distinct;
        for (const auto &section : plan)
            for (const auto &line : section.lines)
                if (!line.text.trimmed().isEmpty())
                    distinct.insert(line.voice.value_or(u"-"_s) + u'|' + line.text);
        QFile file(dedication);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Starts at the number of distinct lines already there, so exactly enough are added to
        // reach 40. The number in each text keeps the padding lines distinct, and the one in the
        // marker keeps their paragraph ids distinct.
        for (qsizetype i = distinct.size(); i < 40; ++i)
            file.write(u"\n\nLine number %1 of the padding. <!-- p:pad%1 -->\n"_s.arg(i).toUtf8());
    }
    stored->running = true;
    // The first answer leaves 10 of 40 missing, so the render starts from 30 done; the second
    // leaves 4, which makes 36 done. These are the numbers of the waiting row in
    // TextsOfProgressAndOutcome.
    stored->missingAnswers = {10, 4};

    // What the screen showed at each state, taken after the screen's own rebuild.
    struct Seen
    {
        bool card;
        int maximum;
        QString message;
        QString detail;
    };
    QList<Seen> seen;
    Subscription watching = cubit->listen([&](const AudiobookState &s) {
        // States after Stop are left out, so the last entry still describes the waiting phase.
        if (s.running && !s.stopping)
            seen.append({shown(at(u"audiobook.progress"_s)), at<QProgressBar>(u"audiobook.bar"_s)->maximum(),
                         text(u"audiobook.message"_s), text(u"audiobook.detail"_s)});
    });
    clickStart(chosen);
    clickStart(chosen); // pressed twice quickly: still one render
    ASSERT_TRUE(runUntil([&] { return cubit->state().done == 36; }));
    EXPECT_EQ(stored->asked, 40);
    // Two folders were queued but the picker was asked only once, so the second click never got as
    // far as choosing a folder.
    EXPECT_EQ(files.folderTitles.size(), 1);
    ASSERT_GE(seen.size(), 2);
    EXPECT_TRUE(seen.first().card);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy bar without a percentage,
    // which suits the time before the lines are counted.
    EXPECT_EQ(seen.first().maximum, 0);
    EXPECT_EQ(seen.first().message, u"Getting the book ready\u2026"_s);
    EXPECT_EQ(seen.first().detail, u""_s);
    EXPECT_EQ(seen.last().message, u"Making the audio: 4 lines to go"_s);
    EXPECT_EQ(at<QProgressBar>(u"audiobook.bar"_s)->maximum(), 40);
    EXPECT_FALSE(at<QPushButton>(u"audiobook.start"_s)->isEnabled());

    // The estimate is the wait's time × 4 ÷ 6; the refresh moves it between polls.
    const qint64 started = *cubit->state().started;
    bool estimated = false;
    const int refreshesBefore = screen->refreshes();
    ASSERT_TRUE(runUntil(
        [&] {
            // The expected text holds only for a moment, around 195 s after the start, so a
            // sighting is remembered while the clock runs on to 197 s. The steps are shorter than
            // the one-second refresh, so that moment is not jumped over.
            estimated = estimated || text(u"audiobook.detail"_s) == u"36 of 40 lines \u00B7 about 2 min 10 s to go"_s;
            return clock.monotonicMicros() > started + 197'000'000;
        },
        250ms));
    EXPECT_TRUE(estimated);
    EXPECT_GE(screen->refreshes() - refreshesBefore, 90);

    // Choices made now are ignored.
    at<QRadioButton>(u"audiobook.format.flac"_s)->click();
    at<QRadioButton>(u"audiobook.layout.single"_s)->click();
    // Both the stored choice and the marks are checked, because a click on an enabled radio button
    // moves the mark by itself.
    EXPECT_EQ(screen->format(), AudiobookFormat::mp3);
    EXPECT_EQ(screen->layout(), AudiobookLayout::perChapter);
    EXPECT_TRUE(at<QRadioButton>(u"audiobook.format.mp3"_s)->isChecked());
    EXPECT_TRUE(at<QRadioButton>(u"audiobook.layout.perChapter"_s)->isChecked());

    QTest::mouseClick(at<QPushButton>(u"audiobook.stop"_s), Qt::LeftButton);
    // Stop is first only a request: stopping is set at once, while running goes false later, which
    // ended() waits for.
    EXPECT_TRUE(cubit->state().stopping);
    EXPECT_EQ(text(u"audiobook.message"_s), u"Stopping\u2026"_s);
    EXPECT_FALSE(at<QPushButton>(u"audiobook.stop"_s)->isEnabled());
    ASSERT_TRUE(ended());
    EXPECT_FALSE(shown(at(u"audiobook.progress"_s)));
    EXPECT_EQ(text(u"audiobook.error"_s), u"Stopped. The chapters already finished are kept."_s);
    EXPECT_TRUE(at<QPushButton>(u"audiobook.start"_s)->isEnabled());
}

// One file with chapter marks, rendered live: the outcome names it and its
// folder, which can be selected and copied; ffprobe finds the chapters.
TEST_F(AudiobookScreenTest, DoneShowsTheFilesAndASelectableFolder)
{
    // No stored lines are set in this test, so the cubit is handed a null pointer and has nothing
    // to wait for.
    at<QRadioButton>(u"audiobook.format.flac"_s)->click();
    at<QRadioButton>(u"audiobook.layout.single"_s)->click();
    clickStart(chosen);
    ASSERT_TRUE(ended());
    const AudiobookState s = cubit->state();
    ASSERT_TRUE(s.result) << s.error.value_or(u"-"_s).toStdString();
    ASSERT_EQ(s.result->files.size(), 1);
    EXPECT_FALSE(shown(at(u"audiobook.progress"_s)));
    EXPECT_FALSE(shown(at(u"audiobook.error"_s)));
    EXPECT_TRUE(text(u"audiobook.done"_s).startsWith(u"Done: 1 file, "_s));
    // The result keeps its duration as a plain count of microseconds, hence the wrapping before
    // doneText() can format it.
    EXPECT_EQ(text(u"audiobook.done"_s), AudiobookScreen::doneText(1, std::chrono::microseconds(s.result->duration)));
    auto *folder = at<QLabel>(u"audiobook.folder"_s);
    EXPECT_EQ(folder->text(), chosen + u"/The Lantern Road (audiobook)"_s);
    EXPECT_TRUE(folder->textInteractionFlags() & Qt::TextSelectableByMouse);
    folder->setFocus();
    QTest::keyClick(folder, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(folder->selectedText(), folder->text());

    const QJsonObject probed = test::probe(s.result->files.first());
    EXPECT_GT(probed.value(u"chapters"_s).toArray().size(), 1);
    EXPECT_EQ(probed.value(u"format"_s).toObject().value(u"format_name"_s).toString(), u"flac"_s);

    QTest::mouseClick(at<QPushButton>(u"audiobook.clear"_s), Qt::LeftButton);
    EXPECT_FALSE(shown(at(u"audiobook.outcome"_s)));
}

TEST_F(AudiobookScreenTest, BadFoldersAndTitles)
{
    // A folder whose path is taken by a file.
    const QString taken = dir.filePath(u"taken"_s);
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    at<QRadioButton>(u"audiobook.format.flac"_s)->click();
    // The book's folder would have to be made inside a plain file, so the render must end in an
    // error and leave that file as it was.
    clickStart(taken);
    ASSERT_TRUE(ended());
    ASSERT_TRUE(cubit->state().error);
    EXPECT_TRUE(cubit->state().error->startsWith(u"The audiobook stopped: "_s))
        << cubit->state().error->toStdString();
    EXPECT_EQ(text(u"audiobook.error"_s), *cubit->state().error);
    EXPECT_TRUE(QFileInfo(taken).isFile());
    QTest::mouseClick(at<QPushButton>(u"audiobook.clear"_s), Qt::LeftButton);

    // A title of only "/" still gives one folder inside the chosen one.
    await(session.updateMeta([](const format::ProjectMeta &m) { return m.withTitle(u"/"_s); }, u"title"_s));
    clickStart(chosen);
    ASSERT_TRUE(ended());
    ASSERT_TRUE(cubit->state().result) << cubit->state().error.value_or(u"-"_s).toStdString();
    EXPECT_EQ(QDir(chosen).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{u"Untitled (audiobook)"_s});
}

// The refresh runs only while a render does and the screen is there.
TEST_F(AudiobookScreenTest, RefreshTimerLivesWithTheScreen)
{
    const int idle = clock.pendingTimers();
    clock.advance(5s);
    EXPECT_EQ(screen->refreshes(), 0);

    stored = std::make_shared<CountedLines>();
    stored->running = true;
    // Five lines that stay missing keep the render waiting, so it is still running when the screen
    // is deleted.
    stored->missingAnswers = {5};
    clickStart(chosen);
    ASSERT_TRUE(runUntil([&] { return cubit->state().total > 0; }));
    const int before = screen->refreshes();
    for (int i = 0; i < 10; ++i) {
        clock.advance(1s);
        QCoreApplication::processEvents();
    }
    // Ten steps of one second allow at most ten refreshes; the lower bound is loose on purpose, as
    // only a steady refresh matters here.
    EXPECT_GE(screen->refreshes() - before, 5);
    EXPECT_LE(screen->refreshes() - before, 10);

    const int withScreen = clock.pendingTimers();
    delete screen;
    screen = nullptr;
    // Exactly one timer goes with the screen, its refresh. The others belong to the render, which
    // must not depend on the screen.
    EXPECT_EQ(clock.pendingTimers(), withScreen - 1);
    EXPECT_GE(clock.pendingTimers(), idle);
    // The render goes on without it.
    EXPECT_TRUE(cubit->state().running);
    cubit->stop();
    EXPECT_TRUE(runUntil([&] { return !cubit->state().running; }));
    // A new screen on the same cubit never saw the render end, so it must read the outcome from
    // the current state.
    open();
    EXPECT_EQ(text(u"audiobook.error"_s), u"Stopped. The chapters already finished are kept."_s);
}

} // namespace
