#pragma once

#include "voices/voiceaudio.h"
#include "common/state/wakeup.h"

#include "common/json/json.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace tolvi {
class Clock;
}

namespace tolvi::narration {

// One stored rendering of one segment with one seed. Times are microseconds
// since the epoch, UTC.
struct AudioTake
{
    QString file; // the file name inside the audio folder
    qint64 seed = 0;
    qint64 at = 0;

    // {"file", "seed", "at"} in that order.
    json::Object toJson() const;

    bool operator==(const AudioTake &) const = default;
};

// The takes of one segment key.
struct AudioStoreEntry
{
    QList<AudioTake> takes; // oldest first; never empty once loaded or written
    int chosen = 0;         // as stored: may lie outside the takes
    qint64 used = 0;        // when a pass last needed the segment

    // The chosen take with `chosen` clamped to the takes.
    const AudioTake &take() const;

    bool operator==(const AudioStoreEntry &) const = default;
};

// The speech rendered for one project: the folder "audio" in the project
// folder with "index.json" and one Ogg Opus file per take, named by segment
// key and seed. It never synthesises: it encodes, stores, indexes, decodes
// and deletes. The index is read once and then only written; writes run one
// behind another, each writing the whole index as it is when its turn comes
// (to "index.json.tmp", flushed, then renamed over "index.json"), so a write
// queued behind a failed one still heals the file. Encoding and decoding run
// on a short-lived pool thread.
//
// Only file names of the store's own form are read from the index, so a
// synced or shared index can never make the store read or delete a file
// outside its folder. An index that does not parse is kept beside it as
// "index.json.damaged" and the index is rebuilt from the take files.
//
// UI thread. Made with std::make_shared: a call in progress keeps its store
// alive.
class AudioStore : public std::enable_shared_from_this<AudioStore>
{
public:
    static constexpr int maxTakes = 12;

    AudioStore(QString projectPath, QString libDir, Clock *clock = nullptr);
    ~AudioStore();
    AudioStore(const AudioStore &) = delete;
    AudioStore &operator=(const AudioStore &) = delete;

    const QString &projectPath() const { return m_projectPath; }
    QString dir() const;
    QString indexPath() const;

    QCoro::Task<bool> has(QString key);
    // The keys that have entries, in the order given.
    QCoro::Task<QStringList> rendered(QStringList keys);
    // Stores a new take and gives its index; the take's file is written (and
    // flushed) before the index changes, so a failure leaves the index as it
    // was. At most 12 takes are kept: the oldest that is not chosen goes.
    QCoro::Task<int> add(QString key, voices::VoiceAudio audio, qint64 seed, bool choose = true);
    // Marks the keys as needed now, where their mark is over an hour old.
    QCoro::Task<void> touch(QSet<QString> keys);
    // The chosen take decoded; none without an entry or when its file is gone.
    QCoro::Task<std::optional<voices::VoiceAudio>> audio(QString key);
    QCoro::Task<std::optional<voices::VoiceAudio>> takeAudio(QString key, int index);
    // (number of takes, chosen index as stored); (0, 0) without an entry.
    QCoro::Task<std::pair<int, int>> takesOf(QString key);
    // The seeds the key's takes were made with.
    QCoro::Task<QSet<qint64>> seedsOf(QString key);
    QCoro::Task<void> choose(QString key, int index);
    // Deletes every take and empties the index; gives how many keys had
    // entries.
    QCoro::Task<int> clear();

    // The name of a take file: key, "-", seed, ".opus".
    static QString fileName(const QString &key, qint64 seed);
    // Whether a name is of that form (20 lower-case hexadecimal digits).
    static bool isTakeFileName(const QString &name);
    // The compact index text of entries, members in their fixed order.
    static QByteArray indexBytes(const QList<std::pair<QString, AudioStoreEntry>> &entries);

private:
    using Entries = QList<std::pair<QString, AudioStoreEntry>>;

    QCoro::Task<void> all();
    QCoro::Task<void> save();
    QCoro::Task<std::optional<voices::VoiceAudio>> decode(AudioTake take);
    AudioStoreEntry *find(const QString &key);
    qint64 now() const;

    QString m_projectPath;
    QString m_libDir;
    Clock &m_clock;
    std::optional<Entries> m_entries;
    QHash<QString, qsizetype> m_positions;
    bool m_loading = false;
    voices::Wakeup m_loaded;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
    voices::Wakeup m_written;
};

} // namespace tolvi::narration
