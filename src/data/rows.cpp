/*
 * Converts database rows into structs, and those into diagnostic text, JSON and hashes; partly
 * filled companions become the value sets for writing. The overloads of show, jsonOf, put and
 * hashOf choose the handling by field type, and small chained builders collect the output, so the
 * functions of each struct are plain lists of fields. Value sets use snake_case column names,
 * while text and JSON use camelCase field names. A new field has to be added by hand to every list
 * of its struct, since nothing here checks that the lists agree.
 */
#include "rows.h"

#include "appdatabase.h"

#include <QStringList>

namespace tolvi::data {

namespace {

// The plain overloads must stand before the optional template: its body finds them by ordinary
// lookup from that point, and argument-dependent lookup does not search this namespace for Qt or
// built-in types.
QString show(const QString &v) { return v; }
QString show(qint64 v) { return QString::number(v); }
QString show(double v) { return QString::number(v, 'g', 17); }
QString show(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString show(const QDateTime &v) { return v.toString(Qt::ISODateWithMs); }
template<typename T>
QString show(const std::optional<T> &v)
{
    // Strings are printed without quotes, so an empty optional and the text "null" look alike.
    return v ? show(*v) : QStringLiteral("null");
}

// Prints "Name(field: value, ...)" and, for value sets, absent members as
// "Value.absent()".
class Printer
{
public:
    explicit Printer(const char *name) : m_name(QString::fromLatin1(name)) {}
    template<typename T>
    Printer &field(const char *name, const T &value)
    {
        m_parts << QString::fromLatin1(name) + QStringLiteral(": ") + show(value);
        // Returning *this lets calls chain on a temporary Printer. The temporary dies with the
        // full expression, which is why text() returns a string of its own.
        return *this;
    }
    template<typename T>
    Printer &member(const char *name, const std::optional<T> &value)
    {
        // A nullable member has three outcomes: no outer value prints Value.absent(), an empty
        // inner optional prints Value(null), and an inner a1 prints Value(a1).
        m_parts << QString::fromLatin1(name) + QStringLiteral(": ") +
                       (value ? QStringLiteral("Value(") + show(*value) + u')' : QStringLiteral("Value.absent()"));
        return *this;
    }
    QString text() const { return m_name + u'(' + m_parts.join(QStringLiteral(", ")) + u')'; }

private:
    QString m_name;
    QStringList m_parts;
};

json::Value jsonOf(const QString &v) { return v; }
json::Value jsonOf(qint64 v) { return v; }
json::Value jsonOf(double v) { return v; }
json::Value jsonOf(bool v) { return v; }
// The number keeps the instant but loses the time zone of the QDateTime.
json::Value jsonOf(const QDateTime &v) { return v.toMSecsSinceEpoch(); }
template<typename T>
json::Value jsonOf(const std::optional<T> &v)
{
    // An empty optional still yields a value, so JsonMap::field() inserts its key as well.
    return v ? jsonOf(*v) : json::Value();
}

class JsonMap
{
public:
    template<typename T>
    JsonMap &field(const char *name, const T &value)
    {
        m_object.insert(QString::fromLatin1(name), jsonOf(value));
        return *this;
    }
    // Returned by value because the chained JsonMap is a temporary.
    json::Object object() const { return m_object; }

private:
    json::Object m_object;
};

// Overload resolution picks among the four put functions by member type. In all of them an absent
// member sets nothing, so its column is missing from the value set.
template<typename T>
void put(db::ValueSet &vs, const char *column, const std::optional<T> &member)
{
    if (member)
        vs.set(QString::fromLatin1(column), QVariant::fromValue(*member));
}

// As a non-template this wins over the template above for date-times, which would otherwise be
// stored through QVariant::fromValue without db::toSql.
void put(db::ValueSet &vs, const char *column, const std::optional<QDateTime> &member)
{
    if (member)
        vs.set(QString::fromLatin1(column), db::toSql(*member));
}

// More specialised than the first template, so nullable members land here. An empty outer optional
// leaves the column out; an outer one holding an empty inner one sets a null QVariant, which
// clears the column in an update.
template<typename T>
void put(db::ValueSet &vs, const char *column, const std::optional<std::optional<T>> &member)
{
    if (member)
        vs.set(QString::fromLatin1(column), *member ? QVariant::fromValue(**member) : QVariant());
}

// Nullable date-times need both the conversion and the null case: lastBackupAt holding an inner
// std::nullopt sets last_backup_at to a null QVariant.
void put(db::ValueSet &vs, const char *column, const std::optional<std::optional<QDateTime>> &member)
{
    if (member)
        vs.set(QString::fromLatin1(column), *member ? db::toSql(**member) : QVariant());
}

// QDateTime values compare equal when they denote the same instant, even in different zones, so
// hashing the instant keeps the hash in line with ==.
size_t hashOf(const QDateTime &t, size_t seed) { return ::qHash(t.toMSecsSinceEpoch(), seed); }
template<typename T>
size_t hashOf(const T &v, size_t seed)
{
    using ::qHash;
    // The using-declaration is needed because the row overloads of qHash in tolvi::data hide the
    // global ones, and argument-dependent lookup finds nothing for built-in types such as qint64.
    return qHash(v, seed);
}
template<typename T>
size_t hashOf(const std::optional<T> &v, size_t seed)
{
    // An empty optional hands the seed back; a filled one hashes under an altered seed, which
    // helps to tell it from a bare value.
    return v ? hashOf(*v, seed ^ 0x9e37) : seed;
}
// Folds from left to right, and both uses of seed on the right-hand side read the old one, so the
// order of the arguments counts. With seed 2, an empty optional gives 2 ^ 62 = 60, which then
// seeds the next field.
template<typename... T>
size_t hashAll(size_t seed, const T &...v)
{
    ((seed = hashOf(v, seed) ^ (seed * 31)), ...);
    return seed;
}

} // namespace

// Shortens the column names in the fromRow functions; the #undef at the end keeps so short a macro
// name from reaching other code.
#define C(name) QStringLiteral(name)

Project Project::fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias)
{
    // Columns are asked for by name. The optional readers serve exactly the fields declared
    // std::optional, so a column that becomes nullable needs both changed.
    const db::RowReader r(AppDatabase::projects(), rs, row, alias);
    Project p;
    p.id = r.text(C("id"));
    p.title = r.text(C("title"));
    // Kept as raw text, like lastInputMode below; ProjectSummary::fromRow maps both to enums.
    p.type = r.text(C("type"));
    p.path = r.text(C("path"));
    p.lastDocId = r.optionalText(C("last_doc_id"));
    p.lastCursorPara = r.optionalText(C("last_cursor_para"));
    // Not nullable, unlike the paragraph id above, so an offset is present even when there is no
    // caret.
    p.lastCursorOffset = r.integer(C("last_cursor_offset"));
    p.lastScroll = r.real(C("last_scroll"));
    p.lastInputMode = r.text(C("last_input_mode"));
    p.createdAt = r.dateTime(C("created_at"));
    p.lastOpenedAt = r.dateTime(C("last_opened_at"));
    p.lastBackupAt = r.optionalDateTime(C("last_backup_at"));
    p.lastChangeAt = r.optionalDateTime(C("last_change_at"));
    p.deletedAt = r.optionalDateTime(C("deleted_at"));
    return p;
}

QString Project::toString() const
{
    return Printer("Project")
        .field("id", id).field("title", title).field("type", type).field("path", path)
        .field("lastDocId", lastDocId).field("lastCursorPara", lastCursorPara)
        .field("lastCursorOffset", lastCursorOffset).field("lastScroll", lastScroll)
        .field("lastInputMode", lastInputMode).field("createdAt", createdAt).field("lastOpenedAt", lastOpenedAt)
        .field("lastBackupAt", lastBackupAt).field("lastChangeAt", lastChangeAt).field("deletedAt", deletedAt)
        .text();
}

json::Object Project::toJson() const
{
    return JsonMap()
        .field("id", id).field("title", title).field("type", type).field("path", path)
        .field("lastDocId", lastDocId).field("lastCursorPara", lastCursorPara)
        .field("lastCursorOffset", lastCursorOffset).field("lastScroll", lastScroll)
        .field("lastInputMode", lastInputMode).field("createdAt", createdAt).field("lastOpenedAt", lastOpenedAt)
        .field("lastBackupAt", lastBackupAt).field("lastChangeAt", lastChangeAt).field("deletedAt", deletedAt)
        .object();
}

JournalEntry JournalEntry::fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias)
{
    const db::RowReader r(AppDatabase::journalEntries(), rs, row, alias);
    JournalEntry e;
    e.id = r.integer(C("id"));
    e.projectId = r.text(C("project_id"));
    e.docPath = r.text(C("doc_path"));
    e.content = r.text(C("content"));
    e.createdAt = r.dateTime(C("created_at"));
    e.flushed = r.truth(C("flushed"));
    return e;
}

