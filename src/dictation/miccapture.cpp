/*
 * Records from the microphone through six functions looked up in a native library at run time. The
 * first request for the shared object loads the library and binds the functions; from then on the
 * methods forward to them and turn raw buffers and C strings into Qt types. A failed load is
 * thrown as UserError and a failed start as StateError.
 */
#include "miccapture.h"

#include "common/errors.h"
#include "voices/nativerecords.h"
#include "voices/voiceengine.h"

#include <QCoreApplication>

#include <dlfcn.h>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

std::unique_ptr<MicCapture> &shared()
{
    static std::unique_ptr<MicCapture> front;
    return front;
}

} // namespace

// The path counts only until the object exists; later calls get the same object whatever they
// pass. If loading throws, nothing is stored and the next call tries again.
MicCapture &MicCapture::instance(const std::optional<QString> &libraryPath)
{
    std::unique_ptr<MicCapture> &front = shared();
    if (!front)
        front = std::make_unique<MicCapture>(load(libraryPath.value_or(defaultLibraryPath())));
    return *front;
}

QString MicCapture::defaultLibraryPath()
{
    return voices::nativeLibPath(QCoreApplication::applicationDirPath(), u"tolvi_capture"_s);
}

CaptureFunctions MicCapture::load(const QString &libraryPath)
{
    using namespace voices::detail;
    void *lib = openLibrary(libraryPath);
    if (!lib)
        throw UserError(loaderText(u"The capture library “%1” could not be loaded."_s.arg(libraryPath)));
    CaptureFunctions fn;
    // Points at the first name that fails to bind, after which the chain stops.
    const char *missing = nullptr;
    if (!bind(lib, "tolvi_capture_start", fn.start))
        missing = "tolvi_capture_start";
    else if (!bind(lib, "tolvi_capture_stop", fn.stop))
        missing = "tolvi_capture_stop";
    else if (!bind(lib, "tolvi_capture_read", fn.read))
        missing = "tolvi_capture_read";
    else if (!bind(lib, "tolvi_capture_dropped", fn.dropped))
        missing = "tolvi_capture_dropped";
    else if (!bind(lib, "tolvi_capture_device_count", fn.deviceCount))
        missing = "tolvi_capture_device_count";
    else if (!bind(lib, "tolvi_capture_device_name", fn.deviceName))
        missing = "tolvi_capture_device_name";
    if (missing) {
        // Built before dlclose, which can itself change the loader's error state.
        const QString text = loaderText(u"%1: no function %2"_s.arg(libraryPath, QLatin1StringView(missing)));
        dlclose(lib);
        throw UserError(text);
    }
    // The library is left open, since closing it would leave these pointers dangling.
    return fn;
}

// All six functions must be set. The buffer is allocated once and reused by every read.
MicCapture::MicCapture(CaptureFunctions functions)
    : m_fn(functions), m_buffer(std::make_unique<float[]>(bufferSamples))
{
    Q_ASSERT(m_fn.start && m_fn.stop && m_fn.read && m_fn.dropped && m_fn.deviceCount && m_fn.deviceName);
}

MicCapture::~MicCapture() = default;

void MicCapture::start(int sampleRate, int deviceIndex)
{
    const int32_t code = m_fn.start(sampleRate, deviceIndex);
    if (code != 0)
        throw StateError(u"Microphone could not be opened (%1)"_s.arg(code));
}

// Drains what is waiting: with room for B samples and 2B + 10 waiting, three reads bring B, B and
// 10. Exactly B costs a second read that finds nothing. A negative result ends the loop just as
// zero does, and chunks already read are still returned.
QList<float> MicCapture::read()
{
    QList<QList<float>> chunks;
    int32_t n = 0;
    do {
        n = m_fn.read(m_buffer.get(), bufferSamples);
        if (n < 1)
            break;
        // Copied out because the next pass overwrites the buffer.
        chunks.append(QList<float>(m_buffer.get(), m_buffer.get() + n));
        // A full buffer means more may be waiting.
    } while (n == bufferSamples);
    if (chunks.isEmpty())
        return {};
    if (chunks.size() == 1)
        return chunks.front();
    QList<float> joined;
    qsizetype total = 0;
    for (const QList<float> &c : chunks)
        total += c.size();
    joined.reserve(total);
    for (const QList<float> &c : chunks)
        joined.append(c);
    return joined;
}

void MicCapture::stop()
{
    m_fn.stop();
}

QStringList MicCapture::devices()
{
    const int32_t count = m_fn.deviceCount();
    QStringList names;
    names.reserve(qMax(0, count));
    for (int32_t i = 0; i < count; ++i) {
        const char *name = m_fn.deviceName(i);
        // A device without a name gets a placeholder instead of being skipped, so positions in the
        // list stay equal to the library's indexes. A negative count gives an empty list.
        names.append(name ? QString::fromUtf8(name) : u"Device "_s + QString::number(i));
    }
    return names;
}

} // namespace tolvi::dictation
