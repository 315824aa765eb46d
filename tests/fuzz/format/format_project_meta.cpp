// Any bytes either fail with a ParseError naming the file, or give a meta
// whose file reads back to an equal meta with identical bytes.
#include "format/jsonfile.h"
#include "format/projectmeta.h"
#include "common/errors.h"
#include "fuzzcheck.h"

using namespace tolvi::format;
using formatfuzz::check;
namespace json = tolvi::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QStringLiteral("project.json");
    ProjectMeta m;
    try {
        m = ProjectMeta::fromJson(parseJsonObjectFile(formatfuzz::bytes(data, size), name), name);
    } catch (const tolvi::ParseError &err) {
        check(err.file() == name, "format_project_meta", "a refusal without the file");
        return 0;
    }
    const QString written = json::writeDeterministic(m.toJson());
    const ProjectMeta back = ProjectMeta::fromJson(json::parse(written).toObject());
    check(back == m, "format_project_meta", "the written meta reads back different");
    check(json::writeDeterministic(back.toJson()) == written, "format_project_meta", "writing is not stable");
    return 0;
}
