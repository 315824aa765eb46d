#include "approot.h"

#include "appservices.h"
#include "common/assets/assetreader.h"
#include "export/exportservice.h"
#include "export/ui/exportsheet.h"
#include "root/pdffonts.h"
#include "scriv/scrivenerimportcubit.h"
#include "scriv/scrivenerimportservice.h"
#include "scriv/ui/importscrivenerproject.h"
#include "ai/aimarksrepository.h"
#include "ai/editor/editorblocaiport.h"
#include "ai/airunlog.h"
#include "common/clock.h"
#include "root/applifecycle.h"
#include "root/rootvoices.h"
#include "root/systemsound.h"
#include "narration/readaloudcubit.h"
#include "voicelib/stores/pronunciationrepository.h"
#include "voicelib/minginstallcubit.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicetakescubit.h"
#include "voices/ttsservice.h"
#include "voices/voicestudioport.h"
#include "common/text/utf8.h"
#include "contents/ui/changesetscreen.h"
#include "contents/ui/contentsscreen.h"
#include "contents/ui/findscreen.h"
#include "contents/ui/historyscreen.h"
#include "contents/ui/inspectorsheet.h"
#include "contents/binderbloc.h"
#include "editor/ui/headerentries.h"
#include "plan/mindmapcubit.h"
#include "plan/stepscubit.h"
#include "plan/ui/planscreen.h"
#include "plan/ui/stepsscreen.h"
#include "data/backupservice.h"
#include "data/binderrepository.h"
#include "data/importservice.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "data/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "dictation/dictationengineregistry.h"
#include "dictation/voiceengines.h"
#include "dictation/voicemodelsrepository.h"
#include "editor/smartpunctuation.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writescreen.h"
#include "platformservices.h"
#include "plan/plannotescubit.h"
#include "plan/ui/narratorpicker.h"
#include "plan/ui/noteslist.h"
#include "plan/ui/planentries.h"
#include "plan/ui/workflowsscreen.h"
#include "rootworkflows.h"
#include "shell/adsservice.h"
#include "routes.h"
#include "shell/appshellcubit.h"
#include "shell/backupcubit.h"
#include "shell/fileservice.h"
#include "shell/importcubit.h"
#include "shell/projectlibrarycubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/aboutscreen.h"
#include "shell/ui/commandwordsscreen.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/managescreen.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/onboardingscreen.h"
#include "shell/ui/projectsscreen.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsscreen.h"
#include "shell/ui/scrivenerimportentry.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "standins/aistandins.h"
#include "standins/apikeysstandin.h"
#include "standins/idledictationstandin.h"
#include "standins/narrationstandins.h"
#include "standins/voicemodelsstandin.h"

#include <QApplication>
#include <QCoroSignal>
#include <QEvent>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace tolvi::app {

