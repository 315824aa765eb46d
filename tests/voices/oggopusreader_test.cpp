/*
 * Feeds decodeOggOpus with Ogg files built page by page in memory and checks the 24 kHz mono
 * samples it returns. Real Opus packets are encoded once, wrapped behind two header pages, and
 * varied in how they are split, trimmed or damaged. Granules and the pre-skip count at 48 kHz, so
 * they are halved wherever they meet output samples. Most results are compared with a plain file
 * or an untrimmed decode of the same packets, and damaged files must throw.
 */
#include "voices/oggopusreader.h"

#include "oggpages.h"
#include "voices/audioformaterror.h"
#include "voices/opusstream.h"

#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <numbers>

using namespace tolvi;
using namespace tolvi::voices;
using namespace tolvi::voices::test;
using namespace Qt::StringLiterals;

namespace {

// In 48 kHz ticks: 156 samples of the output.
constexpr int preSkip = 312;

// Ten 20 ms packets of a tone at 128 kbit/s: each is longer than 255 bytes,
// so it can be split across pages.
const QList<QByteArray> &longPackets()
{
    // Encoded once, so every test works on the same bytes. The encoder carries state from packet
    // to packet, and they must be decoded in this order.
    static const QList<QByteArray> packets = [] {
        int error = 0;
        OpusEncoder *enc = opus_encoder_create(24000, 1, OPUS_APPLICATION_AUDIO, &error);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
        // A constant rate makes each packet 128,000 / 8 * 0.02 = 320 bytes, which takes two lacing
        // values, 255 and 65.
        opus_encoder_ctl(enc, OPUS_SET_VBR(0));
        QList<QByteArray> out;
        float pcm[480];
        unsigned char buf[4000];
        for (int p = 0; p < 10; ++p) {
            for (int i = 0; i < 480; ++i)
                pcm[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * (p * 480 + i) / 24000.0));
            const int n = opus_encode_float(enc, pcm, 480, buf, sizeof buf);
            out.append(QByteArray(reinterpret_cast<const char *>(buf), n));
        }
        opus_encoder_destroy(enc);
        return out;
    }();
    return packets;
}

// The two pages in front of the audio, numbered 0 and 1, which is why audioPage starts at 2. The
// flag 0x02 marks the first page of a stream. A granule of -1 lets a test leave the headers
// without a position.
QByteArray headerPages(int skip = preSkip, const QByteArray &magic = "OpusHead", std::int64_t granule = 0)
{
    QByteArray head = opusHead(24000, skip);
    // Swaps only the first eight bytes; a magic of the same length keeps the fields behind it in
    // place.
    head.replace(0, 8, magic);
    return makePage(0x02, granule, 0, lacingFor(head.size()), head)
        + makePage(0, granule, 1, lacingFor(8), "OpusTags");
}

// Every packet on one page; granule as given.
QByteArray audioPage(const QList<QByteArray> &packets, std::int64_t granule, std::uint32_t sequence = 2)
{
    QByteArray lacing, body;
    for (const QByteArray &p : packets) {
        lacing += lacingFor(p.size());
        body += p;
    }
    // The flag 0x04 marks the last page of the stream.
    return makePage(0x04, granule, sequence, lacing, body);
}

// 4000 samples of audio: 4800 decoded, less the pre-skip and 644 at the end.
constexpr std::int64_t endGranule = preSkip + 4000 * 2;

QByteArray plainFile()
{
    return headerPages() + audioPage(longPackets(), endGranule);
}

// Expects an AudioFormatError. Without a message it only checks that the text ends in a full stop;
// a text that has none must be passed in to be compared. Any other exception goes through and
// fails the test.
void expectFormatError(const QByteArray &file, const QString &message = {})
{
    try {
        decodeOggOpus(QString(), file);
        ADD_FAILURE() << "decoded";
    } catch (const AudioFormatError &error) {
        if (!message.isEmpty())
            EXPECT_EQ(error.message(), message);
        else
            EXPECT_TRUE(error.message().endsWith(u'.')) << error.what();
    }
}

} // namespace

