/*
 * Installs and removes the Ming voice pack and publishes where that stands. download() and
 * remove() each wait for a turn, so one never touches the pack's files while the other does. Both
 * then tell the studio that its packs changed and end in finish(), which publishes a last scan,
 * gives the turn back and reloads. The object may be destroyed during any wait, so after each one
 * the coroutines check a weak pointer before they touch a member.
 */
#include "minginstallcubit.h"

#include "voicelib_p.h"

#include "voices/voiceengine.h"
#include "voices/voicestudioport.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

namespace {

QString mingLibraryName()
{
    return u"tolvi_ming"_s;
}

// 50 of 200 gives 0.25 and 250 of 200 is held at 1. An unknown or zero total gives 0 rather than a
// division by zero.
double fraction(qint64 done, qint64 total)
{
    if (total <= 0)
        return 0.0;
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

// Takes everything by value, so the arguments live in the coroutine's frame, as does the
// installer, until the install has ended.
QCoro::Task<void> installWith(voices::MingPackHosts hosts, voices::MingPackFiles files, QString library,
                              ai::CancelToken cancel, std::function<void(qint64, qint64)> onProgress)
{
    voices::MingPackInstaller installer(std::move(files), std::move(library), std::move(hosts));
    auto installing = installer.install(std::move(cancel), std::move(onProgress));
    co_await installing;
}

} // namespace

MingInstallCubit::Install MingInstallCubit::installer(const data::PreferencesStore &preferences)
{
    // The hosts are read now, not inside the coroutine: a lambda's captures
    // do not live in the coroutine's frame.
    return [&preferences](voices::MingPackFiles files, QString library, ai::CancelToken cancel,
                          std::function<void(qint64, qint64)> onProgress) {
        return installWith(voices::MingPackHosts::read(preferences), std::move(files), std::move(library),
                           std::move(cancel), std::move(onProgress));
    };
}

MingInstallCubit::MingInstallCubit(voices::VoiceStudioPort &studio, Reload reload, Install install)
    : Cubit<MingInstallState>(MingInstallState{}), m_studio(studio), m_reload(std::move(reload)),
      m_install(std::move(install)), m_files(studio.mingPackFiles())
{
    scan();
}

MingInstallCubit::~MingInstallCubit()
{
    cancel();
}

QString MingInstallCubit::installFailed(const QString &reason)
{
    return u"The download didn’t finish. Check your connection and try again. ("_s + reason + u")"_s;
}

// Reads the pack's files anew and replaces the whole state: a call without progress ends the
// running mark, and one without an error clears the last error.
void MingInstallCubit::scan(std::optional<double> progress, std::optional<QString> error)
{
    if (isClosed())
        return;
    MingInstallState next;
    next.installed = m_files && m_files->installed();
    next.partial = m_files && m_files->partial();
    next.progress = progress;
    next.error = std::move(error);
    emitState(next);
}

QCoro::Task<void> MingInstallCubit::download()
{
    const std::optional<QString> folder = m_studio.nativeLibraryFolder();
    // Progress in the state is the mark of a running install, so a second call ends here.
    if (state().progress || isClosed() || !m_files || !folder || !m_install)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    const ai::CancelToken token;
    m_cancel = token;
    m_cancelled = false;
    // Published before the first wait, so that a call made while this one waits for its turn is
    // already refused.
    scan(0.0);
    // Held until this install has ended, so remove() deletes nothing that the
    // installer's worker may still write to.
    auto waiting = m_turns.take();
    Turns::Turn turn = co_await waiting;
    if (alive.expired())
        co_return;
    std::optional<QString> error;
    try {
        auto installing = m_install(*m_files, voices::nativeLibPath(*folder, mingLibraryName()), token,
                                    [this, alive](qint64 done, qint64 total) {
                                        // A report that arrives after the object is gone must not
                                        // reach `this`.
                                        if (!alive.expired())
                                            scan(fraction(done, total));
                                    });
        co_await installing;
        if (alive.expired())
            co_return;
        auto changed = m_studio.packsChanged();
        co_await changed;
    } catch (const voices::MingPackCancelled &) {
    } catch (const std::exception &failure) {
        error = installFailed(failureText(failure));
    }
    if (alive.expired())
        co_return;
    // Cleared only while it is still this install's token, so a later install keeps its own and
    // can be cancelled.
    if (m_cancel == token)
        m_cancel.reset();
    auto finished = finish(std::move(turn), error);
    co_await finished;
}

QCoro::Task<void> MingInstallCubit::finish(Turns::Turn turn, std::optional<QString> error)
{
    // Scans while the turn is still held, so no other operation is changing the files as they are
    // read.
    scan(std::nullopt, std::move(error));
    // The reload may take a while; the next operation need not wait for it.
    turn = Turns::Turn();
    if (isClosed() || !m_reload)
        co_return;
    auto reloading = m_reload();
    co_await reloading;
}

void MingInstallCubit::cancel()
{
    // The token stays set until the install has ended, so the flag is what keeps a second call
    // from signalling again.
    if (!m_cancel || m_cancelled)
        return;
    m_cancelled = true;
    m_cancel->cancel();
}

QCoro::Task<void> MingInstallCubit::remove()
{
    const std::weak_ptr<int> alive = m_alive;
    // Comes before the wait for a turn; otherwise removal would sit through the whole download.
    cancel();
    // The cancelled install publishes its own last scan; the files go only
    // once its worker has stopped writing them.
    auto waiting = m_turns.take();
    Turns::Turn turn = co_await waiting;
    if (alive.expired() || !m_files)
        co_return;
    auto removing = m_files->remove();
    co_await removing;
    if (alive.expired())
        co_return;
    auto changed = m_studio.packsChanged();
    co_await changed;
    if (alive.expired())
        co_return;
    auto finished = finish(std::move(turn), std::nullopt);
    co_await finished;
}

void MingInstallCubit::close()
{
    // Signals first, then closes. The install's remaining scans find the holder closed and publish
    // nothing.
    cancel();
    Cubit<MingInstallState>::close();
}

} // namespace tolvi::voicelib