namespace {

using namespace std::chrono_literals;

// The bounds of the quit path's waits. The quit goes on past each one, so a
// stuck disk or worker never keeps the program from ending; what was not
// waited for is named in the run log.
// A save of the open document takes well under a second on a local disk.
constexpr std::chrono::milliseconds flushBound = 10s;
// The day's zip of a long book writes in a few seconds; two minutes allow for
// a slow or network folder.
constexpr std::chrono::milliseconds backupBound = 120s;
// The summary is one database row.
constexpr std::chrono::milliseconds summaryBound = 10s;
// A pause's chain is a flush, a backup and a summary.
constexpr std::chrono::milliseconds pauseChainBound = flushBound + backupBound + summaryBound;
// A close cancels its holder's work; the voice studio ends its workers.
constexpr std::chrono::milliseconds closeBound = 10s;

void say(const QString &sentence)
{
    const QByteArray line = text::encodeUtf8(sentence) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QCoro::Task<void> closing(std::function<void()> close)
{
    close();
    co_return;
}

QCoro::Task<void> backingUp(data::BackupService *service, QString folder)
{
    auto writing = service->autoBackup(std::move(folder));
    co_await writing;
}

QCoro::Task<void> startShell(shell::AppShellCubit *cubit, bool onboardingDone)
{
    auto started = cubit->start(onboardingDone);
    co_await started;
}

QCoro::Task<void> loadKeys(ApiKeysStandIn *keys)
{
    auto loading = keys->load();
    co_await loading;
}

QCoro::Task<void> loadModels(VoiceModelsStandIn *models)
{
    auto loading = models->load();
    co_await loading;
}

// Onboarding's restore: the picked backup's first project opens; when nothing
// was restored, the backup holder's notice (a file that is not a backup)
// shows while the page is still there.
QCoro::Task<bool> restoreAndOpen(QPointer<QWidget> page, shell::BackupCubit *backup, shell::AppShellCubit *shell)
{
    auto restoring = backup->restore();
    const QList<data::ProjectSummary> restored = co_await restoring;
    if (restored.isEmpty()) {
        const std::optional<QString> message = backup->state().message;
        if (message && page)
            shell::showNotice(page, *message, QString::fromLatin1("onboarding.restoreNotice"));
        co_return false;
    }
    auto opening = shell->openProject(restored.front());
    co_await opening;
    co_return true;
}

// The label of the dictation engine the registry would choose, or empty.
QString chosenEngineLabel(const AppServices &services)
{
    if (!services.platform || !services.platform->dictationEngines)
        return {};
    const dictation::DictationEngine *engine = services.platform->dictationEngines->choose();
    return engine ? engine->label() : QString();
}

QCoro::Task<std::optional<narration::Narration>> narrationFor(data::ProjectSession *session,
                                                             voicelib::VoiceLibraries *libraries,
                                                             voices::VoiceStudioPort *studio, QString docId)
{
    if (!studio || !session->current())
        co_return std::nullopt;
    auto casting = narration::narrationOf(*session, libraries, std::move(docId));
    co_return co_await casting;
}

QCoro::Task<std::optional<voicelib::Pronunciations>> pronunciationsOf(voicelib::PronunciationRepository *repository)
{
    auto loading = repository->load();
    co_return co_await loading;
}

QString scrivenerNotYet()
{
    return QStringLiteral("Scrivener import is not part of this version of Tolvi yet.");
}

// Onboarding's Scrivener import, once the import sheets register it.
QCoro::Task<void> importScrivener(QPointer<QWidget> page)
{
    Providers *providers = page ? Providers::of(page) : nullptr;
    shell::ScrivenerImportEntry *entry = providers ? providers->find<shell::ScrivenerImportEntry>() : nullptr;
    if (!entry || !entry->importProject) {
        if (page)
            shell::showNotice(page, scrivenerNotYet(), QString::fromLatin1("onboarding.scrivenerNotice"));
        co_return;
    }
    auto importing = entry->importProject(page, false);
    co_await importing;
}

} // namespace

AppRoot::AppRoot(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("root"));
    m_settings = std::make_unique<shell::SettingsCubit>(*services.settingsRepo);
    m_shell = std::make_unique<shell::AppShellCubit>(*services.projectRepo, *services.session);
    m_apiKeys = std::make_unique<ApiKeysStandIn>();
    m_dictation = std::make_unique<IdleDictationStandIn>(chosenEngineLabel(services));
    if (services.platform && services.platform->voiceModels)
        m_voiceModels = std::make_unique<VoiceModelsStandIn>(*services.platform->voiceModels);
    m_assets = std::make_unique<AssetReader>(AssetReader::besideProgram());
    m_export = std::make_unique<exporting::ExportService>(
        *services.session, [assets = m_assets.get()] { return loadPdfFonts(*assets); });
    m_backupService = std::make_unique<data::BackupService>(*services.projectRepo);
    m_backup = std::make_unique<shell::BackupCubit>(*m_backupService, *services.platform->files);
    m_importService = std::make_unique<data::ImportService>(*services.session, *services.projectRepo);
    m_imports = std::make_unique<shell::ImportCubit>(*m_importService, *services.platform->files);
    m_scrivImportService = std::make_unique<scriv::ScrivenerImportService>(*services.projectRepo);
    m_scrivImport = std::make_unique<scriv::ScrivenerImportCubit>(*m_scrivImportService, *services.platform->files);
    m_library = std::make_unique<shell::ProjectLibraryCubit>(*services.projectRepo, *m_shell);
    m_aiMarks = std::make_unique<ai::AiMarksRepository>(*services.session);
    m_workflows = std::make_unique<RootWorkflows>(services, *m_aiMarks, [this] { return m_settings->state(); });
    m_names = std::make_unique<data::NamesRepository>(*services.db, *services.session, m_workflows->plan());
    m_binderRepo = std::make_unique<data::BinderRepository>(*services.session);
    m_editor = std::make_unique<editor::EditorBloc>(*m_aiMarks, *m_binderRepo, *services.documentRepo,
                                                    m_workflows->plan(), *services.session, *services.projectRepo);
    // Nothing of the open document is lost to a project switch or a backup.
    m_shell->setBeforeSwitch([editor = m_editor.get()] { return editor->flushNow(); });
    editor::smartPunctuationEnabled = [settings = m_settings.get()] { return settings->state().smartPunctuation; };
    m_binder = std::make_unique<contents::BinderBloc>(*m_editor, *m_binderRepo, *services.session);
    m_binder->add(contents::BinderStarted{});
    m_planNotes = std::make_unique<plan::PlanNotesCubit>(m_workflows->plan(), *services.session);
    m_mindMap = std::make_unique<plan::MindMapCubit>(m_workflows->plan(), *services.session);
    m_backup->setFlush([editor = m_editor.get()] { return editor->flushNow(); });
    m_editorAi = std::make_unique<ai::EditorBlocAiPort>(*m_editor);
    m_aiRequests = std::make_unique<AiRequestStandIn>();
    // The engines follow the models on disk: a download or a deletion
    // reorders them and releases the recognisers no longer wanted.
    if (m_voiceModels && services.platform->dictationEngines)
        m_subscriptions.push_back(m_voiceModels->listenModels(
            [engines = services.platform->dictationEngines.get()](const dictation::VoiceModelsState &models) {
                dictation::syncVoiceEngines(*engines, models);
            }));
    m_prerender = std::make_unique<AudioPrerendererStandIn>();

