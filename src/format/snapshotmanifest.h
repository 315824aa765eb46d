#pragma once

#include "common/json/json.h"

#include <QMap>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <iterator>
#include <optional>

namespace tolvi::format {

// Why a snapshot was taken. The wire form is the member name of the stored
// format ("import_" with its underscore).
enum class SnapshotReason { Session, Structure, Move, Trash, EmptyTrash, Changeset, Restore, Import, ExternalChange, Manual };

struct SnapshotReasonInfo
{
    SnapshotReason reason;
    QStringView wire;
    const char *label;   // shown to the writer
};

inline constexpr SnapshotReasonInfo snapshotReasons[] = {
    {SnapshotReason::Session, u"session", QT_TRANSLATE_NOOP("SnapshotReason", "Session")},
    {SnapshotReason::Structure, u"structure", QT_TRANSLATE_NOOP("SnapshotReason", "Structure")},
    {SnapshotReason::Move, u"move", QT_TRANSLATE_NOOP("SnapshotReason", "Move")},
    {SnapshotReason::Trash, u"trash", QT_TRANSLATE_NOOP("SnapshotReason", "Trash")},
    {SnapshotReason::EmptyTrash, u"emptyTrash", QT_TRANSLATE_NOOP("SnapshotReason", "Empty trash")},
    {SnapshotReason::Changeset, u"changeset", QT_TRANSLATE_NOOP("SnapshotReason", "Changeset")},
    {SnapshotReason::Restore, u"restore", QT_TRANSLATE_NOOP("SnapshotReason", "Restore")},
    {SnapshotReason::Import, u"import_", QT_TRANSLATE_NOOP("SnapshotReason", "Import")},
    {SnapshotReason::ExternalChange, u"externalChange", QT_TRANSLATE_NOOP("SnapshotReason", "External change")},
    {SnapshotReason::Manual, u"manual", QT_TRANSLATE_NOOP("SnapshotReason", "Manual")},
};
static_assert(std::size(snapshotReasons) == 1 + int(SnapshotReason::Manual));

inline QString wireName(SnapshotReason reason) { return snapshotReasons[int(reason)].wire.toString(); }
// Translated through the "SnapshotReason" context.
QString label(SnapshotReason reason);
// Exact, case-sensitive names; any other text reads as Manual.
SnapshotReason snapshotReasonFromWire(QStringView wire);

// The id of a snapshot taken at `createdAt` (microseconds since the epoch, UTC):
// those microseconds in base 36 (0-9, a-z), left-padded with "0" to 12
// characters, "-" and `suffix` (four hex digits from newId). Ids of snapshots
// taken one after another sort in the order they were taken; 2024-01-01T00:00Z
// gives "00gs1hnx62o0-…". Times before the epoch count as the epoch.
QString snapshotId(qint64 createdAt, const QString &suffix);

// The stored record of one snapshot: the hash of every tracked file at that
// moment. Equal when the JSON forms are equal.
struct SnapshotManifest
{
    QString id;
    std::optional<QString> parent;   // the newest snapshot before this one
    qint64 createdAt = 0;            // microseconds since the epoch (UTC)
    SnapshotReason reason = SnapshotReason::Manual;
    std::optional<QString> note;     // in the writer's words
    QMap<QString, QString> files;    // tracked path -> sha256Hex of its bytes

    // "parent" always (null when none), "note" only when set.
    json::Object toJson() const;
    // Requires "id", "createdAt" and "reason" as texts and "files" as an object
    // whose keys are tracked project paths and whose values are hashes;
    // "parent" and "note" may be missing or null. Throws ParseError naming
    // `fileName` and the bad key, so a manifest written by hand or damaged in
    // a copy cannot point a restore at a file outside the project's content.
    static SnapshotManifest fromJson(const json::Object &object, const QString &fileName = {});

    bool operator==(const SnapshotManifest &other) const { return toJson() == other.toJson(); }
};

} // namespace tolvi::format
