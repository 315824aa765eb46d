/*
 * Loads a JSON object of preferences from one file into memory, answers typed reads from that
 * copy, and writes the whole object back on every change. Opening happens in the constructor: a
 * readable file fills the values, and anything else leaves them empty with a notice to show.
 * Changes are queued as steps, and a write applies them to a copy of the values, saves that copy
 * to disk and only then makes it the current one. The one-key setters go through the same path, so
 * each of them costs a full file write.
 */
#include "common/preferences/preferencesstore.h"

#include "common/appfolders.h"
#include "common/clock.h"
#include "common/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>

namespace tolvi::data {

namespace {

QString quoted(const QString &text)
{
    return u'\u201C' + text + u'\u201D';
}

// The first free "<file>.broken-<UTC time>[-n]" beside the file.
QString brokenName(const QString &path, const Clock &clock)
{
    // The clock counts microseconds, hence the division to milliseconds. The format has no colons,
    // which Windows forbids in file names: 3 May 2024, 07:08:09 UTC gives "20240503T070809Z".
    const QString time = QDateTime::fromMSecsSinceEpoch(clock.wallMicros() / 1000, Qt::UTC)
                             .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".broken-") + time;
    QString candidate = base;
    // The plain name counts as the first, so a second broken file within the same second gets "-2"
    // and a third "-3".
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + u'-' + QString::number(n);
    return candidate;
}

// Throws UserError if a real anywhere inside the value is infinite or not a number. The stack
// holds pointers into `value` instead of copies, so the value must stay unchanged during the walk;
// the explicit stack keeps deep nesting off the call stack.
void checkFinite(const json::Value &value)
{
    // The writer refuses these too, but only after the keys would have changed.
    std::vector<const json::Value *> stack{&value};
    while (!stack.empty()) {
        const json::Value *v = stack.back();
        stack.pop_back();
        if (v->isDouble() && !std::isfinite(v->toDouble()))
            throw UserError(QStringLiteral("Could not save a preference because its number is not finite; "
                                           "enter an ordinary number and try again."));
        if (v->isArray())
            for (const json::Value &item : v->toArray())
                stack.push_back(&item);
        else if (v->isObject())
            for (const auto &entry : v->toObject())
                stack.push_back(&entry.second);
    }
}

} // namespace

PreferencesStore::PreferencesStore(QString path)
    : PreferencesStore(std::move(path), systemClock())
{
}

PreferencesStore::PreferencesStore(QString path, const Clock &clock)
    : m_path(std::move(path))
{
    // The clock is needed only during opening and is not kept.
    open(clock);
}

std::unique_ptr<PreferencesStore> PreferencesStore::openDefault()
{
    return std::make_unique<PreferencesStore>(AppFolders::support() + u'/' + defaultFileName.toString());
}

void PreferencesStore::open(const Clock &clock)
{
    QFile file(m_path);
    if (!file.exists())
        return;
    const QString name = QFileInfo(m_path).fileName();
    QString reason;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        // Closed before the rename further down, because Windows refuses to rename a file that is
        // still open.
        file.close();
        try {
            const json::Value root = json::parseUtf8(bytes, name);
            if (root.isObject()) {
                m_values = root.toObject();
                return;
            }
            // Valid JSON of another kind, such as "[1, 2]", ends up here and is set aside like a
            // syntax error.
            reason = QStringLiteral("it holds no JSON object");
        } catch (const ParseError &e) {
            reason = e.reason();
            if (e.line() > 0)
                reason = QStringLiteral("line %1: %2").arg(e.line()).arg(reason);
        }
    }

    // Keep the writer's file for inspection rather than overwrite it at the
    // next save; the defaults carry on meanwhile.
    const QString aside = brokenName(m_path, clock);
    if (QFile::rename(m_path, aside)) {
        m_brokenCopy = aside;
        // The three texts go into a single arg() call, which substitutes them in one pass; with
        // chained calls, a "%2" inside a file name would be taken for a placeholder.
        m_notice = QStringLiteral("Your preferences file %1 could not be read (%2), so Tolvi started with its "
                                  "default settings and kept the old file as %3.")
                       .arg(quoted(name), reason, quoted(QFileInfo(aside).fileName()));
    } else {
        m_notice = QStringLiteral("Your preferences file %1 could not be read (%2) nor set aside, so Tolvi started "
                                  "with its default settings; copy the file elsewhere before you change a setting "
                                  "if you want to keep it.")
                       .arg(quoted(name), reason);
    }
}

