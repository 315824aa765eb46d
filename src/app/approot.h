#pragma once

#include "common/providers.h"
#include "common/state/subscription.h"
#include "root/quitpath.h"

#include <QCoroTask>

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <vector>

namespace tolvi::data {
class BackupService;
class PlanRepository;
class WritingRulesRepository;
class BinderRepository;
class ImportService;
class NamesRepository;
struct AppSettings;
struct ProjectSummary;
} // namespace tolvi::data
namespace tolvi {
class AssetReader;
class Clock;
} // namespace tolvi
namespace tolvi::editor {
class EditorBloc;
}
namespace tolvi::exporting {
class ExportService;
}
namespace tolvi::scriv {
class ScrivenerImportCubit;
class ScrivenerImportService;
} // namespace tolvi::scriv
namespace tolvi::plan {
class MindMapCubit;
class PlanNotesCubit;
class StepsCubit;
class StepsRepository;
} // namespace tolvi::plan
namespace tolvi::dictation {
class AiFallthroughHandler;
class AppVoiceTarget;
class DictationBloc;
class VoiceModelsCubit;
} // namespace tolvi::dictation
namespace tolvi::contents {
class BinderBloc;
}
namespace tolvi::ai {
class AiCommandsRepository;
class AiHistory;
class AiHost;
class AiMarksRepositoryPort;
class AiRequestCubit;
class AiService;
class ApiKeysCubit;
class RoutingLlmClient;
class AiRequestCubitPort;
class EditorAiPort;
} // namespace tolvi::ai
namespace tolvi::narration {
class AudiobookCubit;
class AudioPrerenderer;
class AudioPrerendererPort;
class ReadAloudCubit;
class RenderedAudio;
} // namespace tolvi::narration
namespace tolvi::voicelib {
class MingInstallCubit;
class PronunciationRepository;
class SpeakerVoices;
class VoiceLibraries;
class VoiceTakesCubit;
class VoicesCubit;
} // namespace tolvi::voicelib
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
class AppLifecycle;
class RootVoices;
class SystemSound;
class RootWorkflows;

// The root view: the one owner of every application-wide repository and
// state holder. It makes them once, in a fixed order in which each is given
// only ones made before it, attaches the listeners that connect them, fills
// the Providers that screens read, builds the router on the first location
// and starts the shell holder. Each opening of a project opens its last
// document in the editor; a minimised or hidden window has the editor write
// the open document (and, with an automatic backup folder set, writes the
// day's backup after it), and every way of ending the run (the window's
// close, the application's quit, the session's end, SIGTERM or SIGINT) takes
// the one quit path, which waits for the open work before it closes the
// holders one after another. UI thread.
class AppRoot : public QWidget
{
    Q_OBJECT
public:
    // `clock` tells the day a project was written in.
    explicit AppRoot(AppServices &services, QWidget *parent = nullptr, const Clock *clock = nullptr);
    ~AppRoot() override;

    Providers &providers() { return m_providers; }
    shell::Router &router() { return *m_router; }
    shell::AppShellCubit &shellCubit() { return *m_shell; }
    editor::EditorBloc &editor() { return *m_editor; }
    RootVoices &voices() { return *m_rootVoices; }
    ai::EditorAiPort &editorAi() { return *m_editorAi; }
    narration::AudioPrerenderer &prerender() { return *m_prerender; }
    int prerenderTicks() const { return m_prerenderTicks; }
    int prerenderRescans() const { return m_prerenderRescans; }
    // How often the application view was built again after the first time.
    int viewBuilds() const { return m_viewBuilds; }
    // The start's numbered steps as they ran ("2 settings" …), and the
    // names of its listeners in the order they were attached.
    const QStringList &initSteps() const { return m_stepLog; }
    const QStringList &subscriptionNames() const { return m_subscriptionNames; }
    // The closing calls of the quit, in their order.
    QStringList closingOrder();