    // The voices: the app voice, the narrator and one per character, each
    // gated by the dictation microphone, over the studio when there is one.
    PlatformServices &platform = *services.platform;
    if (platform.studio && platform.shelf)
        m_voiceLibraries = std::make_unique<voicelib::VoiceLibraries>(*platform.shelf, *services.session);
    // The saved voices and the packs, loaded by the first screen that needs them.
    m_voices = std::make_unique<voicelib::VoicesCubit>(platform.studio.get(), m_voiceLibraries.get());
    if (platform.studio)
        m_mingInstall = std::make_unique<voicelib::MingInstallCubit>(
            *platform.studio, [voices = m_voices.get()] { return voices->load(); },
            voicelib::MingInstallCubit::installer(*services.prefs));
    {
        // Background rendering gives way while takes are made.
        voicelib::VoiceTakesCubit::Callbacks takes;
        takes.onBatchStart = [prerender = m_prerender.get()] { prerender->hold(); };
        takes.onBatchEnd = [prerender = m_prerender.get()] { prerender->release(); };
        takes.onTakesReady = [this](int count) {
            shell::SnackBarContent bar;
            bar.key = QStringLiteral("voice.takesReady");
            bar.text = voicelib::VoiceTakesCubit::readyNotice(count);
            shell::SnackBarArea::of(this).show(std::move(bar));
        };
        m_voiceTakes = std::make_unique<voicelib::VoiceTakesCubit>(
            platform.studio.get(), *services.prefs,
            [](quint32 bound) { return QRandomGenerator::global()->bounded(bound); }, systemClock(),
            std::move(takes));
    }
    m_sound = std::make_unique<DesktopSound>();
    {
        RootVoices::Parts parts;
        parts.studio = platform.studio.get();
        parts.systemTts = platform.systemTts.get();
        parts.gate = platform.speechGate.get();
        parts.libraries = m_voiceLibraries.get();
        parts.prefs = services.prefs.get();
        parts.runLog = platform.runLog.get();
        parts.clock = &systemClock();
        parts.sound = m_sound.get();
        parts.settings = [settings = m_settings.get()] { return settings->state(); };
        parts.prerendering = [prerender = m_prerender.get()] { return prerender->state().sceneId.has_value(); };
        parts.tickPrerender = [] {};
        parts.codex = [plan = &m_workflows->plan()] { return plan->codex(); };
        parts.notify = [this](shell::SnackBarContent bar) { shell::SnackBarArea::of(this).show(std::move(bar)); };
        parts.reloadVoices = [voices = m_voices.get()] { return voices->load(); };
        parts.currentPath = [this] { return m_router ? m_router->path() : QString(); };
        parts.push = [this](const QString &path) {
            if (m_router)
                m_router->push(path);
        };
        parts.view = this;
        m_rootVoices = std::make_unique<RootVoices>(std::move(parts));
    }

