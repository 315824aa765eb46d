/*
 * Keeps voices as files in one folder, with a JSON index that says which exist. The public tasks
 * are thin wrappers over synchronous methods. Each change goes through locked(), reads the index
 * afresh, writes files and index, then passes the changed names to recordChanged() while still in
 * the queue. Reads go straight to readIndex() or readBounded(). New clips are written before the
 * index names them, and removed ones leave the index before their files go, so this order must be
 * kept.
 */
#include "voicelibrary.h"

#include "common/clock.h"
#include "common/errors.h"
#include "format/deterministicjson.h"
#include "format/folderqueue.h"
#include "voices/audioformaterror.h"
#include "voices/npy.h"
#include "voices/timestretch.h"
#include "voices/wav.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

namespace {

QString quoted(const QString &text)
{
    return u'\u201C' + text + u'\u201D';
}

QString clipName(QStringView id)
{
    return id.toString() + u".wav"_s;
}

QString embeddingName(QStringView id)
{
    return id.toString() + u".zonos3.npy"_s;
}

// Names are compared in lower case and the sort is stable, so "Anna" and "anna" count as equal and
// keep their order in the index.
void sortByName(QList<SavedVoice> &voices)
{
    std::stable_sort(voices.begin(), voices.end(), [](const SavedVoice &a, const SavedVoice &b) {
        return a.name.toLower() < b.name.toLower();
    });
}

} // namespace

VoiceLibrary::VoiceLibrary(const QString &directory)
    : VoiceLibrary(directory, Collaborators())
{
}

VoiceLibrary::VoiceLibrary(InFolder, QString folder)
    : VoiceLibrary(inFolder, std::move(folder), Collaborators())
{
}

VoiceLibrary::VoiceLibrary(const QString &directory, Collaborators collaborators)
    : VoiceLibrary(inFolder, directory + u"/voices"_s, std::move(collaborators))
{
}

// The other constructors end here. m_files is built from the member m_folder, since the parameter
// has already been moved from.
VoiceLibrary::VoiceLibrary(InFolder, QString folder, Collaborators collaborators)
    : m_folder(std::move(folder)), m_files(m_folder), m_with(std::move(collaborators))
{
    // Set in the body because m_key is declared before m_files, which would not exist yet in the
    // initialiser list.
    m_key = format::FolderQueue::keyOf(m_files);
    if (!m_with.random)
        m_with.random = [](quint32 bound) { return QRandomGenerator::system()->bounded(bound); };
}

bool VoiceLibrary::isValidId(QStringView id)
{
    if (id.size() != 10)
        return false;
    // Explicit ASCII ranges: capitals, accented letters, dots and slashes are refused, so an id
    // cannot lead to another folder.
    return std::all_of(id.begin(), id.end(),
                       [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); });
}

QString VoiceLibrary::clipFile(QStringView id) const
{
    return m_folder + u'/' + clipName(id);
}

QString VoiceLibrary::embeddingFile(QStringView id) const
{
    return m_folder + u'/' + embeddingName(id);
}

QString VoiceLibrary::newId() const
{
    static constexpr QStringView letters = u"abcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(10);
    // The bound is exclusive: 36 letters give an index of 0 to 35. Ten places allow about 3.7 ×
    // 10^15 ids.
    for (int i = 0; i < 10; ++i)
        id.append(letters[qsizetype(m_with.random(quint32(letters.size())))]);
    return id;
}

qint64 VoiceLibrary::now() const
{
    return (m_with.clock ? *m_with.clock : systemClock()).wallMicros();
}

// Callers capture locals by reference and read the result right after this returns, so the change
// must have finished by then.
void VoiceLibrary::locked(const std::function<void()> &change) const
{
    format::FolderQueue::run(m_key, change);
}

void VoiceLibrary::checkId(const QString &id) const
{
    if (!isValidId(id))
        throw UserError(u"The voice library "_s + quoted(m_folder) + u" holds a voice with the id "_s + quoted(id)
                        + u", which names no file of a voice; remove that voice and make it again."_s);
}

