#pragma once

// Keystrokes typed through the X server into shown editors, timed from the
// key's arrival in the program to the end of the paint that shows it, for
// the benchmarks of on-screen editors (run under xvfb-run with xdotool).

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace tolvi::bench {

using namespace Qt::StringLiterals;

inline constexpr double frameMs = 16.7;

struct Figures
{
    double p50 = 0, p99 = 0;
};

inline Figures figures(QList<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

inline QElapsedTimer &monotonic()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

// The program's name in its failure sentences.
inline const char *program = "bench";

[[noreturn]] inline void fail(const char *why)
{
    std::fprintf(stderr, "%s: %s\n", program, why);
    std::exit(1);
}

// Either editor, recording when each key reached it and when the paint that
// followed ended: every key not yet painted is shown by that paint.
template<typename Base>
class Timed : public Base
{
public:
    using Base::Base;
    QList<qint64> arrivals;
    QList<double> *samples = nullptr;
    std::function<void()> painted;

protected:
    void paintEvent(QPaintEvent *e) override
    {
        Base::paintEvent(e);
        const qint64 now = monotonic().nsecsElapsed();
        if (samples)
            for (qint64 a : std::as_const(arrivals))
                samples->append(double(now - a) / 1e6);
        arrivals.clear();
        if (painted)
            painted();
    }
};

// The first sight of a key press in the program (the window's shortcut
// check comes before the widget's press) is its arrival.
class Arrivals : public QObject
{
public:
    std::function<void(qint64)> pressed; // at the focus widget, with the arrival
    QWidget *target = nullptr;

protected:
    bool eventFilter(QObject *receiver, QEvent *e) override
    {
        if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
            if (!m_stamp)
                m_stamp = monotonic().nsecsElapsed();
            if (e->type() == QEvent::KeyPress && receiver == target) {
                if (pressed)
                    pressed(*m_stamp);
                m_stamp.reset();
            }
        }
        return false;
    }

private:
    std::optional<qint64> m_stamp;
};

inline void settle(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

template<typename F>
bool waitUntil(F done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Types `count` letters into the focused window through the X server and
// waits until each one has been painted.
inline void typeThroughX(QWidget *target, Arrivals &arrivals, QList<double> &samples, int count, int round)
{
    target->window()->raise();
    target->activateWindow();
    target->setFocus();
    if (!waitUntil([&] { return target->window()->isActiveWindow() && QApplication::focusWidget() == target; }))
        fail("the window never got the keyboard focus");
    arrivals.target = target;
    QString letters;
    for (int i = 0; i < count; ++i)
        letters += QChar(u'a' + (round * count + i) % 26);
    const qsizetype before = samples.size();
    QProcess xdotool;
    // A pause between keys longer than either side's work, so that no key
    // waits behind the one before it.
    xdotool.start(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"40"_s, letters});
    if (!xdotool.waitForStarted(5000))
        fail("xdotool did not start; run scripts/setup");
    if (!waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 60000) || xdotool.exitCode() != 0)
        fail("xdotool failed");
    if (!waitUntil([&] { return samples.size() - before == count; }, 5000))
        fail("not every typed key reached the window");
}

} // namespace tolvi::bench
