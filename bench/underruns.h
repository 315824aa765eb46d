#pragma once

// The underrun count that the audio benchmarks share: the null sink's monitor
// is recorded with parec while a player plays one tone, and every run of at
// least 10 ms of silence between the tone's first and last loud sample counts
// as one zero-filled period (the player's callback or the server had nothing
// to give).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tolvi::bench {

// Recordings are made at this rate.
constexpr int underrunRate = 24000;

inline pid_t spawn(const std::vector<std::string> &args, const std::string &stdoutFile)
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

inline int finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool recorderIsLive()
{
    FILE *p = popen("pactl list short source-outputs", "r");
    if (!p)
        return false;
    char line[512];
    const bool any = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return any;
}

inline std::vector<float> readRaw(const std::string &path)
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
inline Gaps countGaps(const std::vector<float> &s)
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
    g.toneSeconds = double(last - first) / underrunRate;
    size_t quiet = 0;
    for (size_t i = first; i <= last; ++i) {
        if (std::fabs(s[i]) < 1e-4f) {
            if (++quiet == size_t(underrunRate / 100))
                ++g.gaps;
        } else {
            quiet = 0;
        }
    }
    return g;
}

// Records the monitor while play() runs; what was recorded.
template<typename Play>
inline std::vector<float> recordWhile(const std::string &file, Play play)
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

} // namespace tolvi::bench
