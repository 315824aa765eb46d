// A child process for the audio store's tests. "add <project>" stores takes
// of two keys without end, printing one line after each; the test kills it
// at random moments. "limited <project>" lowers its file-size limit below
// one take and tries to store one, printing the error it got.
#include "narration/audiostore.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cmath>
#include <cstdio>

#include <signal.h>
#include <sys/resource.h>

using namespace tolvi;

namespace {

voices::VoiceAudio tone(int samples)
{
    QList<float> s(samples);
    for (int i = 0; i < samples; ++i)
        s[i] = float(0.3 * std::sin(2 * M_PI * 440.0 * i / 24000.0));
    return voices::VoiceAudio(s, 24000);
}

QCoro::Task<int> run(QString mode, QString project)
{
    auto store = std::make_shared<narration::AudioStore>(project, QStringLiteral("native"));
    if (mode == QLatin1String("limited")) {
        // Over the limit a write fails with EFBIG instead of a signal.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2048, 2048};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            auto adding = store->add(QStringLiteral("0123456789abcdef0123"), tone(24000 * 4), 2);
            co_await adding;
        } catch (const std::exception &e) {
            std::printf("%s\n", e.what());
            co_return 0;
        }
        std::printf("stored\n");
        co_return 1;
    }
    for (qint64 seed = 0;; ++seed) {
        const QString key = seed % 2 ? QStringLiteral("0123456789abcdef0123") : QStringLiteral("fedcba9876543210fedc");
        auto adding = store->add(key, tone(2400 + int(seed % 7) * 480), seed);
        co_await adding;
        std::printf("%lld\n", static_cast<long long>(seed));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    int result = 2;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            auto running = run(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
            result = co_await running;
        } catch (const std::exception &e) {
            std::printf("%s\n", e.what());
            result = 3;
        }
    }());
    return result;
}