    // Reading aloud with the narrator, each character in a voice of its own
    // and the project's pronunciations; without a studio there is no
    // narration, and the narrator reads everything.
    m_pronunciations = std::make_unique<voicelib::PronunciationRepository>(*services.session);
    m_storedTakes = std::make_unique<StoredTakesStandIn>();
    m_readAloud = std::make_unique<narration::ReadAloudCubit>(
        m_rootVoices->narratorTts(),
        [session = services.session.get(), libraries = m_voiceLibraries.get(),
         studio = platform.studio.get()](QString docId) { return narrationFor(session, libraries, studio, docId); },
        [pronunciations = m_pronunciations.get()] { return pronunciationsOf(pronunciations); }, *m_storedTakes,
        [voices = m_rootVoices.get()](const QString &characterId) { return voices->voiceFor(characterId); },
        m_settings->state().playbackSpeed);
    // The reading rate follows the playback speed, and only its changes: the
    // rest of the settings touch neither the reading nor the pages.
    m_subscriptions.push_back(m_settings->listen(
        [readAloud = m_readAloud.get(), last = m_settings->state().playbackSpeed](const data::AppSettings &s) mutable {
            if (s.playbackSpeed == last)
                return;
            last = s.playbackSpeed;
            readAloud->setRate(last);
        }));
    m_quitPath = std::make_unique<QuitPath>(*platform.runLog, systemClock());
    connect(m_quitPath.get(), &QuitPath::started, this, [this] {
        shell::SnackBarContent saving;
        saving.text = QStringLiteral("Saving your work before Tolvi closes…");
        saving.key = QStringLiteral("root.saving");
        saving.persistent = true;
        shell::SnackBarArea::of(this).show(std::move(saving));
    });
    // The settings' theme is in force from the first frame and follows every change.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        shell::applyTheme(*app, shell::buildTheme(m_settings->state().theme));
    m_themeSub = m_settings->listen([this, theme = m_settings->state().theme](const data::AppSettings &s) mutable {
        if (s.theme == theme)
            return;
        theme = s.theme;
        shell::changeTheme(window(), theme);
    });

    // The plain values, then the holders, in the one order screens rely on;
    // the ones not built yet leave their places out. Then the entry points
    // and ports the screens look up.
    m_providers.provide(m_services);
    m_providers.provide(*services.projectRepo);
    m_providers.provide(*services.session);
    m_providers.provide(*services.documentRepo);
    m_providers.provide(*m_binderRepo);
    m_providers.provide(m_workflows->plan());
    m_providers.provide(*m_names);
    m_providers.provide<voices::TtsService>(m_rootVoices->tts());
    if (services.platform->ads)
        m_providers.provide(*services.platform->ads);
    m_providers.provide(*services.platform->files);
    m_providers.provide(*m_export);
    m_providers.provide<ai::AiMarksRepositoryPort>(*m_aiMarks);

