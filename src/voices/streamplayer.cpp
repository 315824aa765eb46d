/*
 * Loads the audio output library at run time and wraps its C functions in a player that notices
 * when the device stops. Samples go through write() into the library, whose own counters answer
 * written() and position(). reached() polls those counters and lets checkPlaying() look for a
 * stall before each sleep. m_seenPosition and m_movedAt carry the stall timing between calls, and
 * m_epoch tells a sleeping reached() that clear() has run.
 */
#include "streamplayer.h"

#include "common/clock.h"
#include "common/errors.h"
#include "voiceengine.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <chrono>
#include <limits>

namespace tolvi::voices {

namespace {

constexpr std::chrono::milliseconds pollEvery{20};

// The pointer type comes from the variable passed in, and dlsym() knows nothing of signatures, so
// each variable's declaration must match the library's function exactly.
template<typename F>
bool bind(void *lib, const char *name, F &fn)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

} // namespace

std::unique_ptr<StreamPlayer> StreamPlayer::open(const std::optional<QString> &folder)
{
    return open(folder, systemClock());
}

std::unique_ptr<StreamPlayer> StreamPlayer::open(const std::optional<QString> &folder, Clock &clock)
{
    return open(folder, clock, OpenOptions());
}

QString StreamPlayer::ownLibraryFolder()
{
    // A static member function has an ordinary address, which dladdr() maps back to the file of
    // the module that contains it.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&StreamPlayer::ownLibraryFolder), &info) && info.dli_fname
        && info.dli_fname[0] == '/')
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    // The main program may be named as it was started, relative to a folder
    // that is no longer the current one; the kernel knows where it lies.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

std::unique_ptr<StreamPlayer> StreamPlayer::open(const std::optional<QString> &folder, Clock &clock,
                                                 const OpenOptions &options, QString *error)
{
    const QString noOutput = QStringLiteral("No audio output could be opened.");
    const QString path = nativeLibPath(folder ? *folder : ownLibraryFolder(), QStringLiteral("tolvi_audio"));
    // RTLD_NOW resolves the library's function references at once, so an unresolved one fails here
    // and not in the middle of playing.
    void *lib = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    const auto fail = [&](const QString &why) -> std::unique_ptr<StreamPlayer> {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!lib)
        return fail(noOutput);
    // The library stays loaded for the rest of the run, like the player it
    // made, whatever happens below.
    void *(*openFn)(std::int32_t, std::int32_t) = nullptr;
    const char *(*errorFn)() = nullptr;
    // Bound before the remaining functions because a failed ta_open needs ta_error for its reason.
    if (!bind(lib, "ta_open", openFn) || !bind(lib, "ta_error", errorFn))
        return fail(noOutput);
    void *handle = openFn(options.sampleRate, options.silent ? 1 : 0);
    if (!handle) {
        const char *why = errorFn();
        return fail(why && *why ? QString::fromUtf8(why) : noOutput);
    }
    void (*closeFn)(void *) = nullptr;
    Functions fn;
    if (!bind(lib, "ta_close", closeFn) || !bind(lib, "ta_write", fn.write) || !bind(lib, "ta_set_tempo", fn.setTempo)
        || !bind(lib, "ta_written", fn.written) || !bind(lib, "ta_position", fn.position)
        || !bind(lib, "ta_clear", fn.clear))
        return fail(noOutput);
    return std::make_unique<StreamPlayer>(handle, fn, clock);
}

StreamPlayer::StreamPlayer(void *handle, Functions functions, Clock &clock)
    : m_handle(handle), m_fn(functions), m_clock(clock)
{
    Q_ASSERT(m_handle && m_fn.write && m_fn.setTempo && m_fn.written && m_fn.position && m_fn.clear);
    m_movedAt = m_clock.monotonicMicros();
}

void StreamPlayer::write(std::span<const float> samples)
{
    // The library takes a 32-bit count; a longer clip goes in pieces.
    constexpr std::size_t most = std::numeric_limits<std::int32_t>::max();
    // A player that had played everything starts its wait for the device now.
    if (!samples.empty() && position() >= written())
        m_movedAt = m_clock.monotonicMicros();
    // With 3,000,000,000 samples the first piece holds 2,147,483,647 and the second 852,516,353;
    // each count fits the cast.
    while (!samples.empty()) {
        const std::size_t n = std::min(samples.size(), most);
        m_fn.write(m_handle, samples.data(), std::int32_t(n));
        samples = samples.subspan(n);
    }
}

std::int64_t StreamPlayer::written() const
{
    return m_fn.written(m_handle);
}

std::int64_t StreamPlayer::position() const
{
    return m_fn.position(m_handle);
}

void StreamPlayer::setTempo(double tempo)
{
    // m_tempo starts at 1.0, so asking a fresh player for 1.0 sends nothing.
    if (tempo == m_tempo)
        return;
    m_tempo = tempo;
    m_fn.setTempo(m_handle, tempo);
}

void StreamPlayer::clear()
{
    // The jump of the position alone would not end a reached() whose target lies beyond what was
    // queued; the changed number does.
    ++m_epoch;
    m_fn.clear(m_handle);
}

void StreamPlayer::checkPlaying()
{
    const std::int64_t now = position();
    const qint64 at = m_clock.monotonicMicros();
    // Any difference counts as movement, including the jump made by clear().
    if (now != m_seenPosition) {
        m_seenPosition = now;
        m_movedAt = at;
        return;
    }
    // A player with nothing left to play is not stalled, however old m_movedAt is. That is why
    // write() restarts the time after such a pause. With audio queued, 9,999,999 microseconds
    // without movement still pass and 10,000,000 do not.
    if (now >= written() || at - m_movedAt < std::chrono::microseconds(stallLimit).count())
        return;
    clear();
    // Read again after clear(), which moved the position; with both fields renewed before the
    // throw, a later call starts a new stall period.
    m_seenPosition = position();
    m_movedAt = at;
    throw UserError(QStringLiteral("The audio output stopped playing; check that the sound device is connected and "
                                   "the sound server is running, then read again."));
}

QCoro::Task<void> StreamPlayer::reached(std::int64_t target)
{
    // Kept from the start of the wait, so a clear() during any sleep shows as a difference. The
    // player must outlive the wait, since its members are read after each sleep.
    const int epoch = m_epoch;
    while (m_epoch == epoch && position() < target) {
        checkPlaying();
        auto wait = m_clock.sleep(pollEvery);
        co_await wait;
    }
}

} // namespace tolvi::voices
