/*
 * Encodes recorded speech with Mp3Stream and has other programs judge the result. Samples go in
 * through add, takeBody hands over the bytes that are ready, and finish gives the rest and ends
 * the stream. The tag header is asked for last and written in front of the body, because the last
 * chapter's end depends on how much audio went in. ffprobe, mp3val and Python's mutagen must be
 * installed for the tests that read the file back. The remaining tests compare encoded bytes
 * directly and check which calls are refused.
 */
#include "voices/mp3stream.h"

#include "common/errors.h"
#include "tools.h"
#include "voices/wav.h"

#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::voices;
using namespace tolvi::voices::test;
using namespace Qt::StringLiterals;

namespace {

// Decoded on the first call and then shared by the tests, which take their audio from its front.
// The fixture must hold at least 120,480 samples, the longest stretch asked for.
const QList<float> &speech()
{
    static const QList<float> samples = decodeWav(tolvi::test::readFixture(u"voices/speech.wav"_s)).first;
    return samples;
}

// Encodes the samples in pieces of the given size and returns the body without a tag header. The
// chunk must be above zero, or the loop would not move on. The last piece may be shorter: 100,000
// samples cut by 65,536 give 65,536 and 34,464.
QByteArray encodeBody(const QList<float> &samples, qsizetype chunk)
{
    Mp3Stream stream(QString(), 24000);
    QByteArray body;
    for (qsizetype at = 0; at < samples.size(); at += chunk) {
        stream.add(samples.sliced(at, std::min(chunk, samples.size() - at)));
        body += stream.takeBody();
    }
    return body + stream.finish();
}

} // namespace

TEST(Mp3Stream, ChaptersReadBackInFfprobeAndMp3valFindsTheFileClean)
{
    // Five seconds and 20 ms, so the audio does not end on a whole second.
    const QList<float> audio = speech().first(24000 * 5 + 480);
    AudioTags tags;
    tags.title = u"The Book"_s;
    tags.artist = u"A. Writer"_s;
    tags.trackNumber = 3;
    // Chapter starts are sample positions. At 24,000 Hz, 36,012 samples are 1,500.5 ms, and the
    // 1.501 expected below shows that half a millisecond is rounded up. The second title checks a
    // letter outside ASCII.
    tags.chapters = {{u"Opening"_s, 0}, {u"Über den Fluss"_s, 24000}, {u"Ending"_s, 36012}};
    Mp3Stream stream(QString(), 24000);
    QByteArray body;
    // Twelve pieces of 10,000 samples and one of 480, with the body drained after each.
    for (qsizetype at = 0; at < audio.size(); at += 10000) {
        stream.add(audio.sliced(at, std::min<qsizetype>(10000, audio.size() - at)));
        body += stream.takeBody();
    }
    body += stream.finish();
    EXPECT_EQ(stream.totalSamples(), audio.size());

    QTemporaryDir dir;
    const QString path = dir.filePath(u"book.mp3"_s);
    {
        // The inner scope closes the file, so all of it is written before another program opens
        // it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stream.header(tags) + body);
    }

    const ToolResult probe = runTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-of"_s, u"json"_s, u"-show_chapters"_s,
                                                    u"-show_format"_s, u"-show_streams"_s, path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(probe.out).object();
    const QJsonArray chapters = root[u"chapters"].toArray();
    struct Want
    {
        const char *start;
        const char *end;
        QString title;
    };
    // The last chapter ends with the audio: 120,480 samples are 5,020 ms.
    const Want want[] = {{"0.000000", "1.000000", u"Opening"_s},
                         {"1.000000", "1.501000", u"Über den Fluss"_s},
                         {"1.501000", "5.020000", u"Ending"_s}};
    // Stops the test here on a wrong count, so the loop below compares only chapters that are
    // there.
    ASSERT_EQ(chapters.size(), 3) << probe.out.toStdString();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject c = chapters[i].toObject();
        // Compared as text with six decimals, so a time that is off by even a fraction of a
        // millisecond shows.
        EXPECT_EQ(c[u"start_time"].toString(), QLatin1String(want[i].start));
        EXPECT_EQ(c[u"end_time"].toString(), QLatin1String(want[i].end));
        EXPECT_EQ(c[u"tags"].toObject()[u"title"].toString(), want[i].title);
    }
    const QJsonObject format = root[u"format"].toObject();
    EXPECT_EQ(format[u"tags"].toObject()[u"title"].toString(), u"The Book"_s);
    EXPECT_EQ(format[u"tags"].toObject()[u"track"].toString(), u"3"_s);
    // The test sets no genre; the header adds this one by itself.
    EXPECT_EQ(format[u"tags"].toObject()[u"genre"].toString(), u"Audiobook"_s);
    const QJsonObject audioStream = root[u"streams"].toArray().at(0).toObject();
    EXPECT_EQ(audioStream[u"codec_name"].toString(), u"mp3"_s);
    EXPECT_EQ(audioStream[u"sample_rate"].toString(), u"24000"_s);
    EXPECT_EQ(audioStream[u"channels"].toInt(), 1);
    EXPECT_EQ(audioStream[u"bit_rate"].toString(), u"64000"_s);

    const ToolResult check = runTool(u"mp3val"_s, {path});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    const QByteArray report = check.out + check.err;
    // The findings are searched for as words in both output streams, besides the exit code. The
    // INFO check further down keeps an empty report from passing as a good one.
    EXPECT_FALSE(report.contains("WARNING")) << report.toStdString();
    EXPECT_FALSE(report.contains("ERROR")) << report.toStdString();
    EXPECT_TRUE(report.contains("INFO")) << report.toStdString();
}