std::optional<QByteArray> VoiceLibrary::readBounded(const QString &name) const
{
    // The size is checked before the read, so an oversized file is not loaded into memory. A file
    // of exactly 16,777,216 bytes still passes.
    const QFileInfo info(m_files.absolutePath(name));
    if (info.isFile() && info.size() > maxFileBytes)
        throw UserError(quoted(info.filePath()) + u" is larger than 16 MiB, too large for a file of a voice "_s
                        + u"library; move it out of the folder."_s);
    return m_files.read(name);
}

VoiceLibrary::Index VoiceLibrary::readIndex() const
{
    const QString name = indexName.toString();
    const QString file = m_files.absolutePath(name);
    const std::optional<QByteArray> bytes = readBounded(name);
    // A folder without an index is an empty library, not a damaged one, so the first save moves
    // nothing aside.
    if (!bytes)
        return {};
    json::Value top;
    try {
        top = json::parseUtf8(*bytes, file);
    } catch (const ParseError &) {
        // The list is empty but the flag is set: all() then shows no voices, and the next save
        // moves the old file aside and writes an index with only the new voice.
        return {{}, true};
    }
    // A wrong shape throws instead of counting as damage. Changes read the index before they
    // write, so the exception leaves the folder as it was.
    if (!top.isObject())
        throw ParseError(file, 0, u"the voice list is not a JSON object; fix the file or move it away"_s);
    const json::Value &list = top.toObject().value(u"voices");
    Index index;
    if (list.isNull())
        return index;
    if (!list.isArray())
        throw ParseError(file, 0, u"\u201Cvoices\u201D is not a list; fix the file or move it away"_s);
    for (const json::Value &item : list.toArray()) {
        if (!item.isObject())
            throw ParseError(file, 0, u"a voice in the list is not a JSON object; fix the file or move it away"_s);
        try {
            index.voices.append(SavedVoice::fromJson(item.toObject(), file));
        } catch (const SavedVoice::BadDate &) {
            // One bad date gives up the voices already read as well; the whole file counts as
            // damaged and is kept aside at the next change.
            return {{}, true};
        }
    }
    sortByName(index.voices);
    return index;
}

QStringList VoiceLibrary::writeIndex(const QList<SavedVoice> &list, bool damaged) const
{
    const QString name = indexName.toString();
    QStringList changed{name};
    if (damaged) {
        // The first free "voices.json.broken-<UTC time>[-n]" beside it.
        const QString base = name + u".broken-"_s
            + QDateTime::fromMSecsSinceEpoch(now() / 1000, Qt::UTC).toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
        QString aside = base;
        // Counting starts at 2: if the plain name is taken, "-2" is tried, then "-3" and so on.
        for (int n = 2; QFileInfo::exists(m_files.absolutePath(aside)); ++n)
            aside = base + u'-' + QString::number(n);
        QFile file(m_files.absolutePath(name));
        // The move comes before the new index is written, so a failed move leaves the old list in
        // place. QFile::rename does not overwrite an existing file.
        if (!file.rename(m_files.absolutePath(aside)))
            throw UserError(u"The damaged voice list "_s + quoted(m_files.absolutePath(name))
                            + u" could not be moved aside ("_s + file.errorString()
                            + u"); nothing was changed. Move it away and try again."_s);
        changed.append(aside);
    }
    json::Array records;
    for (const SavedVoice &voice : list)
        records.append(voice.toJson());
    json::Object top;
    top.insert(u"voices"_s, std::move(records));
    // Replaces the index in one step, so a reader that takes no lock does not meet half a list.
    m_files.write(name, format::encodeDeterministicJson(top).toUtf8());
    return changed;
}

void VoiceLibrary::recordChanged(const QStringList &names) const
{
    if (!m_with.project)
        return;
    QStringList paths;
    // Names are relative to the library, the record's paths to the project: with pathInProject
    // "voices", "voices.json" becomes "voices/voices.json".
    for (const QString &name : names)
        paths.append(m_with.pathInProject.isEmpty() ? name : m_with.pathInProject + u'/' + name);
    m_with.project->recordWritten(paths);
}

