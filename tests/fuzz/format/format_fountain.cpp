// Any text decodes; what we write from it reads back with the same ids and,
// but for lone cues marked by a note (which read as action), the same kinds.
#include "format/fountaincodec.h"
#include "fuzzcheck.h"

using namespace tolvi::format;
using formatfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const DocumentText d = FountainCodec::decode(formatfuzz::text(data, size));
    const DocumentText back = FountainCodec::decode(FountainCodec::encode(d));
    check(back.paragraphs().size() == d.paragraphs().size(), "format_fountain", "paragraph count changed");
    for (qsizetype i = 0; i < d.paragraphs().size(); ++i) {
        const Paragraph &a = d.paragraphs()[i];
        const Paragraph &b = back.paragraphs()[i];
        check(a.id() == b.id(), "format_fountain", "an id changed");
        check(a.kind() == b.kind() || a.kind() == ParagraphKind::Character, "format_fountain", "a kind changed");
    }
    // A second round changes nothing more than the first did.
    const DocumentText twice = FountainCodec::decode(FountainCodec::encode(back));
    const DocumentText thrice = FountainCodec::decode(FountainCodec::encode(twice));
    check(FountainCodec::encode(thrice) == FountainCodec::encode(twice), "format_fountain", "writing does not settle");
    return 0;
}
