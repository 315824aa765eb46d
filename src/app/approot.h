#pragma once

#include "common/providers.h"
#include "common/state/subscription.h"

#include <QWidget>

#include <memory>

namespace tolvi::data {
class BackupService;
class ImportService;
class NamesRepository;
} // namespace tolvi::data
namespace tolvi::shell {
class AppShellCubit;
class BackupCubit;
class ImportCubit;
class ProjectLibraryCubit;
class Router;
class SettingsCubit;
} // namespace tolvi::shell

namespace tolvi::app {

struct AppServices;
class ApiKeysStandIn;
class IdleDictationStandIn;
class RootWorkflows;
class VoiceModelsStandIn;

// The root view, provisional: it makes the holders the shell needs in the
// root's order (settings, shell, the own API keys stand-in, the idle
// dictation stand-in, the dictation models stand-in, backups, imports, the
// project library, the plan and names repositories), fills the Providers that screens read, builds the router on the first location and
// starts the shell holder. Later screens add their holders here. UI thread.
class AppRoot : public QWidget
{
    Q_OBJECT
public:
    explicit AppRoot(AppServices &services, QWidget *parent = nullptr);
    ~AppRoot() override;

    Providers &providers() { return m_providers; }
    shell::Router &router() { return *m_router; }
    shell::AppShellCubit &shellCubit() { return *m_shell; }

    // Once the window has shown its first frame: a notice of the preferences
    // store (a file it could not read) as a snack bar that stays until "OK",
    // and the same sentence on standard error.
    void showStartNotice();

private:
    AppServices &m_services;
    std::unique_ptr<shell::SettingsCubit> m_settings;
    std::unique_ptr<shell::AppShellCubit> m_shell;
    std::unique_ptr<ApiKeysStandIn> m_apiKeys;
    std::unique_ptr<IdleDictationStandIn> m_dictation;
    std::unique_ptr<VoiceModelsStandIn> m_voiceModels;
    std::unique_ptr<data::BackupService> m_backupService;
    std::unique_ptr<shell::BackupCubit> m_backup;
    std::unique_ptr<data::ImportService> m_importService;
    std::unique_ptr<shell::ImportCubit> m_imports;
    std::unique_ptr<shell::ProjectLibraryCubit> m_library;
    std::unique_ptr<RootWorkflows> m_workflows;
    std::unique_ptr<data::NamesRepository> m_names;
    Providers m_providers;
    std::unique_ptr<shell::Router> m_router;
    Subscription m_themeSub;
};

} // namespace tolvi::app
