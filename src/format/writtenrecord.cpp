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

namespace {

// Calls `entry(key, value, valueFrom)` for each entry of a record in exactly
// the form encode() writes, with every byte ASCII and the keys strictly
// increasing (so no key twice: a later copy would win on reading). False for
// bytes in any other form, possibly after some calls.
template <typename Entry>
bool forEachPlainEntry(QByteArrayView text, Entry entry)
{
    if (!text.startsWith("{\n  \"") || !text.endsWith("\"\n}\n"))
        return false;
    QByteArrayView previous;
    qsizetype from = 2;
    const qsizetype bodyEnd = text.size() - 3; // before "\n}\n"
    while (from < bodyEnd) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0 || to > bodyEnd)
            return false;
        QByteArrayView line = text.sliced(from, to - from);
        const bool last = to == bodyEnd;
        if (!last) {
            if (!line.endsWith(','))
                return false;
            line.chop(1);
        }
        // `  "key": "value"`
        if (!line.startsWith("  \"") || !line.endsWith('"'))
            return false;
        const qsizetype split = line.indexOf("\": \"", 3);
        if (split < 0)
            return false;
        const QByteArrayView k = line.sliced(3, split - 3);
        const QByteArrayView v = line.sliced(split + 4, line.size() - split - 5);
        if (!isPlainAscii(k) || !isPlainAscii(v))
            return false;
        if (!previous.isNull() && !(previous < k))
            return false;
        previous = k;
        entry(k, v, from + split + 4);
        from = to + 1;
        if (last)
            break;
    }
    return from == bodyEnd + 1;
}

// The path as the record's bytes hold it, or nothing when it cannot be in a
// record of the shortcut's form. Checked on the code units: a conversion
// would turn any other character into "?" and name another file.
std::optional<QByteArray> plainKey(const QString &path)
{
    if (!std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return std::nullopt;
    QByteArray key = path.toLatin1();
    if (!isPlainAscii(key))
        return std::nullopt;
    return key;
}

} // namespace

std::optional<QByteArray> WrittenRecord::withEntry(const QByteArray &bytes, const QString &path, const QString &hash)
{
    // Every save rewrites the record, which has an entry per file of the
    // project, to change one hash: splicing it in place skips decoding,
    // mapping and encoding a thousand entries.
    const std::optional<QByteArray> key = plainKey(path);
    const std::optional<QByteArray> value = plainKey(hash);
    if (!key || !value)
        return std::nullopt;
    qsizetype valueFrom = -1;
    qsizetype valueTo = -1;
    const QByteArrayView text(bytes);
    const bool plain = forEachPlainEntry(text, [&](QByteArrayView k, QByteArrayView v, qsizetype at) {
        if (k == QByteArrayView(*key)) {
            valueFrom = at;
            valueTo = at + v.size();
        }
    });
    if (!plain || valueFrom < 0)
        return std::nullopt;
    QByteArray out;
    out.reserve(bytes.size() - (valueTo - valueFrom) + value->size());
    out.append(text.first(valueFrom));
    out.append(*value);
    out.append(text.sliced(valueTo));
    return out;
}

std::optional<WrittenRecord::Lookup> WrittenRecord::lookUp(const QByteArray &bytes, const QString &path,
                                                           bool (*counts)(QStringView))
{
    // Every save asks whether its file changed elsewhere; building the map
    // of a record with an entry per file to answer for one path grew with
    // the project.
    const std::optional<QByteArray> key = plainKey(path);
    if (!key)
        return std::nullopt;
    Lookup found;
    if (bytes == "{}\n")
        return found;
    const bool plain = forEachPlainEntry(QByteArrayView(bytes), [&](QByteArrayView k, QByteArrayView v, qsizetype) {
        if (!found.anyCounted)
            found.anyCounted = counts(QString::fromLatin1(k));
        if (k == QByteArrayView(*key))
            found.hash = QString::fromLatin1(v);
    });
    if (!plain)
        return std::nullopt;
    return found;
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

namespace {

// A note and the empty note that clears it are padded with spaces to a whole
// number of these bytes, so that in the usual case each overwrites the other
// at the same length: a file made shorter has its blocks truncated (on ext4
// a journalled step of its own), twice per save.
constexpr qsizetype intentBlock = 256;

QByteArray padded(QByteArray note)
{
    const qsizetype size = (note.size() / intentBlock + 1) * intentBlock;
    note.append(size - 1 - note.size(), ' ');
    note.append('\n');
    return note;
}

} // namespace

void WrittenRecord::noteIntent(StorageBackend &backend, const QString &deviceId, const QString &path,
                               const QString &hash)
{
    json::Object object;
    object.insert(path, hash);
    backend.writeUnsynced(intentPath(deviceId), padded(text::encodeUtf8(encodeDeterministicJson(object))));
}

void WrittenRecord::clearIntent(StorageBackend &backend, const QString &deviceId)
{
    // Emptied, not deleted, so the next write does not make a new file.
    backend.writeUnsynced(intentPath(deviceId), padded(QByteArrayLiteral("{}")));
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