PreferencesStore::Changes &PreferencesStore::Changes::setBool(const QString &key, bool value)
{
    return setValue(key, value);
}

PreferencesStore::Changes &PreferencesStore::Changes::setInt(const QString &key, qint64 value)
{
    return setValue(key, value);
}

PreferencesStore::Changes &PreferencesStore::Changes::setDouble(const QString &key, double value)
{
    // The value is stored as a real even when it is whole: 2 is written as "2.0", so getInt()
    // gives none for this key, also after a restart.
    return setValue(key, value);
}

PreferencesStore::Changes &PreferencesStore::Changes::setString(const QString &key, const QString &value)
{
    return setValue(key, value);
}

PreferencesStore::Changes &PreferencesStore::Changes::setStringList(const QString &key, const QStringList &value)
{
    json::Array array;
    array.reserve(value.size());
    for (const QString &text : value)
        array.append(json::Value(text));
    return setValue(key, std::move(array));
}

PreferencesStore::Changes &PreferencesStore::Changes::setValue(const QString &key, json::Value value)
{
    // Steps are neither merged nor checked here. Setting a key and then removing it in one batch
    // leaves it absent; the reverse order leaves it set.
    m_steps.append({key, std::move(value)});
    return *this;
}

PreferencesStore::Changes &PreferencesStore::Changes::setOrRemove(const QString &key,
                                                                  const std::optional<QString> &value)
{
    return value ? setString(key, *value) : remove(key);
}

PreferencesStore::Changes &PreferencesStore::Changes::remove(const QString &key)
{
    m_steps.append({key, std::nullopt});
    return *this;
}

void PreferencesStore::write(const Changes &changes)
{
    // All steps work on this copy, so an exception from checkFinite() or persist() leaves m_values
    // as it was. An empty batch still writes the file.
    json::Object next = m_values;
    for (const Changes::Step &step : changes.m_steps) {
        if (step.value) {
            checkFinite(*step.value);
            next.insert(step.key, *step.value);
        } else {
            next.remove(step.key);
        }
    }
    persist(next);
    // Must come after persist(), or readers would see values whose save had failed.
    m_values = std::move(next);
}

void PreferencesStore::setValue(const QString &key, json::Value value)
{
    write(Changes().setValue(key, std::move(value)));
}

void PreferencesStore::remove(const QString &key)
{
    write(Changes().remove(key));
}

void PreferencesStore::persist(const json::Object &values)
{
    // Keys are written sorted, so equal preferences give identical bytes whatever order they were
    // set in.
    const QByteArray bytes = json::writeDeterministic(values).toUtf8();
    const QString shown = quoted(QDir::toNativeSeparators(m_path));
    // Always throws, so the checks below need no return after calling it.
    auto fail = [&](const QString &cause) {
        throw UserError(QStringLiteral("Could not save your preferences to %1; check that the folder is writable "
                                       "and the disk has room, then change the setting again (%2).")
                            .arg(shown, cause));
    };

    // QSaveFile writes a temporary file beside the target, flushes it to the
    // disk and renames it over the target, so a crash leaves the old or the
    // new file, never half of one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    if (file.write(bytes) != bytes.size())
        fail(file.errorString());
    // Until commit() succeeds the target is untouched; leaving earlier by an exception discards
    // the temporary file.
    if (!file.commit())
        fail(file.errorString());

    QFile back(m_path);
    if (!back.open(QIODevice::ReadOnly))
        fail(back.errorString());
    if (back.readAll() != bytes)
        fail(QStringLiteral("the file read back differs from what was written"));
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    // An absent key yields a null Value, which fails the type test like any other mismatch; the
    // other typed getters rely on this too.
    const json::Value &v = m_values.value(key);
    return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    const json::Value &v = m_values.value(key);
    return v.isInt() ? std::optional(v.toInt()) : std::nullopt;
}

std::optional<double> PreferencesStore::getDouble(const QString &key) const
{
    const json::Value &v = m_values.value(key);
    return v.isNumber() ? std::optional(v.toDouble()) : std::nullopt;
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    const json::Value &v = m_values.value(key);
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) const
{
    const json::Value &v = m_values.value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const json::Value &item : v.toArray()) {
        // One item of another kind rejects the whole list: ["a", 1] gives none, while [] gives an
        // empty list.
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

json::Value PreferencesStore::value(const QString &key) const
{
    // A stored null and an absent key look the same here; contains() tells them apart.
    return m_values.value(key);
}

} // namespace tolvi::data
