#include "application.h"

#include "approot.h"

#include "common/assets/assetreader.h"
#include "common/errors.h"
#include "common/text/utf8.h"
#include "createservices.h"
#include "mainwindow.h"
#include "shell/adsservice.h"
#include "shell/appversion.h"
#include "shell/licences.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace tolvi::app {

namespace {

QString unexpectedFailure(const char *what)
{
    return QStringLiteral("Tolvi could not start because of an unexpected failure (%1).").arg(QString::fromUtf8(what));
}

// An offscreen or minimal platform shows no window, and a window nobody can
// close would keep the failed start running for ever.
bool hasScreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != u"offscreen" && platform != u"minimal";
}

} // namespace

QString buildVersion()
{
    return QStringLiteral(TOLVI_APP_VERSION);
}

QStringList shippedFontKeys()
{
    QStringList keys;
    for (const char *style : {"Regular", "Italic", "Medium", "MediumItalic", "SemiBold", "SemiBoldItalic", "Bold",
                              "BoldItalic"})
        keys.append(QStringLiteral("assets/fonts/Inter-%1.otf").arg(QLatin1String(style)));
    for (const char *style : {"Regular", "Italic", "Bold", "BoldItalic"})
        keys.append(QStringLiteral("assets/fonts/Literata-%1.ttf").arg(QLatin1String(style)));
    return keys;
}

QStringList registerShippedFonts(const AssetReader &assets)
{
    QStringList families;
    for (const QString &key : shippedFontKeys()) {
        const int id = QFontDatabase::addApplicationFontFromData(assets.bytes(key));
        if (id < 0)
            throw UserError(QStringLiteral("Tolvi could not load its font “%1”; reinstall Tolvi to bring it back.").arg(key));
        for (const QString &family : QFontDatabase::applicationFontFamilies(id))
            if (!families.contains(family))
                families.append(family);
    }
    return families;
}

void reportStartFailure(const QString &sentence, bool showWindow)
{
    const QByteArray line = text::encodeUtf8(sentence) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (!showWindow)
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tolvi could not start"), sentence, QMessageBox::Ok);
    box.exec();
}

Application::Application(QMainWindow *window)
    : m_window(window)
{
}

AppRoot *Application::root() const
{
    return m_root;
}

Application::~Application()
{
    // The root view goes before the services it shows.
    delete m_root.data();
    m_ownWindow.reset();
    m_services.reset();
}

QCoro::Task<int> Application::main()
{
    QString failure;
    try {
        // 1. The UI bindings: the application object exists; the shipped
        // fonts join it.
        registerShippedFonts(AssetReader::besideProgram());
        // 2. The licence texts, read only when the licence page asks; a run
        // registers them once.
        shell::LicenceRegistry::instance().clear();
        shell::registerFontLicences(shell::LicenceRegistry::instance(), AssetReader::besideProgram());
        // 3. The service graph.
        auto created = createServices();
        m_services = co_await created;
        if (m_servicesChange)
            m_servicesChange(*m_services);
        // 4. The program's version.
        auto version = shell::AppVersion::load();
        co_await version;
        // 5. The main window.
        if (!m_window) {
            m_ownWindow = std::make_unique<MainWindow>();
            m_window = m_ownWindow.get();
        }
        m_root = new AppRoot(*m_services, nullptr, m_clock);
        m_window->setCentralWidget(m_root);
        m_window->show();
        // After the first frame, so the notice never shows before the window.
        QTimer::singleShot(0, m_root, [root = m_root] { root->showStartNotice(); });
        // 6. The ads service, not awaited.
        m_services->platform->ads->start();
        co_return 0;
    } catch (const UserError &error) {
        failure = error.message();
    } catch (const std::exception &error) {
        failure = unexpectedFailure(error.what());
    }
    delete m_root.data();
    m_ownWindow.reset();
    m_services.reset();
    reportStartFailure(failure, hasScreen());
    QCoreApplication::exit(1);
    co_return 1;
}

} // namespace tolvi::app
