// Any bytes given to the Ogg Opus decoder either decode or fail with a
// UserError (a format error for damaged pages, the library's code for a bad
// packet) that carries a message; nothing else escapes, and ASan sees no read
// past the input or the packet buffer. Decoded samples are finite, and a short
// decoded result survives our encoder: encoding it and decoding again gives
// the same number of samples.
#include "common/errors.h"
#include "voices/oggopusreader.h"
#include "voices/opusstream.h"

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi;
using namespace tolvi::voices;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "voices_ogg_opus: %s\n", what);
        std::abort();
    }
}

// Encoding costs far more than decoding; a second of audio keeps runs quick.
constexpr qsizetype roundTripLimit = 24000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<float> samples;
    try {
        samples = decodeOggOpus(QString(), bytes);
    } catch (const UserError &error) {
        check(!error.message().isEmpty(), "an error without a message");
        return 0;
    }
    for (float s : samples)
        check(std::isfinite(s), "a decoded sample is not finite");
    if (samples.size() <= roundTripLimit) {
        const QList<float> again = decodeOggOpus(QString(), encodeOggOpus(QString(), samples, 24000));
        check(again.size() == samples.size(), "our own encoding of the result decodes to another length");
    }
    return 0;
}
