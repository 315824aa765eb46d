/*
 * Renders small books through AudiobookRenderer and checks what ends up on disk. Sections of lines
 * go in, the tone engine or a store of earlier takes supplies the audio, and the finished files
 * are read back with ffprobe or decoded from FLAC and compared with computed samples. Other tests
 * cancel, break the engine, block the target or limit the file size, and check that finished files
 * stay and working files go. Two tests run the writer as a child process, because limits on file
 * size and memory hold for a whole process.
 */
#include "audiobookfixture.h"
#include "narrationproject.h"

#include "narration/audiobookrenderer.h"
#include "voices/wav.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonArray>
#include <QTemporaryDir>

#include "testsupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using narration::AudiobookFormat;
using narration::AudiobookLayout;
using narration::AudiobookLine;
using narration::AudiobookRenderer;
using narration::AudiobookSection;
using test::await;
using test::VoiceToneEngine;

namespace {

// The id alone is enough, since the tone engine looks at nothing else in the reference.
voices::VoiceReference referenceOf(const QString &id)
{
    voices::VoiceReference r;
    r.id = id;
    return r;
}

// Every voice has a reference of its own id; the narrator is "narrator".
AudiobookRenderer::VoiceFor everyVoice()
{
    return [](std::optional<QString> id) -> QCoro::Task<std::optional<voices::VoiceReference>> {
        co_return referenceOf(id.value_or(u"narrator"_s));
    };
}

// Hidden entries are listed too, so a forgotten working file shows up whatever its name. Sorted by
// name, for comparing with whole lists.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

struct Rendered
{
    narration::AudiobookResult result;
    // Filled by the same callback as messages, so equal indices belong to the same report.
    QList<int> progressDone;
    QStringList messages;
};

// The fields are settings that a test changes between renders: render() builds a new renderer from
// them each time, while the engine, its call count and the cancel token carry over.
class Renderer : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Below a folder that nothing here creates; the renderer has to make the path itself.
    QString out() const { return dir.filePath(u"Out/"_s + folderName); }

    Rendered render(const QList<AudiobookSection> &sections, AudiobookFormat format, AudiobookLayout layout,
                    double speed = 1.0, std::optional<QString> libraryFolder = u"lib"_s)
    {
        AudiobookRenderer renderer(&engine, prerendered, voiceFor, libraryFolder, [] { return 7u; });
        Rendered r;
        r.result = await(renderer.render(sections, u"Ada Vale"_s, u"Book"_s, cancel, out(), speed, format, layout,
                                         [&](int done, int, const QString &message) {
                                             r.progressDone.append(done);
                                             r.messages.append(message);
                                             // Runs inside the renderer's own report, before the
                                             // line with that index is spoken. A test that cancels
                                             // here therefore knows exactly which line is next.
                                             if (onProgress)
                                                 onProgress(done);
                                         }));
        return r;
    }

    QString failure(const QList<AudiobookSection> &sections, AudiobookFormat format, AudiobookLayout layout,
                    std::optional<QString> libraryFolder = u"lib"_s)
    {
        // Turns the ways a render can fail into one string to compare: "cancelled" for a cancel,
        // otherwise the message meant for the user. A render that succeeds is itself a test
        // failure.
        try {
            render(sections, format, layout, 1.0, libraryFolder);
        } catch (const narration::AudiobookCancelled &) {
            return u"cancelled"_s;
        } catch (const UserError &e) {
            return e.message();
        }
        ADD_FAILURE() << "the render did not fail";
        return {};
    }

    QTemporaryDir dir;
    VoiceToneEngine engine;
    // Null unless a test sets it; then every line is spoken by the engine.
    std::shared_ptr<narration::PrerenderedForAudiobook> prerendered;
    AudiobookRenderer::VoiceFor voiceFor = everyVoice();
    // Once cancelled it stays so, which is why a test assigns a new token before it renders again.
    ai::CancelToken cancel;
    std::function<void(int)> onProgress;
    QString folderName = u"Book (audiobook)"_s;
};

AudiobookSection section(const QString &title, QList<AudiobookLine> lines)
{
    return AudiobookSection{title, std::move(lines)};
}

AudiobookLine line(const QString &text, std::optional<QString> voice = std::nullopt, double pause = 0.5)
{
    return AudiobookLine{text, std::move(voice), pause};
}

