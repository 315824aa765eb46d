#pragma once

#include <QCoroTask>

#include <functional>

class QWidget;

namespace tolvi::shell {

// The Scrivener import as the window's Providers hold it once the import
// sheets register it: asks for a Scrivener folder or zip, runs the import
// and opens the new project (going to the Write tab only with `goToWrite`).
// Gives whether a project was imported.
struct ScrivenerImportEntry
{
    std::function<QCoro::Task<bool>(QWidget *context, bool goToWrite)> importProject;
};

} // namespace tolvi::shell
