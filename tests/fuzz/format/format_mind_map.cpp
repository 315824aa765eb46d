// Any bytes either fail with a ParseError naming the file, or give a mind map
// (and plan-note entries under "notes") that write and read back equal; the
// outline edits never fail.
#include "format/jsonfile.h"
#include "format/mindmapnode.h"
#include "format/plannoteref.h"
#include "common/errors.h"
#include "fuzzcheck.h"

using namespace tolvi::format;
using formatfuzz::check;
namespace json = tolvi::json;

// Works in three stages on one parsed object: the plan-note entries, the map itself, then a chain
// of edits on a copy of the map. Bytes that are not a JSON object end the run early, and so does
// an object the map reader refuses; both refusals must carry the name passed in.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QStringLiteral("plan/mindmap.json");
    json::Object o;
    try {
        o = parseJsonObjectFile(formatfuzz::bytes(data, size), name);
    } catch (const tolvi::ParseError &err) {
        check(err.file() == name, "format_mind_map", "a refusal without the file");
        return 0;
    }
    // Each entry has its own try, so a refused one is skipped and the entries after it are still
    // checked. This runs before the map is read, so notes are covered even when the map is
    // refused.
    for (const json::Value &v : o.value(u"notes").toArray()) {
        try {
            const PlanNoteRef n = PlanNoteRef::fromJson(v, name);
            check(PlanNoteRef::fromJson(n.toJson()) == n, "format_mind_map", "a note entry reads back different");
        } catch (const tolvi::ParseError &) {
        }
    }
    MindMapNode m;
    try {
        m = MindMapNode::fromJson(o, name);
    } catch (const tolvi::ParseError &err) {
        check(err.file() == name, "format_mind_map", "a refusal without the file");
        return 0;
    }
    check(MindMapNode::fromJson(m.toJson()) == m, "format_mind_map", "the written map reads back different");

    // The ids come from the map as first read and are not refreshed, so a later edit may name a
    // node that an earlier one removed.
    const auto rows = m.flatten();
    // The modulo turns any byte into a row and needs at least one row: with 12 rows, byte 200
    // picks row 8.
    const auto pick = [&](std::size_t k) { return rows[qsizetype(k % rows.size())].first.id; };
    MindMapNode t = m;
    // At most eight edits, each applied to the result of the one before. The first id comes from
    // the front of the input and the second from the back: with three bytes, step 0 uses bytes 0
    // and 2, and step 1 uses byte 1 twice.
    for (std::size_t k = 0; k < 8 && k < size; ++k) {
        const QString a = pick(data[k]);
        const QString b = pick(data[size - 1 - k]);
        switch (data[k] % 10) {
        case 0: t = t.indent(a); break;
        case 1: t = t.outdent(a); break;
        case 2: t = t.moveUp(a).moveDown(b); break;
        // The id is fixed, so a second such edit hands in a node with an id that was already used.
        case 3: t = t.wrap(a, MindMapNode{QStringLiteral("w"), {}, {}, {}}); break;
        case 4: t = t.moveTo(a, b); break;
        case 5: t = t.moveNextTo(a, b, data[k] & 1); break;
        case 6: t = t.remove(a); break;
        case 7: t = t.addSibling(a, MindMapNode{QStringLiteral("s"), {}, {}, {}}); break;
        // The position runs below zero and past the end on purpose: byte 8 gives -120, 128 gives 0
        // and 248 gives 120.
        case 8: t = t.addChild(a, MindMapNode{QStringLiteral("c"), {}, {}, {}}, int(data[k]) - 128); break;
        default: (void)t.isWithin(a, b); (void)t.parentOf(a); break;
        }
    }
    check(MindMapNode::fromJson(t.toJson()) == t, "format_mind_map", "an edited map reads back different");
    return 0;
}