TEST(DecodeOggOpus, TrimsThePreSkipAndCutsAtTheLastGranule)
{
    const QList<float> out = decodeOggOpus(QString(), plainFile());
    ASSERT_EQ(out.size(), 4000);

    // The same packets decoded by hand, without the Ogg layer.
    int error = 0;
    // Same rate and channels as the expected output, and a fresh state, so the samples must agree
    // bit for bit.
    OpusDecoder *dec = opus_decoder_create(24000, 1, &error);
    QList<float> direct;
    float pcm[5760];
    for (const QByteArray &p : longPackets()) {
        const int n = opus_decode_float(dec, reinterpret_cast<const unsigned char *>(p.constData()), int(p.size()),
                                        pcm, 5760, 0);
        for (int i = 0; i < n; ++i)
            direct.append(pcm[i]);
    }
    opus_decoder_destroy(dec);
    // The trim comes after decoding: the first 156 samples are decoded and dropped, and 4,000 of
    // the remaining 4,644 are kept.
    EXPECT_EQ(out, direct.sliced(preSkip / 2, 4000));
}

TEST(DecodeOggOpus, ReadsWhatTheWriterLeavesOpen)
{
    const QList<QByteArray> &packets = longPackets();
    const QList<float> plain = decodeOggOpus(QString(), plainFile());

    {
        SCOPED_TRACE("packet continued on the next page");
        // Packet 5 starts on the first audio page (its last lacing value 255)
        // and ends on the second, which is marked as a continuation.
        QByteArray lacing, body;
        for (int i = 0; i < 5; ++i) {
            lacing += lacingFor(packets[i].size());
            body += packets[i];
        }
        // A last lacing value of 255 says that the packet goes on with the next page.
        lacing += char(255);
        body += packets[5].left(255);
        // Only the five packets that end on this page count in its granule, at 960 ticks for 20
        // ms.
        QByteArray file = headerPages() + makePage(0, 5 * 960, 2, lacing, body);
        // The 65 bytes left over take one value below 255, which ends the packet.
        lacing = lacingFor(packets[5].size() - 255);
        body = packets[5].mid(255);
        for (int i = 6; i < 10; ++i) {
            lacing += lacingFor(packets[i].size());
            body += packets[i];
        }
        // 0x05 joins the flags for a continued packet (1) and the last page (4).
        file += makePage(0x05, endGranule, 3, lacing, body);
        EXPECT_EQ(decodeOggOpus(QString(), file), plain);
    }
    {
        SCOPED_TRACE("a page on which no packet ends keeps the earlier granule");
        // The end position stands on the first audio page, and the later pages carry -1. That must
        // count as no position, or the cut at the end would be lost.
        QByteArray file = headerPages() + makePage(0, endGranule, 2, lacingFor(packets[0].size()), packets[0]);
        // Packet 1 spread over three pages; the middle one ends no packet.
        file += makePage(0, -1, 3, QByteArray(1, char(255)), packets[1].left(255));
        file += makePage(1, -1, 4, lacingFor(packets[1].size() - 255), packets[1].mid(255));
        file += audioPage(packets.mid(2), -1, 5);
        EXPECT_EQ(decodeOggOpus(QString(), file), plain);
    }
    {
        SCOPED_TRACE("empty packets are passed over");
        QList<QByteArray> withEmpty = packets;
        // To libopus a packet of length zero means a lost one, for which it makes up samples.
        // Passing it on would lengthen the audio, so the result must equal the plain file.
        withEmpty.insert(3, QByteArray());
        withEmpty.append(QByteArray());
        EXPECT_EQ(decodeOggOpus(QString(), headerPages() + audioPage(withEmpty, endGranule)), plain);
    }
    {
        SCOPED_TRACE("up to 26 bytes after the last page");
        // The fixed part of an Ogg page header is 27 bytes. Fewer cannot be a page and are
        // ignored; from 27 on they are read as one and fail.
        EXPECT_EQ(decodeOggOpus(QString(), plainFile() + QByteArray(26, 'g')), plain);
        expectFormatError(plainFile() + QByteArray(27, 'g'), u"Not an Ogg page"_s);
    }
}

