/*
 * Decides whether animations run and supplies the shared easing curves. on() asks the source given
 * to setSource(), or the desktop when there is none, and takes no answer as true; of() builds on
 * it and turns a false into a zero duration. The source, the desktop's answer and the curves live
 * in function-local statics, made on first use.
 */
#include "shell/ui/motion.h"

#include <QPointF>
#include <QProcess>
#include <QStandardPaths>

namespace tolvi::shell {

namespace {

Motion::Source &source()
{
    static Motion::Source s;
    return s;
}

QEasingCurve bezier(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1.0, 1.0));
    return curve;
}

} // namespace

std::optional<bool> Motion::desktopAnimations()
{
    // Asked once: the setting changes rarely and a process per frame would not do.
    static const std::optional<bool> answer = []() -> std::optional<bool> {
        const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (gsettings.isEmpty())
            return std::nullopt;
        QProcess p;
        p.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("enable-animations")});
        // Blocks the caller for up to a second on the first call. A failed start, a timeout or an
        // error code gives no answer, and that is cached like any other, so it is not tried again
        // in this process.
        if (!p.waitForFinished(1000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(100);
            return std::nullopt;
        }
        const QByteArray out = p.readAllStandardOutput().trimmed();
        if (out == "false")
            return false;
        if (out == "true")
            return true;
        return std::nullopt;
    }();
    return answer;
}

bool Motion::on(const QObject *)
{
    const std::optional<bool> answer = source() ? source()() : desktopAnimations();
    return answer.value_or(true);
}

std::chrono::milliseconds Motion::of(const QObject *context, std::chrono::milliseconds duration)
{
    return on(context) ? duration : std::chrono::milliseconds(0);
}

void Motion::setSource(Source s)
{
    source() = std::move(s);
}

const QEasingCurve &Motion::easeOutCubic()
{
    static const QEasingCurve curve = bezier({0.215, 0.61}, {0.355, 1.0});
    return curve;
}

const QEasingCurve &Motion::easeIn()
{
    static const QEasingCurve curve = bezier({0.42, 0.0}, {1.0, 1.0});
    return curve;
}

} // namespace tolvi::shell
