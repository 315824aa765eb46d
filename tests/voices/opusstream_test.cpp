/*
 * Encodes tones and recorded speech with OpusStream, then checks the result page by page, by
 * decoding it again, and with the opusinfo and opusdec tools. Samples are counted at 24 kHz but
 * Ogg Opus counts granules and pre-skip at 48 kHz, hence the factor 2 in the expectations. A
 * stream takes samples through add(), hands out finished pages through takeBody() and the rest
 * through finish(). The header can be made after that, and belongs in front of the body.
 */
#include "voices/opusstream.h"

#include "common/errors.h"
#include "oggpages.h"
#include "tools.h"
#include "voices/oggopusreader.h"
#include "voices/wav.h"

#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tolvi;
using namespace tolvi::voices;
using namespace tolvi::voices::test;
using namespace Qt::StringLiterals;

namespace {

QList<float> tone(qsizetype n, double hz = 440.0, double amplitude = 0.5)
{
    QList<float> out(n);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / 24000.0));
    return out;
}

// Header and body stay apart because the header is made last but comes first in the file; a test
// joins them as header + body.
struct Encoded
{
    QByteArray header;
    QByteArray body;
    int lookahead = 0;
    std::uint32_t serial = 0;
};

// Drains the body after each add, so the pages must join up across many takeBody() calls and the
// final finish(). The last chunk is cut to what is left: 60,123 samples in chunks of 777 end with
// one of 294. With no samples the loop is skipped and finish() alone makes the body.
Encoded encodeInChunks(const QList<float> &samples, const AudioTags &tags, qsizetype chunk = 1000)
{
    OpusStream stream(QString(), 24000);
    Encoded e;
    for (qsizetype at = 0; at < samples.size(); at += chunk) {
        stream.add(samples.sliced(at, std::min(chunk, samples.size() - at)));
        e.body += stream.takeBody();
    }
    e.body += stream.finish();
    e.header = stream.header(tags);
    e.lookahead = stream.lookahead();
    e.serial = stream.serial();
    EXPECT_EQ(stream.totalSamples(), samples.size());
    return e;
}

// The ASSERT macros need a void function and leave only this one on failure; the calling test runs
// on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

TEST(OpusHeaders, LayOutOpusHeadAndOpusTags)
{
    const QByteArray head = opusHead(24000, 312);
    // Numbers are little-endian: 312 is 0x0138, stored as 38 01, and 24000 is 0x5DC0, stored as C0
    // 5D 00 00. The size 19 keeps the trailing zeros.
    EXPECT_EQ(head, QByteArray("OpusHead\x01\x01\x38\x01\xC0\x5D\x00\x00\x00\x00\x00", 19));

    AudioTags tags;
    tags.title = u"Ünder"_s;
    EXPECT_EQ(opusTags(tags), "OpusTags" + vorbisComment(tags));
}

