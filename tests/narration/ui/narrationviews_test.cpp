#include "viewsfixture.h"

#include "shell/ui/tolvitheme.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tolvi::test {
namespace {

using narration::PerformancesCubit;
using narration::PerformancesState;
using narration::PrerenderState;
using narration::SceneAudio;
using narration::SegmentAt;
using narration::ui::AudioRenderingBar;
using narration::ui::PrerenderTile;

TEST(NarrationTexts, RateTimeStatusAndSubtitleAsOneTable)
{
    using narration::ui::rateText;
    using narration::ui::timeText;
    // Ties round up where printf's "%.1f" gives the even neighbour.
    const QList<std::pair<double, QString>> rates = {
        {1.0, u"1.0×"_s}, {1.25, u"1.3×"_s}, {2.75, u"2.8×"_s}, {1.45, u"1.4×"_s}, {2.25, u"2.3×"_s}, {1.75, u"1.8×"_s},
        {1.15, u"1.1×"_s}, {2.5, u"2.5×"_s}, {3.0, u"3.0×"_s}, {1.96, u"2.0×"_s},
    };
    for (const auto &[rate, text] : rates)
        EXPECT_EQ(rateText(rate), text) << rate;
    EXPECT_EQ(timeText(0s), u"0:00"_s);
    EXPECT_EQ(timeText(65s), u"1:05"_s);
    EXPECT_EQ(timeText(75min), u"75:00"_s);
    EXPECT_EQ(timeText(59999ms), u"0:59"_s);

    PrerenderState idle;
    idle.scenes = {{u"a"_s, {4, 4}}, {u"b"_s, {2, 2}}, {u"c"_s, {3, 3}}, {u"d"_s, {1, 3}}, {u"e"_s, {0, 0}}};
    PrerenderState none;
    none.scenes = {{u"e"_s, {0, 0}}};
    PrerenderState voicing;
    voicing.scene = u"Dock"_s;
    voicing.done = 2;
    voicing.total = 7;
    PrerenderState pausing = voicing;
    pausing.paused = true;
    PrerenderState paused;
    paused.paused = true;
    PrerenderState waiting = voicing;
    waiting.waiting = true;
    const QList<std::pair<PrerenderState, QString>> statuses = {
        {idle, u"Audio rendering: 3 of 4 scenes ready."_s},
        {none, u"Audio rendering: starts once you stop writing."_s},
        {voicing, u"Audio rendering: voicing “Dock”, 2 of 7."_s},
        {pausing, u"Audio rendering: pausing after this bit of “Dock”…"_s},
        {paused, u"Audio rendering: paused."_s},
        {waiting, u"Audio rendering: waiting while you listen."_s},
    };
    for (const auto &[state, text] : statuses)
        EXPECT_EQ(AudioRenderingBar::statusText(state), text);

    const QString reason = u"Choose the narrator’s voice first."_s;
    EXPECT_EQ(PrerenderTile::subtitleText(voicing, true, reason), reason);
    EXPECT_TRUE(PrerenderTile::subtitleText(voicing, false, std::nullopt).startsWith(u"Voice each scene in the background"_s));
    EXPECT_EQ(PrerenderTile::subtitleText(waiting, true, std::nullopt), u"Waiting while you listen."_s);
    EXPECT_EQ(PrerenderTile::subtitleText(paused, true, std::nullopt),
              u"On. Scenes are voiced a few minutes after you stop changing them."_s);
    EXPECT_EQ(PrerenderTile::subtitleText(voicing, true, std::nullopt), u"Voicing “Dock”: 2 of 7."_s);
}

TEST(NarrationTexts, EveryDigitOfTheCountHasOneAdvance)
{
    const QFont font = narration::ui::ReadAloudBar::countFont();
    EXPECT_EQ(QFontInfo(font).family(), font.family()) << "the face is installed";
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(u'0');
    for (char16_t d = u'1'; d <= u'9'; ++d)
        EXPECT_EQ(metrics.horizontalAdvance(QChar(d)), zero) << char(d);
}

// Performances -------------------------------------------------------------

TEST_F(NarrationViews, PerformancesLoadMakeAndCapAsOneTable)
{
    const SegmentAt segment = firstSegment();
    storeTakes(segment, 1);

    // One stored take: two "Making…" rows that fill in one after another.
    {
        PerformancesCubit cubit(prerenderer, segment);
        QStringList shapes;
        auto seen = cubit.listen([&](const PerformancesState &s) {
            QString shape;
            for (const auto &a : s.audios)
                shape += a ? u'T' : u'_';
            if (shapes.isEmpty() || shapes.back() != shape)
                shapes << shape;
        });
        await(cubit.start());
        EXPECT_EQ(shapes, (QStringList{u"T"_s, u"T__"_s, u"TT_"_s, u"TTT"_s}));
        EXPECT_FALSE(cubit.state().making);
        EXPECT_EQ(jq(u".segments[\"%1\"].takes | length"_s.arg(segment.key), path + u"/audio/index.json"_s), u"3"_s);
        await(cubit.closeAndWait());
    }

    // "Make 3 more" at 9 (leading to 12), not at 10 or 11.
    struct Case
    {
        int stored;
        bool enabled;
    };
    for (const Case &c : {Case{9, true}, Case{10, false}, Case{11, false}}) {
        const SegmentAt other = segment.withTakes(0);
        SegmentAt s = other;
        s.key = segment.key + u"-"_s + QString::number(c.stored);
        storeTakes(s, c.stored);
        PerformancesCubit cubit(prerenderer, s);
        await(cubit.start());
        EXPECT_EQ(cubit.state().audios.size(), c.stored);
        EXPECT_EQ(cubit.state().canMakeMore(), c.enabled) << c.stored;
        if (c.enabled) {
            await(cubit.more());
            EXPECT_EQ(cubit.state().audios.size(), 12);
            EXPECT_FALSE(cubit.state().canMakeMore());
        }
        await(cubit.closeAndWait());
    }
}

TEST_F(NarrationViews, PerformancesDialogRowsKeysAndChoiceAsOneTable)
{
    const SegmentAt segment = firstSegment();
    storeTakes(segment, 3);
    window.show();
    bool closed = false;
    auto *dialog = narration::ui::showPerformances(&window, prerenderer, segment, [&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(dialog, u"performances.2"_s) != nullptr; }));
    EXPECT_EQ(dialog->objectName(), u"performances.dialog"_s);
    EXPECT_TRUE(find<QPushButton>(dialog, u"performances.more"_s)->isEnabled());
    EXPECT_EQ(find<QLabel>(dialog, u"performances.1.title"_s)->text(), u"Performance 2"_s);
    EXPECT_EQ(find<QAbstractButton>(dialog, u"performances.1.play"_s)->toolTip(), u"Play performance 2"_s);

