#include "tolvi_audio.h"

#include "player.h"

#include "miniaudio.h"

#include <cstring>
#include <new>

struct ta_player {
    explicit ta_player(int32_t rate) : player(rate) {}
    tolvi::audio::Player player;
    ma_context context{};
    bool contextCreated = false;
    ma_device device{};
};

namespace {

constexpr char noAudioOutput[] = "No audio output could be opened.";
constexpr char noSilentOutput[] = "No silent output could be opened.";
constexpr char wouldNotStart[] = "The audio output would not start.";

// Sized for the longest of the three texts above; trivially destructible so
// the record costs every thread nothing until it fails an open.
thread_local char t_lastError[64];

void setError(const char *text)
{
    std::strncpy(t_lastError, text, sizeof t_lastError - 1);
    t_lastError[sizeof t_lastError - 1] = '\0';
}

void ta_data_callback(ma_device *device, void *output, const void *, ma_uint32 frames)
{
    static_cast<ta_player *>(device->pUserData)->player.render(static_cast<float *>(output), frames);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) ta_player *ta_open(int32_t sample_rate, int32_t silent)
{
    // miniaudio takes 0 as "the device's own rate", which would silently
    // break the position's unit, and the stretcher throws above its maximum.
    if (sample_rate < 1 || sample_rate > tolvi::audio::Player::maxSampleRate) {
        setError(noAudioOutput);
        return nullptr;
    }
    ta_player *p = nullptr;
    try {
        p = new ta_player(sample_rate);
    } catch (...) {
        setError(silent ? noSilentOutput : noAudioOutput);
        return nullptr;
    }

    // A real player gets the real back-ends only: miniaudio's default list ends
    // with its null back-end, which would report a soundless device as opened.
    const ma_backend realBackends[] = {ma_backend_pulseaudio, ma_backend_alsa};
    const ma_backend nullBackend[] = {ma_backend_null};
    ma_context_config contextConfig = ma_context_config_init();
    contextConfig.pulse.pApplicationName = "Tolvi";
    const ma_result contextResult = silent
        ? ma_context_init(nullBackend, 1, &contextConfig, &p->context)
        : ma_context_init(realBackends, ma_uint32(std::size(realBackends)), &contextConfig, &p->context);
    if (contextResult != MA_SUCCESS) {
        setError(silent ? noSilentOutput : noAudioOutput);
        delete p;
        return nullptr;
    }
    p->contextCreated = true;

    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.playback.format = ma_format_f32;
    config.playback.channels = 1;
    config.sampleRate = ma_uint32(sample_rate);
    config.periodSizeInMilliseconds = 20;
    config.dataCallback = ta_data_callback;
    config.pUserData = p;
    if (ma_device_init(&p->context, &config, &p->device) != MA_SUCCESS) {
        setError(noAudioOutput);
        ma_context_uninit(&p->context);
        delete p;
        return nullptr;
    }
    if (ma_device_start(&p->device) != MA_SUCCESS) {
        setError(wouldNotStart);
        ma_device_uninit(&p->device);
        ma_context_uninit(&p->context);
        delete p;
        return nullptr;
    }
    return p;
}

__attribute__((visibility("default"))) const char *ta_error(void)
{
    return t_lastError;
}

__attribute__((visibility("default"))) void ta_write(ta_player *player, const float *samples, int32_t n)
{
    if (player == nullptr)
        return;
    try {
        player->player.write(samples, n);
    } catch (...) {
        // Out of memory: the samples were not taken and the written count shows it.
    }
}

__attribute__((visibility("default"))) int64_t ta_written(ta_player *player)
{
    if (player == nullptr)
        return 0;
    try {
        return player->player.written();
    } catch (...) {
        return 0;
    }
}

__attribute__((visibility("default"))) int64_t ta_position(ta_player *player)
{
    return player ? player->player.position() : 0;
}

__attribute__((visibility("default"))) void ta_set_tempo(ta_player *player, double tempo)
{
    if (player == nullptr)
        return;
    try {
        player->player.setTempo(tempo);
    } catch (...) {
    }
}

__attribute__((visibility("default"))) void ta_clear(ta_player *player)
{
    if (player == nullptr)
        return;
    try {
        player->player.clear();
    } catch (...) {
    }
}

__attribute__((visibility("default"))) void ta_close(ta_player *player)
{
    if (player == nullptr)
        return;
    ma_device_uninit(&player->device);
    if (player->contextCreated)
        ma_context_uninit(&player->context);
    delete player;
}

} // extern "C"
