/*
 * Runs VoicesCubit against a scripted studio and libraries on disk, and compares the state it
 * publishes with what the script should lead to. A test usually sets up home.studio, builds a
 * cubit on it, awaits an operation and reads cubit.state(). Where the middle of an operation
 * matters, a Latch holds the scripted work, or Speaker holds a clip, while waitUntil polls for the
 * expected point. Such a hold must be released before the operation is awaited, or the await would
 * not end. The last test needs no cubit and feeds fixed draws to a free function.
 */
#include "voicelib/voicescubit.h"

#include "speechfakes.h"
#include "studiohome.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/awaiting.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;
using tolvi::voicelib::test::Latch;
using tolvi::voicelib::test::ScriptedStudio;
using tolvi::voicelib::test::Speaker;
using voices::VoicePack;

namespace {

voices::VoiceAudio tone(double seconds)
{
    // tone(1.0) gives 24000 samples, the number the playback test waits for in Speaker::heard.
    QList<float> samples(qsizetype(seconds * 24000));
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = float(0.4 * std::sin(i * 0.05));
    return voices::VoiceAudio(samples, 24000);
}

// A real project through the session, the real shelf and the real libraries
// under a temporary home.
struct Home : fixtures::StudioHome
{
    Home()
    {
        // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(dir.isValid());
        project = await(projects.create(u"Novel"_s, format::ProjectType::Novel));
        await(session.open(project));
    }

    SavedVoice saveIn(VoiceLibraryPort &library, const QString &name)
    {
        // Only the library and the name vary. The returned voice carries the id that tests use to
        // find its clip file.
        return await(library.save(u"a voice"_s, name, tone(1.0), 7, u"Hello there."_s));
    }

    data::ProjectSummary project;
};

// Every published progress value, in order.
struct Progress
{
    explicit Progress(VoicesCubit &cubit)
        : subscription(cubit.listen([this](const VoicesState &s) {
              // A value equal to the last one is dropped, so 0.25, 0.25, 1.0 is kept as 0.25, 1.0.
              // The states list below is not filtered, so its size counts publications.
              if (s.downloading && (values.isEmpty() || values.back() != s.progress))
                  values.append(s.progress);
              states.append(s);
          }))
    {
    }
    QList<double> values;
    QList<VoicesState> states;
    // Declared last so that it is made after both lists and destroyed before them, as the callback
    // appends to them through this.
    Subscription subscription;
};

} // namespace

TEST(VoicesCubit, WithoutAStudioNothingHappensButAvailableFalse)
{
    VoicesCubit cubit(nullptr, nullptr);
    // Counts calls because a publication of an unchanged default state would pass the comparison
    // with VoicesState{} below.
    int published = 0;
    const Subscription s = cubit.listen([&](const VoicesState &) { ++published; });
    await(cubit.load());
    await(cubit.download(VoicePack::Light));
    await(cubit.deletePack(VoicePack::Light));
    SavedVoice voice;
    voice.id = u"abcdefghij"_s;
    await(cubit.play(voice));
    EXPECT_EQ(await(cubit.setElevenLabsKey(u"sk"_s)), std::nullopt);
    EXPECT_EQ(cubit.state(), VoicesState{});
    // Also shows that listen() does not call back with the current state when subscribing.
    EXPECT_EQ(published, 0);
    EXPECT_TRUE(cubit.speechEngines().size() > 0);
    EXPECT_EQ(cubit.studio(), nullptr);
}

