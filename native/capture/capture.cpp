#include "tolvi_capture.h"

#include "capture_p.h"
#include "ring.h"

#include "miniaudio.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>

namespace {

constexpr int32_t maxSampleRate = 192000;

// Process-wide, created on first use and never torn down: the application
// keeps the capture library loaded for its whole life.
ma_context g_context;
bool g_contextReady = false;
bool g_ringReady = false;
float g_storage[TOLVI_CAPTURE_RING_SAMPLES];
tolvi::capture::Ring g_ring(g_storage, TOLVI_CAPTURE_RING_SAMPLES);
// Each start makes a device of its own: one whose sound server went away can
// stay stuck in its uninit, and is then left to that, never reused.
ma_device *g_device = nullptr;
bool g_started = false;
ma_device_info *g_devices = nullptr;
ma_uint32 g_deviceCount = 0;

void report(const char *line)
{
    std::fprintf(stderr, "%s\n", line);
}

bool capture_ensure_context()
{
    if (g_contextReady)
        return true;
    // Real back-ends only. miniaudio's default list ends with its null
    // back-end, which would "capture" silence when no sound server or card is
    // there and hide the failure from the caller.
    const ma_backend backends[] = {ma_backend_pulseaudio, ma_backend_alsa};
    ma_context_config config = ma_context_config_init();
    config.pulse.pApplicationName = "Tolvi";
    if (ma_context_init(backends, ma_uint32(std::size(backends)), &config, &g_context) != MA_SUCCESS) {
        report("capture: context init failed");
        return false;
    }
    g_ringReady = true;
    g_contextReady = true;
    return true;
}

void capture_data_callback(ma_device *, void *, const void *input, ma_uint32 frames)
{
    try {
        g_ring.write(static_cast<const float *>(input), input ? frames : 0);
    } catch (...) {
        // Only a broken mutex can throw here; losing one block beats ending the device thread.
    }
}

} // namespace

namespace tolvi::capture {

void feedForTest(const float *samples, uint64_t n)
{
    g_ringReady = true;
    g_ring.write(samples, n);
}

} // namespace tolvi::capture

extern "C" {

__attribute__((visibility("default"))) int32_t tolvi_capture_start(int32_t sample_rate,
                                                                   int32_t device_index)
{
    try {
        if (g_started)
            return 0;
        if (sample_rate < 1 || sample_rate > maxSampleRate) {
            report("capture: device init failed");
            return -1;
        }
        if (!capture_ensure_context())
            return -3;
        g_ring.clear();

        ma_device_config config = ma_device_config_init(ma_device_type_capture);
        config.capture.format = ma_format_f32;
        config.capture.channels = 1;
        config.sampleRate = ma_uint32(sample_rate);
        config.dataCallback = capture_data_callback;
        if (device_index >= 0 && g_devices != nullptr && ma_uint32(device_index) < g_deviceCount)
            config.capture.pDeviceID = &g_devices[device_index].id;

        auto device = std::make_unique<ma_device>();
        if (ma_device_init(&g_context, &config, device.get()) != MA_SUCCESS) {
            report("capture: device init failed");
            return -1;
        }
        if (ma_device_start(device.get()) != MA_SUCCESS) {
            report("capture: device start failed");
            ma_device_uninit(device.get());
            return -2;
        }
        g_device = device.release();
        g_started = true;
        return 0;
    } catch (...) {
        report("capture: device init failed");
        return -1;
    }
}

__attribute__((visibility("default"))) void tolvi_capture_stop(void)
{
    if (!g_started)
        return;
    g_started = false;
    ma_device *device = g_device;
    g_device = nullptr;
    // When the sound server goes away while the device runs, uninit can wait
    // for it forever. The caller is the window's thread, so the uninit runs
    // on a thread of its own and is waited for only a while: past that the
    // device is abandoned to it, and the next start opens a new one.
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    try {
        std::thread([device, done = std::move(done)]() mutable {
            ma_device_uninit(device);
            delete device;
            done.set_value();
        }).detach();
    } catch (...) {
        ma_device_uninit(device);
        delete device;
        return;
    }
    if (finished.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        report("capture: the device did not stop; left behind");
}

__attribute__((visibility("default"))) int32_t tolvi_capture_read(float *buffer, int32_t capacity)
{
    try {
        if (!g_ringReady)
            return 0;
        return g_ring.read(buffer, capacity);
    } catch (...) {
        return 0;
    }
}

__attribute__((visibility("default"))) uint64_t tolvi_capture_dropped(void)
{
    return g_ring.dropped();
}

__attribute__((visibility("default"))) int32_t tolvi_capture_device_count(void)
{
    if (!capture_ensure_context())
        return 0;
    ma_device_info *playback = nullptr;
    ma_uint32 playbackCount = 0;
    ma_device_info *capture = nullptr;
    ma_uint32 captureCount = 0;
    if (ma_context_get_devices(&g_context, &playback, &playbackCount, &capture, &captureCount) != MA_SUCCESS
        || captureCount > ma_uint32(INT32_MAX)) {
        g_devices = nullptr;
        g_deviceCount = 0;
        return 0;
    }
    g_devices = captureCount > 0 ? capture : nullptr;
    g_deviceCount = captureCount;
    return int32_t(captureCount);
}

__attribute__((visibility("default"))) const char *tolvi_capture_device_name(int32_t index)
{
    if (g_devices == nullptr || index < 0 || ma_uint32(index) >= g_deviceCount)
        return nullptr;
    return g_devices[index].name;
}

} // extern "C"