    m_providers.provide(*m_settings);
    m_providers.provide<voicelib::VoicesCubitPort>(*m_voices);
    m_providers.provide(*m_voices);
    m_providers.provide(*m_voiceTakes);
    if (m_mingInstall)
        m_providers.provide(*m_mingInstall);
    m_providers.provide(*m_shell);
    m_providers.provide(*m_editor);
    m_providers.provide(*m_binder);
    m_providers.provide(*m_planNotes);
    m_providers.provide(m_workflows->steps());
    m_providers.provide(m_workflows->cubit());
    m_providers.provide<narration::AudioPrerendererPort>(*m_prerender);
    m_providers.provide(*m_mindMap);
    m_providers.provide<dictation::DictationBlocPort>(*m_dictation);
    if (m_voiceModels)
        m_providers.provide<dictation::VoiceModelsPort>(*m_voiceModels);
    m_providers.provide<narration::ReadAloudCubitPort>(*m_readAloud);
    m_providers.provide(*m_backup);
    m_providers.provide(*m_imports);
    m_providers.provide(*m_scrivImport);
    m_providers.provide(*m_library);
    m_providers.provide<ai::ApiKeysPort>(*m_apiKeys);
    m_providers.provide<ai::AiRequestCubitPort>(*m_aiRequests);

    m_providers.provide(std::make_shared<voicelib::EngineTileFactory>(engineTileStandIn()));
    m_providers.provide<editor::EditorDocumentPort>(*m_editor);
    m_providers.provide<exporting::ProjectSessionPort>(*services.session);
    m_providers.provide(std::make_shared<plan::NarratorPickerEntry>(plan::NarratorPickerEntry{&plan::showNarratorPicker}));
    m_providers.provide(std::make_shared<plan::FleshOutCodexEntry>(plan::FleshOutCodexEntry{&plan::fleshOutCodexEntry}));
    m_providers.provide(std::make_shared<shell::OpenDocumentEntry>(
        shell::OpenDocumentEntry{[editor = m_editor.get()] { return editor->state().docId; }}));
    m_providers.provide(std::make_shared<shell::EditorOpenEntry>(shell::EditorOpenEntry{
        [editor = m_editor.get()](const QString &id) { editor->add(editor::EditorOpenRequested{id, false, std::nullopt, 0.0}); }}));
    m_providers.provide(std::make_shared<shell::AiMarksClearEntry>(shell::AiMarksClearEntry{
        [editor = m_editor.get()](bool all) { editor->add(editor::EditorAiMarksCleared{all}); }}));
    m_providers.provide(std::make_shared<shell::BinderRevealEntry>(shell::BinderRevealEntry{
        [binder = m_binder.get()](const QString &id) { binder->add(contents::BinderRevealRequested{id}); }}));
    m_providers.provide(std::make_shared<plan::WriteFromSynopsisEntry>(plan::ui::writeFromSynopsisEntry()));
    m_providers.provide(std::make_shared<editor::InspectorSheetEntry>(contents::ui::inspectorSheetEntry(m_providers)));
    // The inspector stamps its edits with the time.
    m_providers.provide<Clock>(systemClock());
    m_providers.provide(std::make_shared<shell::ExportSheetEntry>(
        shell::ExportSheetEntry{[](QWidget *context) { return exporting::ui::showExportSheet(context); }}));
    // goToWrite is the caller's: true from the Manage tab, false from onboarding.
    m_providers.provide(std::make_shared<shell::ScrivenerImportEntry>(scriv::ui::scrivenerImportEntry()));
    m_providers.attachTo(this);

