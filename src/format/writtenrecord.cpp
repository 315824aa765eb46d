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

void WrittenRecord::write(StorageBackend &backend, const QString &deviceId, const QMap<QString, QString> &record)
{
    json::Object object;
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        object.insert(it.key(), it.value());
    backend.write(path(deviceId), text::encodeUtf8(encodeDeterministicJson(object)));
}

} // namespace tolvi::format
