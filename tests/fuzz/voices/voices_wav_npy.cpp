// Any bytes given to the WAV and NPY readers either decode or fail with an
// AudioFormatError; decoded samples stay in -1..1, a voice clip never passes
// 20 s and always equals resampling the whole file and then cutting it, and a
// decoded NPY vector survives encoding again. Short inputs are also tried cut
// at every byte.
#include "voices/audioformaterror.h"
#include "voices/npy.h"
#include "voices/wav.h"

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace tolvi::voices;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "voices_wav_npy: %s\n", what);
        std::abort();
    }
}

// memcmp must not see the null data of an empty list.
bool sameFloats(const QList<float> &a, const QList<float> &b)
{
    return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.constData(), b.constData(), a.size() * sizeof(float)) == 0);
}

void decodeAll(const QByteArray &bytes)
{
    try {
        const auto [samples, rate] = decodeWav16(bytes);
        check(rate >= 8000 && rate <= 384000, "decodeWav16 passed an unusable rate");
        for (float s : samples)
            check(s >= -1.0f && s < 1.0f, "decodeWav16 sample out of range");
    } catch (const AudioFormatError &) {
    }

    try {
        const auto [samples, rate] = decodeWav(bytes);
        check(rate >= 8000 && rate <= 384000, "decodeWav passed an unusable rate");
        for (float s : samples)
            check(s >= -1.0f && s <= 1.0f, "decodeWav sample out of range or NaN");
        const VoiceAudio clip = loadVoiceClip(bytes);
        check(clip.sampleRate() == 24000 && clip.samples().size() <= 480000, "clip is not 24 kHz or too long");
        QList<float> whole = resample(samples, rate);
        if (whole.size() > 480000)
            whole.resize(480000);
        check(sameFloats(clip.samples(), whole), "clip differs from the resampled whole file");
    } catch (const AudioFormatError &) {
        bool refused = false;
        try {
            loadVoiceClip(bytes);
        } catch (const AudioFormatError &) {
            refused = true;
        }
        check(refused, "loadVoiceClip took a file that decodeWav refused");
    }

    if (const auto values = decodeNpyF32(bytes)) {
        const auto again = decodeNpyF32(encodeNpyF32(*values));
        check(again && sameFloats(*again, *values), "NPY vector did not survive encoding");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    decodeAll(bytes);
    if (size <= 256) {
        for (qsizetype cut = 0; cut < bytes.size(); ++cut)
            decodeAll(bytes.left(cut));
    }
    return 0;
}
