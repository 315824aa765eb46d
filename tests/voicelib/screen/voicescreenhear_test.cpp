/*
 * These tests drive VoiceScreenCubit through a fake studio and check how a line is estimated,
 * made, cached, played and reported when it fails. A test gets a cubit from screen(), stages a
 * voice or sets a line, then either runs an action to its end or keeps its task and steps it with
 * a latch or a held speaker. Results are read from the cubit's state, from what the fake engines
 * recorded and from the samples the speaker heard. The holds and releases counters follow the
 * renderer being paused and resumed around the making of a line, so they have to balance on
 * success, failure, closing and destruction alike.
 */
#include "voicelib/screen/voicescreencubit.h"

#include "screenfixture.h"

#include "testsupport.h"
#include "voices/speechmarkup.h"
#include "voices/wav.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvi::test::await;

namespace tolvi::voicelib {
namespace {

using namespace screentest;

// What the output plays of a WAV: its 16-bit samples.
QList<float> played(const voices::VoiceAudio &audio)
{
    // The round trip through WAV bytes rounds the floats to 16 bits. Expected audio has to take
    // the same loss, or an exact comparison with what the speaker heard would fail.
    return voices::decodeWav16(audio.toWav()).first;
}

// Gives the full text an engine should receive: the line marked up with the kind as its tag. Tests
// compare whole strings, so a missing or different tag fails as clearly as a wrong line.
QString styledFor(const QString &kind, const QString &line)
{
    voices::SpeechStyle style;
    style.g = kind;
    return voices::SpeechMarkup::styled(line, style);
}

class Hearing : public ScreenFixture
{
protected:
    // Keeps the order of the rows, which matters where a test asks for the last reader.
    QStringList ids(const QList<voices::EngineInfo> &rows)
    {
        QStringList out;
        for (const voices::EngineInfo &r : rows)
            out.append(r.id);
        return out;
    }
};

TEST_F(Hearing, TheEstimateCountsWordsAsAScriptDoesAndNeedsAMeasuredSpeed)
{
    const QString ten = u"one two three four five six seven eight nine ten"_s;
    QString many;
    for (int i = 0; i < 10000; ++i)
        many += u"word "_s;
    // An empty kind asks for the default engine, an empty speed means that nothing was recorded
    // for that engine, and empty seconds mean that no estimate is given.
    struct Case
    {
        const char *name;
        QString line;
        std::optional<QString> kind;
        std::optional<double> qwen;
        std::optional<double> zonos;
        bool zonosReads;
        std::optional<int> seconds;
    };
    // Ten words at 1.2 give 10 x 0.4 x 1.2 = 4.8, so 5; at 0.7 they give 2.8, which rounds to 3
    // and is too short to be shown. The Zonos speed of 2.0 gives 8, also for a qwen voice when
    // Zonos does the reading. Ten thousand words at 1.5 give 6000, so long lines aren't capped.
    const QList<Case> cases{
        {"qwen 1.2", ten, u"qwen"_s, 1.2, std::nullopt, false, 5},
        {"qwen 0.7 rounds to 3", ten, u"qwen"_s, 0.7, std::nullopt, false, std::nullopt},
        {"the default engine is qwen-like", ten, std::nullopt, 1.2, std::nullopt, false, 5},
        {"zezuzezo never", ten, u"zezuzezo"_s, 1.2, 1.2, false, std::nullopt},
        {"never measured", ten, u"qwen"_s, std::nullopt, std::nullopt, false, std::nullopt},
        {"zonos", ten, u"zonos"_s, 1.2, 2.0, false, 8},
        {"zonos reads for qwen", ten, u"qwen"_s, 1.2, 2.0, true, 8},
        {"unusual blanks", u"one\u00A0two\u2028three\uFEFFfour  five six seven eight nine ten "_s, u"qwen"_s, 1.2,
         std::nullopt, false, 5},
        {"ten thousand words", many, u"qwen"_s, 1.5, std::nullopt, false, 6000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh preferences file and studio for each case keep a speed recorded in one case from
        // reaching the next, which the never measured case depends on.
        QTemporaryDir own;
        ASSERT_TRUE(own.isValid());
        data::PreferencesStore prefs{own.filePath(u"preferences.json"_s)};
        Studio measured{prefs};
        if (c.qwen)
            measured.speed().record(std::chrono::microseconds(qint64(*c.qwen * 10'000'000)), 10s);
        if (c.zonos)
            measured.zonosSpeed().record(std::chrono::microseconds(qint64(*c.zonos * 10'000'000)), 10s);
        measured.zonosReads = c.zonosReads;
        auto s = screen(TolviVoice{}, &measured);
        EXPECT_EQ(s->estimate(c.line, c.kind), c.seconds);
    }
    // All four of these characters part words. U+FEFF is a format character that QChar::isSpace
    // doesn't accept, so splitting on that alone would count four words here, not five. The escape
    // takes exactly four hex digits, so the letters d and e after the codes are words of their
    // own.
    EXPECT_EQ(VoiceScreenCubit::wordCount(u"a\u00A0b\u2028c\uFEFFd\u3000e"_s), 5);
    EXPECT_EQ(VoiceScreenCubit::wordCount(u"  "_s), 0);
}

// The catalogue lists what is installed, while the readers are what a user can pick. Of several
// qwen packs just the one that speaks is a reader, and the voice's own reader stays in the list
// even when it isn't installed.
TEST_F(Hearing, ReadersAreTheEnginesHereWithTheChosenOneAtTheEnd)
{
    // All four reading packs are installed but the studio speaks with Light. This tells a list
    // built from installed packs apart from one built from the pack in use.
    studio.packs.installed = {voices::VoicePack::Natural, voices::VoicePack::Light, voices::VoicePack::Natural4,
                              voices::VoicePack::Light4};
    studio.speak = voices::VoicePack::Light;
    const SavedVoice zonosVoice = onShelf(u"Read by Zonos"_s, u"zonos"_s);
    auto s = screen(ShelfVoice{zonosVoice.id});

    const QStringList qwens{u"qwen"_s, u"qwen-light"_s, u"qwen-q4"_s, u"qwen-light-q4"_s};
    const QList<voices::EngineInfo> rows = s->catalogue();
    for (const QString &id : qwens) {
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&id](const voices::EngineInfo &r) { return r.id == id; });
        // This has to be an assertion that ends the test, since the next check dereferences the
        // row.
        ASSERT_NE(row, rows.end()) << id.toStdString();
        EXPECT_EQ(row->state, voices::EngineState::Installed) << id.toStdString();
    }
    // The reader comes from the saved voice, not from the studio. Zonos isn't installed, so it
    // counts as missing, yet it is still appended so that the current choice can be shown.
    EXPECT_EQ(s->state().readBy, u"zonos"_s);
    EXPECT_TRUE(s->readByMissing());
    const QStringList readers = ids(s->readers());
    EXPECT_TRUE(readers.contains(u"qwen-light"_s));
    for (const QString &id : {u"qwen"_s, u"qwen-q4"_s, u"qwen-light-q4"_s})
        EXPECT_FALSE(readers.contains(id)) << id.toStdString();
    EXPECT_TRUE(readers.contains(u"zezuzezo"_s));
    EXPECT_FALSE(readers.contains(u"system"_s));
    EXPECT_EQ(readers.last(), u"zonos"_s);
    // The bare id stands for whichever qwen pack speaks, here Light. No id stays no id and isn't
    // turned into a default.
    EXPECT_EQ(s->catalogueIdOf(u"qwen"_s), u"qwen-light"_s);
    EXPECT_EQ(s->catalogueIdOf(std::nullopt), std::nullopt);
    ASSERT_TRUE(s->builtinEngine());
    EXPECT_EQ(s->builtinEngine()->id, u"zezuzezo"_s);
    ASSERT_TRUE(s->deviceEngine());
    EXPECT_EQ(s->deviceEngine()->id, u"system"_s);