TEST(VoicesCubit, LoadGathersPacksVoicesKeyAndSpeed)
{
    Home home;
    home.studio.packs.installed = {VoicePack::Light, VoicePack::Design};
    home.studio.key = true;
    // The factor is the first duration over the second: 1,300,000 µs against 1 s gives 1.3, and
    // 900,000 µs below gives 0.9.
    home.studio.speed().record(std::chrono::microseconds(1'300'000), std::chrono::seconds(1));
    home.studio.zonosSpeed().record(std::chrono::microseconds(900'000), std::chrono::seconds(1));
    home.studio.speed().chooseSystemVoice(true);
    home.saveIn(home.shelf, u"Shelf voice"_s);
    home.saveIn(home.libraries.application(), u"App voice"_s);
    home.saveIn(*home.libraries.project(), u"Project voice"_s);

    VoicesCubit cubit(&home.studio, &home.libraries);
    EXPECT_EQ(cubit.state(), VoicesState{}); // not loaded when made
    await(cubit.load());
    const VoicesState &s = cubit.state();
    EXPECT_TRUE(s.available);
    // The script names Light first, so the order expected here is not the order in which it was
    // filled in.
    EXPECT_EQ(s.installed, (QList<VoicePack>{VoicePack::Design, VoicePack::Light}));
    EXPECT_TRUE(s.designReady);
    EXPECT_TRUE(s.speakReady);
    QStringList names;
    for (const SavedVoice &v : s.voices)
        names.append(v.name);
    EXPECT_EQ(names, (QStringList{u"Project voice"_s, u"App voice"_s, u"Shelf voice"_s}));
    // A shelf voice is in both lists: voices spans the project, application and shelf libraries,
    // while shelf holds the shelf's own.
    ASSERT_EQ(s.shelf.size(), 1);
    EXPECT_EQ(s.shelf[0].name, u"Shelf voice"_s);
    EXPECT_TRUE(s.elevenLabs);
    EXPECT_EQ(s.fit, voices::VoiceFit::TooSlow);
    EXPECT_TRUE(s.systemVoice);
    EXPECT_DOUBLE_EQ(s.speedFactor.value_or(0), 1.3);
    EXPECT_DOUBLE_EQ(s.zonosSpeedFactor.value_or(0), 0.9);
    // A recorded Zonos speed is not enough for Zonos to be offered.
    EXPECT_FALSE(s.zonosOffered);
    EXPECT_EQ(s.nameOf(s.shelf[0].id), u"Shelf voice"_s);
    EXPECT_EQ(cubit.nameOf(u"builtin:f2"_s), u"Ultralight female"_s);
    EXPECT_EQ(cubit.nameOf(u"nobody0000"_s), std::nullopt);
    EXPECT_EQ(cubit.nameOf(std::nullopt), std::nullopt);

    // Without the native folder the packs do not count.
    home.studio.nativeFolder.reset();
    await(cubit.load());
    // Both packs are still scripted as installed, so the missing folder alone turns these three
    // flags off.
    EXPECT_FALSE(cubit.state().available);
    EXPECT_FALSE(cubit.state().designReady);
    EXPECT_FALSE(cubit.state().speakReady);
}

TEST(VoicesCubit, DownloadProgressIsAFractionOfTheTotal)
{
    struct Case
    {
        const char *name;
        QList<std::pair<qint64, qint64>> steps;
        bool present;
        QList<double> progress; // every published value while downloading
        double after;
    };
    // Each step is a pair of bytes done and total. The leading 0.0 comes from the start of the
    // download, then 50 of 200 gives 0.25. A total of 0 or below gives 1.0 instead of a division,
    // and 90 of 40 is capped at 1.0. A pack already present reports no step, so progress stays at
    // 0.0.
    const Case cases[] = {
        {"steps", {{50, 200}, {200, 200}}, false, {0.0, 0.25, 1.0}, 1.0},
        {"a total of 0", {{0, 0}}, false, {0.0, 1.0}, 1.0},
        {"beyond its total", {{10, 40}, {90, 40}}, false, {0.0, 0.25, 1.0}, 1.0},
        {"a negative total", {{10, -5}}, false, {0.0, 1.0}, 1.0},
        {"already present: no progress", {{10, 20}}, true, {0.0}, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        home.studio.packs.steps = c.steps;
        if (c.present)
            home.studio.packs.installed = {VoicePack::Light};
        VoicesCubit cubit(&home.studio, &home.libraries);
        // Must subscribe before the download starts, or the leading 0.0 is missed.
        Progress seen(cubit);
        await(cubit.download(VoicePack::Light));
        EXPECT_EQ(seen.values, c.progress);
        EXPECT_EQ(cubit.state().progress, c.after);
        EXPECT_EQ(cubit.state().downloading, std::nullopt);
        EXPECT_EQ(cubit.state().error, std::nullopt);
        EXPECT_EQ(cubit.state().installed, QList<VoicePack>{VoicePack::Light});
        // Holds for the last case too: a download that finds its pack present still reports one
        // pack change.
        EXPECT_EQ(home.studio.packChanges, 1);
    }
}

TEST(VoicesCubit, FailuresAreShownUntilTheNextDownloadAndCancelsAreNot)
{
    struct Case
    {
        const char *name;
        std::function<void()> failure;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {"a sentence", [] { throw UserError(u"HTTP 503"_s); },
         u"The download failed. Check your connection and try again. (HTTP 503)"_s},
        {"a file-system error",
         [] {
             // what() joins the message, the error code's text and the path. Its exact wording is
             // left to the standard library, so the expected text is tied to the one in use.
             throw std::filesystem::filesystem_error("cannot create the folder", "models",
                                                     std::make_error_code(std::errc::permission_denied));
         },
         u"The download failed. Check your connection and try again. (filesystem error: cannot create the folder: "
         u"Permission denied [models])"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        home.studio.packs.failure = c.failure;
        VoicesCubit cubit(&home.studio, &home.libraries);
        await(cubit.download(VoicePack::Natural));
        // Compared as std::string so that a mismatch prints readable text. c.error is
        // dereferenced, so each case has to set it.
        EXPECT_EQ(cubit.state().error.value_or(u"none"_s).toStdString(), c.error->toStdString());
        EXPECT_EQ(cubit.state().downloading, std::nullopt);
        EXPECT_TRUE(cubit.state().installed.isEmpty());
        await(cubit.load()); // the reload keeps it
        EXPECT_EQ(cubit.state().error.value_or(u"none"_s).toStdString(), c.error->toStdString());
        // A failed download reports no pack change; checked here because the retry below succeeds.
        EXPECT_EQ(home.studio.packChanges, 0);

        home.studio.packs.failure = nullptr;
        Latch latch;
        home.studio.packs.pause = &latch;
        // The call publishes its start before it returns, so the cleared error can be read without
        // polling while the latch holds the rest.
        auto next = cubit.download(VoicePack::Natural);
        EXPECT_EQ(cubit.state().error, std::nullopt); // cleared at the start
        latch.open(true);
        await(std::move(next));
        EXPECT_EQ(cubit.state().installed, QList<VoicePack>{VoicePack::Natural});
    }

    Home home;
    Latch latch;
    home.studio.packs.pause = &latch;
    home.studio.packs.steps = {{1, 4}, {4, 4}};
    VoicesCubit cubit(&home.studio, &home.libraries);
    auto running = cubit.download(VoicePack::Light);
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return latch.waiting() == 1; }));
    // open() lets the script go on to its next pause, here past step 1 of 4, while open(true)
    // leaves the latch open for good.
    latch.open();
    // Waiting for both shows that the first step has reached the state and that the script has
    // stopped again, so the cancel lands between the two steps.
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return cubit.state().progress == 0.25 && latch.waiting() == 1; }));
    // Has to come before the latch is opened for good, or the second step could complete the pack
    // first.
    cubit.cancelDownload();
    latch.open(true);
    await(std::move(running));
    EXPECT_EQ(cubit.state().error, std::nullopt);
    EXPECT_EQ(cubit.state().downloading, std::nullopt);
    EXPECT_EQ(cubit.state().progress, 0.25); // kept until the next download
    EXPECT_TRUE(cubit.state().installed.isEmpty());
}

