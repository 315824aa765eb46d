#pragma once

#include "common/providers.h"
#include "common/state/subscription.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

namespace tolvi::data {
class BackupService;
class BinderRepository;
class ImportService;
class NamesRepository;
struct ProjectSummary;
} // namespace tolvi::data
namespace tolvi::editor {
class EditorBloc;
}
namespace tolvi::plan {
class PlanNotesCubit;
}
namespace tolvi::ai {
class AiMarksRepositoryPort;
class AiRequestCubitPort;
} // namespace tolvi::ai
namespace tolvi::narration {
class AudioPrerendererPort;
class ReadAloudCubitPort;
} // namespace tolvi::narration
namespace tolvi::voicelib {
class VoicesCubitPort;
}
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
// project library, the plan and names repositories, the binder repository,
// the AI marks stand-in, the editor holder and the plan notes holder), fills
// the Providers that screens read, builds the router on the first location
// and starts the shell holder. Each opening of a project opens its last
// document in the editor; a minimised or hidden window has the editor write
// the open document, and closing or quitting waits for that write. Later
// screens add their holders here. UI thread.
class AppRoot : public QWidget
{
    Q_OBJECT
public:
    explicit AppRoot(AppServices &services, QWidget *parent = nullptr);
    ~AppRoot() override;

    Providers &providers() { return m_providers; }
    shell::Router &router() { return *m_router; }
    shell::AppShellCubit &shellCubit() { return *m_shell; }
    editor::EditorBloc &editor() { return *m_editor; }

    // Asks the editor to write the open document and waits until it has (at
    // most `limit`), once per run: closing the window, the application's
    // quit and the root going away all come here before any holder closes.
    void flushBeforeQuit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Once the window has shown its first frame: a notice of the preferences
    // store (a file it could not read) as a snack bar that stays until "OK",
    // and the same sentence on standard error.
    void showStartNotice();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onShell();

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
    std::unique_ptr<data::BinderRepository> m_binderRepo;
    std::unique_ptr<ai::AiMarksRepositoryPort> m_aiMarks;
    std::unique_ptr<editor::EditorBloc> m_editor;
    std::unique_ptr<plan::PlanNotesCubit> m_planNotes;
    std::unique_ptr<ai::AiRequestCubitPort> m_aiRequests;
    std::unique_ptr<narration::ReadAloudCubitPort> m_readAloud;
    std::unique_ptr<narration::AudioPrerendererPort> m_prerender;
    std::unique_ptr<voicelib::VoicesCubitPort> m_voices;
    // The summary the shell listener handled last, compared by identity.
    std::shared_ptr<const data::ProjectSummary> m_lastSummary;
    Subscription m_shellSub;
    QPointer<QWidget> m_watchedWindow;
    bool m_flushedForQuit = false;
    Providers m_providers;
    std::unique_ptr<shell::Router> m_router;
    Subscription m_themeSub;
};

} // namespace tolvi::app
