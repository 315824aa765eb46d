#pragma once

#include "micsource.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tolvi::dictation {

// The six C functions of the capture library, as the front calls them.
struct CaptureFunctions
{
    int32_t (*start)(int32_t sampleRate, int32_t deviceIndex) = nullptr;
    void (*stop)() = nullptr;
    int32_t (*read)(float *buffer, int32_t capacity) = nullptr;
    uint64_t (*dropped)() = nullptr;
    int32_t (*deviceCount)() = nullptr;
    const char *(*deviceName)(int32_t index) = nullptr;
};

// The application's front on the capture library: one process-wide
// microphone whose samples are drained by polling. UI thread only.
class MicCapture : public MicSource
{
public:
    // Samples taken from the library per call.
    static constexpr int32_t bufferSamples = 16000;

    // The process-wide front. The first call that succeeds loads the library
    // from `libraryPath`, by default defaultLibraryPath(), and keeps the
    // front for the rest of the run; later calls return it whatever path
    // they give. A library that cannot be loaded, or lacks one of its six
    // functions, throws UserError with the loader's text, and nothing is
    // kept, so the next call tries again.
    static MicCapture &instance(const std::optional<QString> &libraryPath = std::nullopt);
    // The capture library beside the application's own libraries, by its
    // absolute path, so that no other folder on the library search path can
    // put another library in its place.
    static QString defaultLibraryPath();
    // Opens the library and looks up its six functions; throws as instance().
    // The library stays loaded once its functions are handed out.
    static CaptureFunctions load(const QString &libraryPath);

    // A front over these functions, for instance() and for tests that watch
    // the calls; every function must be set.
    explicit MicCapture(CaptureFunctions functions);
    ~MicCapture() override;

    // Starts the capture at the rate on the device at that index of the last
    // devices() listing (-1 or an unknown index: the system default). A
    // capture already running keeps its device and rate. Throws StateError
    // "Microphone could not be opened (<code>)" with the library's code.
    void start(int sampleRate, int deviceIndex);
    void start(int sampleRate = 16000) override { start(sampleRate, -1); }
    // Every sample buffered since the last read, oldest first.
    QList<float> read() override;
    void stop() override;
    // The capture devices in the system's order; a device without a name
    // is "Device <index>". Names are decoded leniently from UTF-8.
    QStringList devices();

private:
    CaptureFunctions m_fn;
    // Every read goes through this one buffer, so a poll allocates only the
    // list it returns.
    std::unique_ptr<float[]> m_buffer;
};

} // namespace tolvi::dictation