    // Asks the editor to write the open document and waits until it has (at
    // most `limit`), once per run: closing the window, the application's
    // quit and the root going away all come here before any holder closes.
    void flushBeforeQuit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The window went away (minimised or hidden): the editor writes the open
    // document and, when an automatic backup folder is set, a chain that
    // waits for that write, writes the day's backup and refreshes the
    // project's summary is started and not awaited. Nothing once quitting.
    void pause();
    // The one quit path: the editor's flush with its sessions ended, any
    // pause chain still running, the flush itself, the automatic backup and
    // the summary, then every holder's close in turn; each wait is bounded
    // (see quitpath.h). Once only: a second call does nothing. The window
    // says that it is saving meanwhile, and closes when it is done. A window
    // close while the text cannot be written asks first, and "Keep open"
    // takes the close back.
    QCoro::Task<void> quit();
    bool hasQuit() const { return m_closed; }

    // Once the window has shown its first frame: a notice of the preferences
    // store (a file it could not read) as a snack bar that stays until "OK",
    // and the same sentence on standard error.
    void showStartNotice();

Q_SIGNALS:
    void pauseChainEnded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onShell();
    void onSettings(const data::AppSettings &settings);
    QCoro::Task<void> pauseChain(QString folder);
    QCoro::Task<void> waitForPauseChains();
    // A window close while the open document cannot be written: the editor
    // tries once more, and when it still fails the writer is asked whether
    // to quit without saving. True to keep the window open.
    QCoro::Task<bool> keepOpenForUnsaved();
    QList<QuitPath::Step> quitSteps();

    // The numbered steps of the start, in the order they ran (for tests).
    void step(int number, const char *what);
    void listen(const QString &name, Subscription subscription);
    void tickPrerender(narration::AudioPrerenderer *prerender);
    void rescanPrerender(narration::AudioPrerenderer *prerender);
    // The app voice, the narrator and the characters' voices.
    void makeVoices();
    template<typename T, typename U>
    static void setOnce(std::unique_ptr<T> &member, std::unique_ptr<U> made)
    {
        // Every holder is made once; a second assignment would strand the
        // listeners and screens that hold the first.
        Q_ASSERT(!member);
        member = std::move(made);
    }

    // Made at their first read and then kept; none where the voice studio
    // is missing.
    voicelib::VoiceLibraries *voiceLibraries();
    // The one reader of the shipped files; the writing rules and the export
    // both keep a pointer to it.
    AssetReader &assets();
    data::WritingRulesRepository &writingRules();
    ai::AiCommandsRepository &aiCommands();
    voicelib::VoicesCubit &voicesHolder();
    voicelib::VoiceTakesCubit &voiceTakes();
    voicelib::MingInstallCubit *mingInstall();
    narration::AudiobookCubit &audiobook();
    voicelib::SpeakerVoices *speakerVoices();
    // The first build: the providers every page reads.
    void provideAll();
    void provideNarrationViews();
    // The cheat sheet, the Write screen's dictation views and the dictation
    // actions of the Contents and Plan tabs.
    void provideDictationViews();
    void openCheatSheetOverPage();

