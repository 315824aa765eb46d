#pragma once

#include "packageindex.h"
#include "preflight.h"
#include "scrivproject.h"
#include "scrivstorage.h"

#include <QByteArrayView>
#include <QCoroTask>

#include <memory>
#include <optional>

namespace tolvi::scriv {

struct ScrivTemplateInfo
{
    QString title;    // either may be empty, never both
    QString category;

    bool operator==(const ScrivTemplateInfo &) const = default;
};

class ScrivPackage;

struct ScrivOpenResult
{
    PreflightReport report;
    // Absent exactly when a blocker ended the opening.
    std::shared_ptr<const ScrivPackage> package;
};

// An opened, read-only Scrivener project: its storage, its path index and
// its binder model, every item of which carries its files and synopsis.
class ScrivPackage
{
public:
    // `seen`: what the opening found of each of the index's paths, in its
    // order (size -1 for a path that was gone); empty when nothing was seen.
    ScrivPackage(std::shared_ptr<const ScrivStorage> storage, PackageIndex index, ScrivProject project,
                 QList<ScrivFileStat> seen = {})
        : m_storage(std::move(storage)), m_index(std::move(index)), m_project(std::move(project)),
          m_seen(std::move(seen))
    {
    }

    // Indexes the package, reads and judges its binder and finds every item's
    // files. Every defect with a code becomes a finding; a blocker ends the
    // opening. `name` is the display name, used only to judge a lock file.
    // Errors of the storage itself reach the caller. Never writes. Yields to
    // the event loop every few item files, so that a sheet keeps painting.
    static QCoro::Task<ScrivOpenResult> open(std::shared_ptr<const ScrivStorage> storage, QString name);

    const ScrivStorage &storage() const { return *m_storage; }
    const std::shared_ptr<const ScrivStorage> &storagePtr() const { return m_storage; }
    const PackageIndex &index() const { return m_index; }
    const ScrivProject &project() const { return m_project; }

    // "Settings/templateinfo.xml" and "Settings/scriptformat.xml"; absent when
    // missing, damaged or empty. A failing read reaches the caller. They
    // decide the project's type, so they are read as the item files are: a
    // file changed or gone since the opening saw it throws
    // ScrivFileChangedError, and one that was not there is absent.
    std::optional<ScrivTemplateInfo> templateInfo() const;
    std::optional<QString> scriptFormatName() const;

    // What the opening found of a file of the index; absent when it was gone
    // or not looked at.
    std::optional<ScrivFileStat> seen(const QString &path) const;

    // The bytes of an item's file when the item has files and it exists; no
    // read is made otherwise. A file that changed since the opening saw it
    // throws ScrivFileChangedError: the binder the opening read may no
    // longer match it.
    std::optional<QByteArray> contentBytes(const ScrivItem &item) const;
    std::optional<QByteArray> notesBytes(const ScrivItem &item) const;
    std::optional<QByteArray> commentsBytes(const ScrivItem &item) const;
    std::optional<QByteArray> bytes(const std::optional<ScrivFileRef> &ref) const;

private:
    // The file at `path` as the opening saw it (see bytes()).
    std::optional<QByteArray> seenBytes(const QString &path) const;

    std::shared_ptr<const ScrivStorage> m_storage;
    PackageIndex m_index;
    ScrivProject m_project;
    QList<ScrivFileStat> m_seen;
};

// Whether the bytes begin like an RTF file: an optional UTF-8 byte-order
// mark, tabs, line breaks and spaces, then "{\rtf".
bool looksLikeRtf(QByteArrayView bytes);
// Names the sync apps give to conflict copies.
bool isSyncConflictName(QStringView name);

} // namespace tolvi::scriv
