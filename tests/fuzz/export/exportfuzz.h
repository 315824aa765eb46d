/*
 * Shared helpers for fuzzing the importers: the fuzzer's buffer becomes a QByteArray, and the
 * documents imported from it are walked block by block. A broken promise prints the target and the
 * reason, then aborts, which the fuzzer records as a crash on that input.
 */
#pragma once

#include "export/importbuilder.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace exportfuzz {

inline void check(bool ok, const char *target, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

// What every importer promises its caller: titles set, heading levels 1 to 3,
// no document starts or ends with a scene break, no carriage return left.
inline void checkDocuments(const QList<tolvi::exporting::ImportedDocument> &documents, const char *target)
{
    using namespace tolvi::exporting;
    for (const ImportedDocument &d : documents) {
        check(!d.blocks.isEmpty() || !d.title.isEmpty(), target, "an empty document without a title");
        // first() and last() need a non-empty list; a document with a title alone is allowed and
        // skips them.
        if (!d.blocks.isEmpty()) {
            check(!isSceneBreak(d.blocks.first()), target, "a document starts with a scene break");
            check(!isSceneBreak(d.blocks.last()), target, "a document ends with a scene break");
        }
        for (const ExportBlock &b : d.blocks) {
            if (const auto *h = std::get_if<HeadingBlock>(&b))
                check(h->level >= 1 && h->level <= 3, target, "a heading level outside 1 to 3");
            if (const auto *p = std::get_if<ParagraphBlock>(&b)) {
                // A lone empty run passes, as in an empty paragraph; "a" followed by "" fails.
                for (const ExportRun &r : p->runs)
                    check(!r.text.isEmpty() || p->runs.size() == 1, target, "an empty run among others");
            }
            check(!plainText(b).contains(u'\r'), target, "a carriage return survived");
        }
    }
}

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    // This constructor copies the data, so the result does not depend on the fuzzer's buffer.
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace exportfuzz
