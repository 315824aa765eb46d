#include "writtenrecord.h"

#include "deterministicjson.h"
#include "deviceid.h"
#include "jsonfile.h"

#include "common/errors.h"
#include "common/text/utf8.h"

#include <algorithm>

namespace tolvi::format {

QString WrittenRecord::path(const QString &deviceId)
{
    if (!DeviceId::isValid(deviceId))
        throw UserError(QStringLiteral("The device id \u201C%1\u201D cannot name a folder; it must be 4 to 64 "
                                       "lower-case letters and digits.")
                            .arg(deviceId));
    return QStringLiteral(".tolvi/local/") + deviceId + QStringLiteral("/written.json");
}

namespace {

// A string this record's writer puts between quotes as it stands: nothing
// that JSON escapes.
bool isPlain(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'\\' || QChar::isSurrogate(u))
            return false;
    }
    return true;
}

void appendString(QString &out, const QString &text)
{
    if (isPlain(text)) {
        out += u'"';
        out += text;
        out += u'"';
    } else {
        out += json::quote(text);
    }
}

// The record exactly as encode() writes it, read without the general JSON
// parser: every save reads it, and it has an entry per file of the project.
// Anything else (an escape, a value that is not text, other spacing) gives
// nothing, and the caller parses the file in full, so the result is always
// the one the parser would give.
std::optional<QMap<QString, QString>> readOwnForm(const QByteArray &bytes)
{
    const std::optional<QString> decoded = text::decodeUtf8Strict(bytes);
    if (!decoded)
        return std::nullopt;
    const QStringView text(*decoded);
    QMap<QString, QString> record;
    if (text == u"{}\n")
        return record;
    if (!text.startsWith(u"{\n") || !text.endsWith(u"\n}\n"))
        return std::nullopt;
    const QStringView body = text.sliced(2, text.size() - 5);
    qsizetype from = 0;
    while (from <= body.size()) {
        qsizetype to = body.indexOf(u'\n', from);
        if (to < 0)
            to = body.size();
        QStringView line = body.sliced(from, to - from);
        const bool last = to == body.size();
        if (!last) {
            if (!line.endsWith(u','))
                return std::nullopt;
            line.chop(1);
        }
        // `  "key": "value"`
        if (!line.startsWith(u"  \"") || !line.endsWith(u'"'))
            return std::nullopt;
        const qsizetype split = line.indexOf(u"\": \"", 3);
        if (split < 0)
            return std::nullopt;
        const QStringView key = line.sliced(3, split - 3);
        const QStringView value = line.sliced(split + 4, line.size() - split - 5);
        if (!isPlain(key) || !isPlain(value))
            return std::nullopt;
        record.insert(key.toString(), value.toString());
        if (last)
            break;
        from = to + 1;
    }
    return record;
}

} // namespace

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
    if (std::optional<QMap<QString, QString>> own = readOwnForm(*bytes))
        return *own;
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
        appendString(out, it.key());
        out += QLatin1StringView(": ");
        appendString(out, it.value());
    }
    out += QLatin1StringView("\n}\n");
    return out;
}

namespace {

// A record string in the shortcut's form: ASCII text that JSON does not
// escape, so its bytes are its code units.
bool isPlainAscii(QByteArrayView text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> WrittenRecord::withEntry(const QByteArray &bytes, const QString &path, const QString &hash)
{
    // Every save rewrites the record, which has an entry per file of the
    // project, to change one hash: splicing it in place skips decoding,
    // mapping and encoding a thousand entries.
    // Checked on the code units: a conversion would turn any other
    // character into "?" and name another file.
    const auto isAscii = [](const QString &text) {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    };
    if (!isAscii(path) || !isAscii(hash))
        return std::nullopt;
    const QByteArray key = path.toLatin1();
    const QByteArray value = hash.toLatin1();
    if (!isPlainAscii(key) || !isPlainAscii(value))
        return std::nullopt;
    const QByteArrayView text(bytes);
    if (!text.startsWith("{\n  \"") || !text.endsWith("\"\n}\n"))
        return std::nullopt;
    qsizetype valueFrom = -1;
    qsizetype valueTo = -1;
    QByteArrayView previous;
    qsizetype from = 2;
    const qsizetype bodyEnd = text.size() - 3; // before "\n}\n"
    while (from < bodyEnd) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0 || to > bodyEnd)
            return std::nullopt;
        QByteArrayView line = text.sliced(from, to - from);
        const bool last = to == bodyEnd;
        if (!last) {
            if (!line.endsWith(','))
                return std::nullopt;
            line.chop(1);
        }
        // `  "key": "value"`
        if (!line.startsWith("  \"") || !line.endsWith('"'))
            return std::nullopt;
        const qsizetype split = line.indexOf("\": \"", 3);
        if (split < 0)
            return std::nullopt;
        const QByteArrayView k = line.sliced(3, split - 3);
        const QByteArrayView v = line.sliced(split + 4, line.size() - split - 5);
        if (!isPlainAscii(k) || !isPlainAscii(v))
            return std::nullopt;
        // Strictly increasing keys: the order encode() writes, and no key
        // twice (a later copy would win on reading).
        if (!previous.isNull() && !(previous < k))
            return std::nullopt;
        previous = k;
        if (k == QByteArrayView(key)) {
            valueFrom = from + split + 4;
            valueTo = valueFrom + v.size();
        }
        from = to + 1;
        if (last)
            break;
    }
    if (from != bodyEnd + 1 || valueFrom < 0)
        return std::nullopt;
    QByteArray out;
    out.reserve(bytes.size() - (valueTo - valueFrom) + value.size());
    out.append(text.first(valueFrom));
    out.append(value);
    out.append(text.sliced(valueTo));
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
    // Emptied, not deleted, so the next write does not make a new file.
    backend.writeUnsynced(intentPath(deviceId), QByteArrayLiteral("{}\n"));
}

void WrittenRecord::removeIntent(StorageBackend &backend, const QString &deviceId)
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
