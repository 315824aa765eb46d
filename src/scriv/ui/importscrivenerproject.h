#pragma once

#include "shell/ui/scrivenerimportentry.h"

#include <QCoroTask>
#include <QPointer>

class QWidget;

namespace tolvi::shell {
class AppShellCubit;
class Router;
} // namespace tolvi::shell

namespace tolvi::scriv {
class ScrivenerImportCubit;
}

namespace tolvi::scriv::ui {

// What an import works with; the holders outlive it, the router may be
// absent (the report then shows over the calling screen).
struct ScrivImportServices
{
    ScrivenerImportCubit *cubit = nullptr;
    shell::AppShellCubit *shell = nullptr;
    QPointer<shell::Router> router;
};

// The whole Scrivener import from `context`, the calling screen: the source
// sheet, the import sheet while the holder checks and imports, then the new
// project opened (and the Write tab shown with `goToWrite`, when the calling
// screen is still there) and the report sheet over the root navigator's
// window, or the calling screen's. Gives true when a project was imported and
// opened, also when there was nowhere left to show the report; completes once
// the report sheet has closed. The holder is reset at the end, after the
// choice it started has ended. UI thread.
QCoro::Task<bool> importScrivenerProject(QWidget *context, ScrivImportServices services, bool goToWrite = true);
// The same with the services of the window's Providers: the import holder,
// the shell holder and the router (optional). Throws StateError without
// Providers, std::logic_error without either holder.
QCoro::Task<bool> importScrivenerProject(QWidget *context, bool goToWrite = true);

// The entry the root registers in Providers for the Manage tab and onboarding.
shell::ScrivenerImportEntry scrivenerImportEntry();

} // namespace tolvi::scriv::ui
