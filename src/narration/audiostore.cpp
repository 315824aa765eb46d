/*
 * Keeps the takes of each segment key in memory as an ordered list with a hash of positions beside
 * it, and mirrors that list to disk. Each public coroutine first awaits all, which fills the list
 * from the index or, if the index is damaged, from the take files; calls that change something
 * then await save, which lets writers through one by one. Disk and codec work runs in pool threads
 * on copied values, while the list itself is touched only between suspension points. Pointers from
 * find therefore hold only until the next co_await or change to the list.
 */
#include "audiostore.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/text/isotime.h"
#include "voices/oggopusreader.h"
#include "voices/opusstream.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvi::narration {

namespace {

const QString indexName = QStringLiteral("index.json");

// Group 1 is the segment key and group 2 the seed. Neither can hold a slash or a dot, and a
// leftover temporary such as "….opus.tmp" does not match, so the rebuild in all passes over it.
const QRegularExpression &takeNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9a-f]{20})-([0-9]+)\\.opus$"));
    return pattern;
}

// Reads errno, so it must be called straight after the failed call, before any close or unlink can
// change the value.
QString systemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Writes the bytes to path, replacing it, and flushes them to the disk; an
// error text on failure, with the partial file removed.
std::optional<QString> writeFlushed(const QString &path, const QByteArray &bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return systemReason();
    qsizetype done = 0;
    // write may take fewer bytes than asked, so the loop goes on from the count done so far. With
    // empty input the loop is skipped and an empty file is flushed.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // A signal arrived before anything was written; the same stretch is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno and would repeat without end, so it counts as a failure with
        // a text of its own.
        if (n <= 0) {
            const QString reason = n < 0 ? systemReason() : QStringLiteral("nothing could be written");
            ::close(fd);
            ::unlink(native.constData());
            return reason;
        }
        done += n;
    }
    // Without this flush the later rename could reach the disk before the contents do, leaving the
    // final name on a cut file.
    if (::fsync(fd) != 0) {
        const QString reason = systemReason();
        ::close(fd);
        ::unlink(native.constData());
        return reason;
    }
    ::close(fd);
    return std::nullopt;
}

// Flushes the folder's own entries, which is what makes a finished rename last through a power
// loss. It is best effort: a folder that cannot be opened is passed over, since the new file is
// already in place.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes bytes beside `path` and renames them over it, flushing the file
// before and the folder after the rename, so a crash leaves the old or the
// new content and never a cut file.
std::optional<QString> replaceFile(const QString &folder, const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("the folder %1 could not be made").arg(QDir::toNativeSeparators(folder));
    // The temporary file lies in the same folder so that the rename stays within one file system
    // and replaces the target in one step. Its name is fixed for each path, so two writes to the
    // index must not overlap; the queue in save sees to that.
    const QString temporary = path + QStringLiteral(".tmp");
    if (std::optional<QString> failed = writeFlushed(temporary, bytes))
        return failed;
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = systemReason();
        ::unlink(QFile::encodeName(temporary).constData());
        return reason;
    }
    syncFolder(folder);
    return std::nullopt;
}

// The file's modification time in microseconds since the epoch, or 0 if it cannot be read, which
// sorts such a take as the oldest. For example 1'700'000'000 s and 250'500'000 ns give
// 1'700'000'000'250'500.
qint64 modifiedMicros(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

// What reading the index came to. The caller tells four cases apart: no file (start empty), a read
// error (refuse), a file without a value (rebuild from the takes) and a parsed value.
struct Loaded
{
    bool exists = false;
    std::optional<json::Value> value; // none: not JSON
    QString readError;                // the file exists but cannot be read
};

// Runs on a pool thread and so touches nothing of the store. A parse error is swallowed on
// purpose: exists stays true with no value, which all takes as the sign of a damaged index.
Loaded readIndex(const QString &path)
{
    Loaded loaded;
    QFile file(path);
    if (!file.exists())
        return loaded;
    loaded.exists = true;
    if (!file.open(QIODevice::ReadOnly)) {
        loaded.readError = file.errorString();
        return loaded;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        loaded.readError = file.errorString();
        return loaded;
    }
    try {
        loaded.value = json::parseUtf8(bytes, path);
    } catch (const ParseError &) {
    }
    return loaded;
}

// For an index that cannot be read, or that is valid JSON of the wrong shape. Unlike text that
// does not parse, it is neither moved nor rebuilt: the load stops and the file stays where it is
// for the user to deal with.
[[noreturn]] void malformed(const QString &path, const QString &what)
{
    throw UserError(QStringLiteral("The audio index %1 cannot be read: %2. Move it away to let Tolvi rebuild it.")
                        .arg(QDir::toNativeSeparators(path), what));
}

} // namespace

