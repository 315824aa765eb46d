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

#include <benchmark/benchmark.h>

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

extern char **environ;

namespace {

constexpr int rate = 24000;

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

pid_t spawn(const std::vector<std::string> &args, const std::string &stdoutFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool recorderIsLive()
{
    FILE *p = popen("pactl list short source-outputs", "r");
    if (!p)
        return false;
    char line[512];
    const bool any = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return any;
}

std::vector<float> readRaw(const std::string &path)
{
    std::vector<float> v;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        float block[4096];
        size_t n;
        while ((n = std::fread(block, sizeof(float), 4096, f)) > 0)
            v.insert(v.end(), block, block + n);
        std::fclose(f);
    }
    return v;
}

struct Gaps {
    double toneSeconds = 0;
    int gaps = 0;
};

// Runs of >= 10 ms of silence between the first and the last loud sample.
Gaps countGaps(const std::vector<float> &s)
{
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    Gaps g;
    if (first >= last)
        return g;
    g.toneSeconds = double(last - first) / rate;
    size_t quiet = 0;
    for (size_t i = first; i <= last; ++i) {
        if (std::fabs(s[i]) < 1e-4f) {
            if (++quiet == size_t(rate / 100))
                ++g.gaps;
        } else {
            quiet = 0;
        }
    }
    return g;
}

// Records the monitor while play() runs; what was recorded.
template<typename Play>
std::vector<float> recordWhile(const std::string &file, Play play)
{
    const pid_t recorder = spawn({"parec", "--device=tolvi_null.monitor", "--rate=24000", "--channels=1",
                                  "--format=float32le", "--latency-msec=20"}, file);
    if (recorder < 0)
        return {};
    for (int i = 0; i < 500 && !recorderIsLive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    play();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the server's buffers
    kill(recorder, SIGINT);
    finish(recorder);
    return readRaw(file);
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
BENCHMARK_MAIN();
