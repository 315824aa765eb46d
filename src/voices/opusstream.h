#pragma once

#include "audiotags.h"
#include "oggwriter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

struct OpusEncoder;

namespace tolvi::voices {

// Mono float audio as Ogg Opus: 20 ms packets at 32 kbit/s from libopus
// (application "audio", the library's other defaults), framed into Ogg pages
// by our own writer.
//
// Use: add (and takeBody) as audio arrives, finish once, then header, which
// goes in front of every body byte. Pages are cut at about 4,000 bytes, so only
// one frame and the pages not yet taken are held. One thread.
//
// The granule positions are set so that a player that drops the pre-skip and
// stops at the last granule plays exactly the samples given to add: the
// encoder's look-ahead is paid for by that many samples of silence at the end.
class OpusStream
{
public:
    // libraryFolder is where callers keep the native libraries; libopus is
    // linked into this build, so it is not looked up there. sampleRate is one
    // libopus accepts (8000, 12000, 16000, 24000 or 48000; callers use 24000).
    // Throws UserError "Opus would not start (code)" when the encoder cannot
    // be created.
    OpusStream(const QString &libraryFolder, int sampleRate);
    ~OpusStream();
    OpusStream(const OpusStream &) = delete;
    OpusStream &operator=(const OpusStream &) = delete;

    // Encodes every complete frame as it fills. Throws UserError "Opus failed
    // (code)" on an encoder error, after which the stream is not used again,
    // and StateError after finish.
    void add(std::span<const float> samples);
    void add(const QList<float> &samples) { add(std::span<const float>(samples.constData(), samples.size())); }
    // The audio pages finished since the last take.
    QByteArray takeBody();
    // Pads with the look-ahead's worth of silence, ends with a whole frame on
    // a page marked last, closes the encoder and returns the remaining pages.
    QByteArray finish();
    // The OpusHead and OpusTags pages (sequence 0 and 1); audio pages follow
    // from 2. Depends only on the rate, the serial and the look-ahead, so it
    // may be asked for at any time. Throws UserError when the tags do not fit
    // one page (see checkOpusTags).
    QByteArray header(const AudioTags &tags) const;

    std::uint32_t serial() const { return m_serial; }
    // The encoder's look-ahead in samples at the stream's rate.
    int lookahead() const { return m_lookahead; }
    // The look-ahead in the 48 kHz units of OpusHead.
    int preSkip() const { return m_lookahead * m_scale; }
    // Samples per packet: 20 ms.
    int frameSize() const { return m_frame; }
    qint64 totalSamples() const { return m_total; }

private:
    void _emit(bool last);

    int m_sampleRate;
    std::uint32_t m_serial;
    OggWriter m_ogg;
    OpusEncoder *m_enc = nullptr;
    int m_lookahead = 0;
    int m_frame = 0;
    int m_scale = 1;
    std::vector<float> m_pending;
    std::vector<unsigned char> m_buf;
    int m_fill = 0;
    qint64 m_packets = 0;
    qint64 m_total = 0;
};

// The 19-byte OpusHead packet of a mono stream; preSkip in 48 kHz samples.
QByteArray opusHead(int sampleRate, int preSkip);
// "OpusTags" and the Vorbis comment of the tags.
QByteArray opusTags(const AudioTags &tags);
// Throws UserError with a sentence for the writer when the OpusTags packet of
// these tags is longer than one Ogg page can hold (OggWriter::maxPacket; only
// several hundred chapters reach it). Renderers call it before encoding starts,
// so that a long render does not fail at its very end.
void checkOpusTags(const AudioTags &tags);

// A complete Ogg Opus file of the samples, tagged only with the genre
// "Audiobook". libraryFolder as for OpusStream. Throws UserError.
QByteArray encodeOggOpus(const QString &libraryFolder, const QList<float> &samples, int sampleRate);

// Whether MP3 and Ogg Opus can be written. Both codec libraries are linked into
// this build, so this is always true and the folder is not looked at; callers
// keep asking so that a build without them would need no change elsewhere.
bool hasNativeCodecs(const QString &libraryFolder);

} // namespace tolvi::voices
