/*
 * Exercises the voice screen's state against real libraries, a real project and real files on
 * disk. A test stages a candidate or loads a clip, reads what the state then allows, and where it
 * matters keeps the choice and checks the settings, the shelf and the folders. A clip becomes a
 * candidate only after its words are confirmed, and a staged candidate changes the stored voice
 * only through use. Screens read the stored voice when they load, so a test that changes it from
 * outside builds a new screen afterwards.
 */
#include "voicelib/screen/voicescreencubit.h"

#include "screenfixture.h"

#include "testsupport.h"
#include "voices/audioformaterror.h"
#include "voices/wav.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvi::test::await;

namespace tolvi::voicelib {
namespace {


using namespace screentest;

// Gives the suite its name and serves as the base for the tests that pick files.
class VoiceScreen : public ScreenFixture
{
};

TEST_F(VoiceScreen, StagingFollowsTheReaderRulesAndChangedComparesWithTheStoredVoice)
{
    // A character without a voice.
    auto bare = screen(CharacterVoice{ada});
    EXPECT_TRUE(bare->state().loaded);
    EXPECT_EQ(bare->state().current, std::nullopt);
    EXPECT_EQ(bare->state().staged, std::nullopt);
    // No voice staged equals no voice stored, so there is nothing to keep.
    EXPECT_FALSE(bare->state().changed());
    EXPECT_FALSE(bare->canUse());
    EXPECT_EQ(bare->title(), u"Ada\u2019s voice"_s);
    EXPECT_EQ(bare->state().line, VoiceScreenCubit::defaultLine());

    // The same character with a voice read by Zonos.
    const SavedVoice kept = onShelf(u"Kept"_s);
    // The shelf voice names no reader, so the stored zonos comes from this call and not from the
    // voice.
    ASSERT_TRUE(await(speakers.use(CharacterVoice{ada}, SavedSource{kept, speakers.libraryOf(ShelfVoice{})},
                                   std::nullopt, u"zonos"_s)));
    const SavedVoice qwenVoice = onShelf(u"Qwen read"_s, u"qwen"_s);
    const SavedVoice plain = onShelf(u"Plain"_s);
    auto s = screen(CharacterVoice{ada});
    ASSERT_TRUE(s->state().current);
    EXPECT_EQ(s->state().currentReadBy, u"zonos"_s);
    EXPECT_EQ(s->state().readBy, u"zonos"_s);
    EXPECT_FALSE(s->state().changed());
    // Kept, Qwen read and Plain: giving Ada a voice added no entry to the shelf.
    EXPECT_EQ(s->state().shelf.size(), 3);

    s->stage(shelfCandidate(qwenVoice));
    EXPECT_EQ(s->state().readBy, u"qwen"_s);
    s->stage(shelfCandidate(plain));
    EXPECT_EQ(s->state().readBy, u"qwen"_s) << "a voice without a reader keeps the chosen one";
    EXPECT_TRUE(s->canUse());
    // Staging the stored voice also brings back its stored reader, replacing the qwen left by the
    // steps above.
    s->stage(*s->state().current);
    EXPECT_EQ(s->state().readBy, u"zonos"_s);
    EXPECT_FALSE(s->state().changed());
    s->setReadBy(u"qwen-light"_s);
    EXPECT_EQ(s->state().readBy, u"qwen"_s) << "the catalogue id becomes its engine kind";
    // The voice is the same one; a different reader is enough to count as a change.
    EXPECT_TRUE(s->state().changed());
    s->setReadBy(u"zonos"_s);
    EXPECT_FALSE(s->state().changed());
    s->setReadBy(u"system"_s);
    EXPECT_EQ(s->state().readBy, std::nullopt) << "the system voice has no engine kind";
    // Since Ada has a stored voice, choosing none is a change that can be kept.
    s->stageNone();
    EXPECT_EQ(s->state().staged, std::nullopt);
    EXPECT_TRUE(s->canUse());

    // A built-in voice as the current voice never changes with its reader.
    settings.setAppVoice(u"builtin:m2"_s, std::nullopt);
    auto tolvi = screen(TolviVoice{});
    ASSERT_TRUE(tolvi->state().current);
    // The reader is no part of the comparison for a built-in voice, so picking one leaves nothing
    // to use.
    tolvi->setReadBy(u"qwen"_s);
    EXPECT_FALSE(tolvi->state().changed());
    EXPECT_FALSE(tolvi->canUse());

    // A shelf voice can be neither a built-in voice nor emptied.
    auto fresh = screen(ShelfVoice{});
    EXPECT_EQ(fresh->title(), u"New voice"_s);
    fresh->stage(BuiltinCandidate{u"builtin:f2"_s});
    EXPECT_FALSE(fresh->canUse());
    EXPECT_FALSE(fresh->canSaveToShelf());
    fresh->stage(take(u"Warm voice"_s));
    EXPECT_TRUE(fresh->canUse());
    EXPECT_TRUE(fresh->canSaveToShelf());
    // The call is ignored here and the take staged before it stays.
    fresh->stageNone();
    EXPECT_TRUE(fresh->state().staged) << "a shelf voice has no no-voice option";

    // Without an open project a narrator has nowhere to keep a voice.
    session.close();
    auto narrator = screen(NarratorVoice{});
    narrator->stage(take(u"Gravel"_s));
    EXPECT_FALSE(narrator->canUse());
    narrator->stage(BuiltinCandidate{u"builtin:f2"_s});
    EXPECT_FALSE(narrator->canUse());

    // A character whose entry is gone.
    auto gone = screen(CharacterVoice{u"nobody0001"_s});
    EXPECT_EQ(gone->title(), u"Voice"_s);
    EXPECT_EQ(gone->useLabel(), u"Use for them"_s);
    EXPECT_EQ(gone->hearLabel(), u"Hear them"_s);
}

TEST_F(VoiceScreen, ACharacterIsHeardInALineOfTheirOwn)
{
    const QString path = dir.filePath(u"Projects/The Lantern Road.tolvi"_s);
    // The project is opened from a copy in the temporary folder, so nothing the session writes can
    // reach the shared fixture.
    ASSERT_TRUE(test::copyFixtureFolder(u"narration/lantern-project"_s, path));
    session.close();
    await(session.open(await(projects.registerFolder(path))));
    auto finn = screen(CharacterVoice{u"finn"_s});
    // The line comes from the project's text; a character with no lines gets the default, as the
    // place below shows.
    EXPECT_EQ(finn->state().line, u"Over here!"_s);
    EXPECT_EQ(finn->title(), u"Finn\u2019s voice"_s);
    auto harbour = screen(CharacterVoice{u"harbour"_s});
    EXPECT_EQ(harbour->state().line, VoiceScreenCubit::defaultLine()) << "a place speaks no lines";
}

TEST_F(VoiceScreen, RecordingsAreCutRefusedUnderTwoSecondsAndConfirmedWithWords)
{
    auto s = screen(ShelfVoice{});
    struct Case
    {
        double seconds;
        std::optional<qsizetype> kept; // none: refused
    };
    // 1.9 s is 45600 samples and refused. 2.0 s is 48000, exactly the minimum, and accepted. 25 s
    // is 600000 and cut to 480000, which is 20 s.
    const QList<Case> cases{{1.9, std::nullopt}, {2.0, 48000}, {25.0, 480000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        // Clears what the previous case left, so an empty clip after a refusal can't be confused
        // with an old one.
        s->clearClip();
        s->loadRecorded(tone(c.seconds));
        if (c.kept) {
            ASSERT_TRUE(s->state().clip);
            EXPECT_EQ(s->state().clip->audio.samples().size(), *c.kept);
            EXPECT_EQ(s->state().clip->name, u"Recording"_s);
            EXPECT_EQ(s->state().error, std::nullopt);
        } else {
            EXPECT_EQ(s->state().clip, std::nullopt);
            EXPECT_EQ(s->state().error, VoiceScreenCubit::shortClipText());
        }
    }

    // The 25 s clip of the last case is still loaded. Comparing whole states shows that blank
    // words change nothing, not even the error.
    const VoiceScreenState before = s->state();
    s->confirmWords(u"   \n "_s);
    EXPECT_EQ(s->state(), before);
    s->confirmWords(u"  The words I read.  "_s);
    // Confirming trims the words and pairs them with the clip, whose name carries over to the
    // recording.
    ASSERT_TRUE(s->state().recording);
    EXPECT_EQ(s->state().recording->source.transcript, u"The words I read."_s);
    EXPECT_EQ(s->state().recording->name, u"Recording"_s);

    s->clearClip();
    const VoiceScreenState cleared = s->state();
    // Words without a clip have nothing to belong to, so the state must stay as it was.
    s->confirmWords(u"Words."_s);
    EXPECT_EQ(s->state(), cleared);
}

class PickedFiles : public VoiceScreen
{
protected:
    // Three seconds of sound, above the two-second minimum. The format options stand before the
    // path because sox applies them to the file that follows.
    QString made(const QString &name, const QStringList &format, const QString &synth = u"sine 440"_s)
    {
        const QString path = dir.filePath(name);
        QStringList args{u"-n"_s};
        args << format << path << u"synth"_s << u"3"_s << synth.split(u' ');
        tool(u"sox"_s, args);
        return path;
    }
    // Writes a WAV by hand, for headers that sox would not produce. Numbers go in low byte first,
    // whatever the machine's own order.
    static QByteArray header(quint16 format, quint16 channels, quint32 rate, quint16 bits, bool withData = true)
    {
        QByteArray fmt;
        auto u16 = [&fmt](quint16 v) { fmt.append(char(v & 0xff)).append(char(v >> 8)); };
        auto u32 = [&fmt](quint32 v) {
            for (int i = 0; i < 4; ++i)
                fmt.append(char((v >> (8 * i)) & 0xff));
        };
        fmt.append("fmt ");
        u32(16);
        u16(format);
        u16(channels);
        u32(rate);
        // Bits are rounded up to whole bytes: 20 bits take 3, so mono at 24000 gives 72000 bytes a
        // second.
        u32(rate * channels * ((bits + 7) / 8));
        u16(quint16(channels * ((bits + 7) / 8)));
        u16(bits);
        if (withData) {
            fmt.append("data");
            u32(24000);
            fmt.append(QByteArray(24000, '\x10'));
        }
        QByteArray riff("RIFF");
        // The size counts the four letters of WAVE and everything after them. With 16-bit data
        // that is 4 + 24 + 8 + 24000 = 24036.
        const quint32 size = quint32(fmt.size() + 4);
        for (int i = 0; i < 4; ++i)
            riff.append(char((size >> (8 * i)) & 0xff));
        return riff + "WAVE" + fmt;
    }
};

TEST_F(PickedFiles, ReadableFilesBecomeClipsAndBadOnesKeepThePreviousClip)
{
    const QString extensible = made(u"four.wav"_s, {u"-r"_s, u"22050"_s, u"-c"_s, u"4"_s, u"-b"_s, u"16"_s});
    // The format tag sits at byte 20, after 12 bytes of RIFF header and 8 of chunk header. Without
    // this check the file might test only the plain format.
    ASSERT_EQ(readAll(extensible).mid(20, 2), QByteArray("\xfe\xff", 2)) << "sox should write the extensible format";
    const QList<QString> good{
        made(u"stereo24.wav"_s, {u"-r"_s, u"44100"_s, u"-c"_s, u"2"_s, u"-b"_s, u"24"_s}),
        made(u"eight.wav"_s, {u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"8"_s, u"-e"_s, u"unsigned-integer"_s}),
        made(u"float.wav"_s,
             {u"-r"_s, u"48000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"32"_s, u"-e"_s, u"floating-point"_s}),
        extensible,
    };
    auto s = screen(CharacterVoice{ada});
    for (const QString &path : good) {
        SCOPED_TRACE(path.toStdString());
        const QString name = QFileInfo(path).fileName();
        s->loadClip(readAll(path), name);
        ASSERT_TRUE(s->state().clip);
        EXPECT_EQ(s->state().clip->name, name);
        EXPECT_EQ(s->state().clip->audio.sampleRate(), 24000);
        // Whatever the source rate, 3 s become 72000 samples at 24 kHz; resampling may round by a
        // sample or two.
        EXPECT_NEAR(double(s->state().clip->audio.samples().size()), 72000.0, 2.0);
        EXPECT_EQ(s->state().error, std::nullopt);
    }

    // Confirmed before the bad files, so that there is both a clip and a recording for them to
    // disturb.
    s->confirmWords(u"A steady tone."_s);
    ASSERT_TRUE(s->state().recording);
    const RecordingClip kept = *s->state().clip;
    const FreshCandidate recording = *s->state().recording;

    QByteArray noData = header(1, 1, 24000, 16, false);
    // The explicit length is needed because the zero bytes inside would otherwise end the string
    // early.
    QByteArray noFormat("RIFF\x10\x00\x00\x00WAVEdata\x04\x00\x00\x00\x01\x02\x03\x04", 24);
    QByteArray longChunk = header(1, 1, 24000, 16);
    longChunk[16] = '\x7f'; // the format chunk runs past the end
    struct Bad
    {
        const char *name;
        QByteArray bytes;
    };
    const QList<Bad> bad{
        {"a-law", readAll(made(u"alaw.wav"_s, {u"-r"_s, u"8000"_s, u"-c"_s, u"1"_s, u"-e"_s, u"a-law"_s}))},
        {"20-bit", header(1, 1, 24000, 20)},
        {"no data", noData},
        {"no format", noFormat},
        {"no channels", header(1, 0, 24000, 16)},
        {"zero rate", header(1, 1, 0, 16)},
        {"chunk past the end", longChunk},
        {"text", QByteArray("Dear diary, today I recorded nothing.")},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        QString expected;
        // The expected sentence is taken from the decoder itself, so the loop checks that the
        // screen passes it on unchanged without fixing its wording here.
        try {
            voices::loadVoiceClip(b.bytes);
            ADD_FAILURE() << "the decoder took it";
        } catch (const voices::AudioFormatError &e) {
            expected = e.message();
        }
        s->loadClip(b.bytes, u"bad.wav"_s);
        EXPECT_EQ(s->state().error, expected);
        EXPECT_FALSE(expected.isEmpty());
        // A failed load sets the error only; the clip and the confirmed recording from the last
        // good file survive.
        EXPECT_EQ(s->state().clip, kept);
        EXPECT_EQ(s->state().recording, recording);
    }

    // Kept for the character, the clip is the project's own voice file.
    s->stage(recording);
    // Staging clears the error left by the last bad file.
    EXPECT_EQ(s->state().error, std::nullopt);
    run(s->use());
    // After use the current voice is the saved copy, and its id names the file in the project's
    // folder.
    ASSERT_TRUE(s->state().current);
    ASSERT_TRUE(std::holds_alternative<SavedCandidate>(*s->state().current));
    const QString id = std::get<SavedCandidate>(*s->state().current).voice.id;
    const QString file = projectVoices() + u'/' + id + u".wav"_s;
    ASSERT_TRUE(QFile::exists(file));
    // The clip began as a four-channel file at 22050 Hz; what is stored is 24 kHz, mono, 16 bit
    // and no longer than 20 s.
    EXPECT_EQ(tool(u"soxi"_s, {u"-r"_s, file}), u"24000"_s);
    EXPECT_EQ(tool(u"soxi"_s, {u"-c"_s, file}), u"1"_s);
    EXPECT_EQ(tool(u"soxi"_s, {u"-b"_s, file}), u"16"_s);
    EXPECT_LE(tool(u"soxi"_s, {u"-D"_s, file}).toDouble(), 20.0);
    EXPECT_FALSE(s->state().changed());
    // Loading, confirming and staging report no change; only use does.
    EXPECT_EQ(changes, 1);
}

TEST_F(VoiceScreen, KeepingAndSavingToMyVoices)
{
    // Names are compared without regard to case or outer spaces, so this one takes "Warm voice".
    // The next takes "(2)", which leaves "(3)" as the first free name.
    onShelf(u" warm VOICE "_s);
    onShelf(u"Warm voice (2)"_s);
    auto s = screen(ShelfVoice{});
    EXPECT_EQ(s->shelfName(), u"Voice"_s);
    s->stage(take(u"Warm voice"_s));
    EXPECT_EQ(s->shelfName(), u"Warm voice (3)"_s);

    // A blank name saves nothing, so the shelf still holds the two voices from above.
    run(s->saveToShelf(u"   "_s));
    EXPECT_EQ(s->state().shelf.size(), 2);
    studio.zonos = true; // new voices get their speaker embedding in the background
    run(s->saveToShelf(u"  Warm voice (3) "_s));
    EXPECT_EQ(s->state().saved, u"Warm voice (3)"_s);
    // The embedding is made after the save has returned, so the test has to wait for it.
    ASSERT_TRUE(test::waitUntil([&] { return studio.embedded.size() == 1; }));
    EXPECT_EQ(s->state().shelf.size(), 3);
    EXPECT_EQ(s->subjectKey(), u"shelf:new"_s) << "saving to My voices assigns nothing";
    EXPECT_EQ(changes, 1);

    s->setLine(u"My own line."_s);
    // The name "(3)" was taken by the save above, so shelfName now offers "(4)", as the title
    // shows further down.
    run(s->use(s->shelfName()));
    EXPECT_EQ(s->state().line, u"My own line."_s) << "a reload keeps the line";
    ASSERT_TRUE(test::waitUntil([&] { return studio.embedded.size() == 2; }));
    // Switched off only once the second embedding has arrived; from here the count must stay at
    // two.
    studio.zonos = false;
    const QList<SavedVoice> all = await(shelf.all());
    ASSERT_EQ(all.size(), 4);
    ASSERT_TRUE(std::holds_alternative<ShelfVoice>(s->subject()));
    const std::optional<QString> id = std::get<ShelfVoice>(s->subject()).id;
    ASSERT_TRUE(id);
    // Use turns the new voice into a stored one and the subject gains its id, while the takes stay
    // under the key the screen began with.
    EXPECT_EQ(s->subjectKey(), u"shelf:"_s + *id);
    EXPECT_EQ(s->takesKey(), u"shelf:new"_s);
    EXPECT_EQ(s->title(), u"Warm voice (4)"_s);
    EXPECT_FALSE(s->state().changed());
    EXPECT_EQ(changes, 2);

    // A failing library says so in a sentence and keeps the stage.
    auto failing = screen(CharacterVoice{ada});
    failing->stage(take(u"Bright"_s));
    // Copied before the failing use, to show that the user's choice is still there to try again.
    const std::optional<VoiceCandidate> staged = failing->state().staged;
    // The project's voice folder is a file: nothing can be written there.
    ASSERT_FALSE(QFileInfo::exists(projectVoices()));
    // Opening the blocker creates a plain file where the folder would have to go, so the save
    // fails on disk without any fake.
    QFile blocker(projectVoices());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    run(failing->use());
    ASSERT_TRUE(failing->state().error);
    EXPECT_TRUE(failing->state().error->startsWith(u"The voice couldn\u2019t be saved. ("_s))
        << failing->state().error->toStdString();
    EXPECT_EQ(failing->state().staged, staged);
    EXPECT_EQ(studio.embedded.size(), 2) << "no embedding is asked for while Zonos is not ready";
}

TEST_F(VoiceScreen, KeepingNoVoiceDeletesTheOwnCopyButNeverABuiltInVoice)
{
    const SavedVoice mine = onShelf(u"Mine"_s);
    // Giving Tolvi a shelf voice makes a separate copy in the tolvi folder under its own id. The
    // setting holds that id, not the shelf's.
    ASSERT_TRUE(await(speakers.use(TolviVoice{}, SavedSource{mine, speakers.libraryOf(ShelfVoice{})})));
    const QString own = *settings.state().appVoiceId;
    const QString appFolder = shelf.folder() + u"/tolvi"_s;
    ASSERT_TRUE(QFile::exists(appFolder + u'/' + own + u".wav"_s));

    auto s = screen(TolviVoice{});
    s->stageNone();
    ASSERT_TRUE(s->canUse());
    // Using no voice clears the setting and deletes the copy, but must not follow it back to the
    // shelf original.
    run(s->use());
    EXPECT_EQ(settings.state().appVoiceId, std::nullopt);
    EXPECT_FALSE(QFile::exists(appFolder + u'/' + own + u".wav"_s));
    EXPECT_TRUE(QFile::exists(shelf.folder() + u'/' + mine.id + u".wav"_s)) << "the shelf's voice stays";
    EXPECT_EQ(s->state().current, std::nullopt);

    // A built-in voice has no copy in the folder, so only the setting is cleared.
    settings.setAppVoice(u"builtin:f2"_s, std::nullopt);
    auto builtin = screen(TolviVoice{});
    builtin->stageNone();
    run(builtin->use());
    EXPECT_EQ(settings.state().appVoiceId, std::nullopt);
    EXPECT_TRUE(QDir(appFolder).entryList({u"*.wav"_s}, QDir::Files).isEmpty());
}

} // namespace
} // namespace tolvi::voicelib
