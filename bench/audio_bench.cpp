// Underruns of the audio output under load, against paplay playing the same
// PCM through the same sound server. Run it with bench/native_underruns.sh,
// which starts the private PulseAudio daemon of the tests around it.
//
// Both players play one tone while every processor is kept busy; the null
// sink's monitor is recorded with parec, and every run of at least 10 ms of
// silence inside the tone counts as one zero-filled period (an underrun: the
// player's callback or the server had nothing to give). Reported per minute of
// tone. TOLVI_BENCH_SECONDS sets the tone's length (30 s by default).
#include "tolvi_audio.h"
#include "underruns.h"

#include "benchmain.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <numbers>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace {

using namespace tolvi::bench;

constexpr int rate = underrunRate;

int toneSeconds()
{
    const char *env = std::getenv("TOLVI_BENCH_SECONDS");
    const int s = env ? std::atoi(env) : 30;
    return s > 0 ? s : 30;
}

std::vector<float> tone(int seconds)
{
    std::vector<float> v(static_cast<size_t>(seconds) * rate);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
    return v;
}

void UnderrunsUnderLoad(benchmark::State &state)
{
    if (!std::getenv("PULSE_SERVER")) {
        state.SkipWithError("run through bench/native_underruns.sh, which starts the sound server");
        return;
    }
    const int seconds = toneSeconds();
    const std::vector<float> pcm = tone(seconds);
    char folder[] = "/tmp/tolvi-underruns.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = folder;
    const std::string pcmFile = dir + "/tone.f32";
    if (FILE *f = std::fopen(pcmFile.c_str(), "wb")) {
        std::fwrite(pcm.data(), sizeof(float), pcm.size(), f);
        std::fclose(f);
    }

    std::atomic<bool> loaded{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&loaded] {
            volatile double x = 1.0;
            while (loaded.load(std::memory_order_relaxed))
                for (int k = 0; k < 10000; ++k)
                    x = std::sqrt(x + k);
        });

    Gaps ours, theirs;
    for (auto _ : state) {
        ours = countGaps(recordWhile(dir + "/ours.f32", [&] {
            ta_player *player = ta_open(rate, 0);
            if (!player)
                return;
            ta_write(player, pcm.data(), int32_t(pcm.size()));
            while (ta_position(player) < ta_written(player))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ta_close(player);
        }));
        theirs = countGaps(recordWhile(dir + "/paplay.f32", [&] {
            finish(spawn({"paplay", "--raw", "--rate=24000", "--channels=1", "--format=float32le",
                          "--latency-msec=20", pcmFile}, ""));
        }));
    }
    loaded = false;
    for (std::thread &t : load)
        t.join();
    std::system(("rm -rf '" + dir + "'").c_str());

    auto perMinute = [](const Gaps &g) { return g.toneSeconds > 0 ? g.gaps * 60.0 / g.toneSeconds : -1.0; };
    state.counters["tolvi_per_min"] = perMinute(ours);
    state.counters["paplay_per_min"] = perMinute(theirs);
    state.counters["tone_s"] = ours.toneSeconds;
    std::printf("zero-filled periods per minute under load: tolvi_audio %.2f (%d in %.1f s), "
                "paplay %.2f (%d in %.1f s)\n",
                perMinute(ours), ours.gaps, ours.toneSeconds, perMinute(theirs), theirs.gaps,
                theirs.toneSeconds);
}

} // namespace

BENCHMARK(UnderrunsUnderLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
int main(int argc, char **argv)
{
    return tolvi::bench::benchmarkMain(&argc, argv);
}