    AppServices &m_services;
    const Clock &m_clock;
    QStringList m_stepLog;
    // In the order of the start's steps; each goes before what it was made over.
    std::unique_ptr<shell::SettingsCubit> m_settings;
    std::unique_ptr<shell::AppShellCubit> m_shell;
    std::unique_ptr<data::BinderRepository> m_binderRepo;
    std::unique_ptr<data::PlanRepository> m_plan;
    std::unique_ptr<data::NamesRepository> m_names;
    std::unique_ptr<ai::AiMarksRepositoryPort> m_aiMarks;
    std::unique_ptr<editor::EditorBloc> m_editor;
    std::unique_ptr<ai::ApiKeysCubit> m_apiKeys;
    std::unique_ptr<ai::RoutingLlmClient> m_aiClient;
    std::unique_ptr<ai::AiService> m_ai;
    std::unique_ptr<AssetReader> m_assets;
    std::unique_ptr<data::WritingRulesRepository> m_writingRules;
    std::unique_ptr<ai::AiCommandsRepository> m_aiCommands;
    std::unique_ptr<ai::AiHistory> m_aiHistory;
    // The AI request's window on the editor.
    std::unique_ptr<ai::EditorAiPort> m_editorAi;
    std::unique_ptr<ai::AiRequestCubit> m_aiRequests;
    std::unique_ptr<contents::BinderBloc> m_binder;
    std::unique_ptr<plan::PlanNotesCubit> m_planNotes;
    std::unique_ptr<plan::StepsRepository> m_stepsRepo;
    std::unique_ptr<plan::StepsCubit> m_steps;
    std::unique_ptr<plan::MindMapCubit> m_mindMap;
    std::unique_ptr<voicelib::VoiceLibraries> m_voiceLibraries;
    bool m_voiceLibrariesRead = false;
    std::unique_ptr<narration::AudioPrerenderer> m_prerender;
    // How often background rendering was asked for a pass and a new look at
    // the voices (for tests).
    int m_prerenderTicks = 0;
    int m_prerenderRescans = 0;
    std::unique_ptr<narration::AudiobookCubit> m_audiobook;
    std::unique_ptr<voicelib::VoicesCubit> m_voices;
    std::unique_ptr<voicelib::MingInstallCubit> m_mingInstall;
    bool m_mingInstallRead = false;
    std::unique_ptr<voicelib::VoiceTakesCubit> m_voiceTakes;
    std::unique_ptr<voicelib::SpeakerVoices> m_speakerVoices;
    bool m_speakerVoicesRead = false;
    std::unique_ptr<SystemSound> m_sound;
    std::unique_ptr<RootVoices> m_rootVoices;
    std::unique_ptr<RootWorkflows> m_workflows;
    std::unique_ptr<dictation::AppVoiceTarget> m_voiceTarget;
    std::unique_ptr<dictation::AiFallthroughHandler> m_fallthrough;
    std::unique_ptr<dictation::DictationBloc> m_dictation;
    std::unique_ptr<dictation::VoiceModelsCubit> m_voiceModels;
    // After the voices it reads with, so it goes before them.
    std::unique_ptr<voicelib::PronunciationRepository> m_pronunciations;
    std::unique_ptr<narration::RenderedAudio> m_storedTakes;
    std::unique_ptr<narration::ReadAloudCubit> m_readAloud;
    std::unique_ptr<exporting::ExportService> m_export;
    std::unique_ptr<data::BackupService> m_backupService;
    std::unique_ptr<shell::BackupCubit> m_backup;
    std::unique_ptr<data::ImportService> m_importService;
    std::unique_ptr<shell::ImportCubit> m_imports;
    std::unique_ptr<scriv::ScrivenerImportService> m_scrivImportService;
    std::unique_ptr<scriv::ScrivenerImportCubit> m_scrivImport;
    std::unique_ptr<shell::ProjectLibraryCubit> m_library;
    // The summary the shell listener handled last, compared by identity.
    std::shared_ptr<const data::ProjectSummary> m_lastSummary;
    // The preferred input mode last passed on to dictation.
    int m_lastInputMode = 0;
    QPointer<QWidget> m_watchedWindow;
    bool m_flushedForQuit = false;
    // The unsaved-text question is open.
    bool m_askingToQuit = false;
    std::unique_ptr<QuitPath> m_quitPath;
    std::unique_ptr<AppLifecycle> m_lifecycle;
    int m_pauseChains = 0;
    // The quit path has closed every holder.
    bool m_closed = false;
    Providers m_providers;
    // Around every page the router builds. It lies in the router's view once
    // it hosts a page, so the destructor lets it go before the router.
    std::unique_ptr<ai::AiHost> m_aiHost;
    std::unique_ptr<shell::Router> m_router;
    // Every listener of the start's steps, in the order they were attached
    // (the dictation models, the playback speed, the three of background
    // rendering, the shell, the notification actions, the settings);
    // cancelled in that order, before any holder goes.
    std::vector<Subscription> m_subscriptions;
    QStringList m_subscriptionNames;
    Subscription m_rulesSub;
    Subscription m_themeSub;
    int m_viewBuilds = 0;
};

} // namespace tolvi::app