QString JournalEntry::toString() const
{
    // The content is printed in full, however long it is.
    return Printer("JournalEntry")
        .field("id", id).field("projectId", projectId).field("docPath", docPath).field("content", content)
        .field("createdAt", createdAt).field("flushed", flushed)
        .text();
}

json::Object JournalEntry::toJson() const
{
    return JsonMap()
        .field("id", id).field("projectId", projectId).field("docPath", docPath).field("content", content)
        .field("createdAt", createdAt).field("flushed", flushed)
        .object();
}

WritingDay WritingDay::fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias)
{
    const db::RowReader r(AppDatabase::writingDays(), rs, row, alias);
    // Filled by position, so the order must match the members of WritingDay; swapping the two
    // texts would still compile.
    return {r.text(C("project_id")), r.text(C("day")), r.integer(C("words_added"))};
}

QString WritingDay::toString() const
{
    return Printer("WritingDay").field("projectId", projectId).field("day", day).field("wordsAdded", wordsAdded).text();
}

json::Object WritingDay::toJson() const
{
    return JsonMap().field("projectId", projectId).field("day", day).field("wordsAdded", wordsAdded).object();
}

NameTerm NameTerm::fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias)
{
    const db::RowReader r(AppDatabase::nameTerms(), rs, row, alias);
    // Positional again: three of the four members are QString, so a wrong order among them would
    // go unnoticed by the compiler.
    return {r.text(C("project_id")), r.text(C("term")), r.text(C("source")), r.truth(C("enabled"))};
}