    // "Use this" changes only "chosen" in the index.
    const QString index = path + u"/audio/index.json"_s;
    const QString takesBefore = jq(u".segments[\"%1\"].takes"_s.arg(segment.key), index);
    QTest::mouseClick(find<QPushButton>(dialog, u"performances.1.use"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(dialog, u"performances.1.inUse"_s) != nullptr; }));
    EXPECT_EQ(jq(u".segments[\"%1\"].chosen"_s.arg(segment.key), index), u"1"_s);
    EXPECT_EQ(jq(u".segments[\"%1\"].takes"_s.arg(segment.key), index), takesBefore);

    // Keys: auto-repeats and releases are not handled; Up on the first made
    // take moves nowhere below it.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    EXPECT_FALSE(dialog->handleKey(&repeat));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    EXPECT_FALSE(dialog->handleKey(&release));
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(dialog->handleKey(&other));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(dialog->handleKey(&space));

    QTest::mouseClick(find<QPushButton>(dialog, u"performances.done"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return closed; }));
}

// Playback over an output whose listener the test moves: `heard` holds the
// play where the test puts it.
TEST_F(NarrationViews, PerformancesPlaybackAsOneTable)
{
    const narration::SegmentAt segment = firstSegment();
    const auto tone = [](int seconds) { return voices::VoiceAudio(QList<float>(seconds * 24000, 0.1f), 24000); };
    // Takes of 10 s, 20 s and 10 s.
    await(prerenderer.store()->add(segment.key, tone(10), 601, true));
    await(prerenderer.store()->add(segment.key, tone(20), 602, false));
    await(prerenderer.store()->add(segment.key, tone(10), 603, false));
    PerformancesCubit cubit(prerenderer, segment);
    narration::ui::dropped(cubit.start());
    ASSERT_TRUE(waitUntil([&] { return cubit.state().loaded && !cubit.state().making; }));
    ASSERT_EQ(cubit.state().audios.size(), 3);
    const auto length = [&](int i) { return std::chrono::microseconds(cubit.state().audios.at(i)->duration()); };
    const auto near = [](std::chrono::microseconds a, std::chrono::microseconds b) {
        return std::abs((a - b).count()) < 100'000; // the codec's padding
    };
    // Hold the listener at `fraction` of the take just written.
    const auto holdAt = [&](int take, double fraction) {
        const qint64 written = studio.played.samples;
        const qint64 len = qint64(cubit.state().audios.at(take)->samples().size());
        studio.played.heard = written - len + qint64(double(len) * fraction);
    };

    studio.played.heard = studio.played.samples;
    narration::ui::dropped(cubit.play(0));
    ASSERT_TRUE(waitUntil([&] { return cubit.state().playing && cubit.state().selected == 0; }));
    holdAt(0, 0.4);
    ASSERT_TRUE(waitUntil([&] { return near(cubit.state().position, length(0) * 4 / 10); }));

    // Switching while playing at 40 % starts the other take at 40 % of its own.
    QList<std::chrono::microseconds> starts;
    auto seen = cubit.listen([&](const PerformancesState &s) {
        if (s.selected == 1 && s.playing && starts.isEmpty())
            starts << s.position;
    });
    narration::ui::dropped(cubit.play(1));
    ASSERT_TRUE(waitUntil([&] { return !starts.isEmpty(); }));
    EXPECT_TRUE(near(starts.front(), length(1) * 4 / 10)) << starts.front().count();

    // Up and Down through the dialog's keys: Down on the last made take
    // while it plays does nothing, nor Up on the first.
    auto *dialog = new narration::ui::PerformancesDialog(&window, cubit);
    narration::ui::dropped(cubit.play(2));
    ASSERT_TRUE(waitUntil([&] { return cubit.state().selected == 2 && cubit.state().playing; }));
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_TRUE(dialog->handleKey(&down));
    QTest::qWait(50);
    EXPECT_EQ(cubit.state().selected, 2);
    EXPECT_TRUE(cubit.state().playing);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    EXPECT_TRUE(dialog->handleKey(&up));
    ASSERT_TRUE(waitUntil([&] { return cubit.state().selected == 1 && cubit.state().playing; }));
    EXPECT_TRUE(dialog->handleKey(&up));
    ASSERT_TRUE(waitUntil([&] { return cubit.state().selected == 0 && cubit.state().playing; }));
    EXPECT_TRUE(dialog->handleKey(&up));
    QTest::qWait(50);
    EXPECT_EQ(cubit.state().selected, 0) << "Up on the first made take stays";

    // Space pauses; the position stays; play resumes there.
    holdAt(0, 0.5);
    ASSERT_TRUE(waitUntil([&] { return near(cubit.state().position, length(0) / 2); }));
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(dialog->handleKey(&space));
    ASSERT_TRUE(waitUntil([&] { return !cubit.state().playing; }));
    EXPECT_TRUE(near(cubit.state().position, length(0) / 2));
    starts.clear();
    auto resumed = cubit.listen([&](const PerformancesState &s) {
        if (s.selected == 0 && s.playing && starts.isEmpty())
            starts << s.position;
    });
    narration::ui::dropped(cubit.play(0));
    ASSERT_TRUE(waitUntil([&] { return !starts.isEmpty(); }));
    EXPECT_TRUE(near(starts.front(), length(0) / 2));

    // Played to its end: not playing, at zero; play starts from the start.
    studio.played.heard.reset();
    ASSERT_TRUE(waitUntil([&] { return !cubit.state().playing; }));
    EXPECT_EQ(cubit.state().position, std::chrono::microseconds(0));

    // Seeks: below zero to zero, past the end to the end.
    await(cubit.seek(-5s));
    EXPECT_EQ(cubit.state().position, std::chrono::microseconds(0));
    await(cubit.seek(10min));
    EXPECT_EQ(cubit.state().position, length(0));
    starts.clear();
    studio.played.heard = studio.played.samples;
    narration::ui::dropped(cubit.play(0));
    ASSERT_TRUE(waitUntil([&] { return !starts.isEmpty(); }));
    EXPECT_EQ(starts.front(), std::chrono::microseconds(0)) << "at the end, play starts again";
    studio.played.heard.reset();
    delete dialog;
    await(cubit.closeAndWait());
}

