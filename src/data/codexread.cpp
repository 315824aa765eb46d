/*
 * Lists the project's codex folder, decodes each Markdown file into a sort record or a problem
 * sentence, then orders the records and returns only their entries.
 */
#include "codexread.h"

#include "common/errors.h"

#include <QDebug>

#include <algorithm>

namespace tolvi::data {

CodexRead readCodexLeniently(const format::ProjectFolder &folder)
{
    struct Read
    {
        QString key;
        QString path;
        format::CodexEntry entry;
    };
    QList<Read> read;
    CodexRead out;
    for (const QString &path : folder.backend().list(QStringLiteral("codex"))) {
        // The match is case-sensitive, so a file ending in ".MD" is skipped without a problem
        // sentence.
        if (!path.endsWith(u".md"))
            continue;
        const std::optional<QString> raw = folder.readRaw(path);
        if (!raw)
            continue; // gone since the listing: nothing to show
        // Only ParseError is absorbed here; any other exception ends the whole read.
        try {
            format::CodexEntry entry = format::CodexEntry::decode(*raw, path);
            // Braced initialisers run left to right, so the key is taken from the name before the
            // entry is moved away.
            read.append({entry.name.toLower(), path, std::move(entry)});
        } catch (const ParseError &e) {
            out.problems.append(QStringLiteral("Skipped the codex file \u201C") + path
                                + QStringLiteral("\u201D because it could not be read (") + e.reason()
                                + QStringLiteral(", line ") + QString::number(e.line())
                                + QStringLiteral("); open it in a text editor and fix its header, or delete it."));
            qWarning().noquote() << out.problems.last();
        }
    }
    // The path breaks ties, since std::sort is not stable: "Anna" in codex/b.md and "anna" in
    // codex/a.md share the key "anna", and a.md comes first.
    std::sort(read.begin(), read.end(),
              [](const Read &a, const Read &b) { return a.key != b.key ? a.key < b.key : a.path < b.path; });
    for (Read &r : read)
        out.entries.append(std::move(r.entry));
    return out;
}

} // namespace tolvi::data
