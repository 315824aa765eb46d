/*
 * Caches the application's version at load; without an application object the earlier text stays.
 */
#include "appversion.h"

#include <QCoreApplication>

namespace tolvi::shell {

QCoro::Task<void> AppVersion::load()
{
    try {
        if (QCoreApplication::instance())
            s_current = QCoreApplication::applicationVersion();
    } catch (...) {
    }
    co_return;
}

} // namespace tolvi::shell
