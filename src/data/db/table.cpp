/*
 * Turns table descriptions and value sets into SQLite statements, and result rows back into typed
 * values. An insert or update first passes its values through the integrity check, which throws
 * before any SQL runs, then becomes text with "?" marks and a parameter list in the same order.
 * Rows are read back by column name, so the names a select list produces must match those the row
 * reader builds. Nothing is kept here between calls, but the coroutines hold the connection and
 * the table by reference, so both must outlive the task.
 */
#include "table.h"

namespace tolvi::data::db {

namespace {

// Every awaited task is named first: GCC 12 destroys the temporaries of a
// co_await expression twice when the awaited task throws.
// QStringLiteral inside a coroutine body trips GCC 12 ("array used as
// initializer"), so coroutines build their texts through this.
QString lit(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// The name is wrapped as it stands, so table, column and alias names must not contain a double
// quote.
QString quoted(const QString &name)
{
    return u'"' + name + u'"';
}

QString typeOf(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Text:
        return QStringLiteral("TEXT");
    case ColumnKind::Real:
        return QStringLiteral("REAL");
    case ColumnKind::Integer:
    case ColumnKind::Truth:
    case ColumnKind::DateTime:
        break;
    }
    // Truth and DateTime share INTEGER: a truth value is read back as "not 0", a date-time as
    // whole seconds since the epoch.
    return QStringLiteral("INTEGER");
}

QString failuresText(const QList<IntegrityFailure> &failures)
{
    QStringList parts;
    for (const IntegrityFailure &f : failures)
        parts << f.field + QStringLiteral(": ") + f.message;
    return parts.join(QStringLiteral("; "));
}

// Inside a coroutine the exception reaches the caller when the task is awaited; updateStep() is a
// plain function and throws straight away.
void check(const TableInfo &table, const ValueSet &values, bool isInserting)
{
    const QList<IntegrityFailure> failures = validateIntegrity(table, values, isInserting);
    if (!failures.isEmpty())
        throw InvalidDataError(table.name, failures);
}

} // namespace

// The pointer leads into `columns`, so it is good only while that list lives unchanged; null for
// an unknown name.
const Column *TableInfo::column(const QString &name) const
{
    for (const Column &c : columns)
        if (c.name == name)
            return &c;
    return nullptr;
}

QString TableInfo::createStatement() const
{
    // Each definition is built as name, type, nullability, default, constraint. An Integer column
    // "id" with the constraint "PRIMARY KEY AUTOINCREMENT" gives: "id" INTEGER NOT NULL PRIMARY
    // KEY AUTOINCREMENT.
    QStringList defs;
    for (const Column &c : columns) {
        QString d = quoted(c.name) + u' ' + typeOf(c.kind) + (c.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        if (!c.defaultSql.isEmpty())
            d += QStringLiteral(" DEFAULT ") + c.defaultSql;
        if (!c.constraint.isEmpty())
            d += u' ' + c.constraint;
        defs << d;
    }
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(name) + QStringLiteral(" (") +
                  defs.join(QStringLiteral(", "));
    // An automatic id already declares its key in the column's constraint, and SQLite refuses a
    // table with two primary keys, so this clause is left out when the list is empty.
    if (!primaryKey.isEmpty()) {
        QStringList keys;
        for (const QString &k : primaryKey)
            keys << quoted(k);
        sql += QStringLiteral(", PRIMARY KEY (") + keys.join(QStringLiteral(", ")) + u')';
    }
    return sql + QStringLiteral(");");
}

QString TableInfo::selectList(const QString &alias) const
{
    QStringList out;
    // With the alias p, the column id becomes "p"."id" AS "p.id"; the whole "p.id" is one result
    // name, the one a RowReader made with the same alias looks up.
    for (const Column &c : columns)
        out << (alias.isEmpty() ? quoted(c.name) : quoted(alias) + u'.' + quoted(c.name) + QStringLiteral(" AS ") +
                                                       quoted(alias + u'.' + c.name));
    return out.join(QStringLiteral(", "));
}

QVariant toSql(const QDateTime &time)
{
    // -1500 ms gives -((1500 + 999) / 1000) = -2, where plain division would give -1; an exact
    // -1000 ms stays -1.
    const qint64 ms = time.toMSecsSinceEpoch();
    // Floor, not truncation, so a time before 1970 still drops its fraction
    // towards the past like any other.
    return QVariant(qint64(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000)));
}

QDateTime dateTimeFromSql(const QVariant &value)
{
    // A null value converts to 0 and would read as 1970, which is why optionalDateTime() tests for
    // null first.
    return QDateTime::fromSecsSinceEpoch(value.toLongLong()).toLocalTime();
}

// A second call for the same column replaces the value in place, so a column never appears twice
// in the statement built from the set. Returning the set lets calls be chained.
ValueSet &ValueSet::set(const QString &column, QVariant value)
{
    for (auto &m : members) {
        if (m.first == column) {
            m.second = std::move(value);
            return *this;
        }
    }
    members.emplace_back(column, std::move(value));
    return *this;
}

bool ValueSet::has(const QString &column) const
{
    for (const auto &m : members)
        if (m.first == column)
            return true;
    return false;
}

// The base class is built before the members, so the text is made from `failures` before the list
// is moved away.
InvalidDataError::InvalidDataError(const QString &table, QList<IntegrityFailure> failures)
    : DatabaseError(QStringLiteral("The row for the table “%1” was not written because it is incomplete: %2.")
                        .arg(table, failuresText(failures)))
    , m_failures(std::move(failures))
{
}

// Collects every failure instead of stopping at the first. A null given for a non-nullable column
// fails on insert and update alike, even if the column has a default, because SQLite applies a
// default only to a column left out. An absent column matters only on insert; an update may name
// just the columns it changes.
QList<IntegrityFailure> validateIntegrity(const TableInfo &table, const ValueSet &values, bool isInserting)
{
    QList<IntegrityFailure> out;
    for (const Column &c : table.columns) {
        bool present = false;
        QVariant value;
        for (const auto &m : values.members) {
            if (m.first == c.name) {
                present = true;
                value = m.second;
            }
        }
        if (present) {
            if (!c.nullable && value.isNull())
                out.push_back({c.field, notNullableMessage.toString()});
        } else if (isInserting && table.writtenThroughValueSets && c.isRequired()) {
            out.push_back({c.field, requiredMessage.toString()});
        }
    }
    // A member that names no column is a programmer error, not data.
    for (const auto &m : values.members)
        Q_ASSERT_X(m.first == u"rowid" || table.column(m.first), "validateIntegrity", "value set names an unknown column");
    return out;
}

// The table and the result are kept by reference, so both must outlive the reader.
RowReader::RowReader(const TableInfo &table, const ResultSet &rs, qsizetype row, QString alias)
    : m_table(table), m_rs(rs), m_row(row), m_alias(std::move(alias))
{
}

QVariant RowReader::value(const QString &column) const
{
    // The result is searched by the prefixed name, while the table description below knows the
    // column by its plain name.
    const QString name = m_alias.isEmpty() ? column : m_alias + u'.' + column;
    const qsizetype at = m_rs.columns.indexOf(name);
    if (at < 0)
        throw DatabaseError(QStringLiteral("The database result has no column “%1”.").arg(name));
    QVariant v = m_rs.rows[m_row].value(at);
    const Column *c = m_table.column(column);
    if (v.isNull() && c && !c->nullable)
        throw DatabaseError(QStringLiteral("The table “%1” holds no value in the column “%2”, which must have one; "
                                           "the application database may be damaged.")
                                .arg(m_table.name, column));
    return v;
}

std::optional<QString> RowReader::optionalText(const QString &column) const
{
    const QVariant v = value(column);
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

std::optional<QDateTime> RowReader::optionalDateTime(const QString &column) const
{
    const QVariant v = value(column);
    return v.isNull() ? std::nullopt : std::optional<QDateTime>(dateTimeFromSql(v));
}

QCoro::Task<ResultSet> select(Connection &db, const TableInfo &table, Select query)
{
    QString sql = lit("SELECT ") + table.selectList() + lit(" FROM ") + quoted(table.name);
    if (!query.where.isEmpty())
        sql += lit(" WHERE ") + query.where;
    if (!query.orderBy.isEmpty())
        sql += lit(" ORDER BY ") + query.orderBy;
    // The limit is an int, so it can go into the text without carrying any SQL.
    if (query.limit)
        sql += lit(" LIMIT %1").arg(*query.limit);
    auto awaited = db.execute(sql + u';', query.params);
    co_return co_await std::move(awaited);
}

QCoro::Task<qint64> insert(Connection &db, const TableInfo &table, ValueSet values)
{
    check(table, values, true);
    QStringList names, marks;
    QVariantList params;
    for (const auto &m : values.members) {
        names << quoted(m.first);
        marks << lit("?");
        params << m.second;
    }
    // SQLite has no form with empty parentheses, so a set without members needs DEFAULT VALUES.
    const QString sql = names.isEmpty()
                            ? lit("INSERT INTO %1 DEFAULT VALUES RETURNING rowid;").arg(quoted(table.name))
                            : lit("INSERT INTO %1 (%2) VALUES (%3) RETURNING rowid;")
                                  .arg(quoted(table.name), names.join(lit(", ")),
                                       marks.join(lit(", ")));
    auto rsTask = db.execute(sql, params);
    const ResultSet rs = co_await std::move(rsTask);
    co_return rs.rows.isEmpty() ? 0 : rs.rows[0].value(0).toLongLong();
}

// The table needs a non-empty `primaryKey`, since its columns form the conflict target. The values
// are checked as for an insert, so required columns must be given even when the row already
// exists.
QCoro::Task<void> insertOrUpdate(Connection &db, const TableInfo &table, ValueSet values)
{
    check(table, values, true);
    QStringList names, marks, sets;
    QVariantList params;
    for (const auto &m : values.members) {
        names << quoted(m.first);
        marks << lit("?");
        params << m.second;
        if (!table.primaryKey.contains(m.first))
            sets << quoted(m.first) + lit(" = excluded.") + quoted(m.first);
    }
    QStringList keys;
    for (const QString &k : table.primaryKey)
        keys << quoted(k);
    QString sql = lit("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT(%4) DO ")
                      .arg(quoted(table.name), names.join(lit(", ")), marks.join(lit(", ")),
                           keys.join(lit(", ")));
    // "excluded" is SQLite's name for the row that could not be inserted. When only key columns
    // were given there is nothing to update, and the existing row stays as it is.
    sql += sets.isEmpty() ? lit("NOTHING;") : lit("UPDATE SET ") + sets.join(lit(", ")) + u';';
    auto awaited = db.execute(sql, params);
    co_await std::move(awaited);
}

std::optional<Step> updateStep(const TableInfo &table, const ValueSet &values, const QString &where,
                               const QVariantList &params)
{
    check(table, values, false);
    if (values.members.isEmpty())
        return std::nullopt;
    QStringList sets;
    QVariantList all;
    for (const auto &m : values.members) {
        sets << quoted(m.first) + lit(" = ?");
        all << m.second;
    }
    // Placeholders bind from left to right and SET comes before WHERE, so the new values must
    // precede the caller's arguments: two columns and "id = ?" give value, value, id.
    all << params;
    QString sql = lit("UPDATE ") + quoted(table.name) + lit(" SET ") + sets.join(lit(", "));
    if (!where.isEmpty())
        sql += lit(" WHERE ") + where;
    return Step{sql + u';', all};
}

QCoro::Task<qint64> update(Connection &db, const TableInfo &table, ValueSet values, QString where,
                           QVariantList params)
{
    const std::optional<Step> step = updateStep(table, values, where, params);
    // With nothing to set no statement is sent, and the count is 0.
    if (!step)
        co_return 0;
    auto rsTask = db.execute(step->sql, step->params);
    const ResultSet rs = co_await std::move(rsTask);
    co_return rs.changes;
}

QCoro::Task<qint64> remove(Connection &db, const TableInfo &table, QString where, QVariantList params)
{
    QString sql = lit("DELETE FROM ") + quoted(table.name);
    // An empty `where` deletes every row of the table.
    if (!where.isEmpty())
        sql += lit(" WHERE ") + where;
    auto rsTask = db.execute(sql + u';', params);
    const ResultSet rs = co_await std::move(rsTask);
    co_return rs.changes;
}

} // namespace tolvi::data::db