// The key of the row shown as selected (rows being replaced are hidden).
QString selectedRow(QWidget *dialog)
{
    for (QWidget *row : dialog->findChildren<QWidget *>())
        if (!row->isHidden() && row->property("selected").toBool())
            return row->objectName();
    return {};
}

// A hand-edited index: the choice outside the takes, one take's file gone.
TEST_F(NarrationViews, PerformancesOfAnEditedIndexAsOneTable)
{
    const narration::SegmentAt segment = firstSegment();
    storeTakes(segment, 3);
    const QString index = path + u"/audio/index.json"_s;
    const QString gone = path + u"/audio/"_s +
                         jq(u".segments[\"%1\"].takes[1].file"_s.arg(segment.key), index).remove(u'"');
    ASSERT_TRUE(QFile::remove(gone)) << gone.toStdString();
    QProcess edit;
    edit.start(u"jq"_s, {u"-c"_s, u".segments[\"%1\"].chosen = 7"_s.arg(segment.key), index});
    ASSERT_TRUE(edit.waitForFinished(30000));
    const QByteArray edited = edit.readAllStandardOutput();
    ASSERT_FALSE(edited.isEmpty());
    QFile out(index);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(edited);
    out.close();

    // A pre-renderer that reads the edited index afresh.
    narration::AudioPrerenderer fresh(&libraries, session, [this] { return settings; }, &studio, &clock,
                                      [this] { return nextSeed++; });
    window.show();
    bool closed = false;
    auto *dialog = narration::ui::showPerformances(&window, fresh, segment, [&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(dialog, u"performances.2.play"_s) != nullptr; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(find<QWidget>(dialog, u"performances.%1.inUse"_s.arg(i)), nullptr) << i;
    // The gone take keeps its place as "Making…" without controls, and
    // counts towards the twelve.
    EXPECT_EQ(find<QLabel>(dialog, u"performances.1.subtitle"_s)->text(), u"Making…"_s);
    EXPECT_EQ(find<QWidget>(dialog, u"performances.1.play"_s), nullptr);
    EXPECT_EQ(find<QWidget>(dialog, u"performances.1.use"_s), nullptr);

    // The selected take is none of the made ones: Down goes to the second
    // made take, Up to the first.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    EXPECT_TRUE(dialog->handleKey(&down));
    ASSERT_TRUE(waitUntil([&] { return selectedRow(dialog) == u"performances.2"_s; }));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    dialog = narration::ui::showPerformances(&window, fresh, segment, [&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(dialog, u"performances.2.play"_s) != nullptr; }));
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    EXPECT_TRUE(dialog->handleKey(&up));
    ASSERT_TRUE(waitUntil([&] { return selectedRow(dialog) == u"performances.0"_s; }));
    closed = false;
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    fresh.close();
}

TEST_F(NarrationViews, PerformancesFailuresAndClosingAsOneTable)
{
    const SegmentAt segment = firstSegment();
    storeTakes(segment, 1);
    // An engine failure on the second of two new takes: the first stays.
    int made = 0;
    studio.tone.failing = [&](const QString &) -> std::optional<QString> {
        return ++made == 2 ? std::optional(u"The voice engine ran out of memory."_s) : std::nullopt;
    };
    {
        window.show();
        bool closed = false;
        auto *dialog = narration::ui::showPerformances(&window, prerenderer, segment, [&] { closed = true; });
        ASSERT_TRUE(waitUntil([&] { return shown(find<QLabel>(dialog, u"performances.error"_s)); }));
        EXPECT_EQ(find<QLabel>(dialog, u"performances.error"_s)->text(),
                  u"Couldn’t make it: The voice engine ran out of memory."_s);
        EXPECT_NE(find<QWidget>(dialog, u"performances.1"_s), nullptr);
        ASSERT_TRUE(waitUntil([&] { return find<QWidget>(dialog, u"performances.2"_s) == nullptr; }));
        // Escape closes it and the holder after it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return closed; }));
    }
    studio.tone.failing = {};

    // Closing while a take is being made: nothing is stored for it, and the
    // hold goes.
    SegmentAt fresh = segment;
    fresh.key = segment.key + u"-closing"_s;
    storeTakes(fresh, 1);
    studio.tone.takeTime = 5s;
    const int cancelledBefore = studio.tone.cancelled;
    bool closed = false;
    auto *dialog = narration::ui::showPerformances(&window, prerenderer, fresh, [&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>(dialog, u"performances.1.making"_s) != nullptr; }));
    clock.advance(1s);
    dialog->reject();
    ASSERT_TRUE(until([&] { return closed && studio.tone.cancelled > cancelledBefore; }));
    EXPECT_EQ(jq(u".segments[\"%1\"].takes | length"_s.arg(fresh.key), path + u"/audio/index.json"_s), u"1"_s);
    studio.tone.takeTime = 0s;
    EXPECT_TRUE(passRunsAgain()) << "the performances' hold was released";
}