// Loading refuses the whole index when one of these members is missing or has another type, so
// names and types must stay in step with the checks in all.
json::Object AudioTake::toJson() const
{
    return json::Object{{QStringLiteral("file"), file},
                        {QStringLiteral("seed"), seed},
                        {QStringLiteral("at"), text::formatIsoUtc(at)}};
}

// The takes must not be empty, as clamp needs its lower bound not to exceed the upper one. With 3
// takes a stored 15 gives the last take and -1 gives the first.
const AudioTake &AudioStoreEntry::take() const
{
    return takes.at(std::clamp(chosen, 0, int(takes.size()) - 1));
}

// A clock passed in is held by reference and must outlive the store; null means the system clock.
AudioStore::AudioStore(QString projectPath, QString libDir, Clock *clock)
    : m_projectPath(std::move(projectPath)), m_libDir(std::move(libDir)), m_clock(clock ? *clock : systemClock())
{
}

AudioStore::~AudioStore() = default;

QString AudioStore::dir() const { return m_projectPath + QStringLiteral("/audio"); }

QString AudioStore::indexPath() const { return dir() + QLatin1Char('/') + indexName; }

qint64 AudioStore::now() const { return m_clock.wallMicros(); }

// The key must be 20 lower-case hexadecimal digits and the seed not negative for the result to
// pass isTakeFileName; all leaves out takes whose names do not pass.
QString AudioStore::fileName(const QString &key, qint64 seed)
{
    return key + QLatin1Char('-') + QString::number(seed) + QStringLiteral(".opus");
}

bool AudioStore::isTakeFileName(const QString &name) { return takeNamePattern().match(name).hasMatch(); }

QByteArray AudioStore::indexBytes(const Entries &entries)
{
    json::Object segments;
    for (const auto &[key, entry] : entries) {
        json::Array takes;
        takes.reserve(entry.takes.size());
        for (const AudioTake &take : entry.takes)
            takes.append(take.toJson());
        // The chosen index is written as it stands, without clamping, so a value outside the takes
        // survives a load and a save.
        segments.insert(key, json::Object{{QStringLiteral("takes"), std::move(takes)},
                                          {QStringLiteral("chosen"), entry.chosen},
                                          {QStringLiteral("used"), text::formatIsoUtc(entry.used)}});
    }
    const json::Object index{{QStringLiteral("version"), 1}, {QStringLiteral("segments"), std::move(segments)}};
    return json::writeCompact(index).toUtf8();
}

// Does not load: before all has finished it gives null, so callers await all first. The pointer
// leads into the list's own storage, which an append can move and clear empties.
AudioStoreEntry *AudioStore::find(const QString &key)
{
    if (!m_entries)
        return nullptr;
    const auto at = m_positions.constFind(key);
    return at == m_positions.cend() ? nullptr : &(*m_entries)[*at].second;
}

