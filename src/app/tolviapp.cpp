#include "tolviapp.h"

#include "application.h"

#include <QApplication>
#include <QTimer>

int tolvi_app_main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    QApplication::setApplicationVersion(tolvi::app::buildVersion());
    tolvi::app::Application root;
    // Started inside the event loop, so that a failure of the very first step
    // can still end the loop with its exit code.
    QTimer::singleShot(0, &app, [&root] { root.main(); });
    return QApplication::exec();
}
