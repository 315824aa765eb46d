/*
 * Turns the bytes of an Ogg Opus file into mono floats. It walks the pages, uses each page's
 * lacing values to join segments into packets, reads the pre-skip from the first packet, passes
 * over the second and decodes the later ones with libopus. The packet state lives outside the page
 * loop, so a packet may continue on the next page. When the pages are used up, the collected
 * samples are trimmed by the pre-skip and the last granule position.
 */
#include "oggopusreader.h"

#include "audioformaterror.h"
#include "voices_p.h"

#include <opus.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tolvi::voices {

namespace {

// Exactly half the 48 kHz of Ogg Opus positions; the divisions by 2 at the end of decodeOggOpus
// depend on it.
constexpr int decodeRate = 24000;
// The most samples one call may return: 120 ms at 48 kHz, ample at 24 kHz.
constexpr int maxFrame = 5760;
// No Opus packet comes near this (48 frames of 1,275 bytes at most); a longer
// one is damage, refused before it is held in memory.
constexpr qsizetype maxAudioPacket = 65536;
constexpr qsizetype pageHeader = 27;

struct DecoderDeleter
{
    void operator()(OpusDecoder *d) const { opus_decoder_destroy(d); }
};

[[noreturn]] void cutShort()
{
    throw AudioFormatError(QStringLiteral("That Ogg Opus file is cut short in the middle of a page; it cannot be "
                                          "played, so render the take again."));
}

std::int64_t le64(const unsigned char *p)
{
    // Assembled unsigned so that the shifts are well defined; eight 0xFF bytes then become -1 in
    // the cast.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return std::int64_t(v);
}

} // namespace

QList<float> decodeOggOpus(const QString &libraryFolder, const QByteArray &bytes)
{
    Q_UNUSED(libraryFolder);
    int error = 0;
    // Owned from the start, so each throw below also frees the decoder.
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus_decoder_create(decodeRate, 1, &error));
    if (!decoder || error != 0)
        throw UserError(QStringLiteral("Opus decoder would not start (%1)").arg(error));

    std::vector<float> frame(maxFrame, 0.0f);
    QByteArray packet;
    qsizetype packetLength = 0;
    qint64 packetIndex = 0;
    int preSkip = 0;
    std::optional<std::int64_t> lastGranule;
    QList<float> output;

    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype offset = 0;
    // Input shorter than one page header skips the loop and is reported by the packetIndex check
    // after it.
    while (size - offset >= pageHeader) {
        const unsigned char *page = data + offset;
        if (std::memcmp(page, "OggS", 4) != 0)
            throw AudioFormatError(QStringLiteral("Not an Ogg page"));
        const std::int64_t granule = le64(page + 6);
        const int segments = page[26];
        // The lacing table has to lie inside the data before it is summed, and the body inside the
        // data before it is read.
        if (size - offset - pageHeader < segments)
            cutShort();
        const unsigned char *lacing = page + pageHeader;
        qsizetype bodyLength = 0;
        for (int i = 0; i < segments; ++i)
            bodyLength += lacing[i];
        const qsizetype bodyStart = offset + pageHeader + segments;
        if (size - bodyStart < bodyLength)
            cutShort();

        const unsigned char *body = data + bodyStart;
        for (int i = 0; i < segments; ++i) {
            const int v = lacing[i];
            // The two header packets may be long (tags with many chapters);
            // only the OpusHead's first bytes are kept, the tags not at all.
            if (packetIndex == 0) {
                // Keeps at most 19 bytes over all segments of the first packet: a segment of 255
                // gives 19 and the next gives none.
                const qsizetype keep = std::min<qsizetype>(v, std::max<qsizetype>(0, 19 - packet.size()));
                packet.append(reinterpret_cast<const char *>(body), keep);
            } else if (packetIndex >= 2) {
                // Tested before the append, so the buffer cannot grow past the limit however many
                // pages a packet spans.
                if (packetLength + v > maxAudioPacket)
                    throw AudioFormatError(QStringLiteral("That Ogg Opus file holds an audio packet longer than "
                                                          "65,536 bytes, which no Opus encoder writes; the file is "
                                                          "damaged, so render the take again."));
                packet.append(reinterpret_cast<const char *>(body), v);
            }
            packetLength += v;
            body += v;
            // A lacing value of 255 means the packet goes on, in the next segment or on the next
            // page. 300 bytes come as 255 and 45, 510 bytes as 255, 255 and 0; only the smaller
            // value ends the packet.
            if (v == 255)
                continue;
            if (packetIndex == 0) {
                // The pre-skip sits in bytes 10 and 11, so 12 bytes are the least that can be
                // read. packetLength counts the bytes not kept too, but below 19 both agree.
                if (packetLength < 12)
                    throw AudioFormatError(QStringLiteral("That Ogg Opus file's first packet is too short to be an "
                                                          "Opus header; the file is damaged, so render the take "
                                                          "again."));
                const auto *head = reinterpret_cast<const unsigned char *>(packet.constData());
                preSkip = int(detail::le16(head + 10));
            } else if (packetIndex >= 2 && packetLength > 0) {
                // The result is the number of samples decoded, or a negative error code. With one
                // channel it is also the number of floats to copy.
                const int count = opus_decode_float(decoder.get(), reinterpret_cast<const unsigned char *>(
                                                                       packet.constData()),
                                                    int(packetLength), frame.data(), maxFrame, 0);
                if (count < 0)
                    throw UserError(QStringLiteral("Opus decode failed (%1)").arg(count));
                const qsizetype at = output.size();
                output.resize(at + count);
                std::memcpy(output.data() + at, frame.data(), std::size_t(count) * sizeof(float));
            }
            packet.resize(0);
            packetLength = 0;
            ++packetIndex;
        }
        // A page on which no packet ends carries -1.
        if (granule >= 0)
            lastGranule = granule;
        offset = bodyStart + bodyLength;
    }
    if (packetIndex == 0)
        throw AudioFormatError(QStringLiteral("That file holds no Ogg Opus header, so it is not an Ogg Opus "
                                              "file; render the take again."));

    // Granules and the pre-skip count 48 kHz samples; the output is 24 kHz.
    const qsizetype length = output.size();
    // With a pre-skip of 312 and a last granule of 48312, start is 156 and wanted is 156 + 48000 /
    // 2 = 24156, which leaves 24000 samples. Limiting start to length keeps the clamp range and
    // the slice valid when the pre-skip exceeds the audio.
    const qsizetype start = std::min<qsizetype>(preSkip / 2, length);
    qsizetype end = length;
    if (lastGranule) {
        const std::int64_t wanted = std::int64_t(preSkip / 2) + (*lastGranule - preSkip) / 2;
        // A granule below the pre-skip gives an empty result, one past the decoded audio keeps
        // everything up to its end.
        end = qsizetype(std::clamp<std::int64_t>(wanted, start, length));
    }
    return output.sliced(start, end - start);
}

} // namespace tolvi::voices