// Loads the index once, however many calls ask for it at the same time. If loading throws,
// m_entries stays unset and the next call tries again from the start.
QCoro::Task<void> AudioStore::all()
{
    const auto keep = shared_from_this();
    // Tested again after each wake-up: when the load waited for has failed, one waiter may already
    // have started another, and the rest must wait for that one.
    while (m_loading)
        co_await m_loaded.next();
    if (m_entries)
        co_return;
    m_loading = true;
    // Ends the loading state on return and on a throw alike; otherwise one failed load would keep
    // later callers waiting forever. It is declared after keep, so the store is still alive when
    // it runs.
    struct Done
    {
        AudioStore *store;
        ~Done()
        {
            store->m_loading = false;
            store->m_loaded.wake();
        }
    } done{this};

    const QString path = indexPath();
    auto reading = QtConcurrent::run([path] { return readIndex(path); });
    const Loaded loaded = co_await reading;
    if (!loaded.readError.isEmpty())
        malformed(path, loaded.readError);

    Entries entries;
    // One moment stands in for times that are missing or do not parse, and for the last use of
    // rebuilt entries, so that such takes and segments do not look ancient.
    const qint64 readAt = now();
    if (loaded.exists && !loaded.value) {
        // A damaged index is kept for the writer and the takes are found again
        // from their files, so that no take is orphaned by the next write.
        QString aside = path + QStringLiteral(".damaged");
        // Earlier damaged files are not overwritten: if "index.json.damaged" is taken,
        // "index.json.damaged-2" is tried, then "-3" and so on.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path + QStringLiteral(".damaged-") + QString::number(n);
        QFile::rename(path, aside);
        std::map<QString, QList<AudioTake>> found;
        QList<QString> order;
        const QStringList names = QDir(dir()).entryList(QDir::Files, QDir::Name);
        for (const QString &name : names) {
            const QRegularExpressionMatch m = takeNamePattern().match(name);
            bool ok = false;
            // ok stays false both for a name of another form and for a seed too large for 64 bits,
            // and either way the file is skipped.
            const qint64 seed = m.hasMatch() ? m.captured(2).toLongLong(&ok) : 0;
            if (!ok)
                continue;
            const QString key = m.captured(1);
            if (!found.contains(key))
                order.append(key);
            // The recorded time was lost with the index, so the file's modification time takes its
            // place for the ordering below.
            found[key].append(AudioTake{name, seed, modifiedMicros(dir() + QLatin1Char('/') + name)});
        }
        for (const QString &key : order) {
            QList<AudioTake> takes = found[key];
            // Restores the oldest-first order that trimming relies on; takes with equal times stay
            // in name order.
            std::stable_sort(takes.begin(), takes.end(),
                             [](const AudioTake &a, const AudioTake &b) { return a.at < b.at; });
            // Only the list is cut here, and the files of the dropped takes stay on disk. With 14
            // files the two oldest are left out and chosen becomes 11.
            while (takes.size() > maxTakes)
                takes.removeFirst();
            // Which take was chosen is not known from the files, so the newest one is taken. This
            // must be worked out before the list is moved away in the next statement.
            const int chosen = int(takes.size()) - 1;
            entries.append({key, AudioStoreEntry{std::move(takes), chosen, readAt}});
        }
    } else if (loaded.value) {
        if (!loaded.value->isObject())
            malformed(path, QStringLiteral("it is not a JSON object"));
        const json::Object &top = loaded.value->toObject();
        const json::Value &segments = top.value(u"segments");
        if (!segments.isNull() && !segments.isObject())
            malformed(path, QStringLiteral("\"segments\" is not an object"));
        for (const auto &[key, value] : segments.toObject()) {
            if (!value.isObject() || !value.toObject().value(u"takes").isArray())
                malformed(path, QStringLiteral("the segment %1 has no list of takes").arg(key));
            const json::Object &member = value.toObject();
            const json::Array &array = member.value(u"takes").toArray();
            const json::Value &chosenValue = member.value(u"chosen");
            if (!chosenValue.isNull() && !chosenValue.isNumber())
                malformed(path, QStringLiteral("the chosen take of %1 is not a number").arg(key));
            // Without a stored choice the last take counts, and a number that gives no int counts
            // as 0. The range is not checked here, because AudioStoreEntry::take clamps when it
            // reads.
            int chosen = chosenValue.isNull() ? int(array.size()) - 1 : json::truncatedInt(chosenValue).value_or(0);
            AudioStoreEntry entry;
            for (qsizetype i = 0; i < array.size(); ++i) {
                const json::Value &t = array.at(i);
                const json::Object &o = t.toObject();
                const json::Value &file = o.value(u"file");
                const json::Value &seed = o.value(u"seed");
                const json::Value &at = o.value(u"at");
                if (!t.isObject() || !file.isString() || !seed.isNumber() || !at.isString())
                    malformed(path, QStringLiteral("a take of %1 lacks its file, seed or time").arg(key));
                const double seedValue = seed.isInt() ? double(seed.toInt()) : seed.toDouble();
                // The limit lies just under 2^53 (9'007'199'254'740'992), up to which a double
                // holds each whole number exactly. It also keeps the cast to qint64 below defined;
                // a fraction is cut, so 7.5 becomes 7.
                if (!std::isfinite(seedValue) || std::abs(seedValue) > 9.0e15)
                    malformed(path, QStringLiteral("a take of %1 has a seed out of range").arg(key));
                // A take under a name of another form is left out: the store
                // reads and deletes only its own files inside its folder.
                if (!isTakeFileName(file.toString())) {
                    if (i < chosen)
                        --chosen;
                    continue;
                }
                // A time that does not parse is not worth the later takes.
                const qint64 when = text::parseIsoTime(at.toString()).value_or(readAt);
                entry.takes.append(AudioTake{file.toString(), seed.isInt() ? seed.toInt() : qint64(seedValue), when});
            }
            // A key left without takes gets no entry, which keeps the rule that loaded entries are
            // not empty. It then counts as not rendered, and the next save drops it from the file.
            if (entry.takes.isEmpty())
                continue;
            entry.chosen = chosen;
            const json::Value &used = member.value(u"used");
            const QString usedText = used.isString() ? used.toString() : json::writeCompact(used);
            entry.used = text::parseIsoTime(usedText).value_or(readAt);
            entries.append({key, std::move(entry)});
        }
    }
    // Each position is the index of that key's entry in the list. Entries are appended by add or
    // removed all together by clear, so positions do not shift; removing a single entry would need
    // this hash rebuilt.
    m_positions.clear();
    for (qsizetype i = 0; i < entries.size(); ++i)
        m_positions.insert(entries.at(i).first, i);
    // Giving m_entries a value marks the load as done, even when the list is empty, and it happens
    // only after the whole index has passed the checks.
    m_entries = std::move(entries);
}

