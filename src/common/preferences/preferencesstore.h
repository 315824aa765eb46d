#pragma once

#include "common/json/json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::data {

// The key-value preferences of the whole application, one JSON object in one
// file (by default "preferences.json" in the application-support folder). The
// settings, the writing rules and other subsystems' keys ("aiCommands",
// "readAloudEngine", ...) share it, so every write replaces only the keys it
// names and keeps the rest as they are.
//
// All keys live in memory from the moment the store is opened; a read never
// touches the disk. Typed reads give none for an absent key and also for a
// value of another type, so a hand-edited file cannot crash a reader. A whole
// number reads as a double too; a real never reads as a whole number.
//
// A file that is not JSON, is cut short or holds no object is set aside as
// "<name>.broken-<UTC time>" and the store starts empty; notice() then holds
// one sentence for the writer. The next write makes a good file.
//
// Writes are atomic (a temporary file beside the target, flushed, renamed and
// read back), one file write per call of write(). Not thread-safe: the UI
// thread owns it.
class PreferencesStore
{
public:
    static constexpr QStringView defaultFileName = u"preferences.json";

    // Reads `path` (absent is an empty store). The folder must exist.
    explicit PreferencesStore(QString path);
    // `clock` names the set-aside copy of an unreadable file.
    PreferencesStore(QString path, const Clock &clock);
    // The file "preferences.json" in AppFolders::support().
    static std::unique_ptr<PreferencesStore> openDefault();

    // One store per file: copies would drift apart and overwrite each other.
    PreferencesStore(const PreferencesStore &) = delete;
    PreferencesStore &operator=(const PreferencesStore &) = delete;

    // A batch of changes made by one write().
    class Changes
    {
    public:
        Changes &setBool(const QString &key, bool value);
        Changes &setInt(const QString &key, qint64 value);
        Changes &setDouble(const QString &key, double value);
        Changes &setString(const QString &key, const QString &value);
        Changes &setStringList(const QString &key, const QStringList &value);
        Changes &setValue(const QString &key, json::Value value);
        // Removes the key when `value` is none, else stores the text.
        Changes &setOrRemove(const QString &key, const std::optional<QString> &value);
        Changes &remove(const QString &key);
        bool isEmpty() const { return m_steps.isEmpty(); }

    private:
        friend class PreferencesStore;
        struct Step
        {
            QString key;
            std::optional<json::Value> value; // none removes
        };
        QList<Step> m_steps;
    };

    // Applies the changes in order and writes the file once. Throws UserError
    // naming the file when it cannot be written; the store then keeps the
    // keys it had before, in memory as on disk. Real numbers that are not
    // finite are refused the same way, before anything changes.
    void write(const Changes &changes);
    // One-key shorthands for write().
    void setValue(const QString &key, json::Value value);
    void remove(const QString &key);

    bool contains(const QString &key) const { return m_values.contains(key); }
    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    // None unless the value is an array of texts only.
    std::optional<QStringList> getStringList(const QString &key) const;
    // The stored value as it is (null when absent), for keys of their own form.
    json::Value value(const QString &key) const;
    QStringList keys() const { return m_values.keys(); }

    const QString &path() const { return m_path; }
    // The sentence about a file that could not be read at opening, else empty.
    const QString &notice() const { return m_notice; }
    // Where the unreadable file was set aside; empty when nothing was.
    const QString &brokenCopy() const { return m_brokenCopy; }

private:
    void open(const Clock &clock);
    void persist(const json::Object &values);

    QString m_path;
    json::Object m_values;
    QString m_notice;
    QString m_brokenCopy;
};

} // namespace tolvi::data
