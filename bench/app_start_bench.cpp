// Start-up and tab switch of the program, run on an X display (Xvfb):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/app_start_bench
// Cold start: from launching `tolvi` to its first painted frame, against a
// bare Qt Widgets program with one 1280 × 720 window and a label, launched
// the same way in the same run; prints both medians and their ratio. Tab
// switch: from the click on a tab to the new tab painted, in process, against
// the 16.7 ms frame budget.
#include "app/application.h"
#include "app/approot.h"
#include "shell/ui/router.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Milliseconds from launch to the program's "first-paint" line.
double launchToPaint(const QString &program, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVI_HOME"), home);
    env.insert(QStringLiteral("TOLVI_FIRST_PAINT_STAMP"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    const long long launched = monotonicNs();
    p.start(program, {});
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && clock.elapsed() < 30000) {
        p.waitForReadyRead(50);
        out += p.readAllStandardOutput();
    }
    p.kill();
    p.waitForFinished();
    const int at = out.indexOf("first-paint ");
    if (at < 0)
        return -1;
    const long long painted = out.mid(at + 12).trimmed().split('\n').first().toLongLong();
    return double(painted - launched) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class PaintWatch : public QObject
{
public:
    long long paintedAt = 0;

protected:
    // The new tab's page title painted.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !paintedAt && watched->objectName() == u"placeholder.title")
            paintedAt = monotonicNs();
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    const QString dir = QCoreApplication::applicationDirPath();
    constexpr int runs = 7;

    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("support")));
    QFile prefs(home.filePath(QStringLiteral("support/preferences.json")));
    if (!prefs.open(QIODevice::WriteOnly))
        return 1;
    prefs.write("{\"onboardingDone\": true}");
    prefs.close();
    launchToPaint(dir + QStringLiteral("/tolvi"), home.path()); // the library in the page cache, the home made

    std::vector<double> tolvi, bare;
    for (int i = 0; i < runs; ++i) {
        tolvi.push_back(launchToPaint(dir + QStringLiteral("/tolvi"), home.path()));
        bare.push_back(launchToPaint(dir + QStringLiteral("/bare_window_paint"), home.path()));
    }
    const double t = median(tolvi), b = median(bare);
    std::printf("cold start to first paint (median of %d): tolvi %.1f ms, bare Qt window %.1f ms, ratio %.2f\n", runs, t,
                b, b > 0 ? t / b : 0.0);

    // Tab switch in process, on the program's own root.
    qputenv("TOLVI_HOME", home.path().toUtf8());
    QMainWindow window;
    window.resize(1280, 720);
    tolvi::app::Application application(&window);
    if (QCoro::waitFor(application.main()) != 0)
        return 1;
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const char *tabs[] = {"tab.manage", "tab.plan", "tab.contents", "tab.write"};
    std::vector<double> switches;
    for (int round = 0; round < 5; ++round) {
        for (const char *key : tabs) {
            QWidget *tab = window.findChild<QWidget *>(QString::fromLatin1(key));
            if (!tab)
                return 1;
            PaintWatch watch;
            qApp->installEventFilter(&watch);
            const long long clicked = monotonicNs();
            QTest::mouseClick(tab, Qt::LeftButton);
            QElapsedTimer clock;
            clock.start();
            while (!watch.paintedAt && clock.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            qApp->removeEventFilter(&watch);
            if (watch.paintedAt)
                switches.push_back(double(watch.paintedAt - clicked) / 1e6);
            QTest::qWait(300); // the transition ends between clicks
        }
    }
    const double s = median(switches);
    std::printf("tab switch, click to new tab painted (median of %zu): %.2f ms, %.2f of the 16.7 ms frame budget\n",
                switches.size(), s, s / 16.7);
    return 0;
}