// Callers change the entries first and then await this. If the write fails, the change stays in
// memory and goes out with the next save that succeeds.
QCoro::Task<void> AudioStore::save()
{
    const auto keep = shared_from_this();
    // Tickets are served in the order they were drawn: with tickets 0 and 1 drawn, the second
    // caller waits until the first has raised m_serving to 1.
    const quint64 ticket = m_nextTicket++;
    while (m_serving != ticket)
        co_await m_written.next();
    // Passes the turn on even when the write throws, or the saves behind it would never run. It is
    // declared after the wait so that only the caller whose turn it is can advance the count.
    struct Next
    {
        AudioStore *store;
        ~Next()
        {
            ++store->m_serving;
            store->m_written.wake();
        }
    } next{this};
    // The text is built here rather than in the pool, because the entries may change on this
    // thread while the write runs.
    const QByteArray bytes = indexBytes(m_entries.value_or(Entries{}));
    const QString folder = dir();
    const QString path = indexPath();
    auto writing = QtConcurrent::run([folder, path, bytes] { return replaceFile(folder, path, bytes); });
    const std::optional<QString> failed = co_await writing;
    if (failed)
        throw UserError(QStringLiteral("The audio index %1 could not be written: %2.")
                            .arg(QDir::toNativeSeparators(path), *failed));
}

QCoro::Task<bool> AudioStore::has(QString key)
{
    const auto keep = shared_from_this();
    co_await all();
    co_return find(key) != nullptr;
}

QCoro::Task<QStringList> AudioStore::rendered(QStringList keys)
{
    const auto keep = shared_from_this();
    co_await all();
    // Keys asked for twice appear twice in the result.
    QStringList out;
    for (const QString &key : keys) {
        if (m_positions.contains(key))
            out.append(key);
    }
    co_return out;
}

