#pragma once

#include "connection.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <utility>

namespace tolvi::data::db {

enum class ColumnKind { Text, Integer, Real, Truth, DateTime };

struct Column
{
    QString name;        // SQL name, "last_opened_at"
    QString field;       // row field name, "lastOpenedAt"
    ColumnKind kind = ColumnKind::Text;
    bool nullable = false;
    QString defaultSql;  // SQL literal, empty for none
    QString constraint;  // "PRIMARY KEY AUTOINCREMENT", a CHECK, or empty
    bool autoId = false;

    // Neither NULL, a default nor an automatic id: an insert must give it.
    bool isRequired() const { return !nullable && defaultSql.isEmpty() && !autoId; }
};

struct TableInfo
{
    QString name;
    QList<Column> columns;
    QStringList primaryKey;   // empty when the key is an automatic id column
    // A table written only by its own raw statement has no required columns.
    bool writtenThroughValueSets = true;

    const Column *column(const QString &name) const;
    // "CREATE TABLE IF NOT EXISTS "name" (...);" in the stored form.
    QString createStatement() const;
    // The columns, each prefixed with `alias` and "." when one is given.
    QString selectList(const QString &alias = {}) const;
};

// The stored forms of the column kinds. Date-times keep whole seconds since
// the epoch (the fraction dropped, rounding towards the past) and read back
// as local time.
QVariant toSql(const QDateTime &time);
QDateTime dateTimeFromSql(const QVariant &value);

// The members of a value set that are present, in column order, by SQL name.
// A null QVariant is a member present with none (NULL). Values are already in
// their stored form (see toSql).
struct ValueSet
{
    QList<std::pair<QString, QVariant>> members;

    ValueSet &set(const QString &column, QVariant value);
    bool has(const QString &column) const;
};

struct IntegrityFailure
{
    QString field;    // the row field name, "lastOpenedAt"
    QString message;
    bool operator==(const IntegrityFailure &) const = default;
};

// The value set fails the table's check before any SQL runs.
class InvalidDataError : public DatabaseError
{
public:
    InvalidDataError(const QString &table, QList<IntegrityFailure> failures);
    const QList<IntegrityFailure> &failures() const { return m_failures; }

private:
    QList<IntegrityFailure> m_failures;
};

inline constexpr QStringView notNullableMessage =
    u"This column is not nullable and doesn't have a default value. Null fields thus can't be inserted.";
inline constexpr QStringView requiredMessage = u"This value was required, but isn't present";

// Empty when the write may go ahead.
QList<IntegrityFailure> validateIntegrity(const TableInfo &table, const ValueSet &values, bool isInserting);

// A result row read by column name, optionally with an alias prefix.
class RowReader
{
public:
    RowReader(const TableInfo &table, const ResultSet &rs, qsizetype row, QString alias = {});

    // The stored value; throws DatabaseError for a NULL in a column that does
    // not allow NULL, and for a column missing from the result.
    QVariant value(const QString &column) const;
    QString text(const QString &column) const { return value(column).toString(); }
    std::optional<QString> optionalText(const QString &column) const;
    qint64 integer(const QString &column) const { return value(column).toLongLong(); }
    double real(const QString &column) const { return value(column).toDouble(); }
    bool truth(const QString &column) const { return value(column).toLongLong() != 0; }
    QDateTime dateTime(const QString &column) const { return dateTimeFromSql(value(column)); }
    std::optional<QDateTime> optionalDateTime(const QString &column) const;

private:
    const TableInfo &m_table;
    const ResultSet &m_rs;
    qsizetype m_row;
    QString m_alias;
};

// The operations the repositories run on a table. `where` and `orderBy` are
// SQL text written by the repositories themselves with "?" placeholders;
// outside values only ever travel in `params`.
struct Select
{
    QString where;            // empty: every row
    QVariantList params;
    QString orderBy;          // empty: SQLite's order
    std::optional<int> limit;
};

QCoro::Task<ResultSet> select(Connection &db, const TableInfo &table, Select query);
// The insert checks the value set first (InvalidDataError); returns the rowid.
QCoro::Task<qint64> insert(Connection &db, const TableInfo &table, ValueSet values);
// Inserts, or updates the given columns of the row whose primary key exists.
QCoro::Task<void> insertOrUpdate(Connection &db, const TableInfo &table, ValueSet values);
// The UPDATE that update() runs, for a caller that runs it with others in one
// transaction. Checks the value set first; empty when there is nothing to set.
std::optional<Step> updateStep(const TableInfo &table, const ValueSet &values, const QString &where,
                               const QVariantList &params);
// Returns the number of rows changed.
QCoro::Task<qint64> update(Connection &db, const TableInfo &table, ValueSet values, QString where,
                           QVariantList params);
QCoro::Task<qint64> remove(Connection &db, const TableInfo &table, QString where, QVariantList params);

} // namespace tolvi::data::db
