// Renders a made-up book in a child process under the limits it is given, so
// that tests can stop its writes (RLIMIT_FSIZE, which also holds for root)
// or cap its memory (RLIMIT_AS), and prints the outcome on one line.
//
//   narration_audiobook_writer <folder> <minutes> <file-size limit or 0> <memory headroom MB or 0>
#include "narration/audiobookrenderer.h"

#include "voices/voiceengine.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

using namespace tolvi;

namespace {

// A tone per line, made at once: the encoder is all this process does.
class ToneEngine : public voices::VoiceEngine
{
public:
    QCoro::Task<voices::VoiceAudio> design(QString, int, QString, QString) override
    {
        throw voices::VoiceEngineException(QStringLiteral("No design here."));
    }
    QCoro::Task<voices::VoiceAudio> speak(QString, voices::VoiceReference, voices::SpeakOptions) override
    {
        QList<float> samples(10 * 24000);
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = float(0.3 * std::sin(double(i) * 0.05 + double(++m_n % 7)));
        co_return voices::VoiceAudio(samples, 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }

private:
    qint64 m_n = 0;
};

// The process's mapped memory now, in bytes.
long long mappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            long long kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

QCoro::Task<int> run(QString folder, int minutes)
{
    // Ten-second lines with a short pause, in chapters of ten minutes.
    QList<narration::AudiobookSection> sections;
    const int lines = minutes * 6;
    for (int k = 0; k < lines; ++k) {
        if (k % 60 == 0)
            sections.append(narration::AudiobookSection{QStringLiteral("Chapter %1").arg(k / 60 + 1), {}});
        sections.last().lines.append(narration::AudiobookLine{QStringLiteral("line"), std::nullopt, 0.0});
    }
    ToneEngine engine;
    narration::AudiobookRenderer renderer(
        &engine, nullptr,
        [](std::optional<QString>) -> QCoro::Task<std::optional<voices::VoiceReference>> {
            co_return voices::VoiceReference{};
        },
        std::nullopt);
    try {
        auto rendering = renderer.render(sections, std::nullopt, QStringLiteral("Book"), ai::CancelToken(), folder,
                                         1.0, narration::AudiobookFormat::flac, narration::AudiobookLayout::single,
                                         {});
        const narration::AudiobookResult result = co_await rendering;
        std::printf("done %lld\n", static_cast<long long>(result.duration));
    } catch (const UserError &e) {
        std::printf("failed %s\n", e.message().toUtf8().constData());
    } catch (const std::exception &e) {
        std::printf("error %s\n", e.what());
    }
    std::fflush(stdout);
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int minutes = std::atoi(argv[2]);
    const long long sizeLimit = std::atoll(argv[3]);
    const long long headroom = std::atoll(argv[4]);
    // A write past the size limit then fails with EFBIG instead of ending us.
    std::signal(SIGXFSZ, SIG_IGN);
    if (sizeLimit > 0) {
        rlimit limit{rlim_t(sizeLimit), rlim_t(sizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
    }
    if (headroom > 0) {
        const rlim_t cap = rlim_t(mappedBytes() + headroom * 1024 * 1024);
        rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 3;
    }
    int code = 0;
    QTimer::singleShot(0, [&] {
        [](QString folder, int minutes, int *code) -> QCoro::Task<void> {
            auto t = run(folder, minutes);
            *code = co_await t;
            QCoreApplication::quit();
        }(folder, minutes, &code);
    });
    app.exec();
    return code;
}
