/*
 * Turns mono float samples into MP3 bytes through one LAME handle, which doubles as the stream's
 * state: once it is null, add and finish throw. Encoded bytes gather in m_body until takeBody or
 * finish hands them over. The sample count outlives the handle, so header can still time the last
 * chapter after finish.
 */
#include "mp3stream.h"

#include "common/errors.h"
#include "id3v2.h"

#include <lame.h>

#include <algorithm>

namespace tolvi::voices {

namespace {

[[noreturn]] void lameFailed(int code)
{
    throw UserError(QStringLiteral("LAME failed (%1)").arg(code));
}

StateError finished()
{
    return StateError(QStringLiteral("This MP3 stream is already finished or failed; start a new one."));
}

} // namespace

Mp3Stream::Mp3Stream(const QString &libraryFolder, int sampleRate) : m_sampleRate(sampleRate)
{
    Q_UNUSED(libraryFolder);
    // LAME takes any rate, even a negative one, and would fail only later.
    if (sampleRate <= 0)
        throw UserError(QStringLiteral("LAME would not take these settings"));
    m_gf = lame_init();
    if (!m_gf)
        throw UserError(QStringLiteral("LAME would not start"));
    // The setters only store values; init_params checks them all at once.
    lame_set_in_samplerate(m_gf, sampleRate);
    lame_set_num_channels(m_gf, 1);
    lame_set_mode(m_gf, MONO);
    lame_set_brate(m_gf, 64);
    lame_set_quality(m_gf, 2);
    lame_set_bWriteVbrTag(m_gf, 0);
    lame_set_write_id3tag_automatic(m_gf, 0);
    // The destructor does not run when a constructor throws, so the handle is closed by hand
    // first.
    if (lame_init_params(m_gf) < 0) {
        close();
        throw UserError(QStringLiteral("LAME would not take these settings"));
    }
    m_buf.assign(outSize, 0);
}

Mp3Stream::~Mp3Stream()
{
    close();
}

void Mp3Stream::close()
{
    if (m_gf)
        lame_close(m_gf);
    // Null makes a second close harmless, as when the destructor follows finish.
    m_gf = nullptr;
    m_buf = {};
}

void Mp3Stream::add(std::span<const float> samples)
{
    if (!m_gf)
        throw finished();
    // 150,000 samples go in as runs of 65,536, 65,536 and 18,928.
    for (std::size_t at = 0; at < samples.size(); at += runSamples) {
        const int run = int(std::min<std::size_t>(runSamples, samples.size() - at));
        // Mono: LAME reads only the left channel, so the same run is passed twice.
        const int n = lame_encode_buffer_ieee_float(m_gf, samples.data() + at, samples.data() + at, run, m_buf.data(),
                                                    outSize);
        if (n < 0) {
            close();
            lameFailed(n);
        }
        // n may be 0, since LAME holds samples back until it has a whole frame.
        m_body.append(reinterpret_cast<const char *>(m_buf.data()), n);
    }
    m_total += qint64(samples.size());
}

QByteArray Mp3Stream::takeBody()
{
    QByteArray out;
    out.swap(m_body);
    return out;
}

QByteArray Mp3Stream::finish()
{
    if (!m_gf)
        throw finished();
    const int n = lame_encode_flush(m_gf, m_buf.data(), outSize);
    if (n < 0) {
        close();
        lameFailed(n);
    }
    // Bytes that add left untaken stay in front of the flushed ones, so finish returns both in
    // order.
    m_body.append(reinterpret_cast<const char *>(m_buf.data()), n);
    close();
    return takeBody();
}

QByteArray Mp3Stream::header(const AudioTags &tags) const
{
    return id3v2(tags, chapterMilliseconds(m_total, m_sampleRate));
}

} // namespace tolvi::voices
