// Any text either fails with an offset inside it, or parses into a tree whose
// spans nest inside their parents, in order, within the depth limit.
#include "scriv/decodetext.h"
#include "scriv/spandocument.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tolvi::scriv;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "scriv_span: %s\n", what);
        std::abort();
    }
}

void walk(const QString &text)
{
    try {
        const SpanDocument d = SpanDocument::parse(text);
        struct Frame { const SpanElement *e; int depth; };
        std::vector<Frame> stack{{&d.root(), 1}};
        check(d.root().start() >= 0 && d.root().stop() <= text.size(), "root outside the text");
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            check(f.depth <= spanMaxDepth, "deeper than the limit");
            check(f.e->start() < f.e->stop(), "an empty element span");
            check(text.mid(f.e->start(), f.e->name().size() + 1) == u'<' + f.e->name(), "span misses its tag");
            int at = f.e->start();
            for (const auto &child : f.e->children()) {
                check(child->start() >= at && child->stop() >= child->start(), "children out of order");
                check(child->stop() <= f.e->stop(), "a child outside its parent");
                at = child->stop();
                if (const SpanElement *c = child->asElement())
                    stack.push_back({c, f.depth + 1});
            }
            (void)f.e->text();
            (void)f.e->elements();
        }
    } catch (const SpanXmlException &e) {
        check(!e.message().isEmpty(), "no message");
        check(!e.offset() || (*e.offset() >= 0 && *e.offset() <= text.size()), "an offset outside the text");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    walk(decodeText(bytes).text);
    // The same bytes as UTF-16 code units reach lone surrogates and every unit.
    walk(decodeUtf16(bytes, 0, true));
    return 0;
}