    // The Zonos reader is not here, so the device's line engine reads: the
    // engine graph with no engine tag.
    s->setLine(u"  A line for Zonos.  "_s);
    run(s->hear());
    EXPECT_EQ(s->state().error, std::nullopt);
    ASSERT_EQ(studio.graph.texts, QStringList{u"A line for Zonos."_s});
    EXPECT_EQ(studio.builtin().speaks, 0);
    EXPECT_EQ(s->state().hear, HearPhase::Idle);

    // A built-in voice on stage reads with the built-in engine and its tag.
    s->stage(BuiltinCandidate{u"builtin:f2"_s});
    run(s->hear());
    ASSERT_EQ(studio.builtin().texts.size(), 1);
    EXPECT_EQ(studio.builtin().texts.first(), styledFor(u"zezuzezo"_s, u"A line for Zonos."_s));
    EXPECT_EQ(studio.builtin().references.first(), BuiltinVoices::reference(u"builtin:f2")->id);
    // Two lines were made, and each paused the renderer once and let it go once.
    EXPECT_EQ(holds, 2);
    EXPECT_EQ(releases, 2);
}

// What was made is kept by voice, engine and line together: a repeat plays the kept audio, and a
// change to any of these makes it anew.
TEST_F(Hearing, ALineIsMadeOncePerVoiceEngineAndLineAndPlayedAsMade)
{
    // The narrator is Ada, who has no voice of her own.
    await(session.updateMeta([this](const format::ProjectMeta &m) { return m.withNarratedBy(ada); }, u"Narrator"_s));
    auto s = screen(CharacterVoice{ada});
    EXPECT_EQ(s->state().staged, std::nullopt);
    EXPECT_TRUE(s->canHear());
    // A blank line is not an error. The default line is read in its place, and with nothing staged
    // the built-in voice m2 reads it.
    s->setLine(u"   "_s);
    run(s->hear());
    EXPECT_EQ(s->state().error, std::nullopt);
    const QString m2 = BuiltinVoices::reference(BuiltinVoices::m2)->id;
    ASSERT_EQ(studio.builtin().speaks, 1);
    EXPECT_EQ(studio.builtin().references.first(), m2);
    EXPECT_EQ(studio.builtin().texts.first(), styledFor(u"zezuzezo"_s, VoiceScreenCubit::defaultLine()));
    EXPECT_EQ(studio.speaker.heard, played(screentest::toneFor(m2)));

    run(s->hear());
    EXPECT_EQ(studio.builtin().speaks, 1) << "the second time plays what was made";
    // The speaker adds to what it heard, so a replay shows as exactly twice the samples.
    EXPECT_EQ(studio.speaker.heard.size(), 2 * played(screentest::toneFor(m2)).size());
    s->setLine(u"A new line."_s);
    run(s->hear());
    EXPECT_EQ(studio.builtin().speaks, 2);
    // Three hearings but two holds: replaying kept audio needs no engine, so the renderer isn't
    // paused for it.
    EXPECT_EQ(holds, 2);
    EXPECT_EQ(releases, 2);

    // A voice of another engine graph reads the same line anew.
    const SavedVoice own = onShelf(u"Own"_s);
    s->stage(shelfCandidate(own));
    run(s->hear());
    EXPECT_EQ(studio.graph.speaks, 1);
    EXPECT_EQ(s->state().hearSeconds, std::nullopt);
}

TEST_F(Hearing, ASampleLeftPlayingIsTheLastOneStarted)
{
    auto s = screen(ShelfVoice{});
    const SavedCandidate first = shelfCandidate(onShelf(u"First"_s));
    const SavedCandidate second = shelfCandidate(onShelf(u"Second"_s));
    // A held speaker doesn't finish its playback, so the first sample is still sounding when the
    // second starts. The tasks are kept rather than run, because waiting for their end here would
    // block.
    studio.speaker.held = true;
    auto one = s->playSample(first);
    ASSERT_TRUE(test::waitUntil([&] { return !studio.speaker.heard.isEmpty(); }));
    EXPECT_EQ(s->state().playing, first.key());
    auto two = s->playSample(second);
    // The first task ends although the speaker is still held, so it ended by being replaced. Its
    // ending must not clear the playing key, which by then belongs to the second sample.
    ASSERT_TRUE(test::waitUntil([&] { return one.isReady(); }));
    EXPECT_EQ(s->state().playing, second.key());
    studio.speaker.held = false;
    ASSERT_TRUE(test::waitUntil([&] { return two.isReady(); }));
    EXPECT_EQ(s->state().playing, std::nullopt);

    // A built-in sample is made once with the fixed sentence, whatever the line.
    s->setLine(u"Not this."_s);
    // Played twice but spoken once, and with the default sentence rather than the line just set,
    // so samples of different voices can be compared.
    run(s->playSample(BuiltinCandidate{u"builtin:m2"_s}));
    run(s->playSample(BuiltinCandidate{u"builtin:m2"_s}));
    ASSERT_EQ(studio.builtin().speaks, 1);
    EXPECT_EQ(studio.builtin().texts.first(), styledFor(u"zezuzezo"_s, VoiceScreenCubit::defaultLine()));
    EXPECT_EQ(studio.graph.speaks, 0) << "samples of saved voices play their clips";

    s->loadRecorded(tone(3, 500));
    // The samples heard so far are dropped, since the next check compares the clip with everything
    // the speaker holds.
    studio.speaker.heard.clear();
    run(s->playClip());
    EXPECT_EQ(studio.speaker.heard, played(s->state().clip->audio));
}

TEST_F(Hearing, ClosingWhileALineIsMadePlaysNothingAndResumesTheRenderer)
{
    screentest::Latch latch;
    // The latch stops the engine in the middle of making the line, so that closing falls between
    // the request and its result.
    studio.graph.pause = &latch;
    // A speed of 1.2 and ten words give the 5 seconds expected in the state below.
    studio.speed().record(12s, 10s);
    auto s = screen(ShelfVoice{});
    s->stage(shelfCandidate(onShelf(u"Slow"_s)));
    s->setLine(u"one two three four five six seven eight nine ten"_s);
    auto hearing = s->hear();
    ASSERT_TRUE(test::waitUntil([&] { return latch.waiting() == 1; }));
    EXPECT_EQ(s->state().hear, HearPhase::Making);
    EXPECT_EQ(s->state().hearSeconds, 5);
    EXPECT_EQ(holds, 1);
    // A copy taken before closing. The late result must leave the state untouched, so even the
    // Making phase stays as it was.
    const VoiceScreenState atClose = s->state();
    run(s->close());
    // Opened after close(), so the audio arrives when nobody wants it: the task has to finish and
    // resume the renderer without playing.
    latch.open(true);
    ASSERT_TRUE(test::waitUntil([&] { return hearing.isReady(); }));
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(studio.speaker.heard.isEmpty());
    EXPECT_EQ(s->state(), atClose);

    // Destroyed while it waits, it still resumes the renderer.
    screentest::Latch again;
    studio.graph.pause = &again;
    auto gone = screen(ShelfVoice{});
    gone->stage(shelfCandidate(onShelf(u"Gone"_s)));
    auto orphan = gone->hear();
    ASSERT_TRUE(test::waitUntil([&] { return again.waiting() == 1; }));
    // The cubit goes while its coroutine is suspended, so whatever runs after the latch opens
    // can't rely on the cubit's members. The test waits for the task before it returns, because
    // the latch is a local that the task waits on.
    gone.reset();
    again.open(true);
    ASSERT_TRUE(test::waitUntil([&] { return orphan.isReady(); }));
    EXPECT_EQ(holds, releases);
}

TEST_F(Hearing, EachFailureSaysWhatHappened)
{
    const SavedVoice lost = onShelf(u"Lost"_s);
    // Just the WAV is deleted. The SavedVoice value still names the voice, so it can be staged and
    // the failure comes when the clip is read.
    ASSERT_TRUE(QFile::remove(shelf.folder() + u'/' + lost.id + u".wav"_s));

    // The built-in voices absent and no engine graph.
    QTemporaryDir bare;
    ASSERT_TRUE(bare.isValid());
    data::PreferencesStore barePrefs{bare.filePath(u"preferences.json"_s)};
    Studio nothing{barePrefs};
    nothing.hasGraph = false;
    nothing.builtin().present = false;
    ASSERT_FALSE(await(nothing.basic().available()));

    // The studio in a case decides which engines exist. The error is matched as a prefix, because
    // some texts go on with the system's own reason after the opening bracket.
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<void>(VoiceScreenCubit &)> act;
        voices::VoiceStudioPort *on;
        QString error;
    };
    const QList<Case> cases{
        {"nothing reads", [](VoiceScreenCubit &s) { return s.hear(); }, &nothing, VoiceScreenCubit::nothingReadsText()},
        {"the engine's message",
         [this](VoiceScreenCubit &s) {
             // The failure is set inside the action, so it applies from this case on and is
             // cleared at the end of the round. The studio is shared with the cases that follow.
             studio.graph.failure = [] { throw voices::VoiceEngineException(u"The model ran out of memory."_s); };
             s.stage(shelfCandidate(onShelf(u"Fine"_s)));
             return s.hear();
         },
         &studio, u"The model ran out of memory."_s},
        {"a clip gone from disk, heard",
         [&](VoiceScreenCubit &s) {
             s.stage(shelfCandidate(lost));
             return s.hear();
         },
         &studio, u"That couldn\u2019t be read. ("_s},
        {"a built-in sample without the built-in engine",
         [](VoiceScreenCubit &s) { return s.playSample(BuiltinCandidate{u"builtin:m2"_s}); }, &nothing,
         u"The built-in voices aren\u2019t part of this version."_s},
        {"a clip gone from disk, played", [&](VoiceScreenCubit &s) { return s.playSample(shelfCandidate(lost)); },
         &studio, u"That voice couldn\u2019t be played. ("_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Tells the built-in voices whether they are here: no for the cases on the bare studio,
        // yes for the others. The function refers to the current case, so it is set again each
        // round.
        BuiltinVoices::setHere([&c, &nothing] { return c.on != &nothing; });
        auto s = screen(TolviVoice{}, c.on);
        run(c.act(*s));
        ASSERT_TRUE(s->state().error);
        EXPECT_TRUE(s->state().error->startsWith(c.error)) << s->state().error->toStdString();
        // After a failure the screen must be ready for another try, with nothing marked as being
        // made or played.
        EXPECT_EQ(s->state().hear, HearPhase::Idle);
        EXPECT_EQ(s->state().playing, std::nullopt);
        studio.graph.failure = nullptr;
    }
    EXPECT_EQ(holds, releases);
}

// Both recordings are cut to the same length and carry the same words. If the cache or the stored
// voice were told apart by those, the first clip would be taken for the second.
TEST_F(Hearing, ASecondRecordingAtTheLimitIsANewClip)
{
    auto s = screen(CharacterVoice{ada});
    QStringList staged;
    // Records, confirms the same words, stages and hears the clip, and keeps
    // it; gives the kept clip file's SHA-256.
    const auto keep = [&](double hz) {
        s->loadRecorded(tone(25, hz));
        // At 24 kHz this is 20 seconds, less than the 25 asked for, so both clips reach the limit
        // and have equal sample counts.
        EXPECT_EQ(s->state().clip->audio.samples().size(), 480000);
        s->confirmWords(u"The same words."_s);
        s->stage(*s->state().recording);
        // The key is noted while the recording is staged, before use() turns it into a saved voice
        // of the project.
        staged.append(candidateKey(*s->state().staged));
        run(s->hear());
        run(s->use());
        EXPECT_EQ(s->state().error, std::nullopt);
        const QString id = std::get<SavedCandidate>(*s->state().current).voice.id;
        QFile file(project.path + u"/voices/"_s + id + u".wav"_s);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray first = keep(220);
    EXPECT_EQ(studio.graph.speaks, 1);
    const QByteArray second = keep(440);
    EXPECT_NE(staged.first(), staged.last());
    EXPECT_EQ(studio.graph.speaks, 2) << "the new clip is heard, not the first from the cache";
    EXPECT_NE(first, second);

    // Only the clip changes here, and still the second one is kept.
    s->loadRecorded(tone(25, 220));
    // Copied first, as the next recording replaces the clip in the state.
    const QList<float> low = s->state().clip->audio.samples();
    s->loadRecorded(tone(25, 660));
    EXPECT_NE(s->state().clip->audio.samples(), low);
}

} // namespace
} // namespace tolvi::voicelib
