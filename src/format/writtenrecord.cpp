#include "writtenrecord.h"

#include "deterministicjson.h"
#include "deviceid.h"
#include "jsonfile.h"

#include "common/errors.h"
#include "common/text/utf8.h"

namespace tolvi::format {

QString WrittenRecord::path(const QString &deviceId)
{
    if (!DeviceId::isValid(deviceId))
        throw UserError(QStringLiteral("The device id \u201C%1\u201D cannot name a folder; it must be 4 to 64 "
                                       "lower-case letters and digits.")
                            .arg(deviceId));
    return QStringLiteral(".tolvi/local/") + deviceId + QStringLiteral("/written.json");
}

QMap<QString, QString> WrittenRecord::read(const StorageBackend &backend, const QString &deviceId)
{
    QString file = path(deviceId);
    std::optional<QByteArray> bytes = backend.read(file);
    if (!bytes) {
        file = legacyPath.toString();
        bytes = backend.read(file);
    }
    QMap<QString, QString> record;
    if (!bytes)
        return record;
    const json::Object object = parseJsonObjectFile(*bytes, file);
    for (const auto &[key, value] : object) {
        if (!value.isString())
            throw ParseError(file, 0, QStringLiteral("the hash of %1 must be text").arg(json::quote(key)));
        record.insert(key, value.toString());
    }
    return record;
}

QString WrittenRecord::encode(const QMap<QString, QString> &record)
{
    // Written straight from the map, which every save rewrites whole: a
    // QMap's keys are already in code-unit order, the order of the
    // deterministic writer, whose output this is byte for byte.
    if (record.isEmpty())
        return QStringLiteral("{}\n");
    QString out;
    out.reserve(record.size() * 96 + 4);
    out += u'{';
    bool first = true;
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        out += first ? QLatin1StringView("\n  ") : QLatin1StringView(",\n  ");
        first = false;
        out += json::quote(it.key());
        out += QLatin1StringView(": ");
        out += json::quote(it.value());
    }
    out += QLatin1StringView("\n}\n");
    return out;
}

void WrittenRecord::write(StorageBackend &backend, const QString &deviceId, const QMap<QString, QString> &record)
{
    backend.write(path(deviceId), text::encodeUtf8(encode(record)));
}

QString WrittenRecord::intentPath(const QString &deviceId)
{
    QString record = path(deviceId);
    return record.left(record.lastIndexOf(u'/') + 1) + QStringLiteral("writing.json");
}

void WrittenRecord::noteIntent(StorageBackend &backend, const QString &deviceId, const QString &path,
                               const QString &hash)
{
    json::Object object;
    object.insert(path, hash);
    backend.writeUnsynced(intentPath(deviceId), text::encodeUtf8(encodeDeterministicJson(object)));
}

void WrittenRecord::clearIntent(StorageBackend &backend, const QString &deviceId)
{
    backend.removeUnsynced(intentPath(deviceId));
}

QMap<QString, QString> WrittenRecord::readIntent(const StorageBackend &backend, const QString &deviceId)
{
    QMap<QString, QString> noted;
    try {
        const QString file = intentPath(deviceId);
        const std::optional<QByteArray> bytes = backend.read(file);
        if (!bytes)
            return noted;
        const json::Object object = parseJsonObjectFile(*bytes, file);
        for (const auto &[key, value] : object) {
            if (value.isString())
                noted.insert(key, value.toString());
        }
    } catch (const UserError &) {
        noted.clear();
    }
    return noted;
}

} // namespace tolvi::format
