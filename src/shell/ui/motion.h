#pragma once

#include <QEasingCurve>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

namespace tolvi::shell {

// Whether animations run. They stop only when the desktop asks for no
// animations (GNOME's "enable-animations", read once through gsettings);
// where the desktop says nothing, they run. Tests set the source. UI thread.
class Motion
{
public:
    // Answers true (animate), false (do not) or nothing (the desktop says nothing).
    using Source = std::function<std::optional<bool>()>;

    static bool on(const QObject *context = nullptr);
    // `duration`, or zero when animations do not run.
    static std::chrono::milliseconds of(const QObject *context, std::chrono::milliseconds duration);

    // Replaces where the setting is read (null: the desktop again); the
    // answer is read afresh on every call to on().
    static void setSource(Source source);
    // GNOME's setting; nothing when gsettings or the key is missing.
    static std::optional<bool> desktopAnimations();

    // The shared curves, cubic Béziers through (0, 0) and (1, 1):
    // ease-out cubic (0.215, 0.61), (0.355, 1.0) and ease-in (0.42, 0), (1, 1).
    static const QEasingCurve &easeOutCubic();
    static const QEasingCurve &easeIn();
};

} // namespace tolvi::shell