QString NameTerm::toString() const
{
    return Printer("NameTerm")
        .field("projectId", projectId).field("term", term).field("source", source).field("enabled", enabled)
        .text();
}

json::Object NameTerm::toJson() const
{
    return JsonMap()
        .field("projectId", projectId).field("term", term).field("source", source).field("enabled", enabled)
        .object();
}

Changeset Changeset::fromRow(const db::ResultSet &rs, qsizetype row, const QString &alias)
{
    const db::RowReader r(AppDatabase::changesets(), rs, row, alias);
    Changeset c;
    c.id = r.text(C("id"));
    c.projectId = r.text(C("project_id"));
    c.source = r.text(C("source"));
    c.request = r.text(C("request"));
    c.scope = r.text(C("scope"));
    c.status = r.text(C("status"));
    c.snapshotId = r.optionalText(C("snapshot_id"));
    c.itemsJson = r.text(C("items_json"));
    c.createdAt = r.dateTime(C("created_at"));
    return c;
}

QString Changeset::toString() const
{
    return Printer("Changeset")
        .field("id", id).field("projectId", projectId).field("source", source).field("request", request)
        .field("scope", scope).field("status", status).field("snapshotId", snapshotId)
        .field("itemsJson", itemsJson).field("createdAt", createdAt)
        .text();
}

json::Object Changeset::toJson() const
{
    // itemsJson goes in as one string value; it is not parsed into nested JSON.
    return JsonMap()
        .field("id", id).field("projectId", projectId).field("source", source).field("request", request)
        .field("scope", scope).field("status", status).field("snapshotId", snapshotId)
        .field("itemsJson", itemsJson).field("createdAt", createdAt)
        .object();
}

size_t qHash(const Project &p, size_t seed)
{
    // Covers the fields that operator== compares. Leaving one out would merely cost collisions,
    // but hashing something == ignores would give equal rows different hashes.
    return hashAll(seed, p.id, p.title, p.type, p.path, p.lastDocId, p.lastCursorPara, p.lastCursorOffset,
                   p.lastScroll, p.lastInputMode, p.createdAt, p.lastOpenedAt, p.lastBackupAt, p.lastChangeAt,
                   p.deletedAt);
}

size_t qHash(const JournalEntry &e, size_t seed)
{
    return hashAll(seed, e.id, e.projectId, e.docPath, e.content, e.createdAt, e.flushed);
}

size_t qHash(const WritingDay &d, size_t seed)
{
    return hashAll(seed, d.projectId, d.day, d.wordsAdded);
}