// Chapter titles of 1, 126, 127, 300 and 2,000 bytes of UTF-8 (a frame size
// of 128 or more is where synchsafe and plain sizes part), read by two
// readers: every chapter keeps its title and times.
TEST(Mp3Stream, ChapterTitlesOfAnyLengthReadBackInFfprobeAndMutagen)
{
    // The byte counts come from mixed widths: 63 letters of two bytes are 126, 148 of two and an
    // emoji of four are 300, and 666 of three and two of one are 2,000. The emoji also takes two
    // UTF-16 units in a QString.
    const QStringList titles = {u"A"_s, u"Ü"_s.repeated(63), u"x"_s.repeated(127),
                                u"\u05E9"_s.repeated(148) + u"\U0001F600"_s, u"\u4E2D"_s.repeated(666) + u"ab"_s};
    const int bytes[] = {1, 126, 127, 300, 2000};
    AudioTags tags;
    tags.title = u"The Book"_s;
    for (int i = 0; i < titles.size(); ++i) {
        // Makes sure the literals really have the sizes the test is about before they are used.
        ASSERT_EQ(titles[i].toUtf8().size(), bytes[i]);
        tags.chapters.append({titles[i], qint64(i) * 24000});
    }
    Mp3Stream stream(QString(), 24000);
    stream.add(speech().first(24000 * 5 + 480));
    const QByteArray body = stream.takeBody() + stream.finish();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"book.mp3"_s);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stream.header(tags) + body);
    }
    // Whole milliseconds; the last chapter ends with the audio at 5,020 ms.
    const auto startMs = [](int i) { return i * 1000; };
    // A chapter ends where the next one starts; only the last takes its end from the audio.
    const auto endMs = [&](int i) { return i + 1 < titles.size() ? (i + 1) * 1000 : 5020; };

    const ToolResult probe =
        runTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-of"_s, u"json"_s, u"-show_chapters"_s, path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.toStdString();
    const QJsonArray chapters = QJsonDocument::fromJson(probe.out).object()[u"chapters"].toArray();
    ASSERT_EQ(chapters.size(), titles.size()) << probe.out.left(2000).toStdString();
    for (int i = 0; i < titles.size(); ++i) {
        // Names the title's byte length in a failure message, which says more here than the index.
        SCOPED_TRACE(bytes[i]);
        const QJsonObject c = chapters[i].toObject();
        EXPECT_DOUBLE_EQ(c[u"start_time"].toString().toDouble(), startMs(i) / 1000.0);
        EXPECT_DOUBLE_EQ(c[u"end_time"].toString().toDouble(), endMs(i) / 1000.0);
        EXPECT_EQ(c[u"tags"].toObject()[u"title"].toString(), titles[i]);
    }

    // Prints the tag's version, the chapter ids in the table of contents, and each chapter's id,
    // times and title as JSON. The chapters are sorted by start time, so the order in which getall
    // returns them does not matter.
    const char *script = R"(import json, sys
