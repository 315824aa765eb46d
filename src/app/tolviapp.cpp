#include "tolviapp.h"

#include "mainwindow.h"

#include <QApplication>

int tolvi_app_main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    QApplication::setOrganizationName(QStringLiteral("Vantreck"));
    tolvi::app::MainWindow window;
    window.show();
    return QApplication::exec();
}