TEST_F(NarrationViews, BadInputAsOneTable)
{
    // 2,000 characters of right-to-left text keep to their lines, cut.
    const QString rtl = QString(u"שלום עולם "_s).repeated(200);
    auto *lines = new narration::ui::ElidedText(2, &window);
    lines->resize(300, 60);
    lines->setText(rtl);
    const QStringList shownLines = lines->shownLines();
    ASSERT_EQ(shownLines.size(), 2);
    EXPECT_TRUE(shownLines.back().contains(u'…'));
    EXPECT_EQ(lines->text(), rtl);

    // A state every step: the bar and the tile show the latest.
    auto *bar = new AudioRenderingBar(prerenderer, settingsHolder, &window);
    auto *tile = new PrerenderTile(prerenderer, settingsHolder, &window);
    window.show();
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            prerenderer.resume();
        else
            prerenderer.pause();
    }
    prerenderer.pause();
    EXPECT_EQ(find<QAbstractButton>(bar, u"contents.audio.toggle"_s)->toolTip(), u"Resume voicing"_s);
    // A pass the resumes started may still be finishing its bit ("pausing
    // after…"); the bar shows whichever the latest state is.
    ASSERT_TRUE(prerenderer.current().paused);
    EXPECT_EQ(find<narration::ui::ElidedText>(bar, u"contents.audio.status"_s)->text(),
              AudioRenderingBar::statusText(prerenderer.current()));
    EXPECT_TRUE(find<narration::ui::ElidedText>(bar, u"contents.audio.status"_s)->text().startsWith(u"Audio rendering: paus"_s));
    EXPECT_TRUE(find<shell::TolviSwitch>(tile, u"speech.prerender.switch"_s)->isChecked());
    // Whatever pass the resumes started ends first, and the pre-renderer
    // stays paused until the takes are counted, so any change is the
    // dialog's. That pass may have voiced the segment before it ended, so
    // the count to keep is the one read now.
    ASSERT_TRUE(until([&] { return !prerenderer.isRunning(); }));
    const narration::SegmentAt segment = firstSegment();
    storeTakes(segment, 1);
    const QString takesOfSegment = u".segments[\"%1\"].takes | length"_s.arg(segment.key);
    const QString takesBefore = jq(takesOfSegment, path + u"/audio/index.json"_s);

    // A dialog closed while its first load runs makes nothing and holds
    // nothing. The stored takes may be read before the close (the load then
    // goes on to make one): the take lasts long enough to be cancelled.
    const qsizetype callsBefore = studio.tone.calls.size();
    const int cancelledBefore = studio.tone.cancelled;
    studio.tone.takeTime = 10s;
    bool closed = false;
    auto *dialog = narration::ui::showPerformances(&window, prerenderer, segment, [&] { closed = true; });
    dialog->reject();
    ASSERT_TRUE(until([&] { return closed; }));
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() == callsBefore || studio.tone.cancelled > cancelledBefore; }));
    studio.tone.takeTime = 0s;
    QTest::qWait(100);
    EXPECT_EQ(jq(takesOfSegment, path + u"/audio/index.json"_s), takesBefore);
    prerenderer.resume();
    EXPECT_TRUE(passRunsAgain()) << "no hold left";
}