from mutagen.id3 import ID3
tag = ID3(sys.argv[1])
out = {"version": list(tag.version), "toc": [list(t.child_element_ids) for t in tag.getall("CTOC")],
       "chapters": [[c.element_id, c.start_time, c.end_time, str(c.sub_frames["TIT2"])]
                    for c in sorted(tag.getall("CHAP"), key=lambda c: c.start_time)]}
print(json.dumps(out)))";
    // Debian's interpreter, where scripts/setup installs mutagen.
    const ToolResult mutagen = runTool(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(script), path});
    ASSERT_EQ(mutagen.exitCode, 0) << mutagen.err.toStdString();
    const QJsonObject read = QJsonDocument::fromJson(mutagen.out).object();
    // This is ID3v2.3, where frame sizes are plain integers; reading them as synchsafe would go
    // wrong from 128 bytes on.
    EXPECT_EQ(read[u"version"].toArray(), QJsonArray({2, 3, 0}));
    // One table of contents that lists the five chapters in playing order. Its ids must match
    // those of the chapter frames, which are checked below.
    EXPECT_EQ(read[u"toc"].toArray(), QJsonArray({QJsonArray({u"ch0"_s, u"ch1"_s, u"ch2"_s, u"ch3"_s, u"ch4"_s})}));
    const QJsonArray mutagenChapters = read[u"chapters"].toArray();
    ASSERT_EQ(mutagenChapters.size(), titles.size()) << mutagen.out.left(2000).toStdString();
    for (int i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(bytes[i]);
        const QJsonArray c = mutagenChapters[i].toArray();
        EXPECT_EQ(c[0].toString(), u"ch%1"_s.arg(i));
        EXPECT_EQ(c[1].toInt(), startMs(i));
        EXPECT_EQ(c[2].toInt(), endMs(i));
        EXPECT_EQ(c[3].toString(), titles[i]);
    }
}

TEST(Mp3Stream, OutputDoesNotDependOnHowTheInputIsCut)
{
    // One add of more than a run (two encode calls of 65,536 and the rest)
    // against many small ones: LAME sees the same samples either way.
    const QList<float> audio = speech().first(65536 + 4464 + 30000);
    const QByteArray whole = encodeBody(audio, audio.size());
    // An MP3 frame holds 576 samples at this rate, so pieces of 1,000 keep ending inside a frame
    // and the rest has to carry over to the next add.
    EXPECT_EQ(encodeBody(audio, 1000), whole);
    EXPECT_EQ(encodeBody(audio, 65536), whole);
    // 64 kbit/s of 4.17 s, give or take LAME's padding frames.
    EXPECT_NEAR(double(whole.size()), 64000.0 / 8 * audio.size() / 24000, 2000.0);
}

// Once finish has run, add and a second finish throw StateError, while header can still be called,
// as it has to be for writing the file.
TEST(Mp3Stream, RefusesUseAfterFinishAndBadRates)
{
    Mp3Stream stream(QString(), 24000);
    stream.add(speech().first(5000));
    const QByteArray body = stream.takeBody() + stream.finish();
    EXPECT_GT(body.size(), 0);
    EXPECT_THROW(stream.add(speech().first(10)), StateError);
    EXPECT_THROW(stream.finish(), StateError);
    // Empty tags still give a header, not an empty array.
    EXPECT_EQ(stream.header(AudioTags{}).size(), 30);

    // Caught by hand because the message is checked too. The failure line is reached only if the
    // constructor returns; an exception of another type leaves the test and fails it.
    try {
        Mp3Stream bad(QString(), 0);
        ADD_FAILURE() << "a rate of 0 was taken";
    } catch (const UserError &error) {
        EXPECT_EQ(error.message(), u"LAME would not take these settings"_s);
    }
}
