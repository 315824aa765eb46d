#pragma once

#include "audiotags.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <span>
#include <vector>

struct lame_global_struct;

namespace tolvi::voices {

// Mono float audio as MP3 through LAME: 64 kbit/s constant bit rate, quality 2,
// no VBR information frame and no tag of LAME's own; header gives the ID3v2
// tag with chapters that goes in front of the body.
//
// Use: add (and takeBody) as audio arrives, finish once, then header. Input is
// fed in runs of at most runSamples through one reused output buffer, so memory
// stays flat however long the audio. One thread.
class Mp3Stream
{
public:
    static constexpr int runSamples = 65536;
    // LAME's own bound for a run: 1.25 times the samples plus 7,200 bytes.
    static constexpr int outSize = (runSamples * 5 + 3) / 4 + 7200;

    // libraryFolder as for OpusStream: libmp3lame is linked into this build.
    // Throws UserError "LAME would not start" or "LAME would not take these
    // settings" (for a sample rate LAME refuses, for example).
    Mp3Stream(const QString &libraryFolder, int sampleRate);
    ~Mp3Stream();
    Mp3Stream(const Mp3Stream &) = delete;
    Mp3Stream &operator=(const Mp3Stream &) = delete;

    // Samples in -1..1. Throws UserError "LAME failed (code)", after which the
    // stream is not used again, and StateError after finish.
    void add(std::span<const float> samples);
    void add(const QList<float> &samples) { add(std::span<const float>(samples.constData(), samples.size())); }
    // The MP3 bytes made since the last take.
    QByteArray takeBody();
    // Flushes LAME, closes it and returns the last bytes. A failing flush
    // throws "LAME failed (code)": a file without its last frames is not done.
    QByteArray finish();
    // id3v2 of the tags; the last chapter ends at the duration of the samples
    // given to add, so ask after the last add.
    QByteArray header(const AudioTags &tags) const;

    qint64 totalSamples() const { return m_total; }

private:
    void close();

    int m_sampleRate;
    lame_global_struct *m_gf = nullptr;
    std::vector<unsigned char> m_buf;
    QByteArray m_body;
    qint64 m_total = 0;
};

} // namespace tolvi::voices