// Three chapters of two voices.
QList<AudiobookSection> threeChapters()
{
    // Seven lines, two, three and two to a chapter. Tests that stop or fail at a certain line
    // count on this: index 2 opens Chapter One, 3 is "Hello,", 4 is "she said." and 5 opens
    // Chapter Two.
    return {section(u"Book"_s, {line(u"Book."_s, std::nullopt, 0.8), line(u"By Ada Vale."_s, std::nullopt, 2.0)}),
            section(u"Chapter One"_s, {line(u"Chapter One"_s, std::nullopt, 1.2), line(u"Hello,"_s, u"mara"_s, 0.15),
                                       line(u"she said."_s, std::nullopt, 0.7)}),
            section(u"Chapter Two"_s, {line(u"Chapter Two"_s, std::nullopt, 1.2), line(u"The end."_s)})};
}

// The samples a line and its pause make at 24,000 Hz and speed 1.
qint64 samplesOf(const AudiobookLine &l)
{
    // "Book." with its pause of 0.8 s makes 1500 + 19,200 = 20,700 samples.
    return VoiceToneEngine::lengthOf(l.text, 24000) + std::llround(l.pause * 24000);
}

double number(const QJsonValue &v)
{
    // ffprobe writes times as JSON strings; asking the value for a double directly would give 0.
    return v.toString().toDouble();
}

TEST(AudiobookNames, NumbersAndFileNames)
{
    struct Case
    {
        int sections;
        int index;
        const char16_t *expected;
    };
    // Numbers start at 0 and have at least two digits, more when the highest index needs them: 150
    // sections end at 149 and take three digits, 1001 end at 1000 and take four.
    const Case cases[] = {{5, 4, u"04 T.flac"}, {12, 0, u"00 T.flac"}, {12, 11, u"11 T.flac"},
                          {150, 0, u"000 T.flac"}, {150, 149, u"149 T.flac"}, {1001, 1000, u"1000 T.flac"},
                          {1, 0, u"00 T.flac"}};
    for (const Case &c : cases)
        EXPECT_EQ(AudiobookRenderer::chapterFileName(c.index, AudiobookRenderer::numberWidth(c.sections), u"T"_s,
                                                     AudiobookFormat::flac),
                  QString::fromUtf16(c.expected))
            << c.sections << " sections, #" << c.index;

    // 100 characters: 79 a, two spaces, b and 18 c. The spaces shrink to one, which becomes
    // character 80; the cut falls right behind it and the trailing space goes too, leaving the 79
    // a.
    const QString hundred = u"a"_s.repeated(79) + u"  b"_s + u"c"_s.repeated(18);
    struct Safe
    {
        QString title;
        QString expected;
    };
    // Forbidden and control characters become spaces, runs of white space become one space, and
    // the ends are trimmed. If nothing is left the name is "Untitled". The limit is 80 characters.
    const Safe safe[] = {
        {u"The Road: Book 1/2"_s, u"The Road Book 1 2"_s},
        {u"\\/:*?\"<>|"_s, u"Untitled"_s},
        {u"  \t\n "_s, u"Untitled"_s},
        {u"A\u0001B\u001FC"_s, u"A B C"_s},
        {u"one \t\r\n  two"_s, u"one two"_s},
        {hundred, u"a"_s.repeated(79)},
        {u"x"_s.repeated(10000), u"x"_s.repeated(80)},
        // A lone surrogate is kept as it is: the file system takes it.
        {u"Bad \xD800 half"_s, u"Bad \xD800 half"_s},
    };
    for (const Safe &s : safe)
        EXPECT_EQ(AudiobookRenderer::safeName(s.title), s.expected) << s.title.toStdString();
}

TEST(AudiobookFormats, TablesInTheirOrder)
{
    EXPECT_EQ(narration::labelOf(AudiobookFormat::mp3), u"MP3"_s);
    EXPECT_EQ(narration::labelOf(AudiobookFormat::opus), u"Ogg Opus"_s);
    EXPECT_EQ(narration::labelOf(AudiobookFormat::flac), u"FLAC (lossless, large)"_s);
    EXPECT_EQ(narration::extensionOf(AudiobookFormat::opus), u"opus"_s);
    EXPECT_TRUE(narration::info(AudiobookFormat::mp3).needsNativeCodecs);
    EXPECT_FALSE(narration::info(AudiobookFormat::flac).needsNativeCodecs);
    EXPECT_EQ(narration::audiobookFormatByName(u"flac"_s), AudiobookFormat::flac);
    // An unknown name gives no format rather than a default one.
    EXPECT_EQ(narration::audiobookFormatByName(u"wav"_s), std::nullopt);
    EXPECT_EQ(narration::labelOf(AudiobookLayout::perChapter), u"One file per chapter"_s);
    EXPECT_EQ(narration::labelOf(AudiobookLayout::single), u"One file with chapter marks"_s);
}

// The fixture project's whole plan, one MP3 per chapter.
class RendererOfLantern : public test::LanternProject
{
};