SavedVoice VoiceLibrary::saveNow(const QString &description, const QString &name, const voices::VoiceAudio &audio,
                                 qint64 seed, const QString &transcript, const std::optional<QString> &readBy) const
{
    SavedVoice voice;
    locked([&] {
        // Read inside the queue, so that a change made just before by another object on this
        // folder is kept. It also comes before the clip is written, so an index of the wrong shape
        // leaves no stray clip.
        const Index index = readIndex();
        voice = SavedVoice{newId(), name, description, transcript, seed, now(), readBy};
        QStringList changed{clipName(voice.id)};
        // The clip is written before the index, so the index does not name a voice whose clip is
        // still to come.
        m_files.write(changed.first(), voices::normaliseVoice(audio).toWav());
        QList<SavedVoice> list = index.voices;
        list.append(voice);
        changed += writeIndex(list, index.damaged);
        recordChanged(changed);
    });
    return voice;
}

SavedVoice VoiceLibrary::copyNow(const SavedVoice &voice, const QByteArray &clip,
                                 const std::optional<QByteArray> &embedding, const QString &name,
                                 const std::function<std::optional<QString>()> &readBy) const
{
    SavedVoice copy;
    locked([&] {
        const Index index = readIndex();
        const QString id = newId();
        QStringList changed{clipName(id)};
        m_files.write(changed.first(), clip);
        // The embedding must be written after the clip, because embedding() ignores one that is
        // older than its clip.
        if (embedding) {
            changed.append(embeddingName(id));
            m_files.write(changed.last(), *embedding);
        }
        // The copy keeps description, transcript and seed but gets its own id and time. readBy is
        // called only now, inside the queue, so it gives the value at the moment of copying; an
        // empty function gives none.
        copy = SavedVoice{id, name, voice.description, voice.transcript, voice.seed, now(),
                          readBy ? readBy() : std::nullopt};
        QList<SavedVoice> list = index.voices;
        list.append(copy);
        changed += writeIndex(list, index.damaged);
        recordChanged(changed);
    });
    return copy;
}

void VoiceLibrary::removeNow(const QString &id) const
{
    locked([&] {
        const Index index = readIndex();
        QList<SavedVoice> kept = index.voices;
        kept.removeIf([&id](const SavedVoice &v) { return v.id == id; });
        // The index drops the voice before its files are deleted; if a deletion fails, files may
        // be left over, but no listed voice has lost its clip. An unknown id still rewrites the
        // index.
        QStringList changed = writeIndex(kept, index.damaged);
        // A record with an invalid id can be removed from the list, but its id is not turned into
        // a file name.
        if (isValidId(id)) {
            for (const QString &name : {clipName(id), embeddingName(id)}) {
                if (m_files.exists(name)) {
                    m_files.remove(name);
                    changed.append(name);
                }
            }
        }
        recordChanged(changed);
    });
}

// The read and the write share one turn in the queue, so two edits cannot overwrite each other. An
// unknown id writes the list back unchanged. A renamed voice keeps its old place in the file; the
// next readIndex() sorts it.
void VoiceLibrary::editNow(const QString &id, const std::function<void(SavedVoice &)> &edit) const
{
    locked([&] {
        const Index index = readIndex();
        QList<SavedVoice> list = index.voices;
        for (SavedVoice &voice : list) {
            if (voice.id == id)
                edit(voice);
        }
        recordChanged(writeIndex(list, index.damaged));
    });
}

QByteArray VoiceLibrary::readClip(const SavedVoice &voice) const
{
    // The id may come from an index edited by hand, so it is checked before it becomes part of a
    // path.
    checkId(voice.id);
    const std::optional<QByteArray> bytes = readBounded(clipName(voice.id));
    if (!bytes)
        throw UserError(u"The clip of the voice "_s + quoted(voice.name) + u" is missing from "_s + quoted(m_folder)
                        + u"; make the voice again or choose another."_s);
    return *bytes;
}

voices::VoiceReference VoiceLibrary::referenceNow(const SavedVoice &voice) const
{
    const QByteArray bytes = readClip(voice);
    voices::DecodedAudio audio;
    try {
        audio = voices::decodeWav16(bytes);
    } catch (const voices::AudioFormatError &e) {
        throw voices::AudioFormatError(u"The clip "_s + quoted(clipFile(voice.id)) + u" cannot be used: "_s
                                       + e.message() + u". Make the voice again or choose another."_s);
    }
    voices::VoiceReference reference;
    // The id carries the first 8 hex digits of the clip's SHA-1, so a replaced clip gives a
    // different reference id even though the voice id stays: 10 + 1 + 8 = 19 characters.
    reference.id = voice.id + u':'
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(8));
    reference.clip = std::move(audio.first);
    reference.transcript = voice.transcript;
    reference.embedding = embedding(voice.id);
    // The path is given even when no usable embedding was found.
    reference.embeddingFile = embeddingFile(voice.id);
    return reference;
}

