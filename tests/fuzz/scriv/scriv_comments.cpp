// Any bytes read as a comments file without failing: malformed XML gives no
// comments, and every comment found sits under its upper-cased id and holds
// no lone surrogate.
#include "scriv/scrivtext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::scriv;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_comments: %s\n", what);
        std::abort();
    }
}

bool noLoneSurrogate(const QString &text) { return withoutLoneSurrogates(text) == text; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QHash<QString, ScrivComment> comments = parseComments(bytes);
    for (auto c = comments.cbegin(); c != comments.cend(); ++c) {
        check(c.key() == c->id.toUpper(), "a comment under another key than its upper-cased id");
        check(noLoneSurrogate(c->text), "a comment text with a lone surrogate");
    }
    check(parseComments(bytes) == comments, "the same bytes read differently");
    return 0;
}