TEST_F(RendererOfLantern, OneMp3PerChapterWithTagsAndDurations)
{
    test::BuiltinsHere builtins(true);
    const narration::Cast c = cast();
    const QList<AudiobookSection> sections = await(narration::planAudiobook(session, c));
    const int n = int(sections.size());
    ASSERT_GE(n, 5);
    VoiceToneEngine engine;
    // No store is given, so each line is spoken, and the durations below can be computed from the
    // text alone.
    AudiobookRenderer renderer(&engine, nullptr, everyVoice(), u"lib"_s);
    const QString out = dir.filePath(u"Out"_s);
    const narration::AudiobookResult result =
        await(renderer.render(sections, u"Ada Vale"_s, u"The Lantern Road"_s, ai::CancelToken(), out, 1.0,
                              AudiobookFormat::mp3, AudiobookLayout::perChapter, {}));
    ASSERT_EQ(result.files.size(), n);
    EXPECT_EQ(QFileInfo(result.files.first()).fileName(), u"00 The Lantern Road.mp3"_s);
    EXPECT_EQ(QFileInfo(result.files.at(3)).fileName(), u"03 Chapter One.mp3"_s);
    // The number is filled up to two digits: with eight sections the last file would be "07
    // Afterword.mp3".
    EXPECT_EQ(QFileInfo(result.files.last()).fileName(), u"%1 Afterword.mp3"_s.arg(n - 1, 2, 10, QChar(u'0')));
    EXPECT_EQ(entries(out).size(), n) << entries(out).join(u", "_s).toStdString();
    qint64 allSamples = 0;
    for (int k = 0; k < sections.size(); ++k) {
        SCOPED_TRACE(result.files.at(k).toStdString());
        const QJsonObject p = test::probe(result.files.at(k));
        const QJsonObject stream = p[u"streams"_s].toArray().first().toObject();
        EXPECT_EQ(stream[u"sample_rate"_s].toString(), u"24000"_s);
        EXPECT_EQ(stream[u"channels"_s].toInt(), 1);
        const QJsonObject tags = p[u"format"_s][u"tags"_s].toObject();
        EXPECT_EQ(tags[u"title"_s].toString(), sections.at(k).title);
        EXPECT_EQ(tags[u"album"_s].toString(), u"The Lantern Road"_s);
        EXPECT_EQ(tags[u"artist"_s].toString(), u"Ada Vale"_s);
        EXPECT_EQ(tags[u"album_artist"_s].toString(), u"Ada Vale"_s);
        // Tracks count from 1 while file names count from 0, so "03 Chapter One.mp3" carries track
        // 4.
        EXPECT_EQ(tags[u"track"_s].toString(), u"%1/%2"_s.arg(k + 1).arg(n));
        EXPECT_EQ(tags[u"genre"_s].toString(), u"Audiobook"_s);
        qint64 samples = 0;
        for (const AudiobookLine &l : sections.at(k).lines)
            samples += samplesOf(l);
        allSamples += samples;
        // LAME pads the start and end by up to two frames.
        EXPECT_NEAR(number(p[u"format"_s][u"duration"_s]), double(samples) / 24000, 0.12);
    }
    // In microseconds and from the samples sent, without the encoder's padding. Multiplying first
    // keeps the fraction of a second that dividing first would lose.
    EXPECT_EQ(result.duration, allSamples * 1'000'000 / 24000);
}

