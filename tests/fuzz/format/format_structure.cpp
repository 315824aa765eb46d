// Any bytes either fail with a ParseError naming the file, or give a binder
// that writes and reads back equal, and on which edits either succeed or fail
// with their sentence, never with a crash.
#include "format/jsonfile.h"
#include "format/structure.h"
#include "common/errors.h"
#include "fuzzcheck.h"

#include <stdexcept>

using namespace tolvi::format;
using formatfuzz::check;

// Reads the binder, checks its round trip, then tries up to six separate edits. The bytes that
// choose the edits are the same ones that were parsed, so only input that is a valid binder gets
// that far.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString name = QStringLiteral("structure.json");
    Structure s;
    try {
        s = Structure::fromJson(parseJsonObjectFile(formatfuzz::bytes(data, size), name), name);
    } catch (const tolvi::ParseError &err) {
        check(err.file() == name, "format_structure", "a refusal without the file");
        return 0;
    }
    check(Structure::fromJson(s.toJson()) == s, "format_structure", "the written binder reads back different");

    const QList<FlatNode> rows = s.flatten();
    // An empty binder has no row to pick and would make the modulo divide by zero, so the edits
    // then get an empty id.
    const auto pick = [&](std::size_t k) { return rows.isEmpty() ? QString() : rows[qsizetype(k % rows.size())].node.id; };
    for (std::size_t k = 0; k < 6 && k < size; ++k) {
        const QString a = pick(data[k]);
        const QString b = pick(data[size - 1 - k]);
        try {
            // Every step starts again from the binder as read, so the picked ids exist in it and
            // an edit that throws leaves nothing behind for the next step.
            Structure t = s;
            switch (data[k] % 9) {
            // The byte also sets the target index, which may be negative or too large: byte 0
            // gives -128 and byte 252 gives 124.
            case 0: t = t.move(a, b, int(data[k]) - 128); break;
            case 1: t = t.indent(a); break;
            case 2: t = t.outdent(a); break;
            case 3: t = t.moveUp(a).moveDown(b); break;
            // The second call works on the result of the first, so the node is restored from the
            // trash it was just put in.
            case 4: t = t.trashNode(a).restoreFromTrash(a); break;
            case 5: t = t.emptyTrash(); break;
            case 6: t = t.insertAfter(BinderNode{}, a); break;
            case 7: t = t.updateNode(a, [](const BinderNode &n) { return n.withTitle(QStringLiteral("x")); }); break;
            default: (void)t.documentsUnder(a); (void)t.filesUnder(b); (void)t.ancestorsOf(a); break;
            }
            // Reached only when the edit returned. A failed check aborts instead of throwing, so
            // the catches below cannot hide it.
            check(Structure::fromJson(t.toJson()) == t, "format_structure", "an edited binder reads back different");
        } catch (const StructureException &) {
        } catch (const tolvi::StateError &) {
        } catch (const std::out_of_range &) {
        }
    }
    return 0;
}
