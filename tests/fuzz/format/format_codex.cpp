// Any text either fails with a ParseError that names a line, or gives an
// entry whose file reads back to an equal entry.
#include "format/codexentry.h"
#include "common/errors.h"
#include "fuzzcheck.h"

using namespace tolvi::format;
using formatfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CodexEntry e;
    try {
        e = CodexEntry::decode(formatfuzz::text(data, size), QStringLiteral("codex/fuzz.md"));
    } catch (const tolvi::ParseError &err) {
        check(err.line() >= 1, "format_codex", "a refusal without a line");
        check(err.file() == QStringLiteral("codex/fuzz.md"), "format_codex", "a refusal without the file");
        return 0;
    }
    const CodexEntry back = CodexEntry::decode(e.encode());
    check(back == e, "format_codex", "the written entry reads back different");
    return 0;
}