TEST(DecodeOggOpus, TrimsByTheHeaderAndGranulesItFinds)
{
    struct Case
    {
        const char *name;
        QByteArray file;
        qsizetype start;
        qsizetype count;
    };
    // Start and count are positions in the untrimmed decode below. A pre-skip of 1,000 ticks drops
    // 500 samples and leaves 4,300; one of 60,000 would drop 30,000, more than the 4,800 there
    // are.
    const Case cases[] = {
        {"every granule -1: no cut at the end", headerPages(preSkip, "OpusHead", -1) + audioPage(longPackets(), -1),
         156, 4800 - 156},
        {"the pre-skip whatever the magic", headerPages(1000, "NotAHead", -1) + audioPage(longPackets(), -1), 500,
         4300},
        // The header pages' granule 0 is the last one seen.
        {"audio pages all -1 after header pages at 0", headerPages() + audioPage(longPackets(), -1), 156, 0},
        {"a granule before the pre-skip gives nothing", headerPages() + audioPage(longPackets(), 100), 156, 0},
        {"a pre-skip past the audio gives nothing", headerPages(60000, "OpusHead", -1) + audioPage(longPackets(), -1),
         4800, 0},
        {"header packets alone give nothing", headerPages(), 0, 0},
    };
    // No pre-skip and no granule, so nothing is trimmed: ten packets of 480 samples.
    const QList<float> all = decodeOggOpus(QString(), headerPages(0, "OpusHead", -1) + audioPage(longPackets(), -1));
    ASSERT_EQ(all.size(), 4800);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeOggOpus(QString(), c.file), all.sliced(c.start, c.count));
    }
}

TEST(DecodeOggOpus, RefusesDamagedFilesWithoutAnswerInPart)
{
    const QByteArray good = plainFile();
    // Endless 255s: one audio packet of 258 * 255 bytes over two pages.
    const QByteArray huge = headerPages() + makePage(0, -1, 2, QByteArray(255, char(255)), QByteArray(255 * 255, 'p'))
        + makePage(1, -1, 3, QByteArray(3, char(255)) + char(0), QByteArray(3 * 255, 'p'));
    // Eleven bytes stop in the middle of the two-byte pre-skip field.
    QByteArray shortHead = makePage(2, 0, 0, lacingFor(11), QByteArray("OpusHead\x01\x01\x38", 11));

    struct Case
    {
        const char *name;
        QByteArray file;
    };
    // A file cut in its last page must throw too, rather than return what the pages before it
    // gave.
    const Case cases[] = {
        {"nothing", QByteArray()},
        {"less than one page", good.left(26)},
        {"segment table past the end", good.left(27 + 5)},
        {"body past the end", good.chopped(1)},
        {"audio page cut short", good.left(good.size() - 400)},
        {"first packet shorter than 12 bytes", shortHead},
        {"audio packet over 65,536 bytes", huge},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectFormatError(c.file);
    }
    // Long enough for a page header, so it fails on its content and not on its length.
    expectFormatError(QByteArray(40, 'x'), u"Not an Ogg page"_s);

    // A code-3 packet that says it holds no frames.
    try {
        // The low two bits of the first byte are 3, which puts the frame count in the second byte,
        // here 0. The page around it is well formed, so the error comes from the Opus decoder.
        decodeOggOpus(QString(), headerPages() + audioPage({QByteArray("\x03\x00", 2)}, -1));
        ADD_FAILURE() << "decoded";
    } catch (const UserError &error) {
        // -4 is libopus's OPUS_INVALID_PACKET.
        EXPECT_EQ(error.message(), u"Opus decode failed (-4)"_s);
    }
}
