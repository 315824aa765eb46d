/*
 * Encodes mono floats to Ogg Opus while they arrive. add fills a one-frame buffer, _emit encodes
 * it when full and gives the packet to the page writer, and takeBody collects the closed pages.
 * finish pushes silence through for the look-ahead and closes the encoder; from then on a null
 * m_enc makes add and finish throw. header uses a second writer with the same serial for pages 0
 * and 1, which is why the audio writer starts at sequence 2 and not as first.
 */
#include "opusstream.h"

#include "common/errors.h"
#include "voices_p.h"

#include <QLocale>
#include <QRandomGenerator>

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace tolvi::voices {

namespace {

// Upper limit in bytes for one encoded packet; at 32 kbit/s a 20 ms packet averages about 80.
constexpr int packetBufferSize = 4000;

std::uint32_t drawSerial()
{
    // Any value tells the stream apart; the serial is not a secret.
    return QRandomGenerator::global()->bounded(std::uint32_t(1) << 31);
}

} // namespace

// m_ogg is built from m_serial, so m_serial has to stay declared before it.
OpusStream::OpusStream(const QString &libraryFolder, int sampleRate)
    : m_sampleRate(sampleRate), m_serial(drawSerial()), m_ogg(m_serial, false, 2)
{
    Q_UNUSED(libraryFolder);
    int error = 0;
    m_enc = opus_encoder_create(sampleRate, 1, OPUS_APPLICATION_AUDIO, &error);
    if (!m_enc || error != 0) {
        // The destructor does not run when a constructor throws, so the encoder is freed here.
        if (m_enc)
            opus_encoder_destroy(m_enc);
        throw UserError(QStringLiteral("Opus would not start (%1)").arg(error));
    }
    // The result is not examined: 32 kbit/s is valid at every rate libopus takes.
    opus_encoder_ctl(m_enc, OPUS_SET_BITRATE(32000));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(m_enc, OPUS_GET_LOOKAHEAD(&lookahead));
    m_lookahead = lookahead;
    m_frame = sampleRate / 50;
    // Granule units per input sample: 2 at 24000 Hz, where a frame has 480 samples.
    m_scale = 48000 / sampleRate;
    m_pending.assign(m_frame, 0.0f);
    m_buf.assign(packetBufferSize, 0);
}

OpusStream::~OpusStream()
{
    if (m_enc)
        opus_encoder_destroy(m_enc);
}

void OpusStream::add(std::span<const float> samples)
{
    if (!m_enc)
        throw StateError(QStringLiteral("This Opus stream is already finished or failed; start a new one."));
    std::size_t at = 0;
    while (at < samples.size()) {
        // With 400 of 480 samples pending and 200 new ones, 80 complete the frame and are encoded,
        // and 120 begin the next.
        const std::size_t take = std::min<std::size_t>(std::size_t(m_frame - m_fill), samples.size() - at);
        std::memcpy(m_pending.data() + m_fill, samples.data() + at, take * sizeof(float));
        m_fill += int(take);
        at += take;
        if (m_fill == m_frame)
            _emit(false);
    }
    m_total += qint64(samples.size());
}

void OpusStream::_emit(bool last)
{
    const opus_int32 n = opus_encode_float(m_enc, m_pending.data(), m_frame, m_buf.data(), packetBufferSize);
    if (n < 0) {
        opus_encoder_destroy(m_enc);
        // The null pointer marks the stream as failed for later calls and keeps the destructor
        // from freeing the encoder twice.
        m_enc = nullptr;
        throw UserError(QStringLiteral("Opus failed (%1)").arg(n));
    }
    ++m_packets;
    // Ordinary packets end on a frame boundary. The last one instead ends at the true audio length
    // plus the look-ahead: 24000 samples at 24 kHz with a look-ahead of 156 give (156 + 24000) * 2
    // = 48312, and 48000 once the pre-skip of 312 is taken off.
    const std::int64_t granule = last ? (std::int64_t(m_lookahead) + m_total) * m_scale
                                      : std::int64_t(m_packets) * m_frame * m_scale;
    m_ogg.packet(QByteArray(reinterpret_cast<const char *>(m_buf.data()), n), granule, false, last);
    m_fill = 0;
    // finish relies on this: it only advances m_fill over the padding and writes no zeros itself.
    std::fill(m_pending.begin(), m_pending.end(), 0.0f);
}

QByteArray OpusStream::takeBody()
{
    return m_ogg.bytes();
}

QByteArray OpusStream::finish()
{
    if (!m_enc)
        throw StateError(QStringLiteral("This Opus stream is already finished or failed; start a new one."));
    int remaining = m_lookahead;
    for (;;) {
        const int take = std::min(m_frame - m_fill, remaining);
        m_fill += take;
        remaining -= take;
        // Leaves before a frame that has just become full is emitted, so that frame goes out below
        // marked last, with no extra one behind it. With 400 of 480 pending and a look-ahead of
        // 156, one frame is completed by 80 and the last holds the other 76.
        if (remaining < 1)
            break;
        if (m_fill == m_frame)
            _emit(false);
    }
    m_fill = m_frame;
    _emit(true);
    opus_encoder_destroy(m_enc);
    m_enc = nullptr;
    m_pending = {};
    m_buf = {};
    return takeBody();
}

QByteArray OpusStream::header(const AudioTags &tags) const
{
    // Comes first so that oversized tags give the readable UserError and not the writer's
    // length_error.
    checkOpusTags(tags);
    OggWriter writer(m_serial, true, 0);
    // endPage gives each of the two header packets a page of its own, as Ogg Opus requires.
    writer.packet(opusHead(m_sampleRate, preSkip()), 0, true);
    writer.packet(opusTags(tags), 0, true);
    return writer.bytes();
}

QByteArray opusHead(int sampleRate, int preSkip)
{
    QByteArray out("OpusHead");
    // After the name come version 1, one channel, the pre-skip, the input rate, an output gain of
    // 0 and channel mapping 0.
    out += char(1);
    out += char(1);
    out += OggWriter::_le(std::uint64_t(preSkip), 2);
    detail::appendLe32(out, std::uint32_t(sampleRate));
    out += OggWriter::_le(0, 2);
    out += char(0);
    return out;
}

QByteArray opusTags(const AudioTags &tags)
{
    return QByteArray("OpusTags") + vorbisComment(tags);
}

void checkOpusTags(const AudioTags &tags)
{
    // Builds the real packet to measure it, so the check cannot drift from what header writes.
    const qsizetype size = opusTags(tags).size();
    if (size <= OggWriter::maxPacket)
        return;
    const QLocale c(QLocale::English, QLocale::UnitedStates);
    throw UserError(QStringLiteral("The chapter list is too long for an Ogg Opus file: its tags need %1 bytes and "
                                   "one Ogg page holds %2; use fewer chapters or shorter chapter titles, or choose "
                                   "FLAC or MP3.")
                        .arg(c.toString(qint64(size)), c.toString(qint64(OggWriter::maxPacket))));
}

QByteArray encodeOggOpus(const QString &libraryFolder, const QList<float> &samples, int sampleRate)
{
    OpusStream stream(libraryFolder, sampleRate);
    stream.add(samples);
    QByteArray body = stream.takeBody();
    body += stream.finish();
    // Only the genre: no title, album, artist, track or chapters.
    return stream.header(AudioTags{}) + body;
}

bool hasNativeCodecs(const QString &libraryFolder)
{
    Q_UNUSED(libraryFolder);
    return true;
}

} // namespace tolvi::voices