QCoro::Task<int> AudioStore::add(QString key, voices::VoiceAudio audio, qint64 seed, bool choose)
{
    const auto keep = shared_from_this();
    co_await all();
    const QString folder = dir();
    const QString name = fileName(key, seed);
    // The path depends on key and seed alone, so adding the same pair again replaces the earlier
    // file.
    const QString path = folder + QLatin1Char('/') + name;
    const QString libDir = m_libDir;
    using Outcome = std::variant<QByteArray, QString>;
    // The task works on copies, and an exception comes back as text so that the error raised below
    // can name the take.
    auto encoding = QtConcurrent::run([libDir, audio]() -> Outcome {
        try {
            return voices::encodeOggOpus(libDir, audio.samples(), audio.sampleRate());
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    const Outcome encoded = co_await encoding;
    if (const QString *failed = std::get_if<QString>(&encoded))
        throw UserError(QStringLiteral("The audio take %1 could not be encoded: %2")
                            .arg(QDir::toNativeSeparators(path), *failed));
    const QByteArray bytes = std::get<QByteArray>(encoded);
    auto writing = QtConcurrent::run([folder, path, bytes] { return replaceFile(folder, path, bytes); });
    const std::optional<QString> written = co_await writing;
    if (written)
        throw UserError(QStringLiteral("The audio take %1 could not be written: %2.")
                            .arg(QDir::toNativeSeparators(path), *written));

    // Looked up only now, since other calls may have added or cleared the entry during the two
    // waits above. From here to save nothing suspends, so the pointer holds.
    AudioStoreEntry *entry = find(key);
    if (!entry) {
        // The size before the append is the position the new entry will have; the two statements
        // must keep this order.
        m_positions.insert(key, m_entries->size());
        m_entries->append({key, AudioStoreEntry{{}, 0, now()}});
        entry = &m_entries->back().second;
    }
    entry->takes.append(AudioTake{name, seed, now()});
    // The first take is chosen even when the caller asked not to choose, so a new entry points at
    // a real take.
    if (choose || entry->takes.size() == 1)
        entry->chosen = int(entry->takes.size()) - 1;
    QStringList removed;
    while (entry->takes.size() > maxTakes) {
        // Drops the oldest take, or the second oldest if the oldest is chosen. With 13 takes and
        // chosen 12, take 0 goes and chosen becomes 11; with chosen 0, take 1 goes and chosen
        // stays 0. The take just added is last and is not dropped.
        const int drop = entry->chosen == 0 ? 1 : 0;
        removed.append(entry->takes.at(drop).file);
        entry->takes.removeAt(drop);
        if (drop < entry->chosen)
            --entry->chosen;
    }
    entry->used = now();
    const int index = int(entry->takes.size()) - 1;
    co_await save();
    // Looked up again: other calls may have changed the entry meanwhile.
    const AudioStoreEntry *after = find(key);
    const QList<AudioTake> kept = after ? after->takes : QList<AudioTake>();
    // Trimmed files go once the index no longer names them, so a crash in
    // between leaves an unnamed file, never a name without its file. Two
    // takes may name one file (an index from elsewhere): the file goes only
    // when no remaining take names it.
    for (const QString &file : std::as_const(removed)) {
        if (std::none_of(kept.begin(), kept.end(), [&file](const AudioTake &t) { return t.file == file; }))
            QFile::remove(folder + QLatin1Char('/') + file);
    }
    co_return index;
}

QCoro::Task<void> AudioStore::touch(QSet<QString> keys)
{
    const auto keep = shared_from_this();
    co_await all();
    const qint64 at = now();
    bool changed = false;
    for (auto &[key, entry] : *m_entries) {
        // The hour (3'600'000'000 microseconds) spares the index a rewrite on each pass over the
        // same segments: a mark 59 minutes old is left, one 61 minutes old is renewed. A mark in
        // the future, after the clock was set back, is left as well.
        if (keys.contains(key) && at - entry.used > 3'600'000'000LL) {
            entry.used = at;
            changed = true;
        }
    }
    if (changed)
        co_await save();
}

// Takes its take by value, so it does not depend on the entry, which may change or vanish while
// the pool thread decodes. A missing file gives none; a file that cannot be opened or decoded
// throws a UserError.
QCoro::Task<std::optional<voices::VoiceAudio>> AudioStore::decode(AudioTake take)
{
    const auto keep = shared_from_this();
    const QString path = dir() + QLatin1Char('/') + take.file;
    const QString libDir = m_libDir;
    using Outcome = std::variant<std::monostate, QList<float>, QString>;
    auto decoding = QtConcurrent::run([path, libDir]() -> Outcome {
        QFile file(path);
        if (!file.exists())
            return std::monostate{};
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("The audio take %1 could not be read: %2.")
                .arg(QDir::toNativeSeparators(path), file.errorString());
        try {
            return voices::decodeOggOpus(libDir, file.readAll());
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    });
    const Outcome decoded = co_await decoding;
    if (const QString *failed = std::get_if<QString>(&decoded))
        throw UserError(*failed);
    // The rate is a fixed value here, as the index stores none.
    if (const QList<float> *samples = std::get_if<QList<float>>(&decoded))
        co_return voices::VoiceAudio(*samples, 24000);
    co_return std::nullopt;
}

QCoro::Task<std::optional<voices::VoiceAudio>> AudioStore::audio(QString key)
{
    const auto keep = shared_from_this();
    co_await all();
    const AudioStoreEntry *entry = find(key);
    if (!entry)
        co_return std::nullopt;
    auto decoding = decode(entry->take());
    co_return co_await decoding;
}

// An index outside the takes gives none, whereas audio clamps the stored choice to the nearest
// take.
QCoro::Task<std::optional<voices::VoiceAudio>> AudioStore::takeAudio(QString key, int index)
{
    const auto keep = shared_from_this();
    co_await all();
    const AudioStoreEntry *entry = find(key);
    if (!entry || index < 0 || index >= entry->takes.size())
        co_return std::nullopt;
    auto decoding = decode(entry->takes.at(index));
    co_return co_await decoding;
}

QCoro::Task<std::pair<int, int>> AudioStore::takesOf(QString key)
{
    const auto keep = shared_from_this();
    co_await all();
    const AudioStoreEntry *entry = find(key);
    if (!entry)
        co_return std::pair{0, 0};
    co_return std::pair{int(entry->takes.size()), entry->chosen};
}

QCoro::Task<QSet<qint64>> AudioStore::seedsOf(QString key)
{
    const auto keep = shared_from_this();
    co_await all();
    // Takes made with the same seed count once, so the set can be smaller than the number of
    // takes.
    QSet<qint64> seeds;
    if (const AudioStoreEntry *entry = find(key)) {
        for (const AudioTake &take : entry->takes)
            seeds.insert(take.seed);
    }
    co_return seeds;
}

QCoro::Task<void> AudioStore::choose(QString key, int index)
{
    const auto keep = shared_from_this();
    co_await all();
    AudioStoreEntry *entry = find(key);
    // An unknown key or an index outside the takes is ignored without an error, and nothing is
    // written.
    if (!entry || index < 0 || index >= entry->takes.size())
        co_return;
    entry->chosen = index;
    co_await save();
}

QCoro::Task<int> AudioStore::clear()
{
    const auto keep = shared_from_this();
    co_await all();
    const int count = int(m_entries->size());
    const QString folder = dir();
    // Nothing suspends inside this loop, so no other call can change the entries while their files
    // go.
    for (const auto &entry : *m_entries) {
        for (const AudioTake &take : entry.second.takes) {
            const QString path = folder + QLatin1Char('/') + take.file;
            // A file that is already gone is no failure. One that cannot be deleted stops the call
            // before the entries are emptied; the takes deleted up to then stay listed, and decode
            // gives none for them.
            if (QFileInfo::exists(path) && !QFile::remove(path))
                throw UserError(QStringLiteral("The audio take %1 could not be deleted.")
                                    .arg(QDir::toNativeSeparators(path)));
        }
    }
    m_entries->clear();
    m_positions.clear();
    co_await save();
    co_return count;
}

} // namespace tolvi::narration
