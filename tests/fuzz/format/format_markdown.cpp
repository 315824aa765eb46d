// Any text decodes; what we write from it reads back with the same ids, kinds
// and characters, and writing is stable after one round.
#include "format/markdowncodec.h"
#include "fuzzcheck.h"

using namespace tolvi::format;
using formatfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const DocumentText d = MarkdownCodec::decode(formatfuzz::text(data, size));
    const QString file = MarkdownCodec::encode(d);
    const DocumentText back = MarkdownCodec::decode(file);
    check(back.paragraphs().size() == d.paragraphs().size(), "format_markdown", "paragraph count changed");
    for (qsizetype i = 0; i < d.paragraphs().size(); ++i) {
        const Paragraph &a = d.paragraphs()[i];
        const Paragraph &b = back.paragraphs()[i];
        check(a.id() == b.id(), "format_markdown", "an id changed");
        check(a.kind() == b.kind(), "format_markdown", "a kind changed");
        check(a.plainText() == b.plainText(), "format_markdown", "a text changed");
    }
    check(MarkdownCodec::encode(back) == file, "format_markdown", "writing is not stable");
    return 0;
}