    const bool onboardingDone = m_settings->state().onboardingDone;
    ScreenPages pages = placeholderPages();
    pages.manage = [this] {
        shell::AdsService *ads = m_services.platform ? m_services.platform->ads.get() : nullptr;
        return new shell::ManageScreen(*m_settings, *m_shell, *m_backup, *m_imports, *m_services.platform->files, ads);
    };
    pages.settings = [this] {
        shell::AdsService *ads = m_services.platform ? m_services.platform->ads.get() : nullptr;
        return new shell::SettingsScreen(*m_settings, *m_apiKeys, *m_services.session, ads);
    };
    pages.commandWords = [this] { return new shell::CommandWordsScreen(*m_settings); };
    pages.about = [] { return new shell::AboutScreen; };
    pages.contents = [] { return contents::ui::makeContentsPage(); };
    pages.write = [] { return new editor::WriteScreen; };
    pages.changeset = [](const std::any &changeset) { return contents::ui::makeChangesetPage(changeset); };
    pages.find = [] { return contents::ui::makeFindPage(); };
    pages.history = [](std::optional<QString> doc) { return contents::ui::makeHistoryPage(std::move(doc)); };
    pages.plan = [] { return plan::makePlanPage(); };
    pages.steps = [] { return plan::ui::makeStepsPage(); };
    pages.workflows = [this] { return new plan::ui::WorkflowsScreen(m_workflows->cubit()); };
    pages.projects = [this] { return new shell::ProjectsScreen(*m_library, *m_shell, *m_backup); };
    pages.onboarding = [this] {
        shell::OnboardingActions actions;
        actions.onRestore = [this](QWidget *page) { return restoreAndOpen(page, m_backup.get(), m_shell.get()); };
        actions.onOpenScrivener = [](QWidget *page) { return importScrivener(page); };
        return new shell::OnboardingScreen(*m_settings, *m_shell, std::move(actions));
    };
    m_router = buildRouter(
        pages,
        [this](shell::NavigationShell &nav) { return new shell::HomeShell(nav, *m_settings, *m_shell, *m_dictation); },
        initialLocation(onboardingDone));
    m_providers.provide(*m_router);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->view());
    if (m_voiceModels)
        loadModels(m_voiceModels.get());
    loadKeys(m_apiKeys.get());
    m_subscriptions.push_back(m_shell->listen([this](const shell::AppShellState &) { onShell(); }));
    m_lastInputMode = int(m_settings->state().preferredInputMode);
    m_subscriptions.push_back(
        m_settings->listen([this](const data::AppSettings &settings) { onSettings(settings); }));
    // Once the window shows, its lifecycle takes the quit path instead.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (!m_lifecycle)
            flushBeforeQuit();
    });
    m_rootVoices->startBasicVoice();
    startShell(m_shell.get(), onboardingDone);
}

void AppRoot::onShell()
{
    const shell::AppShellState &state = m_shell->state();
    if (state.status != shell::ShellStatus::Ready || !state.summary)
        return;
    const std::optional<data::OpenProject> &open = m_services.session->current();
    if (!open || open->id() != state.summary->id || state.summary == m_lastSummary)
        return;
    m_lastSummary = state.summary;
    std::optional<QString> docId = state.summary->lastDocId;
    if (!docId) {
        const QList<format::BinderNode> drafted = open->structure.documentsUnder(open->structure.draft().id);
        if (drafted.isEmpty())
            return;
        docId = drafted.front().id;
    }
    const editor::EditorState &shown = m_editor->state();
    if (shown.docId == docId && shown.status == editor::EditorStatus::Ready)
        return;
    m_editor->add(editor::EditorOpenRequested{*docId, true, state.summary->cursor, state.summary->scroll});
    const data::AppSettings settings = m_settings->state();
    m_dictation->addDictation(
        dictation::DictationModeSet{settings.voiceOn && state.summary->inputMode == data::InputMode::Dictated});
    m_settings->recordWritingDay(QDateTime::currentDateTime());
}