// The read-aloud bar -------------------------------------------------------

TEST_F(ReadAloudBarTest, WhatTheBarShowsWhileReadingAsOneTable)
{
    auto *bar = makeBar();
    auto *progress = find<QLabel>(bar, u"readAloud.progress"_s);
    auto *speaker = find<QPushButton>(bar, u"readAloud.speaker"_s);
    EXPECT_FALSE(shown(bar)) << "no room before a reading";

    read();
    ASSERT_TRUE(waitUntil([&] { return shown(bar); }));
    // Making the voice: the spinner and the text; the count once words play.
    ASSERT_TRUE(until([&] { return progress->text() == u"Making the voice…"_s; }));
    EXPECT_TRUE(shown(find<QWidget>(bar, u"readAloud.waiting"_s)));
    ASSERT_TRUE(until([&] { return progress->text() == u"1 of 3"_s; }));
    EXPECT_FALSE(shown(find<QWidget>(bar, u"readAloud.waiting"_s)));
    // The outside narrator: no speaker button, its room kept.
    EXPECT_FALSE(shown(speaker));
    EXPECT_EQ(find<QLabel>(bar, u"readAloud.speed.text"_s)->text(), u"1.0×"_s);

    // Eve of the codex speaks: her button opens her entry and goes to Write.
    ASSERT_TRUE(until([&] { return shown(speaker); }));
    EXPECT_EQ(find<narration::ui::ElidedText>(bar, u"readAloud.speaker.text"_s)->text(), u"Eve is speaking"_s)
        << "the codex names her";
    ASSERT_TRUE(waitUntil([&] { return speaker->width() > 40; })) << "it takes the room left";
    QTest::mouseClick(speaker, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{u"codex:eve"_s});
    EXPECT_EQ(went, QStringList{u"/write"_s});
    // "zed" is not in the codex: no button.
    ASSERT_TRUE(until([&] { return progress->text() == u"3 of 3"_s && !cubit.state().waiting; }));
    EXPECT_FALSE(shown(speaker));

    // Stop: gone, and the reading ended.
    QTest::mouseClick(find<QAbstractButton>(bar, u"readAloud.stop"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !shown(bar); }));
    EXPECT_FALSE(cubit.state().playing);

    // A reading that ends by itself takes the bar with it.
    read();
    ASSERT_TRUE(waitUntil([&] { return shown(bar); }));
    ASSERT_TRUE(until([&] { return !cubit.state().playing; }, 60000));
    EXPECT_FALSE(shown(bar));
}

