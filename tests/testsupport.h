#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVI_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVI_TEST_SANITIZED 1
#endif
#endif
#ifndef TOLVI_TEST_SANITIZED
#define TOLVI_TEST_SANITIZED 0
#endif

namespace tolvi::test {

// True when AddressSanitizer instruments this build. Its shadow memory,
// quarantine and redzones grow a process by themselves, so a bound on how
// much a process grows says nothing about our code there.
inline constexpr bool sanitizedBuild = TOLVI_TEST_SANITIZED;

// The folder of committed fixtures, e.g. fixture("format/example.md").
QString fixture(const QString &relative);

// Reads a whole fixture file; fails the running test when it is missing.
QByteArray readFixture(const QString &relative);

// Copies a committed fixture folder file by file into target, making folders
// as needed; false (with the test failed) when a file could not be copied.
bool copyFixtureFolder(const QString &relative, const QString &target);

// The trimmed standard output of an outside tool run in a folder; fails the
// running test when the tool does not finish.
QString runIn(const QString &folder, const QString &program, const QStringList &arguments);

// Runs the event loop until `done` holds; false when `ms` milliseconds pass
// first.
bool waitUntil(const std::function<bool()> &done, int ms = 5000);

// The processor time of the calling thread, in seconds: what a piece of work
// costs, not how long a loaded machine kept it waiting.
double threadCpuSeconds();

// Runs a test in a fixed local zone (a TZ value) and puts the machine's
// back when it goes.
class LocalZone
{
public:
    explicit LocalZone(const char *zone);
    ~LocalZone();
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace tolvi::test

// The first statement of a test whose point is a bound on the process's
// memory growth.
#define TOLVI_SKIP_MEMORY_BOUND_UNDER_SANITIZER()                                                               \
    do {                                                                                                       \
        if (::tolvi::test::sanitizedBuild)                                                                     \
            GTEST_SKIP() << "A bound on memory growth means nothing under AddressSanitizer, whose own "        \
                            "bookkeeping grows the process; the normal build checks it.";                      \
    } while (false)