void AppRoot::onSettings(const data::AppSettings &settings)
{
    if (settings.aiMode == ai::AiMode::Off && m_aiRequests->state().phase != ai::AiPhase::Idle)
        m_aiRequests->dismiss();
    if (!settings.voiceOn) {
        const dictation::DictationState &dictation = m_dictation->dictationState();
        if (dictation.active())
            m_dictation->addDictation(dictation::DictationStopRequested{});
        if (dictation.voiceMode)
            m_dictation->addDictation(dictation::DictationModeSet{false});
    }
    if (int(settings.preferredInputMode) != m_lastInputMode) {
        m_lastInputMode = int(settings.preferredInputMode);
        m_dictation->addDictation(dictation::DictationModeSet{
            settings.voiceOn && settings.preferredInputMode == data::InputMode::Dictated});
    }
}

void AppRoot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    if (top != this && top != m_watchedWindow) {
        m_watchedWindow = top;
        m_lifecycle = std::make_unique<AppLifecycle>(top);
        connect(m_lifecycle.get(), &AppLifecycle::paused, this, &AppRoot::pause);
        connect(m_lifecycle.get(), &AppLifecycle::detached, this, [this] { quit(); });
        m_lifecycle->watchSignals();
    }
}

void AppRoot::pause()
{
    if (m_quitPath->hasStarted())
        return;
    m_editor->add(editor::EditorFlushRequested{true});
    if (const std::optional<QString> folder = m_settings->state().autoBackupFolder)
        pauseChain(*folder);
}

QCoro::Task<void> AppRoot::pauseChain(QString folder)
{
    const QPointer<AppRoot> self(this);
    ++m_pauseChains;
    try {
        // The backup reads the saved document, so the save comes first.
        auto flushing = m_editor->flushNow();
        co_await flushing;
        if (self) {
            auto backing = backingUp(m_backupService.get(), folder);
            co_await backing;
        }
        if (self) {
            auto refreshing = m_shell->refreshSummary();
            co_await refreshing;
        }
    } catch (const std::exception &error) {
        say(QStringLiteral("Tolvi could not write the automatic backup into “%1”: %2")
                .arg(folder, QString::fromUtf8(error.what())));
    }
    if (!self)
        co_return;
    --m_pauseChains;
    Q_EMIT pauseChainEnded();
}

QCoro::Task<void> AppRoot::waitForPauseChains()
{
    while (m_pauseChains > 0) {
        auto ended = qCoro(this, &AppRoot::pauseChainEnded);
        co_await ended;
    }
}

QList<QuitPath::Step> AppRoot::quitSteps()
{
    QList<QuitPath::Step> steps;
    steps.append({QStringLiteral("the automatic backup of a pause"), [this] { return waitForPauseChains(); },
                  pauseChainBound});
    steps.append({QStringLiteral("the editor's save"), [editor = m_editor.get()] { return editor->flushNow(); },
                  flushBound});
    if (const std::optional<QString> folder = m_settings->state().autoBackupFolder) {
        steps.append({QStringLiteral("the automatic backup"),
                      [service = m_backupService.get(), folder = *folder] { return backingUp(service, folder); },
                      backupBound});
        steps.append({QStringLiteral("the project's summary"), [shell = m_shell.get()] { return shell->refreshSummary(); },
                      summaryBound});
    }
    // The holders in their closing order, each awaited before the next.
    auto close = [&steps](QString what, std::function<void()> fn) {
        steps.append({QStringLiteral("closing ") + what, [fn = std::move(fn)] { return closing(fn); }, closeBound});
    };
    close(QStringLiteral("the listeners"), [this] {
        for (Subscription &subscription : m_subscriptions)
            subscription.cancel();
    });
    if (m_voiceModels)
        close(QStringLiteral("the dictation models"), [m = m_voiceModels.get()] { m->close(); });
    close(QStringLiteral("the API keys"), [m = m_apiKeys.get()] { m->close(); });
    close(QStringLiteral("the reading aloud"), [m = m_readAloud.get()] { m->close(); });
    close(QStringLiteral("the voices"), [m = m_voices.get()] { m->close(); });
    close(QStringLiteral("the voice takes"), [m = m_voiceTakes.get()] { m->close(); });
    if (m_mingInstall)
        close(QStringLiteral("the Ming install"), [m = m_mingInstall.get()] { m->close(); });
    if (voices::VoiceStudioPort *studio = m_services.platform->studio.get())
        steps.append({QStringLiteral("closing the voice studio"), [studio] { return studio->close(); }, closeBound});
    close(QStringLiteral("the backups"), [m = m_backup.get()] { m->close(); });
    close(QStringLiteral("the imports"), [m = m_imports.get()] { m->close(); });
    close(QStringLiteral("the Scrivener import"), [m = m_scrivImport.get()] { m->close(); });
    close(QStringLiteral("the project library"), [m = m_library.get()] { m->close(); });
    steps.append({QStringLiteral("closing the editor"), [editor = m_editor.get()] { return editor->closeEditor(); },
                  closeBound});
    close(QStringLiteral("the binder"), [m = m_binder.get()] { m->close(); });
    close(QStringLiteral("the plan notes"), [m = m_planNotes.get()] { m->close(); });
    close(QStringLiteral("the mind map"), [m = m_mindMap.get()] { m->close(); });
    close(QStringLiteral("the workflows"), [m = m_workflows.get()] { m->close(); });
    close(QStringLiteral("the shell"), [m = m_shell.get()] { m->close(); });
    close(QStringLiteral("the settings"), [m = m_settings.get()] { m->close(); });
    return steps;
}

