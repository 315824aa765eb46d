/*
 * Converts snapshot manifests to and from JSON, makes the ids they are stored under, and maps
 * snapshot reasons to and from text. Paths and hashes are checked while reading, before they enter
 * `files`, because SnapshotStore later uses them to find blobs and to write project files.
 */
#include "snapshotmanifest.h"

#include "jsonread_p.h"
#include "objectstore.h"
#include "snapshotstore.h"

#include "common/text/isotime.h"

#include <QCoreApplication>

namespace tolvi::format {

// The enum value is the index into `snapshotReasons`, so the table has to keep the order of the
// enum.
QString label(SnapshotReason reason)
{
    return QCoreApplication::translate("SnapshotReason", snapshotReasons[int(reason)].label);
}

SnapshotReason snapshotReasonFromWire(QStringView wire)
{
    for (const SnapshotReasonInfo &info : snapshotReasons) {
        if (info.wire == wire)
            return info.reason;
    }
    return SnapshotReason::Manual;
}

QString snapshotId(qint64 createdAt, const QString &suffix)
{
    QString digits = QString::number(qMax<qint64>(createdAt, 0), 36);
    // Padding makes text order agree with number order. Unpadded, "10" (36) would sort before "z"
    // (35).
    if (digits.size() < 12)
        digits.prepend(QString(12 - digits.size(), u'0'));
    return digits + u'-' + suffix;
}

json::Object SnapshotManifest::toJson() const
{
    json::Object filesObject;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        filesObject.insert(it.key(), it.value());
    json::Object o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("parent"), parent ? json::Value(*parent) : json::Value());
    o.insert(QStringLiteral("createdAt"), text::formatIsoUtc(createdAt));
    o.insert(QStringLiteral("reason"), wireName(reason));
    if (note)
        o.insert(QStringLiteral("note"), *note);
    o.insert(QStringLiteral("files"), filesObject);
    return o;
}

SnapshotManifest SnapshotManifest::fromJson(const json::Object &o, const QString &fileName)
{
    const detail::JsonReader r(fileName);
    const QString top;
    SnapshotManifest m;
    m.id = r.requiredString(o, u"id", top);
    m.parent = r.optionalString(o, u"parent", top);
    const std::optional<qint64> at = text::parseIsoTime(r.requiredString(o, u"createdAt", top));
    if (!at)
        r.fail(QStringLiteral("createdAt"), QStringLiteral("an ISO-8601 time such as \"2024-05-01T09:30:00.000Z\""));
    m.createdAt = *at;
    // The key is required, but a name not in the table still loads, as Manual.
    m.reason = snapshotReasonFromWire(r.requiredString(o, u"reason", top));
    m.note = r.optionalString(o, u"note", top);
    const json::Value &filesValue = o.value(u"files");
    const json::Object &filesObject = r.object(filesValue, QStringLiteral("files"));
    for (const auto &[path, hash] : filesObject) {
        const QString where = QStringLiteral("files[%1]").arg(json::quote(path));
        // Each test catches what the other lets through: "audio/a.mp3" is a proper relative path
        // but not tracked, while "../a.md" counts as tracked and would lead out of the project.
        if (!SnapshotStore::isTracked(path) || !isRelativeProjectPath(path))
            r.fail(where, QStringLiteral("the hash of a tracked file of the project"));
        // The hash names the blob and is later compared as text with the result of `sha256Hex`, so
        // its form has to match exactly.
        if (!hash.isString() || !isSha256Hex(hash.toString()))
            r.fail(where, QStringLiteral("a SHA-256 hash of 64 lower-case hexadecimal digits"));
        m.files.insert(path, hash.toString());
    }
    return m;
}

} // namespace tolvi::format