TEST(VoicesCubit, AnOverlappingLoadKeepsTheDownloadAndItsGuard)
{
    Home home;
    Latch latch;
    home.studio.packs.pause = &latch;
    home.studio.packs.steps = {{3, 10}, {6, 10}};
    VoicesCubit cubit(&home.studio, &home.libraries);
    auto running = cubit.download(VoicePack::Light);
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return latch.waiting() == 1; }));
    latch.open();
    // 3 divided by 10 rounds to the same double as the literal 0.3, so comparing with == is exact.
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return cubit.state().progress == 0.3 && latch.waiting() == 1; }));

    home.saveIn(home.shelf, u"New voice"_s);
    // Load rebuilds the state while the download is held, and must carry over the running pack and
    // its progress.
    await(cubit.load());
    EXPECT_EQ(cubit.state().downloading, VoicePack::Light);
    EXPECT_EQ(cubit.state().progress, 0.3);

    // A load that began before the download's last progress ends after it.
    Latch fit;
    home.studio.fitPause = &fit;
    auto loading = cubit.load();
    latch.open();
    // The script pauses once more after its last step, so the download still counts as running at
    // 0.6.
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return latch.waiting() == 1; }));
    EXPECT_EQ(cubit.state().progress, 0.6);
    // A load that wrote back the progress it found at its start would return the state from 0.6 to
    // 0.3.
    fit.open(true);
    await(std::move(loading));
    home.studio.fitPause = nullptr;
    EXPECT_EQ(cubit.state().downloading, VoicePack::Light);
    EXPECT_EQ(cubit.state().progress, 0.6);
    EXPECT_EQ(cubit.state().shelf.size(), 1);

    await(cubit.download(VoicePack::Design)); // refused while one runs
    // The await above returned while the latch still held the first download, so a second one is
    // turned away at once and not queued.
    EXPECT_EQ(home.studio.packs.downloads, 1);
    EXPECT_EQ(cubit.state().downloading, VoicePack::Light);

    latch.open(true);
    await(std::move(running));
    EXPECT_EQ(cubit.state().downloading, std::nullopt);
    EXPECT_EQ(cubit.state().installed, QList<VoicePack>{VoicePack::Light});
}

