#include "runner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QStringDecoder>

namespace tolvi::runner {

QStringList decodeArguments(int argc, const char *const *argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(QByteArrayView(argv[i]));
        args.append(utf8.hasError() ? QString() : text);
    }
    return args;
}

QString instanceServerName(const QString &supportFolder)
{
    const QByteArray hash = QCryptographicHash::hash(QDir::cleanPath(supportFolder).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("Vantreck.Tolvi.SingleInstance-") + QString::fromLatin1(hash.toHex().left(16));
}

SingleInstance::SingleInstance(const QString &supportFolder, QObject *parent)
    : QObject(parent)
    , m_name(instanceServerName(supportFolder))
{
    QDir().mkpath(supportFolder);
    m_lock = std::make_unique<QLockFile>(QDir(supportFolder).filePath(QStringLiteral("tolvi.lock")));
    // Stale only when its owner is dead, however long that owner has run.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_role = Role::First;
        listen();
        return;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        // No lock file could be made: run without a guard.
        m_role = Role::Unguarded;
        return;
    }
    m_role = Role::Second;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(1000)) {
        socket.write("activate\n");
        socket.waitForBytesWritten(1000);
        m_delivered = true;
        socket.disconnectFromServer();
    }
}

void SingleInstance::listen()
{
    // A name left by a killed instance would refuse the listen.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name))
        return;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith("activate"))
                    Q_EMIT activateRequested();
            });
        }
    });
}

void activateWindow(QWidget *window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

namespace {

std::unique_ptr<QSettings> placementSettings()
{
    const QByteArray home = qgetenv("TOLVI_HOME");
    if (!home.isEmpty())
        return std::make_unique<QSettings>(QDir(QString::fromLocal8Bit(home)).filePath(QStringLiteral("Vantreck/Tolvi.conf")),
                                           QSettings::IniFormat);
    return std::make_unique<QSettings>(QStringLiteral("Vantreck"), QStringLiteral("Tolvi"));
}

const QString placementKey = QStringLiteral("WindowPlacement");

} // namespace

WindowPlacement::WindowPlacement()
    : m_settings(placementSettings())
{
}

WindowPlacement::WindowPlacement(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings))
{
}

QRect WindowPlacement::firstGeometry(const QRect &workArea, const QMargins &frame)
{
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    // What the work area leaves for the client, but never under the minimum.
    const QSize size(std::max(minimumSize.width(), std::min(defaultGeometry.width(), workArea.width() - frameWidth)),
                     std::max(minimumSize.height(), std::min(defaultGeometry.height(), workArea.height() - frameHeight)));
    // The frame's corner at the origin, pulled in until its far edges are on
    // the work area too; the near edges win when it cannot be both.
    const auto place = [](int origin, int start, int length, int room) {
        return std::max(start, std::min(origin, start + room - length));
    };
    const int x = place(defaultGeometry.x(), workArea.x(), size.width() + frameWidth, workArea.width());
    const int y = place(defaultGeometry.y(), workArea.y(), size.height() + frameHeight, workArea.height());
    return {QPoint(x + frame.left(), y + frame.top()), size};
}

namespace {

// Watches a window given the first placement until its frame is known.
class FrameKeeper : public QObject
{
public:
    explicit FrameKeeper(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        m_clock.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_window && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize))
            QTimer::singleShot(0, this, [this] { check(); });
        return QObject::eventFilter(watched, event);
    }

private:
    void check()
    {
        // A manager that frames the window does so within moments of its
        // showing; later moves are the writer's own.
        if (!m_window || m_clock.elapsed() > settleMs) {
            deleteLater();
            return;
        }
        if (!m_window->isVisible() || m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            return;
        const QRect frame = m_window->frameGeometry();
        const QRect client = m_window->geometry();
        const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                               frame.right() - client.right(), frame.bottom() - client.bottom());
        if (margins.isNull())
            return;
        QScreen *screen = m_window->screen();
        if (!screen)
            return;
        const QRect work = screen->availableGeometry();
        if (!work.contains(frame)) {
            const QRect fitted = WindowPlacement::firstGeometry(work, margins);
            m_window->resize(fitted.size());
            m_window->move(fitted.topLeft() - QPoint(margins.left(), margins.top()));
        }
        deleteLater();
    }

    static constexpr qint64 settleMs = 3000;
    QPointer<QWidget> m_window;
    QElapsedTimer m_clock;
};

} // namespace

void WindowPlacement::keepFrameOnWorkArea(QWidget *window)
{
    new FrameKeeper(window);
}

void WindowPlacement::restore(QWidget *window) const
{
    window->setMinimumSize(minimumSize);
    const QVariant saved = m_settings->value(placementKey);
    if (saved.typeId() == QMetaType::QByteArray && window->restoreGeometry(saved.toByteArray()))
        return;
    // The frame's size is the window manager's, known once it has framed
    // the window; until then the client goes where its frame should be.
    // A window's position includes its frame (its geometry does not), so the
    // manager puts the title bar, not the text, at the origin.
    QScreen *screen = window->screen();
    const QRect first = screen ? firstGeometry(screen->availableGeometry(), QMargins()) : defaultGeometry;
    window->resize(first.size());
    window->move(first.topLeft());
    keepFrameOnWorkArea(window);
}

void WindowPlacement::save(const QByteArray &geometry)
{
    m_settings->setValue(placementKey, geometry);
    m_settings->sync();
}

FullScreenToggle::FullScreenToggle(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

void FullScreenToggle::toggle()
{
    if (!m_window)
        return;
    if (m_window->isFullScreen()) {
        // The client geometry itself: a placement restored through the frame
        // lands off by the window manager's decoration.
        if (m_wasMaximized) {
            m_window->showMaximized();
        } else {
            m_window->showNormal();
            m_window->setGeometry(m_normal);
        }
        m_before.clear();
        return;
    }
    m_before = m_window->saveGeometry();
    m_wasMaximized = m_window->isMaximized();
    m_normal = m_window->geometry();
    m_window->showFullScreen();
}

QByteArray FullScreenToggle::placement() const
{
    if (m_window && m_window->isFullScreen() && !m_before.isEmpty())
        return m_before;
    return m_window ? m_window->saveGeometry() : QByteArray();
}

bool FullScreenToggle::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F11) {
            if (!key->isAutoRepeat())
                toggle();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tolvi::runner
