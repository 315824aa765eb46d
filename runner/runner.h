#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

// The program's own parts on Linux: one instance per application-support
// folder, the window's placement, full screen on F11, and the arguments.
namespace tolvi::runner {

// The arguments after the program name as UTF-8 text; one that is not valid
// UTF-8 becomes an empty string in its place.
QStringList decodeArguments(int argc, const char *const *argv);

// "Vantreck.Tolvi.SingleInstance-" and a short hash of the support folder's path.
QString instanceServerName(const QString &supportFolder);

// One running instance per support folder: a lock file guards the database
// beside it, and a local server lets a second launch hand over to the first.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        First,   // this process holds the lock and listens
        Second,  // another instance holds it; activate() was sent when it listened
        Unguarded // the lock file could not be made: run without a guard
    };

    explicit SingleInstance(const QString &supportFolder, QObject *parent = nullptr);
    Role role() const { return m_role; }
    // Whether a second launch reached the first one's server.
    bool delivered() const { return m_delivered; }

Q_SIGNALS:
    // Another launch asked this instance to show itself.
    void activateRequested();

private:
    void listen();

    Role m_role = Role::Unguarded;
    bool m_delivered = false;
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

// Un-minimises the window (back to maximised when it was), raises and activates it.
void activateWindow(QWidget *window);

// The window's placement in QSettings (organisation "Vantreck", application
// "Tolvi", key "WindowPlacement"), in a file inside TOLVI_HOME when that is set.
class WindowPlacement
{
public:
    static constexpr QRect defaultGeometry{10, 10, 1280, 720};
    static constexpr QSize minimumSize{640, 560};

    WindowPlacement();
    explicit WindowPlacement(std::unique_ptr<QSettings> settings);
    // Applies the saved placement, or the first placement when there is none
    // or it is refused.
    void restore(QWidget *window) const;
    // The first placement's client geometry: the default size with the
    // window's frame (title bar and borders, `frame`) at the default origin,
    // the whole frame kept on `workArea`: moved in where an edge would be
    // outside, and smaller where the work area is too small for it (never
    // below the minimum size).
    static QRect firstGeometry(const QRect &workArea, const QMargins &frame);
    // Once the window manager has framed a window given the first placement,
    // moves and shrinks it so that its frame is on its screen's work area:
    // the frame's size is known only then. Watches for a few seconds after
    // the first show, corrects once at most and then lets the writer move it.
    static void keepFrameOnWorkArea(QWidget *window);
    // `geometry`: saveGeometry() of the window, or of its state before full screen.
    void save(const QByteArray &geometry);
    QSettings &settings() { return *m_settings; }

private:
    std::unique_ptr<QSettings> m_settings;
};

// F11 for the whole application: a press that is not an auto-repeat toggles
// borderless full screen on the window's screen; every F11 press is consumed,
// releases pass. Leaving full screen gives back the exact earlier geometry,
// maximised or not.
class FullScreenToggle : public QObject
{
    Q_OBJECT
public:
    explicit FullScreenToggle(QWidget *window);
    void toggle();
    // What to save as the placement: the geometry before full screen while in it.
    QByteArray placement() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    QByteArray m_before;
    QRect m_normal;
    bool m_wasMaximized = false;
};

} // namespace tolvi::runner