TEST_F(ReadAloudBarTest, SpeedSliderStepsReachTheRateAndThePreferences)
{
    auto *bar = makeBar();
    read();
    ASSERT_TRUE(waitUntil([&] { return shown(bar); }));
    QTest::mouseClick(find<QAbstractButton>(bar, u"readAloud.speed"_s), Qt::LeftButton);
    QSlider *slider = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        slider = bar->findChild<QSlider *>(u"readAloud.speed.slider"_s);
        return slider && slider->isVisible();
    }));
    EXPECT_EQ(slider->minimum(), 10);
    EXPECT_EQ(slider->maximum(), 30);
    auto *value = bar->findChild<QLabel *>(u"readAloud.speed.value"_s);
    EXPECT_EQ(value->text(), u"Reading speed: 1.0×"_s);
    const QString prefs = dir.filePath(u"preferences.json"_s);
    // Keys move it one step at a time; each step is a multiple of 0.1.
    slider->setFocus();
    QList<double> rates;
    auto seen = cubit.listen([&](const narration::ReadAloudState &s) {
        if (rates.isEmpty() || rates.back() != s.rate)
            rates << s.rate;
    });
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(rates, (QList<double>{1.1, 1.2, 1.3, 1.4, 1.5}));
    EXPECT_EQ(value->text(), u"Reading speed: 1.5×"_s);
    EXPECT_EQ(find<QLabel>(bar, u"readAloud.speed.text"_s)->text(), u"1.5×"_s);
    EXPECT_EQ(jq(u".playbackSpeed"_s, prefs), u"1.5"_s);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(cubit.state().rate, 3.0);
    EXPECT_EQ(jq(u".playbackSpeed"_s, prefs), u"3"_s);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(cubit.state().rate, 3.0) << "no step past 3.0";

    // A hand-edited 7.3 in the preferences file reads as 3.0 and shows so.
    {
        QFile edited(dir.filePath(u"edited.json"_s));
        ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
        edited.write("{\"playbackSpeed\": 7.3}");
    }
    data::PreferencesStore editedStore(dir.filePath(u"edited.json"_s));
    const double stored = data::SettingsRepository(editedStore, false).load().playbackSpeed;
    EXPECT_DOUBLE_EQ(stored, 3.0);
    cubit.setRate(1.0);
    cubit.setRate(stored);
    EXPECT_EQ(find<QLabel>(bar, u"readAloud.speed.text"_s)->text(), u"3.0×"_s);
    EXPECT_EQ(slider->value(), 30);
}

