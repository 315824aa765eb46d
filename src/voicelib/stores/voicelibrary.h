#pragma once

#include "voicelibraryport.h"

#include "format/localfsbackend.h"
#include "format/projectfolder.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

namespace tolvi {
class Clock;
}

namespace tolvi::voicelib {

// A voice library on a folder of the disk: the index "voices.json", one clip
// per voice (the id + ".wav", 16-bit mono PCM) and, for some voices, the
// speaker embedding a voice engine cached beside it (the id + ".zonos3.npy").
//
// Files go through a LocalFsBackend rooted at the folder, so every write is an
// atomic, flushed replacement and no link or escaping path is followed. Every
// change runs in the folder's FolderQueue, keyed by the folder's clean
// absolute path, so objects on one folder, on any thread, change it one after
// another in call order; a failure reaches only its caller. Reads take no
// lock and see the whole old index or the whole new one.
//
// An index that is not JSON, or holds a "createdAt" that is no time, reads
// as an empty library; before a change rewrites it, it is moved aside as
// "voices.json.broken-" + the UTC time, so no record is lost to it. An index
// of the wrong shape fails every call with ParseError naming it, and nothing
// is written. Only ids of 10 characters from a-z and 0-9 ever name a file:
// the clip and embedding of any other id are neither read nor removed.
//
// The operations are tasks over synchronous file work. Errors: UserError
// sentences (StorageError from the disk, ParseError for an index of the wrong
// shape or too large, AudioFormatError for a clip that is no 16-bit WAV).
class VoiceLibrary : public VoiceLibraryPort
{
public:
    // A uniform whole number in 0..bound-1, from a cryptographically secure
    // source unless a test gives another.
    using RandomSource = std::function<quint32(quint32 bound)>;

    struct Collaborators
    {
        const Clock *clock = nullptr; // the system clock when none
        RandomSource random;          // the system's secure source when empty
        // The project that holds the folder, and the folder's path in it:
        // what the library writes or deletes there goes into the project's
        // record of written files, so it is not taken for a change made
        // outside Tolvi.
        std::optional<format::ProjectFolder> project;
        QString pathInProject;
    };

    // The library in `directory` + "/voices".
    explicit VoiceLibrary(const QString &directory);
    VoiceLibrary(const QString &directory, Collaborators collaborators);
    // The library in `folder` itself.
    struct InFolder
    {
    };
    static constexpr InFolder inFolder{};
    VoiceLibrary(InFolder, QString folder);
    VoiceLibrary(InFolder, QString folder, Collaborators collaborators);

    QString folder() const override { return m_folder; }

    QCoro::Task<QList<SavedVoice>> all() override;
    QCoro::Task<std::optional<SavedVoice>> find(std::optional<QString> id) override;
    QCoro::Task<voices::VoiceReference> reference(SavedVoice voice) override;
    QCoro::Task<QByteArray> sampleWav(SavedVoice voice) override;
    QCoro::Task<SavedVoice> save(QString description, QString name, voices::VoiceAudio audio, qint64 seed,
                                 QString transcript, std::optional<QString> readBy = std::nullopt) override;
    QCoro::Task<SavedVoice> copyFrom(SavedVoice voice, VoiceLibraryPort &source, QString name,
                                     std::function<std::optional<QString>()> readBy) override;
    QCoro::Task<void> remove(QString id) override;
    QCoro::Task<void> rename(QString id, QString name) override;
    QCoro::Task<void> setReadBy(QString id, std::optional<QString> readBy) override;

    // The clip and embedding files of an id, as absolute paths.
    QString clipFile(QStringView id) const;
    QString embeddingFile(QStringView id) const;
    // The cached embedding of a voice: none without a file, when it is older
    // than the clip, does not decode, holds other than 192 floats, or cannot
    // be read.
    std::optional<QList<float>> embedding(const QString &id) const;
    // 10 characters of a-z and 0-9 from the random source.
    QString newId() const;

    static bool isValidId(QStringView id);
    static inline constexpr QStringView indexName = u"voices.json";
    // No index, clip or embedding larger than this is read (20 s of clip is
    // under 1 MB).
    static inline constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
    static inline constexpr qsizetype embeddingLength = 192;

private:
    struct Index
    {
        QList<SavedVoice> voices; // in name order
        bool damaged = false;     // not JSON, or a date that does not parse
    };

    Index readIndex() const;
    // Runs `change` in the folder's queue.
    void locked(const std::function<void()> &change) const;
    // Writes the voices in the given order; a damaged index is moved aside
    // first. Gives the paths it changed.
    QStringList writeIndex(const QList<SavedVoice> &list, bool damaged) const;
    std::optional<QByteArray> readBounded(const QString &name) const;
    QByteArray readClip(const SavedVoice &voice) const;
    void checkId(const QString &id) const;
    void recordChanged(const QStringList &names) const;
    qint64 now() const;

    SavedVoice saveNow(const QString &description, const QString &name, const voices::VoiceAudio &audio, qint64 seed,
                       const QString &transcript, const std::optional<QString> &readBy) const;
    SavedVoice copyNow(const SavedVoice &voice, const QByteArray &clip, const std::optional<QByteArray> &embedding,
                       const QString &name, const std::function<std::optional<QString>()> &readBy) const;
    void removeNow(const QString &id) const;
    void editNow(const QString &id, const std::function<void(SavedVoice &)> &edit) const;
    voices::VoiceReference referenceNow(const SavedVoice &voice) const;
    QByteArray sampleNow(const SavedVoice &voice) const;
    std::optional<QByteArray> embeddingBytes(const QString &id) const;

    QString m_folder;
    QString m_key;
    mutable format::LocalFsBackend m_files; // holds no state: its writes change only the disk
    Collaborators m_with;
};

} // namespace tolvi::voicelib
