// Any bytes decode without failing, to the length their rule gives; the lock
// reader over the result keeps only trimmed, non-empty keys.
#include "scriv/decodetext.h"
#include "scriv/scrivlockinfo.h"

#include "common/text/whitespace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::scriv;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_decode: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const DecodedText d = decodeText(bytes);
    // The size test comes first, so a short input is never read past its end.
    const bool mark8 = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
    // Latin-1 gives one code unit per byte, so the length is the byte count less a UTF-8 mark: EF
    // BB BF 80, if it falls back, must give one unit.
    if (d.fellBack)
        check(d.text.size() == qsizetype(size) - (mark8 ? 3 : 0), "a Latin-1 reading of another length");
    const bool utf16 = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    if (utf16 && !mark8) {
        check(!d.fellBack, "UTF-16 flagged");
        // The mark takes two bytes, and the division drops an odd last byte: FF FE 41 00 42 gives
        // (5 - 2) / 2 = 1 unit.
        check(d.text.size() == (qsizetype(size) - 2) / 2, "UTF-16 of another length");
    }
    const ScrivLockInfo lock = ScrivLockInfo::parse(d.text);
    for (const auto &[key, value] : lock.values().entries()) {
        check(!key.isEmpty() && tolvi::text::trim(key) == key && tolvi::text::trim(value) == value, "an untrimmed pair");
        // A key may hold neither line end, while a value is checked for the line feed alone.
        check(!key.contains(u'\n') && !key.contains(u'\r') && !value.contains(u'\n'), "a pair across lines");
    }
    if (const std::optional<QString> name = lock.projectName())
        check(!name->isEmpty() && !name->contains(u'/') && !name->contains(u'\\'), "a project name with a slash");
    return 0;
}
