#pragma once

#include "common/canceltoken.h"
#include "common/state/cubit.h"
#include "common/state/turns.h"
#include "voices/mingpack.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::data {
class PreferencesStore;
}
namespace tolvi::voices {
class VoiceStudioPort;
}

namespace tolvi::voicelib {

struct MingInstallState
{
    // The model file is there at exactly its size.
    bool installed = false;
    // An interrupted download that the next install continues.
    bool partial = false;
    // Present exactly while an install runs, 0..1.
    std::optional<double> progress;
    std::optional<QString> error;

    bool operator==(const MingInstallState &) const = default;
};

// The Ming pack's install: whether it is installed or half there, one
// install at a time with its progress, its cancel, and removing the pack;
// afterwards the studio rebuilds its engines and the voices are reloaded.
// The pack's files are read from the disk at every scan. An install needs
// the studio's native library folder (the converter library lies there):
// without one, download() does nothing. UI thread only; the studio must
// outlive the holder.
class MingInstallCubit : public Cubit<MingInstallState>
{
public:
    // Installs the pack with the converter library at `library`; progress is
    // (done, total). Throws MingPackCancelled after a cancel.
    using Install = std::function<QCoro::Task<void>(voices::MingPackFiles files, QString library,
                                                    ai::CancelToken cancel,
                                                    std::function<void(qint64 done, qint64 total)> onProgress)>;
    using Reload = std::function<QCoro::Task<void>()>;

    // The real installer, with the model host from the preferences (read at
    // each install); the store must outlive the function.
    static Install installer(const data::PreferencesStore &preferences);

    // Publishes a scan at once.
    MingInstallCubit(voices::VoiceStudioPort &studio, Reload reload, Install install);
    ~MingInstallCubit() override;

    // Does nothing while an install runs; ends when the install ends.
    QCoro::Task<void> download();
    // Signals the running install once; nothing when none runs.
    void cancel();
    // Cancels a running install and waits for it to end, then deletes the
    // pack's files, rescans and reloads.
    QCoro::Task<void> remove();
    // Cancels and closes; nothing is published afterwards.
    void close() override;

    static QString installFailed(const QString &reason);

private:
    void scan(std::optional<double> progress = std::nullopt, std::optional<QString> error = std::nullopt);
    // The end of every operation: a scan with the error, the turn given
    // back, then the reload.
    QCoro::Task<void> finish(Turns::Turn turn, std::optional<QString> error);

    voices::VoiceStudioPort &m_studio;
    Reload m_reload;
    Install m_install;
    std::optional<voices::MingPackFiles> m_files;
    std::optional<ai::CancelToken> m_cancel;
    bool m_cancelled = false;
    // An install holds a turn until it has ended; remove() takes one too.
    Turns m_turns;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::voicelib