TEST(OpusStream, WritesHeaderPagesThenAudioPagesWithExactGranules)
{
    // 2.5 s of tone: several audio pages, and a length that is no multiple of
    // the 480-sample frame.
    const QList<float> input = tone(60000 + 123);
    AudioTags tags;
    tags.title = u"Chapter One"_s;
    const Encoded e = encodeInChunks(input, tags, 777);
    ASSERT_GT(e.lookahead, 0);

    const QList<OggPage> head = splitPages(e.header);
    ASSERT_EQ(head.size(), 2);
    EXPECT_EQ(head[0].sequence, 0u);
    EXPECT_EQ(head[0].headerType, 0x02);
    EXPECT_EQ(head[0].granule, 0);
    EXPECT_EQ(head[0].body, opusHead(24000, 2 * e.lookahead));
    EXPECT_EQ(head[1].sequence, 1u);
    EXPECT_EQ(head[1].headerType, 0);
    EXPECT_EQ(head[1].granule, 0);
    EXPECT_EQ(head[1].body, opusTags(tags));

    qsizetype rest = -1;
    const QList<OggPage> audio = splitPages(e.body, &rest);
    EXPECT_EQ(rest, 0);
    ASSERT_GE(audio.size(), 2);
    qint64 packets = 0;
    for (qsizetype i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        const OggPage &page = audio[i];
        EXPECT_EQ(page.serial, e.serial);
        // Audio numbering starts at 2 because the two header pages hold 0 and 1, although the body
        // was taken before the header was made.
        EXPECT_EQ(page.sequence, std::uint32_t(2 + i));
        EXPECT_EQ(page.crc, page.computedCrc);
        EXPECT_LE(page.lacing.size(), 255);
        // Counting page by page works only while no packet runs over a page end, since packetsOf
        // drops an unfinished one.
        packets += packetsOf({page}).size();
        if (i + 1 < audio.size()) {
            EXPECT_EQ(page.headerType, 0);
            // A frame of 480 samples is 960 granule units, so 50 packets so far would give 48,000.
            EXPECT_EQ(page.granule, packets * 480 * 2);
        } else {
            EXPECT_EQ(page.headerType, 0x04);
            // The last granule counts real samples, not whole frames, so a decoder can cut the
            // padding. With a look-ahead of 156 it is (156 + 60,123) * 2 = 120,558, while the 126
            // packets span 120,960.
            EXPECT_EQ(page.granule, (e.lookahead + input.size()) * 2);
        }
    }
    // The input and the look-ahead of silence, in whole frames.
    EXPECT_EQ(packets, (input.size() + e.lookahead) / 480 + 1);
    for (const QByteArray &packet : packetsOf(audio))
        EXPECT_LE(packet.size(), 4000);
}

TEST(OpusStream, EveryLengthDecodesToItsOwnSampleCount)
{
    // No samples, exact multiples of the frame, one past, and odd lengths.
    const qsizetype lengths[] = {0, 1, 479, 480, 4800, 4801, 24000 - 156, 24000 * 3 + 7};
    // With a look-ahead of 156, the length 24000 - 156 fills exactly 50 frames, the edge where a
    // frame too few or too many would show.
    for (qsizetype n : lengths) {
        SCOPED_TRACE(n);
        const QList<float> input = tone(n);
        const QByteArray file = encodeOggOpus(QString(), input, 24000);
        const QList<OggPage> pages = splitPages(file);
        // Even an empty input needs two header pages and one audio page to carry the end flag.
        ASSERT_GE(pages.size(), 3);
        EXPECT_EQ(pages.last().headerType, 0x04);
        EXPECT_EQ(decodeOggOpus(QString(), file).size(), n);
    }
}

TEST(OpusStream, DecodedAudioLinesUpWithTheInput)
{
    // A wrong pre-skip or granule shifts the audio: the decoded tone must match
    // the input at lag 0 and clearly less well a few samples either side.
    const QList<float> input = tone(24000, 300.0);
    const QList<float> output = decodeOggOpus(QString(), encodeOggOpus(QString(), input, 24000));
    ASSERT_EQ(output.size(), input.size());
    // Signal-to-noise ratio in dB, with the output read lag samples later. Leaving out 2,000
    // samples at each end keeps i + lag in range and the edges of the encoding out of the measure.
    const auto errorAt = [&](int lag) {
        double signal = 0, noise = 0;
        for (qsizetype i = 2000; i < input.size() - 2000; ++i) {
            signal += double(input[i]) * input[i];
            const double d = double(output[i + lag]) - input[i];
            noise += d * d;
        }
        return 10 * std::log10(signal / noise);
    };
    const double snr = errorAt(0);
    EXPECT_GT(snr, 15.0);
    // For a 300 Hz tone, a shift of 3 samples alone limits the ratio to about 12.6 dB, so good
    // alignment stands out clearly.
    EXPECT_GT(snr, errorAt(3) + 6.0);
    EXPECT_GT(snr, errorAt(-3) + 6.0);
}

