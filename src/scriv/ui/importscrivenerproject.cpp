#include "scriv/ui/importscrivenerproject.h"

#include "common/errors.h"
#include "common/providers.h"
#include "scriv/import/scrivenerimportcubit.h"
#include "scriv/ui/scrivenerimportsheet.h"
#include "scriv/ui/scrivenerreportsheet.h"
#include "scriv/ui/scrivenersourcesheet.h"
#include "shell/appshellcubit.h"
#include "shell/ui/router.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QWidget>

#include <coroutine>

namespace tolvi::scriv::ui {

namespace {

Q_LOGGING_CATEGORY(lcScrivImport, "tolvi.scriv.import")

// Resumes from the event loop, once what the current frame queued has run.
struct EndOfFrame
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

QString writeRoute() { return QStringLiteral("/write"); }

ScrivImportServices fromProviders(QWidget *context)
{
    Providers *providers = context ? Providers::of(context) : nullptr;
    if (!providers)
        throw StateError(QStringLiteral("No services for the Scrivener import"));
    ScrivImportServices services;
    services.cubit = &providers->get<ScrivenerImportCubit>();
    services.shell = &providers->get<shell::AppShellCubit>();
    services.router = providers->find<shell::Router>();
    return services;
}

// The started choice, awaited to its end. The holder turns every failure of
// a choice into its failed state, so anything that still escapes is a fault
// of ours: logged, and the import goes on to its reset.
QCoro::Task<void> finish(QCoro::Task<void> choosing)
{
    try {
        co_await std::move(choosing);
    } catch (const std::exception &e) {
        qCCritical(lcScrivImport) << "Scrivener choice ended with" << e.what();
    }
}

} // namespace

QCoro::Task<bool> importScrivenerProject(QWidget *context, ScrivImportServices services, bool goToWrite)
{
    QPointer<QWidget> caller(context);
    ScrivenerImportCubit &cubit = *services.cubit;
    shell::AppShellCubit &appShell = *services.shell;
    const QPointer<shell::Router> router = services.router;
    // The holders are the root's, as the router is: once the router went
    // with the root, neither may be touched.
    const bool routed = router;
    const auto rootGone = [&router, routed] { return routed && !router; };

    QCoro::Task<std::optional<ScrivSourceChoice>> choosingSource = showScrivenerSourceSheet(context);
    const std::optional<ScrivSourceChoice> choice = co_await std::move(choosingSource);
    if (!choice || !caller || rootGone())
        co_return false;

    // Runs on its own while the sheet follows the holder's states.
    QCoro::Task<void> choosing = *choice == ScrivSourceChoice::Folder ? cubit.chooseFolder() : cubit.chooseZip();
    QCoro::Task<std::optional<ScrivImportState>> showing = showScrivenerImportSheet(caller, cubit);
    const std::optional<ScrivImportState> result = co_await std::move(showing);
    if (rootGone())
        co_return false;
    // A check still running after "Cancel" may publish once more; the reset
    // after its end leaves the holder idle.
    QCoro::Task<void> ending = finish(std::move(choosing));
    co_await std::move(ending);
    if (rootGone())
        co_return false;
    cubit.reset();

    if (!result || !result->projectId || !result->report)
        co_return false;
    const ScrivImportReport report = *result->report;
    QCoro::Task<void> opening = appShell.switchTo(*result->projectId);
    co_await std::move(opening);
    if (rootGone())
        co_return false;
    if (goToWrite && caller && router)
        router->go(writeRoute());
    co_await EndOfFrame{};
    QWidget *where = router && router->view() ? router->view() : caller.data();
    if (where) {
        QCoro::Task<void> reporting = showScrivenerReportSheet(where, report);
        co_await std::move(reporting);
    }
    co_return true;
}

QCoro::Task<bool> importScrivenerProject(QWidget *context, bool goToWrite)
{
    QCoro::Task<bool> importing = importScrivenerProject(context, fromProviders(context), goToWrite);
    co_return co_await std::move(importing);
}

shell::ScrivenerImportEntry scrivenerImportEntry()
{
    shell::ScrivenerImportEntry entry;
    entry.importProject = [](QWidget *context, bool goToWrite) { return importScrivenerProject(context, goToWrite); };
    return entry;
}

} // namespace tolvi::scriv::ui
