// The program: makes the application and its window, keeps one instance per
// application-support folder, places the window, then loads the application
// library from its own folder and hands it the window and the arguments.
#include "common/appfolders.h"
#include "common/text/utf8.h"
#include "runner.h"

#include <QApplication>
#include <QEvent>
#include <QLibrary>
#include <QMainWindow>

#include <cstdio>
#include <ctime>
#include <optional>

using namespace tolvi;

namespace {

void say(const QString &sentence)
{
    const QByteArray line = text::encodeUtf8(sentence) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

using StartFn = void (*)(QMainWindow *, const QStringList *);
using EndFn = void (*)();

// With TOLVI_FIRST_PAINT_STAMP set, prints the monotonic time of the first
// paint of any widget (nanoseconds) on standard output, for the start-up benchmark.
class FirstPaintStamp : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done && watched->isWidgetType()) {
            m_done = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("first-paint %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

// Saves the placement, then ends the application, before the window closes.
class CloseWatcher : public QObject
{
public:
    CloseWatcher(runner::WindowPlacement &placement, runner::FullScreenToggle &fullScreen, EndFn end)
        : m_placement(placement), m_fullScreen(fullScreen), m_end(end)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && !m_done) {
            m_done = true;
            m_placement.save(m_fullScreen.placement());
            m_end();
            QCoreApplication::quit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    runner::WindowPlacement &m_placement;
    runner::FullScreenToggle &m_fullScreen;
    EndFn m_end;
    bool m_done = false;
};

} // namespace

int main(int argc, char **argv)
{
    const QStringList arguments = runner::decodeArguments(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));

    // A support folder that cannot be made runs without a guard; the
    // application's start then says why it cannot go on.
    QString support;
    try {
        support = AppFolders::support();
    } catch (const std::exception &) {
    }
    std::optional<runner::SingleInstance> instance;
    if (!support.isEmpty()) {
        instance.emplace(support);
        if (instance->role() == runner::SingleInstance::Role::Second)
            return 0;
    }

    QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/libapp.so"));
    if (!library.load()) {
        say(QStringLiteral("Tolvi could not load its application library: %1").arg(library.errorString()));
        return 1;
    }
    auto start = reinterpret_cast<StartFn>(library.resolve("tolvi_app_start"));
    auto end = reinterpret_cast<EndFn>(library.resolve("tolvi_app_end"));
    if (!start || !end) {
        say(QStringLiteral("Tolvi could not start: its application library %1 has no entry point.")
                .arg(library.fileName()));
        return 1;
    }

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tolvi"));
    runner::WindowPlacement placement;
    placement.restore(&window);
    auto *fullScreen = new runner::FullScreenToggle(&window);
    app.installEventFilter(fullScreen);
    CloseWatcher watcher(placement, *fullScreen, end);
    window.installEventFilter(&watcher);
    if (instance)
        QObject::connect(&*instance, &runner::SingleInstance::activateRequested, &window,
                         [&window] { runner::activateWindow(&window); });

    FirstPaintStamp stamp;
    if (qEnvironmentVariableIsSet("TOLVI_FIRST_PAINT_STAMP"))
        app.installEventFilter(&stamp);

    start(&window, &arguments);
    const int code = QApplication::exec();
    // A start that failed ends the loop without a close.
    end();
    return code;
}