// The rendering bar and the tile -------------------------------------------

TEST_F(NarrationViews, RenderingBarStatesAndRenderAgainAsOneTable)
{
    auto *bar = new AudioRenderingBar(prerenderer, settingsHolder, &window);
    window.show();
    pass();
    ASSERT_TRUE(shown(bar));
    auto *status = find<narration::ui::ElidedText>(bar, u"contents.audio.status"_s);
    EXPECT_TRUE(status->text().startsWith(u"Audio rendering: "_s)) << status->text().toStdString();

    // Pausing hides the start button and offers resume.
    prerenderer.pause();
    EXPECT_FALSE(shown(find<QWidget>(bar, u"contents.audio.startNow"_s)));
    EXPECT_EQ(find<QAbstractButton>(bar, u"contents.audio.toggle"_s)->toolTip(), u"Resume voicing"_s);
    QTest::mouseClick(find<QAbstractButton>(bar, u"contents.audio.toggle"_s), Qt::LeftButton);
    EXPECT_FALSE(prerenderer.current().paused);
    EXPECT_EQ(find<QAbstractButton>(bar, u"contents.audio.toggle"_s)->toolTip(), u"Pause voicing"_s);

    // Dismissing the confirmation deletes nothing; confirming empties the
    // store and starts again.
    const QString index = path + u"/audio/index.json"_s;
    const QString before = jq(u".segments | length"_s, index);
    ASSERT_NE(before, u"0"_s);
    for (int way = 0; way < 2; ++way) {
        narration::ui::dropped(narration::ui::renderAgain(bar, prerenderer));
        QWidget *confirm = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QWidget *w : window.findChildren<QWidget *>(u"contents.audio.again.confirm"_s))
                if (w->isVisible())
                    confirm = w;
            return confirm != nullptr;
        }));
        if (way == 0)
            QTest::keyClick(confirm, Qt::Key_Escape);
        else
            QTest::mouseClick(find<QPushButton>(confirm, u"contents.audio.again.cancel"_s), Qt::LeftButton);
        QTest::qWait(50);
        EXPECT_EQ(jq(u".segments | length"_s, index), before);
    }
    narration::ui::dropped(narration::ui::renderAgain(bar, prerenderer));
    QPushButton *yes = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        yes = window.findChild<QPushButton *>(u"contents.audio.again.yes"_s);
        return yes && yes->isVisible();
    }));
    const qsizetype calls = studio.tone.calls.size();
    QTest::mouseClick(yes, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return jq(u".segments"_s, index) == u"{}"_s || studio.tone.calls.size() > calls; }));
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() > calls; })) << "a new pass started";

    // The setting switched off hides the bar at once.
    settingsHolder.setPrerenderAudio(false);
    EXPECT_FALSE(shown(bar));
    settingsHolder.setPrerenderAudio(true);
    EXPECT_TRUE(shown(bar));
    // No narrator voice: a reason, so the bar is hidden.
    builtinsGone();
    settingsHolder.setPrerenderAudio(true);
    prerenderer.rescan();
    EXPECT_TRUE(until([&] { return !shown(bar) || !prerenderer.unavailable(); }));
}

