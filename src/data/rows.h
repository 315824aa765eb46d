#pragma once

#include "db/table.h"

#include "common/json/json.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace tolvi::data {

// The row classes of the application database: one field per column in
// column order, equal when every field is equal. toString() is for
// diagnostics: "Project(id: a1, title: Book, ...)"; toJson() is the map form
// keyed by field name, date-times as milliseconds since the epoch.

struct Project
{
    QString id;
    QString title;
    QString type;
    QString path;
    std::optional<QString> lastDocId;
    std::optional<QString> lastCursorPara;
    qint64 lastCursorOffset = 0;
    double lastScroll = 0.0;
    QString lastInputMode = QStringLiteral("typed");
    QDateTime createdAt;
    QDateTime lastOpenedAt;
    std::optional<QDateTime> lastBackupAt;
    std::optional<QDateTime> lastChangeAt;
    std::optional<QDateTime> deletedAt;

    // `alias` reads columns named "<alias>.<column>".
    static Project fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias = {});
    QString toString() const;
    json::Object toJson() const;
    bool operator==(const Project &) const = default;
};

struct JournalEntry
{
    qint64 id = 0;
    QString projectId;
    QString docPath;
    QString content;
    QDateTime createdAt;
    bool flushed = false;

    static JournalEntry fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias = {});
    QString toString() const;
    json::Object toJson() const;
    bool operator==(const JournalEntry &) const = default;
};

struct WritingDay
{
    QString projectId;
    QString day;   // local calendar day, "2025-03-07"
    qint64 wordsAdded = 0;

    static WritingDay fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias = {});
    QString toString() const;
    json::Object toJson() const;
    bool operator==(const WritingDay &) const = default;
};

struct NameTerm
{
    QString projectId;
    QString term;
    QString source;
    bool enabled = true;

    static NameTerm fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias = {});
    QString toString() const;
    json::Object toJson() const;
    bool operator==(const NameTerm &) const = default;
};

// The record of an applied changeset; not the changeset model itself.
struct Changeset
{
    QString id;
    QString projectId;
    QString source;
    QString request;
    QString scope;
    QString status;
    std::optional<QString> snapshotId;
    QString itemsJson;
    QDateTime createdAt;

    static Changeset fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias = {});
    QString toString() const;
    json::Object toJson() const;
    bool operator==(const Changeset &) const = default;
};

size_t qHash(const Project &row, size_t seed = 0);
size_t qHash(const JournalEntry &row, size_t seed = 0);
size_t qHash(const WritingDay &row, size_t seed = 0);
size_t qHash(const NameTerm &row, size_t seed = 0);
size_t qHash(const Changeset &row, size_t seed = 0);

// Value sets: every member absent (std::nullopt) or present; a column that
// allows NULL is present with none as an inner std::nullopt. An insert writes
// the present members and lets the others take their defaults; an update
// writes only the present members. `rowid` is the table's implicit row
// number, which the system always leaves absent.
template<typename T>
using Member = std::optional<T>;
template<typename T>
using NullableMember = std::optional<std::optional<T>>;

struct ProjectsCompanion
{
    Member<QString> id, title, type, path;
    NullableMember<QString> lastDocId, lastCursorPara;
    Member<qint64> lastCursorOffset;
    Member<double> lastScroll;
    Member<QString> lastInputMode;
    Member<QDateTime> createdAt, lastOpenedAt;
    NullableMember<QDateTime> lastBackupAt, lastChangeAt, deletedAt;
    Member<qint64> rowid;

    db::ValueSet toValueSet() const;
    QString toString() const;
};

struct JournalEntriesCompanion
{
    Member<qint64> id;
    Member<QString> projectId, docPath, content;
    Member<QDateTime> createdAt;
    Member<bool> flushed;

    db::ValueSet toValueSet() const;
    QString toString() const;
};

struct NameTermsCompanion
{
    Member<QString> projectId, term, source;
    Member<bool> enabled;
    Member<qint64> rowid;

    db::ValueSet toValueSet() const;
    QString toString() const;
};

struct ChangesetsCompanion
{
    Member<QString> id, projectId, source, request, scope, status;
    NullableMember<QString> snapshotId;
    Member<QString> itemsJson;
    Member<QDateTime> createdAt;
    Member<qint64> rowid;

    db::ValueSet toValueSet() const;
    QString toString() const;
};

} // namespace tolvi::data