QCoro::Task<void> AppRoot::quit()
{
    if (m_quitPath->hasStarted())
        co_return;
    const QPointer<AppRoot> self(this);
    // Whatever else happens, the last words reach the disk and the sessions end.
    m_editor->add(editor::EditorFlushRequested{true});
    m_flushedForQuit = true;
    auto running = m_quitPath->run([this] { return quitSteps(); });
    co_await running;
    if (!self)
        co_return;
    m_closed = true;
    if (m_lifecycle)
        m_lifecycle->finish();
}

namespace {

struct FlushWait
{
    bool done = false;
    QEventLoop loop;
};

QCoro::Task<void> flushAndSignal(editor::EditorBloc *editor, std::shared_ptr<FlushWait> wait)
{
    auto flushing = editor->flushNow();
    co_await flushing;
    wait->done = true;
    wait->loop.quit();
}

} // namespace

void AppRoot::flushBeforeQuit(std::chrono::milliseconds limit)
{
    if (m_flushedForQuit || !m_editor)
        return;
    m_flushedForQuit = true;
    m_editor->add(editor::EditorFlushRequested{true});
    auto wait = std::make_shared<FlushWait>();
    flushAndSignal(m_editor.get(), wait);
    if (wait->done)
        return;
    QTimer::singleShot(limit, &wait->loop, [loop = &wait->loop] { loop->quit(); });
    wait->loop.exec();
}

AppRoot::~AppRoot()
{
    flushBeforeQuit();
    for (Subscription &subscription : m_subscriptions)
        subscription.cancel();
    m_lifecycle.reset();
    // The pages go before the holders they read.
    m_router.reset();
    editor::smartPunctuationEnabled = [] { return true; };
    if (m_closed)
        return;
    if (m_voiceModels)
        m_voiceModels->close();
    m_backup->close();
    m_imports->close();
    m_scrivImport->close();
    m_library->close();
    m_editor->closeEditor();
    m_binder->close();
    m_planNotes->close();
    m_mindMap->close();
    m_workflows->close();
    m_shell->close();
    m_apiKeys->close();
    m_readAloud->close();
    m_voices->close();
    m_voiceTakes->close();
    if (m_mingInstall)
        m_mingInstall->close();
    editor::smartPunctuationEnabled = [] { return true; };
}

void AppRoot::showStartNotice()
{
    const QString notice = m_services.prefs->notice();
    if (notice.isEmpty())
        return;
    const QByteArray line = text::encodeUtf8(notice) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    shell::SnackBarContent content;
    content.text = notice;
    content.key = QStringLiteral("root.notice");
    content.actionLabel = QStringLiteral("OK");
    content.onAction = [] {};
    content.persistent = true;
    shell::SnackBarArea::of(this).show(std::move(content));
}

} // namespace tolvi::app