TEST(VoicesCubit, NothingIsPublishedAfterClose)
{
    Home home;
    Latch latch;
    home.studio.packs.pause = &latch;
    home.studio.packs.steps = {{1, 2}, {2, 2}};
    VoicesCubit cubit(&home.studio, &home.libraries);
    Progress seen(cubit);
    auto running = cubit.download(VoicePack::Light);
    // Taken after download() has published its start, so only what follows close() could raise the
    // count.
    const qsizetype before = seen.states.size();
    cubit.close();
    latch.open(true);
    await(std::move(running));
    EXPECT_EQ(seen.states.size(), before);
    // Closing does not cancel the download.
    EXPECT_EQ(home.studio.packs.installed, QList<VoicePack>{VoicePack::Light});
}

TEST(VoicesCubit, ThePlayingMarkBelongsToTheNewestSample)
{
    Home home;
    const SavedVoice a = home.saveIn(home.shelf, u"A"_s);
    const SavedVoice b = home.saveIn(home.shelf, u"B"_s);
    VoicesCubit cubit(&home.studio, &home.libraries);
    // Speaker's members are static and shared between tests, so the mode is set here and not
    // assumed. With instant off, a clip lasts until finish().
    Speaker::instant = false;
    auto playingA = cubit.play(a);
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return Speaker::heard.size() == 24000; }));
    EXPECT_EQ(cubit.state().busyVoice, a.id);
    auto playingB = cubit.play(b);
    // A ends without a finish() because B has started. Its ending must leave busyVoice alone,
    // since the mark is already B's.
    await(std::move(playingA));
    EXPECT_EQ(cubit.state().busyVoice, b.id);
    Speaker::finish();
    // heard adds up over clips: 24000 samples of A and 24000 of B.
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return Speaker::heard.size() == 48000; }));
    Speaker::finish();
    await(std::move(playingB));
    EXPECT_EQ(cubit.state().busyVoice, std::nullopt);
    EXPECT_EQ(cubit.state().error, std::nullopt);

    // A clip gone from the disk.
    ASSERT_TRUE(QFile::remove(home.shelf.clipFile(a.id)));
    // Keeps the await below from depending on a finish() that nobody calls.
    Speaker::instant = true;
    await(cubit.play(a));
    // Only the start is compared, as the text in the brackets is the reason for the failure and
    // may vary.
    EXPECT_TRUE(cubit.state().error.value_or(QString()).startsWith(u"That voice’s recording couldn’t be played. ("_s))
        << cubit.state().error.value_or(QString()).toStdString();
    EXPECT_EQ(cubit.state().busyVoice, std::nullopt);
}