TEST_F(Renderer, OneFileWithChapterMarks)
{
    for (AudiobookFormat format : {AudiobookFormat::opus, AudiobookFormat::flac}) {
        SCOPED_TRACE(narration::nameOf(format).toStdString());
        // A folder for each format, so the listing below must show exactly one file.
        folderName = narration::nameOf(format);
        const QList<AudiobookSection> sections = threeChapters();
        const Rendered r = render(sections, format, AudiobookLayout::single);
        const QString file = out() + u"/Book."_s + narration::extensionOf(format);
        ASSERT_EQ(r.result.files, QStringList{file});
        EXPECT_EQ(entries(out()), QStringList{QFileInfo(file).fileName()});
        // Progress before each line, then once more at the end.
        EXPECT_EQ(r.progressDone, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(r.messages.first(), u"Book"_s);
        EXPECT_EQ(r.messages.last(), QString());

        const QJsonObject p = test::probe(file);
        const QJsonArray chapters = p[u"chapters"_s].toArray();
        ASSERT_EQ(chapters.size(), 3);
        // The running count of samples gives each chapter's start. The book's two lines make
        // 20,700 and 49,920 samples, so Chapter One begins at 70,620 / 24,000 = 2.9425 s. The
        // tolerance of 1.1 ms leaves room for marks rounded to the millisecond.
        qint64 start = 0;
        for (int k = 0; k < 3; ++k) {
            const QJsonObject ch = chapters.at(k).toObject();
            EXPECT_EQ(ch[u"tags"_s][u"title"_s].toString(), sections.at(k).title);
            EXPECT_NEAR(number(ch[u"start_time"_s]), double(start) / 24000, 0.0011);
            for (const AudiobookLine &l : sections.at(k).lines)
                start += samplesOf(l);
        }
        // The last chapter ends at the file's end.
        EXPECT_NEAR(number(chapters.at(2)[u"end_time"_s]), number(p[u"format"_s][u"duration"_s]), 0.0011);
        EXPECT_NEAR(number(p[u"format"_s][u"duration"_s]), double(start) / 24000, 0.01);
        EXPECT_EQ(r.result.duration, start * 1'000'000 / 24000);
        // The probe shows Ogg's comments on the stream, FLAC's on the file.
        const QJsonObject tags = format == AudiobookFormat::opus
                                     ? p[u"streams"_s].toArray().first()[u"tags"_s].toObject()
                                     : p[u"format"_s][u"tags"_s].toObject();
        // The case of the names differs between the containers, so the name is tried as given and
        // then in capitals. A tag that is not there reads as an empty string and fails the
        // comparison.
        const auto tag = [&](const QString &name) {
            return tags.contains(name) ? tags[name].toString() : tags[name.toUpper()].toString();
        };
        EXPECT_EQ(tag(u"title"_s), u"Book"_s);
        EXPECT_EQ(tag(u"album"_s), u"Book"_s);
        EXPECT_EQ(tag(u"genre"_s), u"Audiobook"_s);
        // A track number belongs to one of several files, so a book in a single file carries none.
        EXPECT_FALSE(tags.contains(u"track"_s) || tags.contains(u"TRACKNUMBER"_s));

        if (format == AudiobookFormat::flac) {
            // Sample for sample: each voice's tone, then its pause's zeros.
            QList<qint16> expected;
            for (const AudiobookSection &s : sections) {
                for (const AudiobookLine &l : s.lines) {
                    for (float x : VoiceToneEngine::tone(l.text, l.voice.value_or(u"narrator"_s), 24000))
                        expected.append(test::sixteenBit(x));
                    expected.append(QList<qint16>(std::llround(l.pause * 24000), 0));
                }
            }
            // The raw copy goes beside the output folder, not into it, so it cannot appear in a
            // listing of the book.
            const QList<qint16> decoded = test::decodeFlac(file, dir.filePath(u"book.raw"_s));
            // Sizes first: a wrong length ends the test with two plain numbers. The samples are
            // then compared as a bool, so a mismatch does not print them all.
            ASSERT_EQ(decoded.size(), expected.size());
            EXPECT_TRUE(decoded == expected);
        }
    }
}

TEST_F(Renderer, PlaybackSpeedStretchesSpeechAndShortensPauses)
{
    struct Case
    {
        double speed;
        qint64 pause;
        bool stretched;
    };
    // The pause of 0.35 s is 8400 samples and is divided by the speed. 1.0005 is near enough to 1
    // to change nothing; otherwise the pause would come to 8396.
    const Case cases[] = {{1.0, 8400, false}, {1.0005, 8400, false}, {2.0, 4200, true}};
    const AudiobookLine spoken = line(u"A line long enough to be worth stretching at all."_s, std::nullopt, 0.35);
    const qint64 speech = VoiceToneEngine::lengthOf(spoken.text, 24000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        const Rendered r = render({section(u"Book"_s, {spoken})}, AudiobookFormat::flac, AudiobookLayout::single,
                                  c.speed);
        const QList<qint16> decoded = test::decodeFlac(r.result.files.first(), dir.filePath(u"speed.raw"_s));
        // The text has 49 characters, so its speech is 1200 + 49 * 60 = 4140 samples. At double
        // speed that is 2070, and with the pause of 4200 the file holds 6270.
        const qint64 expectedSpeech = c.stretched ? qint64(std::floor(speech / c.speed)) : speech;
        EXPECT_EQ(decoded.size(), expectedSpeech + c.pause);
        // The pause is the run of zeros at the end.
        qint64 zeros = 0;
        while (zeros < decoded.size() && decoded[decoded.size() - 1 - zeros] == 0)
            ++zeros;
        EXPECT_GE(zeros, c.pause);
        // The tone may itself end in a few samples that round to zero, so the run can be slightly
        // longer than the pause.
        EXPECT_LT(zeros, c.pause + 20);
        if (c.stretched) {
            EXPECT_NEAR(double(decoded.size()), double(speech + 8400) / 2.0, 0.03 * double(speech + 8400) / 2.0);
        }
    }
}

TEST_F(Renderer, StoredTakesAreUsedAndLiveLinesKept)
{
    auto stored = std::make_shared<test::StoredLines>();
    // A take that is plainly not the engine's: silence of its own length.
    stored->takes.insert(test::StoredLines::keyOf(u"Book."_s, std::nullopt), voices::VoiceAudio(QList<float>(999), 24000));
    stored->takes.insert(test::StoredLines::keyOf(u"Hello,"_s, u"mara"_s), voices::VoiceAudio(QList<float>(777), 24000));
    prerendered = stored;
    const QList<AudiobookSection> sections = threeChapters();
    const Rendered r = render(sections, AudiobookFormat::flac, AudiobookLayout::single);
    // Two of the seven lines come from the store, and the other five are spoken and then handed to
    // keep().
    EXPECT_EQ(engine.calls, 5);
    EXPECT_EQ(stored->kept.size(), 5);
    EXPECT_TRUE(stored->takes.contains(test::StoredLines::keyOf(u"The end."_s, std::nullopt)));
    // A take that was found is not handed back to the store.
    EXPECT_FALSE(stored->kept.contains(narration::VoicedLine(u"Book."_s, std::nullopt)));
    // The stored takes count with their own lengths, not with those the engine would have made for
    // the same text.
    qint64 samples = 999 + 777;
    for (const AudiobookSection &s : sections)
        for (const AudiobookLine &l : s.lines)
            samples += std::llround(l.pause * 24000) +
                       ((l.text == u"Book."_s || l.text == u"Hello,"_s) ? 0 : VoiceToneEngine::lengthOf(l.text, 24000));
    EXPECT_EQ(r.result.duration, samples * 1'000'000 / 24000);
}

TEST_F(Renderer, AVoiceWithoutAReferenceReadsAsTheNarrator)
{
    int lookups = 0;
    voiceFor = [&](std::optional<QString> id) -> QCoro::Task<std::optional<voices::VoiceReference>> {
        ++lookups;
        // Only an unknown voice gets nothing. The renderer must then ask for the narrator, whose
        // id is absent.
        if (id)
            co_return std::nullopt;
        co_return referenceOf(u"narrator"_s);
    };
    // Without pauses the decoded file is nothing but the three tones, all in the narrator's voice.
    const QList<AudiobookSection> book = {
        section(u"Book"_s, {line(u"One."_s, u"gone"_s, 0), line(u"Two."_s, u"gone"_s, 0), line(u"Three."_s, std::nullopt, 0)})};
    const Rendered r = render(book, AudiobookFormat::flac, AudiobookLayout::single);
    // Looked up once per id: "gone", then the narrator.
    EXPECT_EQ(lookups, 2);
    QList<qint16> expected;
    for (const AudiobookLine &l : book.first().lines)
        for (float x : VoiceToneEngine::tone(l.text, u"narrator"_s, 24000))
            expected.append(test::sixteenBit(x));
    EXPECT_TRUE(test::decodeFlac(r.result.files.first(), dir.filePath(u"n.raw"_s)) == expected);

    voiceFor = [](std::optional<QString>) -> QCoro::Task<std::optional<voices::VoiceReference>> {
        co_return std::nullopt;
    };
    // A new folder, because the first book is still in the old one and the listing below has to be
    // empty.
    folderName = u"Again"_s;
    EXPECT_EQ(failure(book, AudiobookFormat::flac, AudiobookLayout::single), u"Choose the narrator’s voice first."_s);
    EXPECT_TRUE(entries(out()).isEmpty()) << entries(out()).join(u", "_s).toStdString();
}

TEST_F(Renderer, CancellingLeavesOnlyFinishedFiles)
{
    // Single layout: nothing is left but the folder.
    onProgress = [&](int done) {
        // Index 4 is "she said.", the fifth line.
        if (done == 4)
            cancel.cancel();
    };
    EXPECT_EQ(failure(threeChapters(), AudiobookFormat::opus, AudiobookLayout::single), u"cancelled"_s);
    EXPECT_TRUE(QFileInfo(out()).isDir());
    EXPECT_TRUE(entries(out()).isEmpty()) << entries(out()).join(u", "_s).toStdString();
    EXPECT_EQ(engine.calls, 5); // the line being spoken is finished first

    // Per chapter: the finished chapters stay, the open one's ".part" goes.
    cancel = ai::CancelToken();
    onProgress = [&](int done) {
        // Index 3 is "Hello,", inside Chapter One. The book's own section is complete by then, so
        // its file is the one that stays.
        if (done == 3)
            cancel.cancel();
    };
    EXPECT_EQ(failure(threeChapters(), AudiobookFormat::mp3, AudiobookLayout::perChapter), u"cancelled"_s);
    EXPECT_EQ(entries(out()), (QStringList{u"00 Book.mp3"_s}));

    // Again into the same folder: files of the same names are replaced.
    cancel = ai::CancelToken();
    onProgress = {};
    // The render was cancelled after this file was finished, so a full render of the same section
    // must give a file of the same size.
    const QByteArray before = [&] {
        QFile f(out() + u"/00 Book.mp3"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Five bytes under the name of a chapter that the cancelled render did not reach. The size
    // check below shows whether the new audio took their place.
    QFile stale(out() + u"/02 Chapter Two.mp3"_s);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    const Rendered r = render(threeChapters(), AudiobookFormat::mp3, AudiobookLayout::perChapter);
    EXPECT_EQ(entries(out()), (QStringList{u"00 Book.mp3"_s, u"01 Chapter One.mp3"_s, u"02 Chapter Two.mp3"_s}));
    EXPECT_GT(QFileInfo(out() + u"/02 Chapter Two.mp3"_s).size(), 1000);
    EXPECT_EQ(QFileInfo(out() + u"/00 Book.mp3"_s).size(), before.size());
}

TEST_F(Renderer, FailuresSayWhyAndLeaveNoPartFiles)
{
    // No library folder for the codecs.
    EXPECT_TRUE(failure(threeChapters(), AudiobookFormat::opus, AudiobookLayout::single, std::nullopt)
                    .startsWith(u"The Ogg Opus encoder would not start: "_s));
    EXPECT_TRUE(failure(threeChapters(), AudiobookFormat::mp3, AudiobookLayout::perChapter, std::nullopt)
                    .startsWith(u"The MP3 encoder would not start: "_s));
    // Checked before the next step puts a folder here. Neither layout may leave anything behind
    // when its encoder does not start.
    EXPECT_TRUE(entries(out()).isEmpty()) << entries(out()).join(u", "_s).toStdString();

    // The final name is taken by a folder; the folder stays as it was.
    ASSERT_TRUE(QDir().mkpath(out() + u"/Book.flac/inside"_s));
    EXPECT_TRUE(failure(threeChapters(), AudiobookFormat::flac, AudiobookLayout::single)
                    .startsWith(u"Writing Book.flac failed: "_s));
    EXPECT_EQ(entries(out()), QStringList{u"Book.flac"_s});
    EXPECT_TRUE(QFileInfo(out() + u"/Book.flac/inside"_s).isDir());

    // The engine fails in the second chapter: both files are dropped.
    engine.calls = 0;
    engine.failAfter = 3;
    EXPECT_EQ(failure(threeChapters(), AudiobookFormat::mp3, AudiobookLayout::perChapter),
              u"The voice engine broke down."_s);
    // The first chapter was complete and stays, the second leaves nothing. Book.flac is the folder
    // made above.
    EXPECT_EQ(entries(out()), (QStringList{u"00 Book.mp3"_s, u"Book.flac"_s}));
    engine.failAfter.reset();
}

TEST_F(Renderer, AnotherRateKeepsTheSingleFileAtItsOwn)
{
    // The engine speaks at 48,000 Hz from its first line on. A single file has one rate
    // throughout, so each line has to be converted to the file's 24,000 Hz.
    engine.rate = 48000;
    const QList<AudiobookSection> sections = threeChapters();
    const Rendered single = render(sections, AudiobookFormat::flac, AudiobookLayout::single);
    const QJsonObject p = test::probe(single.result.files.first());
    EXPECT_EQ(p[u"streams"_s].toArray().first()[u"sample_rate"_s].toString(), u"24000"_s);
    qint64 samples = 0;
    // Each chapter's first sample, counted after the conversion, since the marks must fit the
    // audio as it is written.
    QList<qint64> starts;
    for (const AudiobookSection &s : sections) {
        starts.append(samples);
        // The voice does not matter here: only the length of the converted tone is used, and that
        // depends on text and rate.
        for (const AudiobookLine &l : s.lines)
            samples += voices::resample(VoiceToneEngine::tone(l.text, u"x"_s, 48000), 48000).size() +
                       std::llround(l.pause * 24000);
    }
    EXPECT_EQ(single.result.duration, samples * 1'000'000 / 24000);
    const QJsonArray chapters = p[u"chapters"_s].toArray();
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_NEAR(number(chapters.at(2)[u"start_time"_s]), double(starts.at(2)) / 24000, 0.0011);
    EXPECT_NEAR(number(p[u"format"_s][u"duration"_s]), double(samples) / 24000, 0.001);

    // One file per chapter: the first starts at 24,000 Hz, the next at the
    // engine's rate.
    const Rendered chapters2 = render(sections, AudiobookFormat::flac, AudiobookLayout::perChapter);
    EXPECT_EQ(test::probe(chapters2.result.files.at(0))[u"streams"_s].toArray().first()[u"sample_rate"_s].toString(),
              u"24000"_s);
    EXPECT_EQ(test::probe(chapters2.result.files.at(1))[u"streams"_s].toArray().first()[u"sample_rate"_s].toString(),
              u"48000"_s);
}

TEST_F(Renderer, LongChapterListsAndSilentLines)
{
    // 300 chapter marks do not fit Ogg Opus's tags: its sentence, at the end.
    QList<AudiobookSection> many;
    // Each title has about 240 characters, so the titles alone come to more than 70,000. The lines
    // are a single letter without a pause, to keep the audio short.
    for (int k = 0; k < 300; ++k)
        many.append(section(u"A chapter with a long title, number %1 "_s.arg(k) + u"x"_s.repeated(200), {line(u"x"_s, std::nullopt, 0)}));
    EXPECT_TRUE(failure(many, AudiobookFormat::opus, AudiobookLayout::single)
                    .startsWith(u"The chapter list is too long for an Ogg Opus file"_s));
    EXPECT_TRUE(entries(out()).isEmpty()) << entries(out()).join(u", "_s).toStdString();

    // 10,000 lines of no audio and no pause: each counted, nothing sent.
    engine.silent = true;
    // 0.00001 s is 0.24 of a sample and rounds to none, so neither the speech nor the pause gives
    // the encoder anything.
    QList<AudiobookLine> lines(10000, line(u"..."_s, std::nullopt, 0.00001));
    const Rendered r = render({section(u"Book"_s, lines)}, AudiobookFormat::flac, AudiobookLayout::single);
    // One report before each of the 10,000 lines and one at the end.
    EXPECT_EQ(r.progressDone.size(), 10001);
    EXPECT_EQ(r.progressDone.last(), 10000);
    EXPECT_EQ(r.result.duration, 0);
}

TEST_F(Renderer, HostileTitlesStillGiveWholeFiles)
{
    // In the file name the control characters become spaces and merge with those beside them,
    // which gives "Bell and tab".
    const QString controls = u"Bell\u0007 and\ttab\u001B"_s;
    // Half a surrogate pair has no valid UTF-8 form, yet the title must go into tags and chapter
    // marks without spoiling the file.
    const QString surrogate = u"Half \xD800 pair"_s;
    const QString huge = u"W"_s.repeated(10000);
    const QList<AudiobookSection> book = {section(controls, {line(u"One."_s)}), section(surrogate, {line(u"Two."_s)}),
                                          section(huge, {line(u"Three."_s)})};
    for (AudiobookFormat format : {AudiobookFormat::mp3, AudiobookFormat::opus, AudiobookFormat::flac}) {
        SCOPED_TRACE(narration::nameOf(format).toStdString());
        folderName = narration::nameOf(format);
        const Rendered per = render(book, format, AudiobookLayout::perChapter);
        ASSERT_EQ(per.result.files.size(), 3);
        EXPECT_EQ(QFileInfo(per.result.files.at(0)).fileName(), u"00 Bell and tab."_s + narration::extensionOf(format));
        EXPECT_EQ(QFileInfo(per.result.files.at(2)).fileName(),
                  u"02 "_s + u"W"_s.repeated(80) + u'.' + narration::extensionOf(format));
        // Into the same folder as the chapters. The names do not clash, because a single file
        // carries no number.
        const Rendered single = render(book, format, AudiobookLayout::single);
        const QJsonObject p = test::probe(single.result.files.first());
        EXPECT_EQ(p[u"chapters"_s].toArray().size(), 3);
        // The shortest line, "One.", has 1440 samples of speech, or 0.06 s, and half a second of
        // pause. A file at or below 0.05 s has lost its audio.
        for (const QString &file : per.result.files + single.result.files)
            EXPECT_GT(test::probe(file)[u"format"_s][u"duration"_s].toString().toDouble(), 0.05) << file.toStdString();
        for (const QString &name : entries(out()))
            EXPECT_FALSE(name.endsWith(u".part"_s) || name.endsWith(u".tmp"_s)) << name.toStdString();
    }
}

TEST_F(Renderer, TwelveChaptersAreTracksOneToTwelve)
{
    QList<AudiobookSection> twelve;
    // Sections without lines still give a file each, with its number and tags.
    for (int k = 0; k < 12; ++k)
        twelve.append(section(k == 0 ? u"Book"_s : u"Chapter %1"_s.arg(k), {}));
    const Rendered r = render(twelve, AudiobookFormat::flac, AudiobookLayout::perChapter);
    ASSERT_EQ(r.result.files.size(), 12);
    EXPECT_EQ(QFileInfo(r.result.files.first()).fileName(), u"00 Book.flac"_s);
    EXPECT_EQ(QFileInfo(r.result.files.last()).fileName(), u"11 Chapter 11.flac"_s);
    const QJsonObject last = test::probe(r.result.files.last())[u"format"_s][u"tags"_s].toObject();
    // The probe may list the tag under either name, and an absent one reads as an empty string, so
    // joining the two gives the value once. The last file is numbered 11 but is track 12 of 12.
    EXPECT_EQ(last[u"TRACKNUMBER"_s].toString() + last[u"track"_s].toString(), u"12"_s);
    EXPECT_EQ(last[u"TRACKTOTAL"_s].toString() + last[u"tracktotal"_s].toString(), u"12"_s);
}

// The child process renders minutes of ten-second lines as one FLAC file.
QString writeBook(const QString &folder, int minutes, qint64 sizeLimit, int headroomMb)
{
    QProcess child;
    if (test::sanitizedBuild && headroomMb > 0) {
        // AddressSanitizer keeps freed blocks aside for a while; under a cap
        // on the address space that quarantine alone runs out, and its report
        // of running out then hangs the child for good. Without it the cap
        // measures what the renderer itself keeps.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString options = environment.value(u"ASAN_OPTIONS"_s);
        // Options already set in the environment are kept, with a colon before the ones added
        // here.
        if (!options.isEmpty())
            options += u':';
        environment.insert(u"ASAN_OPTIONS"_s, options + u"quarantine_size_mb=0:thread_local_quarantine_size_kb=0"_s);
        child.setProcessEnvironment(environment);
    }
    // The order of the arguments is the writer's interface: folder, minutes, size limit, headroom.
    // The tests pass 0 where no limit is wanted.
    child.start(QStringLiteral(NARRATION_AUDIOBOOK_WRITER),
                {folder, QString::number(minutes), QString::number(sizeLimit), QString::number(headroomMb)});
    // Generous: a loaded machine may take minutes for the long book.
    if (!child.waitForFinished(15 * 60 * 1000)) {
        // After the kill the process is waited for, so that child is not destroyed while it still
        // runs.
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << "the writer did not finish";
    }
    // A normal exit only says that the writer did not crash. Whether the render succeeded is in
    // the line it prints, beginning with "done" or "failed", which the caller compares.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

TEST_F(Renderer, AWriteStoppedByTheFileSizeLimitLeavesNothingHalfWritten)
{
    // Unlimited first, for the sizes of the body and the whole file.
    const QString free = dir.filePath(u"free"_s);
    ASSERT_TRUE(writeBook(free, 2, 0, 0).startsWith(u"done "_s));
    const qint64 whole = QFileInfo(free + u"/Book.flac"_s).size();
    // Guards the limits derived from it: a tiny file would make a third of the size meaningless.
    ASSERT_GT(whole, 100000);

    struct Case
    {
        const char *what;
        qint64 limit;
    };
    // While the body is written; and between the body and the final copy,
    // which is the body plus the header.
    const Case cases[] = {{"body", whole / 3}, {"copy", whole - 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = dir.filePath(QString::fromLatin1(c.what));
        // An earlier book of the same name must survive a failed render.
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile earlier(folder + u"/Book.flac"_s);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        // These are the 17 bytes counted at the end. The old book must still be there, since the
        // new one may take its name only once it is complete.
        earlier.write("an earlier render");
        earlier.close();
        const QString outcome = writeBook(folder, 2, c.limit, 0);
        EXPECT_TRUE(outcome.startsWith(u"failed Writing Book.flac failed: "_s)) << outcome.toStdString();
        EXPECT_EQ(entries(folder), QStringList{u"Book.flac"_s});
        EXPECT_EQ(QFileInfo(folder + u"/Book.flac"_s).size(), 17);
    }
}

TEST_F(Renderer, ALongBookNeverSitsInMemory)
{
    // Two hours of audio under a cap of what the process used at its start
    // plus 96 MB: the book itself would need 690 MB as floats.
    const QString outcome = writeBook(dir.filePath(u"long"_s), 120, 0, 96);
    // The number is the duration in microseconds: 120 minutes are 7200 s. The full length shows
    // that the render reached its end under the cap and was not cut short.
    EXPECT_EQ(outcome, u"done 7200000000"_s);
}

} // namespace
