// Any bytes either fail to parse with a ParseError or give a value that every
// writer turns into text that parses back to the same value, the same way.
#include "common/errors.h"
#include "common/json/json.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "json_parse: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    json::Value value;
    try {
        value = json::parseUtf8(bytes, QStringLiteral("fuzz.json"));
    } catch (const ParseError &e) {
        check(e.line() >= 1, "a parse error without a line");
        check(!e.message().isEmpty(), "a parse error without a message");
        return 0;
    }
    // Anything else thrown (a UserError from a writer) escapes and is a crash.
    const QString compact = json::writeCompact(value);
    const json::Value again = json::parse(compact);
    check(again == value, "compact text does not parse back to the same value");
    check(json::writeCompact(again) == compact, "compact text is not stable");

    const QString sorted = json::writeDeterministic(value);
    check(json::parse(sorted) == value, "deterministic text does not parse back to the same value");
    check(json::writeDeterministic(again) == sorted, "deterministic text depends on key order");
    check(json::parse(json::writeIndented(value)) == value, "indented text does not parse back");
    return 0;
}