TEST(VoicesCubit, ShelfEditsPacksAndTheKey)
{
    Home home;
    const SavedVoice a = home.saveIn(home.shelf, u"A"_s);
    home.studio.packs.installed = {VoicePack::Light, VoicePack::Design};
    VoicesCubit cubit(&home.studio, &home.libraries);
    // The cubit was never loaded, so the shelf read below is filled by rename() itself, with the
    // name trimmed.
    await(cubit.rename(a, u"  Warm voice \n"_s));
    ASSERT_EQ(cubit.state().shelf.size(), 1);
    EXPECT_EQ(cubit.state().shelf[0].name, u"Warm voice"_s);
    // Takes the voice from the state because a still has the old name.
    await(cubit.deleteVoice(cubit.state().shelf[0]));
    EXPECT_TRUE(cubit.state().shelf.isEmpty());
    EXPECT_FALSE(QFile::exists(home.shelf.clipFile(a.id)));

    await(cubit.deletePack(VoicePack::Light));
    EXPECT_EQ(home.studio.packs.removed, QList<VoicePack>{VoicePack::Light});
    EXPECT_EQ(home.studio.packChanges, 1);
    EXPECT_EQ(cubit.state().installed, QList<VoicePack>{VoicePack::Design});

    EXPECT_EQ(await(cubit.setElevenLabsKey(u"sk-1"_s)), std::nullopt);
    EXPECT_TRUE(cubit.state().elevenLabs);
    // A key of spaces only counts as no key and removes the stored one, which is a success and so
    // returns no message.
    EXPECT_EQ(await(cubit.setElevenLabsKey(u"   "_s)), std::nullopt);
    EXPECT_FALSE(cubit.state().elevenLabs);
    home.studio.keyRefusal = u"Tolvi could not store the key in this computer’s keychain (locked)."_s;
    // The studio's refusal is handed back as the result, and the flag stays off since nothing was
    // stored.
    EXPECT_EQ(await(cubit.setElevenLabsKey(u"sk-2"_s)), home.studio.keyRefusal);
    EXPECT_FALSE(cubit.state().elevenLabs);
}

TEST(VoicesCubit, EmbedsVoicesOnlyWhileZonosIsReady)
{
    Home home;
    const SavedVoice a = home.saveIn(home.shelf, u"A"_s);
    const SavedVoice b = home.saveIn(home.libraries.application(), u"B"_s);
    VoicesCubit cubit(&home.studio, &home.libraries);
    await(cubit.load());
    // Embedding goes on apart from the awaited load, so its end has to be polled for.
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return !cubit.embedding(); }));
    EXPECT_TRUE(home.studio.embedded.isEmpty());

    home.studio.zonos = true;
    // Voices passed over while Zonos was not ready are picked up by the next load.
    await(cubit.load());
    ASSERT_TRUE(tolvi::test::waitUntil([&] { return home.studio.embedded.size() == 2 && !cubit.embedding(); }));
    QStringList ids;
    // An entry begins with the voice id and a colon; section() keeps what precedes the first
    // colon.
    for (const QString &reference : home.studio.embedded)
        ids.append(reference.section(u':', 0, 0));
    // The application voice comes before the shelf voice, the same order as in the state's voices
    // list.
    EXPECT_EQ(ids, (QStringList{b.id, a.id}));
}

TEST(VoicesCubit, RandomDescriptionsDrawSixPartsInOrder)
{
    // Each draw is a zero-based index below the bound asked for: 1 of 2 gives female, 3 of 4
    // elderly, 0 of 3 low pitch, 2 of 3 brisk, 6 of 7 the Indian English accent and 4 of 7
    // breathy.
    const QList<quint32> draws{1, 3, 0, 2, 6, 4};
    QList<quint32> bounds;
    int at = 0;
    const QString description = randomVoiceDescription([&](quint32 bound) {
        bounds.append(bound);
        return draws[at++];
    });
    EXPECT_EQ(description, u"female, elderly, low pitch, brisk, Indian English accent, breathy"_s);
    // Pins the number of choices for each part, so adding or removing one means changing this
    // list.
    EXPECT_EQ(bounds, (QList<quint32>{2, 4, 3, 3, 7, 7}));
}