TEST_F(NarrationViews, RenderingBarStartButtonFollowsTheReaderAsOneTable)
{
    auto *bar = new AudioRenderingBar(prerenderer, settingsHolder, &window);
    window.show();
    auto *status = find<narration::ui::ElidedText>(bar, u"contents.audio.status"_s);
    auto *start = find<QAbstractButton>(bar, u"contents.audio.startNow"_s);
    // Nothing known of the scenes yet.
    EXPECT_EQ(status->text(), u"Audio rendering: starts once you stop writing."_s);
    EXPECT_FALSE(shown(start));

    // A pass that meets live reading waits for the reader, without the
    // start button; once reading ends it waits 30 s more, with it.
    prerenderer.liveStarting();
    auto ended = std::make_shared<bool>(false);
    [](narration::AudioPrerenderer *p, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        auto ticking = p->tick();
        co_await ticking;
        *flag = true;
    }(&prerenderer, ended);
    ASSERT_TRUE(until([&] { return prerenderer.current().waiting; }));
    EXPECT_EQ(status->text(), u"Audio rendering: waiting while you listen."_s);
    EXPECT_FALSE(shown(start));
    prerenderer.liveEnded();
    ASSERT_TRUE(waitUntil([&] { return shown(start); }));
    EXPECT_EQ(status->text(), u"Audio rendering: waiting while you listen."_s);
    // Starting now voices at once.
    const qsizetype calls = studio.tone.calls.size();
    const qint64 clicked = clock.monotonicMicros();
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(until([&] { return studio.tone.calls.size() > calls; }));
    EXPECT_LT(clock.monotonicMicros() - clicked, 5'000'000) << "long before the 30 s were up";
    ASSERT_TRUE(until([&] { return *ended; }, 60000));
    EXPECT_TRUE(status->text().endsWith(u" scenes ready."_s)) << status->text().toStdString();
}

TEST_F(NarrationViews, RenderingBarShowsThePassProblemUntilAPassSucceeds)
{
    auto *bar = new AudioRenderingBar(prerenderer, settingsHolder, &window);
    window.show();
    auto *problem = find<narration::ui::ElidedText>(bar, u"contents.audio.problem"_s);
    EXPECT_FALSE(shown(problem));
    studio.tone.failing = [](const QString &) { return std::optional(u"The engine stopped."_s); };
    pass();
    ASSERT_TRUE(prerenderer.current().problem.has_value());
    EXPECT_TRUE(shown(problem));
    EXPECT_EQ(problem->text(), u"Some lines couldn’t be made: "_s + *prerenderer.current().problem);
    EXPECT_EQ(problem->palette().color(QPalette::WindowText),
              shell::tolviColor(shell::TolviThemeX::colors(problem).accent));
    studio.tone.failing = {};
    prerenderer.rescan();
    ASSERT_TRUE(until([&] { return !prerenderer.current().problem && !prerenderer.isRunning(); }, 60000));
    EXPECT_FALSE(shown(problem));
}

TEST_F(NarrationViews, TileSwitchAndSubtitleAsOneTable)
{
    auto *tile = new PrerenderTile(prerenderer, settingsHolder, &window);
    window.show();
    auto *toggle = find<shell::TolviSwitch>(tile, u"speech.prerender.switch"_s);
    auto *subtitle = find<QLabel>(tile, u"speech.prerender.subtitle"_s);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(subtitle->text(), u"On. Scenes are voiced a few minutes after you stop changing them."_s);

    // Paused between scenes still reads "On.".
    prerenderer.pause();
    EXPECT_EQ(subtitle->text(), u"On. Scenes are voiced a few minutes after you stop changing them."_s);
    prerenderer.resume();

    // The switch stores the setting; off shows the long description.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(settingsHolder.state().prerenderAudio);
    EXPECT_EQ(jq(u".prerenderOn"_s, dir.filePath(u"preferences.json"_s)), u"false"_s);
    EXPECT_TRUE(subtitle->text().startsWith(u"Voice each scene in the background"_s));

    // With a reason: off and disabled whatever the setting holds.
    builtinsGone();
    voices::VoiceStudioPort *none = nullptr;
    narration::AudioPrerenderer without(&libraries, session, [this] { return settings; }, none, &clock);
    settingsHolder.setPrerenderAudio(true);
    auto *reasoned = new PrerenderTile(without, settingsHolder, &window);
    auto *off = find<shell::TolviSwitch>(reasoned, u"speech.prerender.switch"_s);
    EXPECT_FALSE(off->isChecked());
    EXPECT_FALSE(off->isEnabled());
    EXPECT_EQ(find<QLabel>(reasoned, u"speech.prerender.subtitle"_s)->text(), *without.unavailable());
    delete reasoned;
    without.close();
}

} // namespace
} // namespace tolvi::test
