#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::scriv {

// Where one of an item's files lies, and whether it is there.
struct ScrivFileRef
{
    QString path; // as stored when the file exists, else as composed
    bool exists = false;

    // The path, followed by " (missing)" when the file does not exist.
    QString toString() const;

    bool operator==(const ScrivFileRef &) const = default;
};

// The files of one binder item, found once when the package is opened.
struct ScrivItemFiles
{
    std::optional<QString> folder; // as stored; absent in the docs layout
    ScrivFileRef content;
    ScrivFileRef notes;
    ScrivFileRef synopsis;
    ScrivFileRef comments;
    std::optional<ScrivFileRef> media;
    QStringList snapshots; // index order

    bool operator==(const ScrivItemFiles &) const = default;
};

} // namespace tolvi::scriv
