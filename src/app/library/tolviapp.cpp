#include "app/library/tolviapp.h"

#include "app/application.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace {

std::unique_ptr<tolvi::app::Application> &root()
{
    static std::unique_ptr<tolvi::app::Application> instance;
    return instance;
}

} // namespace

void tolvi_app_start(QMainWindow *window, const QStringList *)
{
    QApplication::setApplicationVersion(tolvi::app::buildVersion());
    root() = std::make_unique<tolvi::app::Application>(window);
    // Started inside the event loop, so that a failure of the very first step
    // can still end the loop with its exit code.
    QTimer::singleShot(0, qApp, [] {
        if (root())
            root()->main();
    });
}

void tolvi_app_end()
{
    root().reset();
}
