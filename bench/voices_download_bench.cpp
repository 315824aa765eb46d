// A 2 GB model file from the loopback host: our downloader in a process of
// its own against `curl -o` of the same URL, in the same run, both writing to
// /dev/null so the disk does not decide. Prints the time ratio and both peak
// RSS figures (from wait4 of each process).

#include "../tests/support/fakeprovider.h"
#include "common/canceltoken.h"
#include "voices/httpmodeldownloader.h"

#include <QCoreApplication>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTimer>

#include "benchmain.h"

#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Times two child processes fetching the same generated file from a fake host that lives in the
// benchmark process. One child is this executable started again with --download-child, the other
// is curl. main picks the role: a child only runs fetch and hands its result back as the exit
// code, while the parent runs the benchmark. measure waits inside an event loop, because the host
// has to go on serving while a child downloads.
extern char **environ;

using namespace tolvi;

namespace {

constexpr qint64 fileBytes = 2'000'000'000;
const char *self = nullptr;

QCoro::Task<int> fetch(QUrl url, QString file)
{
    voices::HttpModelDownloader downloader;
    downloader.client().setProxy(QNetworkProxy::NoProxy);
    qint64 bytes = 0;
    try {
        QCoro::AsyncGenerator<qint64> counts = downloader.download(url, file, ai::CancelToken());
        QCORO_FOREACH(qint64 count, counts)
        bytes = count;
    } catch (const UserError &e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        co_return 1;
    }
    // The last count must equal the full size, so a transfer that ends early without an error
    // still gives exit code 1.
    co_return bytes == fileBytes ? 0 : 1;
}

struct Run
{
    // The -1 values stay when the program could not be spawned; an exit code of -1 also marks a
    // child ended by a signal.
    double seconds = -1;
    long maxRssKb = -1;
    int exitCode = -1;
};

// Spawns the program and keeps serving until it ends.
Run measure(const std::vector<std::string> &command)
{
    // The pointers borrow from command, which outlives the spawn, and the list needs its closing
    // null.
    std::vector<char *> argv;
    for (const std::string &a : command)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        int status = 0;
        rusage usage{};
        // WNOHANG makes wait4 return 0 at once while the child runs, so serving goes on between
        // polls. The end is noticed up to about 5 ms late, for both programs alike.
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            run.seconds = double(clock.nsecsElapsed()) / 1e9;
            run.maxRssKb = usage.ru_maxrss;
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    return run;
}

void TwoGigabytesAgainstCurl(benchmark::State &state)
{
    testsupport::FakeProvider host;
    testsupport::FakeReply big;
    big.patternBytes = fileBytes;
    host.script("GET", "/model.gguf", big);
    const std::string url = (host.base().toString() + QStringLiteral("/model.gguf")).toStdString();
    for (auto _ : state) {
        const Run ours = measure({self, "--download-child", url});
        const Run curl = measure({"curl", "-s", "-o", "/dev/null", url});
        if (ours.exitCode != 0 || curl.exitCode != 0) {
            state.SkipWithError("a download failed");
            break;
        }
        // Only our time becomes the benchmark's own figure. The counters are overwritten in each
        // iteration, so they show the last one.
        state.SetIterationTime(ours.seconds);
        state.counters["our_s"] = ours.seconds;
        state.counters["curl_s"] = curl.seconds;
        state.counters["time_ratio"] = ours.seconds / curl.seconds;
        state.counters["our_peak_MB"] = double(ours.maxRssKb) / 1024;
        state.counters["curl_peak_MB"] = double(curl.maxRssKb) / 1024;
        state.counters["our_MB_per_s"] = double(fileBytes) / 1e6 / ours.seconds;
    }
}
BENCHMARK(TwoGigabytesAgainstCurl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    self = argv[0];
    QCoreApplication app(argc, argv);
    // Checked before benchmark::Initialize, so a child does no benchmark work.
    if (argc == 3 && QByteArrayView(argv[1]) == "--download-child")
        return QCoro::waitFor(fetch(QUrl(QString::fromUtf8(argv[2])), QStringLiteral("/dev/null")));
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
