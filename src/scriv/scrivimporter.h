#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "format/bindernode.h"
#include "format/documenttext.h"
#include "format/localfsbackend.h"
#include "format/memorybackend.h"
#include "format/storagebackend.h"
#include "scriv/importwording.h"
#include "scriv/preflight.h"
#include "scriv/scrivpackage.h"
#include "scriv/scrivrtfconverter.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::scriv {

class OpenFolder;
class OpenFolders;

// An import that cannot go on; its text is the message.
class ScrivImportException : public UserError
{
public:
    using UserError::UserError;
};

inline constexpr QStringView destinationHoldsProject =
    u"The destination already holds a project; nothing was imported.";

struct ScrivImportResult
{
    QString firstDocumentId; // the first document under the new draft root
    ScrivImportReport report;
};

// The new, empty project folder an import fills. Nobody else reads it while
// the import runs and the importer reads every file back itself, so a file is
// written straight to its place: no temporary file, rename or flush. Every
// path check and every other operation is the local backend's own.
//
// The import ends with a first snapshot of every file, so each tracked file
// written here is hashed and its blob stored as it is written, while its
// bytes are at hand: the snapshot then need not read the project back.
//
// An import writes and reads back thousands of files in a few folders, so
// the folders on the way stay open between calls; a folder still to be made,
// a link or any error goes the local backend's own way.
class FreshFolderBackend : public format::LocalFsBackend
{
public:
    explicit FreshFolderBackend(QString root);
    ~FreshFolderBackend() override;

    std::optional<QByteArray> read(const QString &path) const override;
    std::optional<QString> sha256(const QString &path) const override;
    void write(const QString &path, const QByteArray &bytes) override;
    // The other ways a file changes forget what write() knew of it.
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override;
    void writeUnsynced(const QString &path, const QByteArray &bytes) override;
    void writeFrom(const QString &path, const std::function<qsizetype(char *buffer, qsizetype capacity)> &source);
    std::unique_ptr<format::PieceWrite> writeInPieces(const QString &path) override;
    void remove(const QString &path) override;
    void removeUnsynced(const QString &path) override;

    // Every tracked file -> the hash of its bytes, its blob stored: taken from
    // the writes where known, else read. The stored blobs no file holds any
    // more (a file written twice) are removed.
    QMap<QString, QString> settledHashes(const QStringList &tracked);

private:
    std::shared_ptr<const OpenFolder> parentOf(const QString &path, QByteArray *name) const;
    // The regular file at `path` opened for reading through its open folder
    // (its size in `size`), or -1 when that way does not reach it.
    int openThroughOpenFolder(const QString &path, qint64 *size) const;
    // False when the file was not written this way.
    bool writeThroughOpenFolder(const QString &path, const QByteArray &bytes) const;

    QHash<QString, QString> m_hashes; // of the tracked files as write() left them
    QSet<QString> m_blobs;            // the blobs write() stored
    std::unique_ptr<OpenFolders> m_folders;
};

// Turns an opened Scrivener package into a new project: each converted text is
// written into the destination and read back before the next item is read, so
// that one document at a time is held in memory; the project's own files are
// staged in memory and copied, read back, at the end; then the project is
// sealed with its written state and a first snapshot. The package is only
// read. UI thread; the work yields to the event loop between items and files.
class ScrivImporter
{
public:
    using Progress = std::function<void(int done, int total)>;

    explicit ScrivImporter(const Clock &clock = systemClock()) : m_clock(clock) {}

    // Throws ScrivImportException (a destination that already holds a
    // project, before anything is read), WriteVerificationException (a
    // staged write that fails its check, a copied file that reads back
    // absent or different) and the package's and destination's own errors.
    // Cleans nothing up: the caller deletes the destination on failure.
    QCoro::Task<ScrivImportResult> importPackage(std::shared_ptr<const ScrivPackage> package,
                                                 std::shared_ptr<format::StorageBackend> destination,
                                                 Progress progress, QString sourceName, PreflightReport preflight,
                                                 QString sourcePath, QString title) const;

    // "character", "place", "note", "front" or "back" from a folder's title;
    // attachments have none.
    static std::optional<QString> _role(const ScrivItem &item);
    // The node and all its descendants left out of exports.
    static format::BinderNode _noExport(const format::BinderNode &node);
    // The node or any descendant has a text file.
    static bool _hasDocument(const format::BinderNode &node);

    enum class Staged : unsigned char {
        Exact,    // the text as converted (a script in the form its file keeps)
        Plain,    // without italic and bold, which the file could not keep
        AsStored, // neither reads back the same; the encoding as the project will read it
    };
    // Writes the text's encoding at `path` and reads it back.
    static Staged _writeText(format::StorageBackend &storage, const QString &path, const format::DocumentText &text);
    // Writes the bytes and throws WriteVerificationException unless they read back the same.
    static void _writeChecked(format::StorageBackend &storage, const QString &path, const QByteArray &bytes);

    struct StreamedText
    {
        bool written = false;
        Staged staged = Staged::Exact;
        qint64 words = 0;     // of the text written, its tags filled in
        QStringList keptTags; // as fillScrivenerTags gives them for the whole text
    };
    // What _writeText writes for the whole text `paragraphs` hands on, with
    // its Scrivener tags filled in, written a stretch of paragraphs at a
    // time, each checked to read back as meant before it is appended, so
    // that the whole text is never held. A text that fits in one stretch is
    // written whole. When a stretch does not read back exactly, the
    // paragraphs come again: the whole text is then written plain, or
    // failing that as stored, as _writeText chooses. Without `always`, a
    // text of no paragraph is not written.
    static StreamedText _writeStreamed(format::StorageBackend &storage, const QString &path,
                                       const ParagraphSource &paragraphs, const std::optional<QString> &author,
                                       const QString &projectTitle, bool always);

private:
    const Clock &m_clock;
};

} // namespace tolvi::scriv