TEST(OpusStream, SpeechPassesOpusinfoAndOpusdecAgrees)
{
    const QList<float> speech = decodeWav(tolvi::test::readFixture(u"voices/speech.wav"_s)).first;
    // The length check also ensures that the chapter at 50,000 lies inside the audio.
    ASSERT_GT(speech.size(), 100000);
    AudioTags tags;
    tags.title = u"A take"_s;
    tags.chapters = {{u"Start"_s, 0}, {u"Middle"_s, 50000}};
    const Encoded e = encodeInChunks(speech, tags, 4096);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"take.opus"_s);
    writeFile(path, e.header + e.body);

    const ToolResult info = runTool(u"opusinfo"_s, {path});
    EXPECT_EQ(info.exitCode, 0) << info.err.toStdString();
    const QByteArray report = info.out + info.err;
    EXPECT_FALSE(report.contains("WARNING")) << report.toStdString();
    EXPECT_FALSE(report.contains("ERROR")) << report.toStdString();
    EXPECT_TRUE(report.contains("Pre-skip: " + QByteArray::number(2 * e.lookahead))) << report.toStdString();
    EXPECT_TRUE(report.contains("TITLE=A take")) << report.toStdString();
    EXPECT_TRUE(report.contains("CHAPTER002NAME=Middle")) << report.toStdString();

    const QString wav = dir.filePath(u"take.wav"_s);
    const ToolResult dec = runTool(u"opusdec"_s, {u"--rate"_s, u"24000"_s, path, wav});
    ASSERT_EQ(dec.exitCode, 0) << dec.err.toStdString();
    QFile f(wav);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const DecodedAudio theirs = decodeWav16(f.readAll());
    EXPECT_EQ(theirs.second, 24000);
    EXPECT_EQ(theirs.first.size(), speech.size());
    EXPECT_EQ(decodeOggOpus(QString(), e.header + e.body).size(), speech.size());
}

TEST(OpusStream, TagsThatOverflowAPageFailWithASentence)
{
    // Grow one chapter title until the OpusTags packet is exactly one page.
    AudioTags tags;
    tags.chapters = {{QString(), 0}};
    const qsizetype base = opusTags(tags).size();
    // Each added 'a' is one byte in the packet, so the title takes exactly the room that the tags
    // with an empty title leave.
    tags.chapters[0].title = QString(OggWriter::maxPacket - base, u'a');
    ASSERT_EQ(opusTags(tags).size(), OggWriter::maxPacket);
    EXPECT_NO_THROW(checkOpusTags(tags));
    OpusStream stream(QString(), 24000);
    const QList<OggPage> pages = splitPages(stream.header(tags));
    ASSERT_EQ(pages.size(), 2);
    // 65,024 bytes lace as 254 values of 255 and one of 254, which fills the table.
    EXPECT_EQ(pages[1].lacing.size(), 255);

    tags.chapters[0].title += u'a';
    try {
        checkOpusTags(tags);
        ADD_FAILURE() << "no error";
    } catch (const UserError &error) {
        EXPECT_EQ(error.message(), u"The chapter list is too long for an Ogg Opus file: its tags need 65,025 bytes "
                                   "and one Ogg page holds 65,024; use fewer chapters or shorter chapter titles, or "
                                   "choose FLAC or MP3."_s);
    }
    // header() must refuse the same tags itself, for callers that skip checkOpusTags.
    EXPECT_THROW(stream.header(tags), UserError);
}

TEST(OpusStream, FailuresCarryTheLibraryCode)
{
    try {
        OpusStream stream(QString(), 44100);
        ADD_FAILURE() << "44100 Hz is no Opus rate";
    } catch (const UserError &error) {
        EXPECT_EQ(error.message(), u"Opus would not start (-1)"_s);
    }

    OpusStream stream(QString(), 24000);
    stream.add(tone(1000));
    EXPECT_FALSE(stream.finish().isEmpty());
    // After finish() the stream takes no more samples and cannot finish twice. takeBody() is empty
    // because finish() returned the remaining pages, but header() still works, as encodeInChunks
    // needs.
    EXPECT_THROW(stream.add(tone(10)), StateError);
    EXPECT_THROW(stream.finish(), StateError);
    EXPECT_TRUE(stream.takeBody().isEmpty());
    EXPECT_EQ(splitPages(stream.header(AudioTags{})).size(), 2);
}
