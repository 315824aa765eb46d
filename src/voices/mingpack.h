#pragma once

#include "common/canceltoken.h"
#include "common/errors.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::voices {

// The end of a Ming install that was cancelled. Its message is the marker the
// worker's failure text carries; callers treat it as an ordinary end.
class MingPackCancelled : public UserError
{
public:
    MingPackCancelled();
};

// The Ming model's files in its pack folder, read from the disk at each call.
struct MingPackFiles
{
    static constexpr qint64 modelBytes = 1972698752;
    static constexpr qint64 tokenizerBytes = 11431389;

    // The application-support folder + "/voices/models/ming".
    static MingPackFiles inSupportFolder(const QString &supportFolder);

    QString folder;

    QString modelPath() const;
    QString tokenizerPath() const;
    // The model exists at exactly modelBytes.
    bool installed() const;
    // An install was stopped: the converter's ".part" file exists.
    bool partial() const;
    // Deletes the model, its ".part" and ".progress" files, the tokenizer and
    // its ".part" file, each that exists, in that order.
    QCoro::Task<> remove() const;
};

// Where the Ming checkpoint is fetched: the model host (shared with the voice
// packs), the repository owner, and the tag in the user agent's parentheses.
// Preferences; an absent or empty value gives the default here.
struct MingPackHosts
{
    static constexpr QStringView ownerKey = u"voiceMingModelOwner";
    static constexpr QStringView clientTagKey = u"voiceMingClientTag";
    static constexpr QStringView defaultOwner = u"tolvi";
    static constexpr QStringView defaultClientTag = u"desktop";

    QString modelHost;
    QString owner;
    QString clientTag;

    static MingPackHosts read(const data::PreferencesStore &preferences);
    // The model host, the owner, the repository at its fixed revision, file.
    QString url(const QString &file) const;
};

// Installs the Ming model: the tokenizer, then the publisher's checkpoint
// streamed by byte ranges through the converter library into one model file,
// in a worker of its own. A stopped install continues where the converter got.
class MingPackInstaller
{
public:
    // Waits between attempts; runs on the install's worker thread, and stops
    // early (throwing MingPackCancelled) when cancelled() turns true.
    using Sleeper = std::function<void(std::chrono::seconds, const std::function<bool()> &cancelled)>;
    static Sleeper realSleeper();

    MingPackInstaller(MingPackFiles files, QString libraryPath, MingPackHosts hosts, Sleeper sleeper = realSleeper());

    // onProgress(done, total) on this thread. Fails with MingPackCancelled
    // after a cancel, and with the failure otherwise.
    QCoro::Task<> install(ai::CancelToken cancel, std::function<void(qint64, qint64)> onProgress);

    const MingPackFiles &files() const { return m_files; }

private:
    MingPackFiles m_files;
    QString m_libraryPath;
    MingPackHosts m_hosts;
    Sleeper m_sleeper;
};

} // namespace tolvi::voices
