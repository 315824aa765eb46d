// The strict and lenient decoders agree on valid input, the lenient one never
// leaves a lone surrogate, and its output survives encode → strict decode.
#include "common/text/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::text;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "utf8_decode: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    qsizetype badAt = -2;
    const std::optional<QString> strict = decodeUtf8Strict(bytes, &badAt);
    const QString lenient = decodeUtf8Lenient(bytes);

    for (qsizetype i = 0; i < lenient.size(); ++i) {
        const char16_t c = lenient[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            check(i + 1 < lenient.size() && QChar::isLowSurrogate(lenient[i + 1].unicode()), "lone high surrogate");
            ++i;
        } else {
            check(!QChar::isLowSurrogate(c), "lone low surrogate");
        }
    }
    if (strict) {
        check(badAt == -1, "success with an error offset");
        check(*strict == lenient, "strict and lenient disagree on valid input");
        check(encodeUtf8(*strict) == bytes, "valid input does not encode back to the same bytes");
    } else {
        check(badAt >= 0 && badAt < bytes.size(), "failure without an offset inside the input");
        // Everything before the first bad sequence is valid on its own.
        check(decodeUtf8Strict(bytes.first(badAt)).has_value(), "the bytes before the error are not valid");
    }
    const std::optional<QString> back = decodeUtf8Strict(encodeUtf8(lenient));
    check(back && *back == lenient, "lenient output does not survive a round trip");
    return 0;
}
