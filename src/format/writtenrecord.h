#pragma once

#include "storagebackend.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::format {

// The record of written files: for each project path, the SHA-256 (lower-case
// hex) of the bytes this device last wrote there by a verified write, or found
// there when it last acknowledged changes made outside. It belongs to this
// device alone and lies at ".tolvi/local/<device id>/written.json", so a copy
// that a folder-sync tool brings from another device is never taken for it.
// Every writer of the record (new projects, restores, duplicates, backups,
// imports) goes through write() here.
//
// Only ProjectFolder's queued tasks should read and rewrite the record of a
// folder that is in use, so that no two updates overlap.
class WrittenRecord
{
public:
    // ".tolvi/local/" + deviceId + "/written.json". Throws UserError for an id
    // that is not DeviceId::isValid.
    static QString path(const QString &deviceId);
    // Where records lay before they were kept per device. Read once, by a
    // device that has no record of its own yet; never written.
    static inline constexpr QStringView legacyPath = u".tolvi/local/written.json";

    // This device's record; the legacy one when this device has none; empty
    // when neither exists. Throws ParseError naming the file when it is not
    // UTF-8, not JSON, not an object or holds a value that is not text.
    static QMap<QString, QString> read(const StorageBackend &backend, const QString &deviceId);
    // The record's file text: deterministic JSON of the map.
    static QString encode(const QMap<QString, QString> &record);
    // The record file `bytes` with the entry of `path` set to `hash`, byte
    // for byte what encode() of the record read from them with that entry
    // would give, made without reading the record into a map. Nothing when
    // the shortcut cannot promise that: `path` has no entry yet, or the bytes
    // are not exactly the form encode() writes with every byte ASCII (keys in
    // strictly increasing order, nothing escaped); the caller then reads,
    // changes and encodes the record in full.
    static std::optional<QByteArray> withEntry(const QByteArray &bytes, const QString &path, const QString &hash);
    // What the record file `bytes` says of one path, read without building
    // the map: the hash it holds for `path`, and whether it holds an entry
    // for any path that `counts`, exactly as read() would give them. Nothing
    // when the bytes are not in the form withEntry() takes (nor "{}\n");
    // the caller then reads the record in full.
    struct Lookup
    {
        std::optional<QString> hash;
        bool anyCounted = false;
    };
    static std::optional<Lookup> lookUp(const QByteArray &bytes, const QString &path, bool (*counts)(QStringView));
    // Writes the record by deterministic JSON through a plain backend write.
    static void write(StorageBackend &backend, const QString &deviceId, const QMap<QString, QString> &record);

    // The note of a verified write under way, beside the record:
    // ".tolvi/local/" + deviceId + "/writing.json", mapping the path to the
    // hash of its new bytes. It is set before the new file replaces the old
    // one and cleared (to "{}") once the record holds it, so that after a crash in
    // between the next open can tell this device's own write from a change
    // made elsewhere. Written without a flush: a kill leaves it in the
    // system's cache, and a note lost to a power failure only costs one
    // snapshot too many.
    static QString intentPath(const QString &deviceId);
    static void noteIntent(StorageBackend &backend, const QString &deviceId, const QString &path,
                           const QString &hash);
    static void clearIntent(StorageBackend &backend, const QString &deviceId);
    // Deletes the note, for a folder that is finished (a new project).
    static void removeIntent(StorageBackend &backend, const QString &deviceId);
    // The noted writes; none when the note is missing, cut short or not of
    // this form (it is only ever a hint).
    static QMap<QString, QString> readIntent(const StorageBackend &backend, const QString &deviceId);
};

} // namespace tolvi::format
