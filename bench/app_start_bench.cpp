// Start-up and tab switch of the program, run on an X display (Xvfb):
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/app_start_bench
// Cold start: from launching `tolvi` to its first painted frame, against a
// bare Qt Widgets program with one 1280 × 720 window and a label, launched
// the same way in the same run; prints both medians and their ratio. Tab
// switch: from the click on a tab to the first paint on that tab's own page
// (the real screens the program builds), in process, for each tab against the
// 16.7 ms frame budget. Exits non-zero when a figure could not be taken.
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

// The first paint of the page the shell shows for a branch, or of anything on
// it: the branch's page is built on its first showing, so it is looked up
// at each paint.
class PaintWatch : public QObject
{
public:
    PaintWatch(tolvi::shell::NavigationShell &shell, int branch) : m_shell(shell), m_branch(branch) {}
    long long paintedAt = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || paintedAt || !watched->isWidgetType())
            return false;
        QWidget *page = m_shell.currentIndex() == m_branch ? m_shell.page(m_branch) : nullptr;
        auto *widget = static_cast<QWidget *>(watched);
        if (page && (widget == page || page->isAncestorOf(widget)))
            paintedAt = monotonicNs();
        return false;
    }

private:
    tolvi::shell::NavigationShell &m_shell;
    int m_branch;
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
    if (std::count(tolvi.begin(), tolvi.end(), -1.0) || std::count(bare.begin(), bare.end(), -1.0)) {
        std::fprintf(stderr, "a launch never reported its first paint\n");
        return 1;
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
    QWidget *first = window.findChild<QWidget *>(QString::fromLatin1(tabs[0]));
    tolvi::shell::Router *router = first ? tolvi::shell::Router::of(first) : nullptr;
    if (!router) {
        std::fprintf(stderr, "the tab bar or its router is missing\n");
        return 1;
    }
    tolvi::shell::NavigationShell &shell = router->shell();
    std::vector<std::vector<double>> switches(std::size(tabs));
    for (int round = 0; round < 5; ++round) {
        for (size_t i = 0; i < std::size(tabs); ++i) {
            const int branch = int(i);
            QWidget *tab = window.findChild<QWidget *>(QString::fromLatin1(tabs[i]));
            if (!tab) {
                std::fprintf(stderr, "no %s in the tab bar\n", tabs[i]);
                return 1;
            }
            if (shell.currentIndex() == branch)
                continue; // a click on the current tab shows nothing new
            PaintWatch watch(shell, branch);
            qApp->installEventFilter(&watch);
            const long long clicked = monotonicNs();
            QTest::mouseClick(tab, Qt::LeftButton);
            QElapsedTimer clock;
            clock.start();
            while (!watch.paintedAt && clock.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            qApp->removeEventFilter(&watch);
            if (!watch.paintedAt || shell.currentIndex() != branch) {
                std::fprintf(stderr, "%s: the click never painted its tab (at %s)\n", tabs[i],
                             qPrintable(router->location()));
                return 1;
            }
            switches[i].push_back(double(watch.paintedAt - clicked) / 1e6);
            QTest::qWait(300); // the transition ends between clicks
        }
    }
    for (size_t i = 0; i < std::size(tabs); ++i) {
        if (switches[i].empty()) {
            std::fprintf(stderr, "%s was never switched to\n", tabs[i]);
            return 1;
        }
        const double s = median(switches[i]);
        std::printf("tab switch to %-13s click to its page painted (median of %zu): %.2f ms, %.2f of the 16.7 ms "
                    "frame budget\n",
                    tabs[i] + 4, switches[i].size(), s, s / 16.7);
    }
    return 0;
}
