/*
 * Gives tests their fixtures, outside tools, event-loop waits, processor times and a temporary
 * time zone. Helpers that hit trouble with files or tools record a non-fatal failure and return an
 * empty or false value, so the calling test keeps running unless it checks the result.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <ctime>

namespace tolvi::test {

double threadCpuSeconds()
{
    timespec t{};
    // The clock's starting point carries no meaning; subtract two readings taken on the same
    // thread.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QString fixture(const QString &relative)
{
    return QStringLiteral(TOLVI_FIXTURES_DIR "/") + relative;
}

QByteArray readFixture(const QString &relative)
{
    QFile f(fixture(relative));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << relative.toStdString();
        return {};
    }
    return f.readAll();
}

bool copyFixtureFolder(const QString &relative, const QString &target)
{
    const QDir source(fixture(relative));
    QDirIterator it(source.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path below the fixture folder is kept, so "sub/a.md" lands in target/sub/a.md.
        const QString to = target + u'/' + source.relativeFilePath(file);
        // QFile::copy refuses to overwrite, so a file already in the target fails the copy; files
        // copied before it stay.
        if (!QDir().mkpath(QFileInfo(to).path()) || !QFile::copy(file, to)) {
            ADD_FAILURE() << "could not copy " << file.toStdString() << " to " << to.toStdString();
            return false;
        }
    }
    return true;
}

QString runIn(const QString &folder, const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, arguments);
    // Also false when the program could not start. The exit code is not looked at.
    if (!p.waitForFinished()) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds without running
    // any events.
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// m_had tells an unset TZ from an empty one, which m_old alone could not. Both are read before the
// variable is overwritten.
LocalZone::LocalZone(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

LocalZone::~LocalZone()
{
    if (m_had)
        qputenv("TZ", m_old);
    else
        qunsetenv("TZ");
    // The C library keeps the zone it last read, so it must be told after each change.
    tzset();
}

} // namespace tolvi::test
