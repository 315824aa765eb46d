// A process of its own for what must not touch the test process: downloads
// whose peak memory is measured, downloads under a file-size limit, and the
// peak memory of an outside tool.
//
//   download <url> <file>              HttpModelDownloader alone, its reader
//                                      pausing now and then
//   packs <root> <host> <limit>        the Light pack's codec under RLIMIT_FSIZE
//   measure <program> [args...]        runs the program, prints its peak RSS
//
// Prints "key value" lines on standard output.

#include "common/canceltoken.h"
#include "common/preferences/preferencesstore.h"
#include "voices/httpmodeldownloader.h"
#include "voices/voicehosts.h"
#include "voices/voicepacksrepository.h"

#include <QCoreApplication>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

using namespace tolvi;
using namespace tolvi::voices;

namespace {

qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

void say(const char *key, const QString &value)
{
    std::printf("%s %s\n", key, value.toUtf8().constData());
    std::fflush(stdout);
}

constexpr qint64 pauseEveryBytes = 256 * 1024 * 1024;

QCoro::Task<QString> fetch(HttpModelDownloader &downloader, QUrl url, QString file, qint64 *bytes)
{
    try {
        QCoro::AsyncGenerator<qint64> counts = downloader.download(url, file, ai::CancelToken());
        qint64 nextPause = pauseEveryBytes;
        QCORO_FOREACH(qint64 count, counts) {
            *bytes = count;
            // A loaded machine starves this thread at random; a pause now and
            // then starves it for sure, so a read buffer that is not bounded
            // shows on every run (hundreds of MB), not only on a busy day.
            if (count >= nextPause) {
                QThread::msleep(200);
                nextPause += pauseEveryBytes;
            }
        }
    } catch (const UserError &e) {
        co_return e.message();
    }
    co_return QString();
}

int download(const QString &url, const QString &file)
{
    HttpModelDownloader downloader;
    downloader.client().setProxy(QNetworkProxy::NoProxy);
    const qint64 before = peakKb();
    QElapsedTimer clock;
    clock.start();
    qint64 bytes = 0;
    const QString error = QCoro::waitFor(fetch(downloader, QUrl(url), file, &bytes));
    say("seconds", QString::number(clock.elapsed() / 1000.0));
    say("bytes", QString::number(bytes));
    say("hwm-before", QString::number(before));
    say("hwm-after", QString::number(peakKb()));
    if (!error.isEmpty())
        say("error", error);
    return error.isEmpty() ? 0 : 1;
}

QCoro::Task<QString> fetchPack(VoicePacksRepository &repo)
{
    try {
        QCoro::Task<void> downloading = repo.download(VoicePack::Light, ai::CancelToken(), [](qint64, qint64) {});
        co_await downloading;
    } catch (const UserError &e) {
        co_return e.message();
    }
    co_return QString();
}

int packs(const QString &root, const QString &host, qint64 limit, qint64 codecBytes)
{
    data::PreferencesStore preferences(root + QStringLiteral("/preferences.json"));
    data::PreferencesStore::Changes changes;
    changes.setString(VoiceHosts::modelHostKey.toString(), host)
        .setString(VoiceHosts::qwenOwnerKey.toString(), QStringLiteral("qwen-owner"));
    preferences.write(changes);
    VoicePackCatalogue catalogue = VoicePackCatalogue::standard();
    catalogue.codec.bytes = codecBytes;
    HttpModelDownloader downloader;
    downloader.client().setProxy(QNetworkProxy::NoProxy);
    VoicePacksRepository repo(root, downloader, preferences, {}, catalogue);

    // Writing past the limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &small);
    say("error", QCoro::waitFor(fetchPack(repo)));
    int parts = 0;
    QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++parts;
    }
    say("parts", QString::number(parts));
    return 0;
}

int measure(char **argv)
{
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return 2;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    say("seconds", QString::number(clock.elapsed() / 1000.0));
    say("maxrss", QString::number(usage.ru_maxrss));
    say("exit", QString::number(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArrayView(argv[1]) == "measure")
        return measure(argv + 2);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QStringLiteral("download"))
        return download(args[2], args[3]);
    if (args.size() == 6 && args[1] == QStringLiteral("packs"))
        return packs(args[2], args[3], args[4].toLongLong(), args[5].toLongLong());
    std::fprintf(stderr, "usage: download <url> <file> | packs <root> <host> <limit> <codec bytes> | measure ...\n");
    return 2;
}
