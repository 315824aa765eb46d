#pragma once

// Typed reads of stored JSON objects, shared by the readers inside format/.
// Every refusal is a ParseError naming the file and the path of the bad value
// (the JSON value keeps no line numbers, so the path is the pointer we give).

#include "common/errors.h"
#include "common/json/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::format::detail {

class JsonReader
{
public:
    explicit JsonReader(QString fileName) : m_file(std::move(fileName)) {}

    [[noreturn]] void fail(const QString &path, const QString &what) const
    {
        throw ParseError(m_file, 0, QStringLiteral("%1 must be %2").arg(path, what));
    }

    static QString child(const QString &path, QStringView key)
    {
        return path.isEmpty() ? key.toString() : path + u'.' + key.toString();
    }
    static QString item(const QString &path, qsizetype index)
    {
        return path + u'[' + QString::number(index) + u']';
    }

    const json::Object &object(const json::Value &v, const QString &path) const
    {
        if (!v.isObject())
            fail(path, QStringLiteral("an object"));
        return v.toObject();
    }

    QString requiredString(const json::Object &o, QStringView key, const QString &path) const
    {
        const json::Value &v = o.value(key);
        if (!v.isString())
            fail(child(path, key), QStringLiteral("text"));
        return v.toString();
    }

    // Missing or null reads as none; any other type is refused.
    std::optional<QString> optionalString(const json::Object &o, QStringView key,
                                          const QString &path) const
    {
        const json::Value &v = o.value(key);
        if (v.isNull())
            return std::nullopt;
        if (!v.isString())
            fail(child(path, key), QStringLiteral("text"));
        return v.toString();
    }

    QString stringOr(const json::Object &o, QStringView key, const QString &path,
                     const QString &fallback = {}) const
    {
        return optionalString(o, key, path).value_or(fallback);
    }

    std::optional<bool> optionalBool(const json::Object &o, QStringView key, const QString &path) const
    {
        const json::Value &v = o.value(key);
        if (v.isNull())
            return std::nullopt;
        if (!v.isBool())
            fail(child(path, key), QStringLiteral("true or false"));
        return v.toBool();
    }

    // A number truncated towards zero; reals beyond the 64-bit range are refused.
    std::optional<qint64> optionalTruncated(const json::Object &o, QStringView key,
                                            const QString &path) const
    {
        const json::Value &v = o.value(key);
        if (v.isNull())
            return std::nullopt;
        if (v.isInt())
            return v.toInt();
        if (!v.isDouble())
            fail(child(path, key), QStringLiteral("a number"));
        const double d = v.toDouble();
        if (!(d > -9.2e18 && d < 9.2e18))
            fail(child(path, key), QStringLiteral("a number of a sensible size"));
        return qint64(d);
    }

    // Missing or null reads as the empty array.
    const json::Array &optionalArray(const json::Object &o, QStringView key, const QString &path) const
    {
        static const json::Array empty;
        const json::Value &v = o.value(key);
        if (v.isNull())
            return empty;
        if (!v.isArray())
            fail(child(path, key), QStringLiteral("a list"));
        return v.toArray();
    }

    // Missing or null reads as none.
    const json::Object *optionalObject(const json::Object &o, QStringView key, const QString &path) const
    {
        const json::Value &v = o.value(key);
        if (v.isNull())
            return nullptr;
        if (!v.isObject())
            fail(child(path, key), QStringLiteral("an object"));
        return &v.toObject();
    }

    QStringList stringList(const json::Array &a, const QString &path) const
    {
        QStringList out;
        out.reserve(a.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!a[i].isString())
                fail(item(path, i), QStringLiteral("text"));
            out.append(a[i].toString());
        }
        return out;
    }

private:
    QString m_file;
};

} // namespace tolvi::format::detail
