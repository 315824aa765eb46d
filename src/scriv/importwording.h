#pragma once

#include "preflight.h"

#include "common/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::scriv {

// One line of the import report about one document, folder or item.
struct ImportNote
{
    QString title;
    QString reason;
    std::optional<QString> path; // a package path, or an odd paragraph's preview

    // "title", "reason", then "path" only when there is one.
    json::Value toJson() const;

    bool operator==(const ImportNote &) const = default;
};

// The counts and notes of one import, kept in the new project's sidecar.
struct ScrivImportReport
{
    QString projectTitle;
    qint64 documents = 0;
    qint64 draftDocuments = 0;
    qint64 draftWords = 0;
    qint64 words = 0;
    qint64 folders = 0;
    QList<ImportNote> researchFiles;
    QList<ImportNote> skipped;
    QList<ImportNote> oddParagraphs;
    QList<ImportNote> unreadable;
    QList<ImportNote> images;
    qint64 notesCarried = 0;
    qint64 documentNotes = 0;
    qint64 objectsLeftOut = 0;
    qint64 snapshotsNotImported = 0;
    QStringList preflightWarnings;
    QList<ImportNote> moved;
    QList<ImportNote> placeholders;
    qint64 characters = 0;
    qint64 places = 0;
    qint64 planNotes = 0;

    // Every member under its own name, in the order above.
    json::Value toJson() const;

    bool operator==(const ScrivImportReport &) const = default;
};

// The sentence the import sheets show for a finding, or absent for the codes
// the import does not word.
std::optional<QString> importWording(const PreflightIssue &issue);
// The worded warnings of the report, in order.
QStringList importWarnings(const PreflightReport &report);
// Every blocker worded, its own message where the import has no sentence.
QStringList importBlockers(const PreflightReport &report);

} // namespace tolvi::scriv