QByteArray VoiceLibrary::sampleNow(const SavedVoice &voice) const
{
    return readClip(voice);
}

// Gives the raw bytes for copyFrom() without decoding them. A UserError becomes none, so an
// unreadable embedding does not stop the copy of the clip.
std::optional<QByteArray> VoiceLibrary::embeddingBytes(const QString &id) const
{
    if (!isValidId(id))
        return std::nullopt;
    try {
        return readBounded(embeddingName(id));
    } catch (const UserError &) {
        return std::nullopt;
    }
}

std::optional<QList<float>> VoiceLibrary::embedding(const QString &id) const
{
    if (!isValidId(id))
        return std::nullopt;
    // The embedding is only a cache, so a failure here means none and does not fail the voice's
    // reference.
    try {
        const QFileInfo npy(m_files.absolutePath(embeddingName(id)));
        if (!npy.isFile())
            return std::nullopt;
        // A missing clip does not count as newer, and equal times pass, so an embedding written in
        // the same clock tick as its clip is kept.
        const QFileInfo clip(m_files.absolutePath(clipName(id)));
        if (clip.exists() && clip.lastModified() > npy.lastModified())
            return std::nullopt; // made from an earlier clip
        const std::optional<QByteArray> bytes = readBounded(embeddingName(id));
        if (!bytes)
            return std::nullopt;
        std::optional<QList<float>> values = voices::decodeNpyF32(*bytes);
        if (!values || values->size() != embeddingLength)
            return std::nullopt;
        return values;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<QList<SavedVoice>> VoiceLibrary::all()
{
    co_return readIndex().voices;
}

QCoro::Task<std::optional<SavedVoice>> VoiceLibrary::find(std::optional<QString> id)
{
    if (!id)
        co_return std::nullopt;
    // Binding to the member `voices` keeps the temporary Index alive for the whole loop; an
    // accessor returning a reference would not do so before C++23.
    for (const SavedVoice &voice : readIndex().voices) {
        if (voice.id == *id)
            co_return voice;
    }
    co_return std::nullopt;
}

QCoro::Task<voices::VoiceReference> VoiceLibrary::reference(SavedVoice voice)
{
    co_return referenceNow(voice);
}

QCoro::Task<QByteArray> VoiceLibrary::sampleWav(SavedVoice voice)
{
    co_return sampleNow(voice);
}

QCoro::Task<SavedVoice> VoiceLibrary::save(QString description, QString name, voices::VoiceAudio audio, qint64 seed,
                                           QString transcript, std::optional<QString> readBy)
{
    co_return saveNow(description, name, audio, seed, transcript, readBy);
}

// `source` is held by reference across the wait, so it must live until the task is done.
QCoro::Task<SavedVoice> VoiceLibrary::copyFrom(SavedVoice voice, VoiceLibraryPort &source, QString name,
                                               std::function<std::optional<QString>()> readBy)
{
    // The source is read before this library's queue is taken; only the
    // destination is held while the copy is made.
    auto sampling = source.sampleWav(voice);
    const QByteArray clip = co_await sampling;
    std::optional<QByteArray> embedding;
    // Only a VoiceLibrary can hand over a cached embedding; from another kind of port the clip is
    // copied alone.
    if (const auto *library = dynamic_cast<const VoiceLibrary *>(&source))
        embedding = library->embeddingBytes(voice.id);
    co_return copyNow(voice, clip, embedding, name, readBy);
}

QCoro::Task<void> VoiceLibrary::remove(QString id)
{
    removeNow(id);
    co_return;
}

QCoro::Task<void> VoiceLibrary::rename(QString id, QString name)
{
    // Capturing by reference is enough here, because editNow() calls the edit before it returns.
    editNow(id, [&name](SavedVoice &voice) { voice.name = name; });
    co_return;
}

QCoro::Task<void> VoiceLibrary::setReadBy(QString id, std::optional<QString> readBy)
{
    editNow(id, [&readBy](SavedVoice &voice) { voice.readBy = readBy; });
    co_return;
}

} // namespace tolvi::voicelib