size_t qHash(const NameTerm &t, size_t seed)
{
    // enabled takes part, so the same term switched on and switched off makes two different keys.
    return hashAll(seed, t.projectId, t.term, t.source, t.enabled);
}

size_t qHash(const Changeset &c, size_t seed)
{
    return hashAll(seed, c.id, c.projectId, c.source, c.request, c.scope, c.status, c.snapshotId, c.itemsJson,
                   c.createdAt);
}

db::ValueSet ProjectsCompanion::toValueSet() const
{
    // With title set to Book and lastDocId holding an inner std::nullopt, the set has two entries:
    // title as Book and last_doc_id as null. The other columns are left out.
    db::ValueSet vs;
    put(vs, "id", id);
    put(vs, "title", title);
    put(vs, "type", type);
    put(vs, "path", path);
    put(vs, "last_doc_id", lastDocId);
    put(vs, "last_cursor_para", lastCursorPara);
    put(vs, "last_cursor_offset", lastCursorOffset);
    put(vs, "last_scroll", lastScroll);
    put(vs, "last_input_mode", lastInputMode);
    put(vs, "created_at", createdAt);
    put(vs, "last_opened_at", lastOpenedAt);
    put(vs, "last_backup_at", lastBackupAt);
    put(vs, "last_change_at", lastChangeAt);
    put(vs, "deleted_at", deletedAt);
    put(vs, "rowid", rowid);
    return vs;
}

QString ProjectsCompanion::toString() const
{
    // Absent members are printed too, so an update of one column still lists every field.
    return Printer("ProjectsCompanion")
        .member("id", id).member("title", title).member("type", type).member("path", path)
        .member("lastDocId", lastDocId).member("lastCursorPara", lastCursorPara)
        .member("lastCursorOffset", lastCursorOffset).member("lastScroll", lastScroll)
        .member("lastInputMode", lastInputMode).member("createdAt", createdAt).member("lastOpenedAt", lastOpenedAt)
        .member("lastBackupAt", lastBackupAt).member("lastChangeAt", lastChangeAt).member("deletedAt", deletedAt)
        .member("rowid", rowid)
        .text();
}

db::ValueSet JournalEntriesCompanion::toValueSet() const
{
    // No member of this companion is nullable, so it sets no null through the nested overloads.
    db::ValueSet vs;
    put(vs, "id", id);
    put(vs, "project_id", projectId);
    put(vs, "doc_path", docPath);
    put(vs, "content", content);
    put(vs, "created_at", createdAt);
    put(vs, "flushed", flushed);
    return vs;
}

QString JournalEntriesCompanion::toString() const
{
    return Printer("JournalEntriesCompanion")
        .member("id", id).member("projectId", projectId).member("docPath", docPath).member("content", content)
        .member("createdAt", createdAt).member("flushed", flushed)
        .text();
}

db::ValueSet NameTermsCompanion::toValueSet() const
{
    db::ValueSet vs;
    put(vs, "project_id", projectId);
    put(vs, "term", term);
    put(vs, "source", source);
    // put() tests whether the member is present, not its value: enabled = false is written, an
    // unset enabled is not.
    put(vs, "enabled", enabled);
    put(vs, "rowid", rowid);
    return vs;
}

QString NameTermsCompanion::toString() const
{
    return Printer("NameTermsCompanion")
        .member("projectId", projectId).member("term", term).member("source", source).member("enabled", enabled)
        .member("rowid", rowid)
        .text();
}

db::ValueSet ChangesetsCompanion::toValueSet() const
{
    db::ValueSet vs;
    put(vs, "id", id);
    put(vs, "project_id", projectId);
    put(vs, "source", source);
    put(vs, "request", request);
    put(vs, "scope", scope);
    put(vs, "status", status);
    // The one nullable member here, so an update can either leave the stored snapshot id alone or
    // clear it.
    put(vs, "snapshot_id", snapshotId);
    put(vs, "items_json", itemsJson);
    put(vs, "created_at", createdAt);
    put(vs, "rowid", rowid);
    return vs;
}

QString ChangesetsCompanion::toString() const
{
    return Printer("ChangesetsCompanion")
        .member("id", id).member("projectId", projectId).member("source", source).member("request", request)
        .member("scope", scope).member("status", status).member("snapshotId", snapshotId)
        .member("itemsJson", itemsJson).member("createdAt", createdAt).member("rowid", rowid)
        .text();
}

#undef C

} // namespace tolvi::data
