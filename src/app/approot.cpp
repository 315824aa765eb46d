/*
 * Builds the program's holders in one numbered order, ties them together with callbacks and
 * listeners, gives them to the pages and ends them again. Later parts take references to earlier
 * ones, and callbacks that need a part made later read the member only when they are called. While
 * the program runs, changes of the shell and the settings pass through onShell and onSettings to
 * the editor, the AI requests and dictation. The end comes through quit, which awaits a list of
 * bounded steps, or through the destructor alone, which closes the holders without waiting.
 */
#include "approot.h"

#include "appservices.h"
#include "common/assets/assetreader.h"
#include "export/exportservice.h"
#include "export/ui/exportsheet.h"
#include "root/pdffonts.h"
#include "scriv/import/scrivenerimportcubit.h"
#include "scriv/import/scrivenerimportservice.h"
#include "scriv/ui/importscrivenerproject.h"
#include "ai/aicommandsrepository.h"
#include "ai/ui/aicommandsscreen.h"
#include "ai/ui/apikeysscreen.h"
#include "ai/ui/writingrulesscreen.h"
#include "ai/aihistory.h"
#include "ai/aimarksrepository.h"
#include "ai/airequestcubit.h"
#include "ai/aiservice.h"
#include "ai/apikeyscubit.h"
#include "ai/values/approster.h"
#include "ai/httppackagetransport.h"
#include "ai/routingllmclient.h"
#include "data/writingrulesrepository.h"
#include "plan/stepsrepository.h"
#include "root/prerendersignatures.h"
#include "voicelib/speakervoices.h"
#include "voicelib/screen/voicescreencubit.h"
#include "ai/editor/editorblocaiport.h"
#include "ai/values/airunlog.h"
#include "common/clock.h"
#include "root/applifecycle.h"
#include "root/rootvoices.h"
#include "root/systemsound.h"
#include "narration/audiobookcubit.h"
#include "narration/audiobookstoredtakes.h"
#include "narration/audioprerenderer.h"
#include "narration/prerenderedplayback.h"
#include "narration/readaloudcubit.h"
#include "narration/bettervoicesslot.h"
#include "narration/showperformances.h"
#include "narration/ui/audiobookscreen.h"
#include "narration/ui/audiorenderingbar.h"
#include "narration/ui/performancesdialog.h"
#include "narration/ui/readaloudbar.h"
#include "shell/ui/narrationbars.h"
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
#include "shell/ui/headerentries.h"
#include "plan/mindmapcubit.h"
#include "plan/stepscubit.h"
#include "plan/ui/planscreen.h"
#include "plan/ui/stepsscreen.h"
#include "data/appdatabase.h"
#include "data/backupservice.h"
#include "data/binderrepository.h"
#include "data/importservice.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "dictation/bloc/appvoicetarget.h"
#include "dictation/bloc/dictationbloc.h"
#include "dictation/bloc/fallthrough.h"
#include "dictation/dictationengineregistry.h"
#include "dictation/dictationviews.h"
#include "dictation/grammarconfig.h"
#include "dictation/base/speechgate.h"
#include "dictation/voiceengines.h"
#include "dictation/voicemodelscubit.h"
#include "dictation/voicemodelsrepository.h"
#include "editor/smartpunctuation.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writescreen.h"
#include "platformservices.h"
#include "plan/plannotescubit.h"
#include "plan/ui/narratorpicker.h"
#include "plan/ui/noteslist.h"
#include "shell/ui/planentries.h"
#include "plan/ui/workflowsscreen.h"
#include "rootai.h"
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
#include "shell/ui/modalhost.h"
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
#include "speechscreens.h"

#include <QApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace tolvi::app {

using namespace Qt::StringLiterals;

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

// The text is written by length and not used as a format, so a percent sign in an error message
// comes out as it is. The flush pushes the line out at once, even when the program ends right
// after it.
void say(const QString &sentence)
{
    const QByteArray line = text::encodeUtf8(sentence) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Ends when the editor's flush has ended, or after `bound`: a stuck disk must
// not keep the window from answering its close.
QCoro::Task<void> flushWithin(editor::EditorBloc *editor, std::chrono::milliseconds bound)
{
    // One timer serves as both the bound and the early signal. It starts with the full bound; when
    // the flush ends first, start(0) restarts it, so that it fires on the next turn of the event
    // loop. A flush that ends without suspending leaves the timer active at 0 ms, so the wait
    // below still sees it fire.
    auto timer = std::make_shared<QTimer>();
    timer->setSingleShot(true);
    timer->start(bound);
    // The editor and the timer are parameters and not captures: the lambda object is gone at the
    // end of this statement, while the coroutine goes on and keeps its parameters in its own
    // frame. The task is dropped on purpose; a QCoro task runs on without its handle.
    [](editor::EditorBloc *editor, std::weak_ptr<QTimer> early) -> QCoro::Task<void> {
        auto flushing = editor->flushNow();
        co_await flushing;
        // The weak pointer covers a flush that ends after the bound: flushWithin has returned by
        // then and its timer is gone, so lock() gives null and nothing happens.
        if (const std::shared_ptr<QTimer> t = early.lock())
            t->start(0);
    }(editor, timer);
    // The timer's own awaiter: one on the timeout signal would hand its
    // private tag to a handler as a null reference.
    auto fired = qCoro(*timer).waitForTimeout();
    co_await fired;
}

// Builds the question without showing it; keepOpenForUnsaved shows it and reads the answer. An
// empty title is replaced by a general name, so that the sentence still has a subject.
shell::TolviDialog *unsavedDialog(QWidget *context, const editor::SaveFailure &failure, const QString &title)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(QStringLiteral("quit.unsaved"));
    dialog->setPreferredWidth(480);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(QStringLiteral("Quit without saving?"), dialog);
    heading->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    const QString name = title.isEmpty() ? QStringLiteral("The open document") : u'\u201c' + title + u'\u201d';
    // Three texts for three cases. When the journal holds the text, quitting loses nothing that a
    // restart can't offer back, and the disk doesn't matter. Otherwise the text warns of the loss,
    // and a full disk gets the advice to free space while any other failure points to the cause
    // shown below.
    auto *text = new QLabel(
        failure.journalHolds
            ? name + QStringLiteral(" couldn't be saved. Its text is in the recovery journal, and Tolvi offers it "
                                    "back when it starts again.")
            : name + QStringLiteral(" couldn't be saved, and what you typed since the last save is only in this "
                                    "window: if you quit now, it is lost. ")
                  + (failure.diskFull ? QStringLiteral("Keep Tolvi open while you free some space, and it saves by "
                                                       "itself.")
                                      : QStringLiteral("Keep Tolvi open, and it saves by itself once the cause below "
                                                       "is put right.")),
        dialog);
    text->setObjectName(QStringLiteral("quit.unsaved.text"));
    text->setWordWrap(true);
    text->setFont(shell::interFont(14));
    auto *cause = new QLabel(failure.cause, dialog);
    cause->setObjectName(QStringLiteral("quit.unsaved.cause"));
    cause->setWordWrap(true);
    cause->setProperty("tolviRole", QStringLiteral("muted"));
    cause->setFont(shell::interFont(12));
    cause->setVisible(!failure.cause.isEmpty());
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *quit = new QPushButton(QStringLiteral("Quit without saving"), dialog);
    quit->setObjectName(QStringLiteral("quit.unsaved.quit"));
    quit->setProperty("tolviRole", QStringLiteral("text"));
    auto *keep = new QPushButton(QStringLiteral("Keep open"), dialog);
    keep->setObjectName(QStringLiteral("quit.unsaved.keepOpen"));
    keep->setProperty("tolviRole", QStringLiteral("filled"));
    // The default button answers the Enter key, so a hasty Enter keeps the document open instead
    // of dropping its text.
    keep->setDefault(true);
    // Only accept means quitting. keepOpenForUnsaved takes any other result as the wish to stay,
    // so a further button that ends the dialog with reject would keep the program open too.
    QObject::connect(quit, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(quit);
    buttons->addWidget(keep);
    column->addWidget(heading);
    column->addWidget(text);
    column->addWidget(cause);
    column->addLayout(buttons);
    return dialog;
}

// Gives a plain close function the shape of a quit step, which has to return a task. A QCoro task
// starts at once, so the function has already run when the caller gets the task.
QCoro::Task<void> closing(std::function<void()> close)
{
    close();
    co_return;
}

// The folder comes by value: a coroutine that took a reference could still be reading it after the
// caller's own variable is gone.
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

// A custom server of the writer's own answers slowly on a laptop: a long
// reply of a local model takes minutes.
constexpr std::chrono::seconds ownKeyTimeout{900};

// The constructor drops this task, so an exception has to end here; in a dropped task nobody would
// hear of it.
QCoro::Task<void> loadKeys(ai::ApiKeysCubit *keys)
{
    try {
        auto loading = keys->load();
        co_await loading;
    } catch (const std::exception &error) {
        // The accounts stay as they were; the settings screen says so again
        // when the writer opens it.
        say(QString::fromUtf8(error.what()));
    }
}

// The editor's live text of the open document, else the saved text.
QCoro::Task<format::DocumentText> documentText(editor::EditorBloc *editor, ai::AiService *ai, QString docId)
{
    // The matching id alone is not enough: current() may still have no text to give, and then the
    // saved text is read as for a document that is not open.
    if (editor->state().docId == docId) {
        if (std::optional<format::DocumentText> live = editor->current())
            co_return *live;
    }
    auto reading = ai->readSaved(std::move(docId));
    co_return co_await reading;
}

// The writing rules, then the AI commands with the fuzzing text of the
// writer's own rules. Both are read from the preferences at once; a failure
// leaves the defaults in force.
void loadWritingRules(data::WritingRulesRepository &rules, ai::AiCommandsRepository &commands)
{
    try {
        // The rules come first because the commands need their fuzzing text, and only the writer's
        // own rules pass one on; with the built-in rules the commands get none. Both loads share
        // one try, so when the rules fail the commands are not loaded either.
        const data::HumaniserPtr loaded = rules.load();
        commands.load(rules.isCustom() && loaded ? std::optional<QString>(loaded->fuzzing) : std::nullopt);
    } catch (const std::exception &error) {
        say(QString::fromUtf8(error.what()));
    }
}

// The spoken commands of the AI family; any other is a cancel.
ai::AiVoiceCommand aiVoiceCommandOf(const dictation::Command &command)
{
    if (std::holds_alternative<dictation::Send>(command))
        return ai::AiVoiceCommand::Send;
    if (std::holds_alternative<dictation::Reject>(command))
        return ai::AiVoiceCommand::Reject;
    if (std::holds_alternative<dictation::TryAgain>(command))
        return ai::AiVoiceCommand::TryAgain;
    if (std::holds_alternative<dictation::Accept>(command))
        return ai::AiVoiceCommand::Accept;
    return ai::AiVoiceCommand::Cancel;
}

QCoro::Task<void> closeAudiobook(narration::AudiobookCubit *audiobook)
{
    // Close and ended belong together here: the quit step lasts until the running work is really
    // over, or until its bound. The destructor calls only close, because it can't wait.
    // closePrerenderer works the same way with passDone.
    audiobook->close();
    auto ending = audiobook->ended();
    co_await ending;
}

QCoro::Task<void> closePrerenderer(narration::AudioPrerenderer *prerender)
{
    prerender->close();
    auto ending = prerender->passDone();
    co_await ending;
}

// A reload nobody waits for; its failure is the holder's to show.
template<typename Holder>
QCoro::Task<void> reloadQuietly(Holder *holder)
{
    // Serves any holder whose load can be awaited, in this code the voices and the plan notes. The
    // caller drops the task, so the holder must live until the load has ended.
    try {
        auto loading = holder->load();
        co_await loading;
    } catch (const std::exception &error) {
        say(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> loadModels(dictation::VoiceModelsCubit *models)
{
    auto loading = models->load();
    co_await loading;
}

// Onboarding's restore: the picked backup's first project opens; when nothing
// was restored, the backup holder's notice (a file that is not a backup)
// shows while the page is still there.
QCoro::Task<bool> restoreAndOpen(QPointer<QWidget> page, shell::BackupCubit *backup, shell::AppShellCubit *shell)
{
    // The page can close while the restore runs, so it is held by a QPointer and tested again
    // before the notice. The result is true only after a project was opened; when the backup held
    // several, the first of the list is the one that opens.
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

QCoro::Task<std::optional<narration::Narration>> narrationFor(data::ProjectSession *session,
                                                             voicelib::VoiceLibraries *libraries,
                                                             voices::VoiceStudioPort *studio, QString docId)
{
    // Asked each time with the session as it is then, because the project can change between two
    // readings. No studio or no open project gives no narration instead of an error.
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
    // Looked up when the writer asks for the import and not earlier, through the providers that
    // provideAll attaches to the root. A page that is gone gives no providers, and then neither
    // the import nor the notice appears.
    Providers *providers = page ? Providers::of(page) : nullptr;
    shell::ScrivenerImportEntry *entry = providers ? providers->find<shell::ScrivenerImportEntry>() : nullptr;
    if (!entry || !entry->importProject) {
        if (page)
            shell::showNotice(page, scrivenerNotYet(), QString::fromLatin1("onboarding.scrivenerNotice"));
        co_return;
    }
    // The false is goToWrite.
    auto importing = entry->importProject(page, false);
    co_await importing;
}

} // namespace

// Each step makes a part whose constructor may need the ones before it, so a step can move up only
// if nothing it takes by reference comes later. The platform services must be there, since they
// are dereferenced at once. The clock given here sets the writing day in onShell; the holders
// below are given systemClock().
AppRoot::AppRoot(AppServices &services, QWidget *parent, const Clock *clock)
    : QWidget(parent)
    , m_services(services)
    , m_clock(clock ? *clock : systemClock())
{
    setObjectName(QStringLiteral("root"));
    PlatformServices &platform = *services.platform;
    // Reads the settings at each call, so the holders that keep this function see the present
    // values and need no listener for them. It must not be called before step 2, when m_settings
    // is still null.
    const auto settingsNow = [this] { return m_settings->state(); };

    // 1. The lifecycle: the application's quit now, the window's own
    // lifecycle once it shows (showEvent).
    step(1, "lifecycle");
    // Covers an application that ends while the root was never shown inside a window. The test
    // runs when the signal comes, not now: once showEvent has made m_lifecycle, the end goes
    // through quit instead.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (!m_lifecycle)
            flushBeforeQuit();
    });
    step(2, "settings");
    setOnce(m_settings, std::make_unique<shell::SettingsCubit>(*services.settingsRepo));
    step(3, "shell");
    setOnce(m_shell, std::make_unique<shell::AppShellCubit>(*services.projectRepo, *services.session));
    step(4, "binder repository");
    setOnce(m_binderRepo, std::make_unique<data::BinderRepository>(*services.session));
    step(5, "plan repository");
    setOnce(m_plan, std::make_unique<data::PlanRepository>(*services.session, *services.projectRepo));
    step(6, "names");
    setOnce(m_names, std::make_unique<data::NamesRepository>(*services.db, *services.session, *m_plan));
    step(7, "AI marks");
    setOnce(m_aiMarks, std::make_unique<ai::AiMarksRepository>(*services.session));
    step(8, "editor");
    setOnce(m_editor, std::make_unique<editor::EditorBloc>(*m_aiMarks, *m_binderRepo, *services.documentRepo, *m_plan,
                                                           *services.session, *services.projectRepo));
    step(9, "API keys");
    // The effort is read from the settings whenever it is asked for, and each call of the last
    // function makes a new transport with the 900-second limit, which is 15 minutes.
    setOnce(m_apiKeys, std::make_unique<ai::ApiKeysCubit>(
                           *platform.keyStore, *services.prefs, [settingsNow] { return settingsNow().aiReasoning; },
                           [] { return std::make_shared<ai::HttpPackageTransport>(ownKeyTimeout); }));
    // Not awaited: the rest of the root is built while the keys load. The AI parts below ask
    // m_apiKeys for clients and models at the time of use, so accounts that arrive late still
    // count.
    loadKeys(m_apiKeys.get());
    step(10, "AI client");
    // The lookup runs per model name at the time it is asked, so the client need not be made again
    // when the writer adds or removes a key.
    setOnce(m_aiClient, ai::appAiClient(*platform.llm, [keys = m_apiKeys.get()](const QString &model) {
                return keys->sharedClientFor(model);
            }));
    step(11, "AI service");
    // The document function needs the very service that is being made here. It therefore holds
    // this and reads m_ai when it is called; a captured m_ai.get() would be null for ever, since
    // the member is set only after the constructor has returned. The model list is put together at
    // each call too, the program's own roster first and the own-key models after it.
    setOnce(m_ai, std::make_unique<ai::AiService>(
                      *m_aiClient, *services.session, *m_plan, settingsNow,
                      [keys = m_apiKeys.get()] { return ai::appRoster() + keys->state().models(); },
                      [this](QString docId) { return documentText(m_editor.get(), m_ai.get(), std::move(docId)); },
                      *platform.aiReporter, systemClock()));
    step(12, "writing rules");
    // Subscribed before the load in the next statement, so that a change told during that load
    // already reaches the AI service.
    m_rulesSub = writingRules().listenRules([ai = m_ai.get()](const data::HumaniserPtr &rules) { ai->setRules(rules); });
    loadWritingRules(writingRules(), aiCommands());
    step(13, "AI requests");
    setOnce(m_aiHistory, std::make_unique<ai::AiHistory>(*services.prefs));
    setOnce(m_editorAi, std::make_unique<ai::EditorBlocAiPort>(*m_editor));
    setOnce(m_aiRequests, std::make_unique<ai::AiRequestCubit>(*m_ai, *m_editorAi, *m_aiHistory, *platform.runLog,
                                                               settingsNow));
    step(14, "before switch");
    // Nothing of the open document is lost to a project switch or a backup.
    m_shell->setBeforeSwitch([editor = m_editor.get()] { return editor->flushNow(); });
    step(15, "smart punctuation");
    // This is a global hook with a pointer into this root, which is why the destructor puts a
    // plain function in its place before m_settings goes.
    editor::smartPunctuationEnabled = [settings = m_settings.get()] { return settings->state().smartPunctuation; };
    step(16, "binder");
    setOnce(m_binder, std::make_unique<contents::BinderBloc>(*m_editor, *m_binderRepo, *services.session));
    m_binder->add(contents::BinderStarted{});
    step(17, "plan notes");
    setOnce(m_planNotes, std::make_unique<plan::PlanNotesCubit>(*m_plan, *services.session));
    step(18, "steps");
    setOnce(m_stepsRepo, std::make_unique<plan::StepsRepository>(*services.session, *m_plan));
    setOnce(m_steps, std::make_unique<plan::StepsCubit>(*m_stepsRepo, *m_plan, *services.session));
    step(19, "mind map");
    setOnce(m_mindMap, std::make_unique<plan::MindMapCubit>(*m_plan, *services.session));
    step(20, "workflows");
    // The app voice, the narrator and the characters' voices are needed from
    // here on; they read the pre-renderer only when asked, once it exists.
    makeVoices();
    // The two functions among the inputs are reloads. The first has the binder and the open
    // document's AI marks read again, the second the voices and the plan notes. Neither waits for
    // the result, so whoever calls them must not count on fresh data when they return.
    setOnce(m_workflows, std::make_unique<RootWorkflows>(
                             services,
                             RootWorkflows::Inputs{*m_plan, *m_steps, *m_ai, *m_aiMarks, *m_editor, voiceLibraries(),
                                                   [this] {
                                                       m_binder->add(contents::BinderStarted{});
                                                       m_editor->add(editor::EditorAiMarksReloaded{});
                                                   },
                                                   [this] {
                                                       reloadQuietly(&voicesHolder());
                                                       reloadQuietly(m_planNotes.get());
                                                   }},
                             settingsNow));
    step(21, "voice target");
    setOnce(m_voiceTarget, std::make_unique<dictation::AppVoiceTarget>(dictation::AppVoiceTarget::Parts{
                               m_editor.get(), services.session.get(), m_binderRepo.get(), m_plan.get(), m_names.get(),
                               &m_rootVoices->tts(),
                               [settings = m_settings.get()] { return settings->state().playbackSpeed; },
                               // «What can I say» opens the sheet over whatever page shows.
                               [this] { openCheatSheetOverPage(); }}));
    step(22, "dictation");
    // A spoken request that matched no command goes to the AI as a voice request.
    setOnce(m_fallthrough, std::make_unique<dictation::AiFallthroughHandler>([requests = m_aiRequests.get()](
                                                                                 const QString &text) {
        ai::AiStart start;
        start.text = text;
        start.voice = true;
        requests->start(start);
    }));
    {
        // Dictation holds pointers and small functions instead of copied values. Whether the AI is
        // on, the grammar and the names are asked for when they are needed, so a changed setting
        // counts without dictation being made again. The pointers all lead to members of this root
        // or to the platform, which outlive dictation's work because it is closed first.
        dictation::DictationBloc::Inputs in;
        in.registry = platform.dictationEngines.get();
        in.voiceTarget = m_voiceTarget.get();
        in.fallthrough = m_fallthrough.get();
        in.grammarConfig = [settings = m_settings.get()] { return dictation::grammarConfigFrom(settings->state()); };
        in.loadNames = [names = m_names.get()] { return names->all(); };
        in.aiOn = [settings = m_settings.get()] { return settings->state().aiMode != ai::AiMode::Off; };
        // Without a gate nothing counts as speaking, so dictation is never held back by it.
        in.speaking = [gate = platform.speechGate.get()] { return gate && gate->closed(); };
        in.appendToAiRequest = [requests = m_aiRequests.get()](const QString &text) {
            return requests->appendVoiceText(text);
        };
        in.aiTakesVoice = [requests = m_aiRequests.get()] { return requests->takesVoice(); };
        in.aiCommand = [requests = m_aiRequests.get()](const dictation::Command &command) {
            return requests->voiceCommand(aiVoiceCommandOf(command));
        };
        in.feedback = [voices = m_rootVoices.get()](const dictation::CommandChip &chip) { voices->feedback(chip); };
        in.openVoiceModels = [voices = m_rootVoices.get()] { voices->openVoiceModels(); };
        setOnce(m_dictation, std::make_unique<dictation::DictationBloc>(std::move(in)));
    }
    step(23, "dictation models");
    // A platform without voice models leaves m_voiceModels null, so provideAll, quitSteps and the
    // destructor each test it before use.
    if (platform.voiceModels) {
        setOnce(m_voiceModels, std::make_unique<dictation::VoiceModelsCubit>(*platform.voiceModels, *platform.voiceHost));
        // The engines follow the models on disk: a download or a deletion
        // reorders them and releases the recognisers no longer wanted.
        if (platform.dictationEngines)
            listen(u"dictation models"_s, m_voiceModels->listenModels(
                [engines = platform.dictationEngines.get(),
                 dictation = m_dictation.get()](const dictation::VoiceModelsState &models) {
                    // The engine list is brought in line first and dictation is told afterwards;
                    // the other way round it would look at the old list.
                    dictation::syncVoiceEngines(*engines, models);
                    dictation->addDictation(dictation::DictationEnginesChanged{});
                }));
        // Loads only after the listener is in place, so the first list of models reaches the
        // engines too.
        loadModels(m_voiceModels.get());
    }
    step(24, "playback speed");
    // The reading rate follows the playback speed, and only its changes: the
    // rest of the settings touch neither the reading nor the pages.
    listen(u"playback speed"_s,
           m_settings->listen([this, speed = Distinct<double>()](const data::AppSettings &s) mutable {
               // The reading is made three steps further on, so it may still be null here. Nothing
               // is lost by that, because it starts with the speed that is set at that moment.
               // pass() stands first so that it takes note of each value, whether or not there is
               // a reading to tell.
               if (speed.pass(s.playbackSpeed) && m_readAloud)
                   m_readAloud->setRate(s.playbackSpeed);
           }));
    step(25, "narrator");
    voices::TtsService &narrator = m_rootVoices->narratorTts();
    step(26, "pronunciations");
    setOnce(m_pronunciations, std::make_unique<voicelib::PronunciationRepository>(*services.session));
    // Stored takes are looked up from the pre-renderer when they play.
    setOnce(m_storedTakes, std::make_unique<narration::PrerenderedPlayback>([this] { return m_prerender.get(); }));
    step(27, "read aloud");
    // Without a studio there is no narration, and the narrator reads everything.
    setOnce(m_readAloud,
            std::make_unique<narration::ReadAloudCubit>(
                narrator,
                [this](QString docId) {
                    return narrationFor(m_services.session.get(), m_voiceLibraries.get(),
                                        m_services.platform->studio.get(), std::move(docId));
                },
                [pronunciations = m_pronunciations.get()] { return pronunciationsOf(pronunciations); },
                *m_storedTakes,
                [voices = m_rootVoices.get()](const QString &characterId) { return voices->voiceFor(characterId); },
                m_settings->state().playbackSpeed));
    step(28, "basic voice");
    m_rootVoices->startBasicVoice();
    step(29, "pre-renderer");
    setOnce(m_prerender, std::make_unique<narration::AudioPrerenderer>(voiceLibraries(), *services.session, settingsNow,
                                                                       platform.studio.get()));
    // Started before its listeners are attached below, so a tick or a rescan always meets a
    // pre-renderer that has been started.
    m_prerender->start();
    step(30, "pre-rendering listeners");
    listen(u"pre-rendering on"_s,
           m_settings->listen([this, prerender = m_prerender.get(), on = Distinct<bool>()](const data::AppSettings &s) mutable {
               // Only the change from off to on ticks. Switching off passes the first test and
               // fails the second, and a new theme while rendering is on fails the first, because
               // the value is the same as before.
               if (on.pass(s.prerenderAudio) && s.prerenderAudio)
                   tickPrerender(prerender);
           }));
    listen(u"character voices"_s,
           m_planNotes->listen([this, prerender = m_prerender.get(),
                                voices = Distinct<QString>(true)](const plan::PlanNotesState &notes) mutable {
               // The signature turns the codex into one text about the characters' voices. A
               // rescan follows only when that text differs, not at each edit of a note that
               // reaches this listener.
               if (voices.pass(characterVoiceSignature(notes.codex)))
                   rescanPrerender(prerender);
           }));
    listen(u"narrators"_s,
           services.session->projectChanges().listen(
               [this, prerender = m_prerender.get(),
                narrators = Distinct<QString>()](const std::optional<data::OpenProject> &project) mutable {
                   // The same filter for the project: the session tells of many changes, and only
                   // a different narrator signature costs a rescan.
                   if (narrators.pass(narratorSignature(project)))
                       rescanPrerender(prerender);
               }));
    step(31, "export");
    // The call of assets() makes the reader now, while the fonts are loaded only when the export
    // asks for them. The pointer stays good because the reader lives behind m_assets and is not
    // replaced once it is made.
    setOnce(m_export, std::make_unique<exporting::ExportService>(
                          *services.session, [assets = &assets()] { return loadPdfFonts(*assets); }));
    m_export->recordExportFoldersIn(services.prefs.get());
    exporting::ExportService::takeBackCutShortExports(*services.prefs);
    step(32, "backup service");
    setOnce(m_backupService, std::make_unique<data::BackupService>(*services.projectRepo));
    step(33, "backups");
    setOnce(m_backup, std::make_unique<shell::BackupCubit>(*m_backupService, *platform.files));
    m_backup->setFlush([editor = m_editor.get()] { return editor->flushNow(); });
    step(34, "imports");
    setOnce(m_importService, std::make_unique<data::ImportService>(*services.session, *services.projectRepo));
    setOnce(m_imports, std::make_unique<shell::ImportCubit>(*m_importService, *platform.files));
    step(35, "Scrivener import");
    setOnce(m_scrivImportService, std::make_unique<scriv::ScrivenerImportService>(*services.projectRepo));
    setOnce(m_scrivImport, std::make_unique<scriv::ScrivenerImportCubit>(*m_scrivImportService, *platform.files));
    step(36, "project library");
    setOnce(m_library, std::make_unique<shell::ProjectLibraryCubit>(*services.projectRepo, *m_shell));

    m_quitPath = std::make_unique<QuitPath>(*platform.runLog, systemClock());
    connect(m_quitPath.get(), &QuitPath::started, this, [this] {
        shell::SnackBarContent saving;
        saving.text = QStringLiteral("Saving your work before Tolvi closes…");
        saving.key = QStringLiteral("root.saving");
        // Without an end of its own, because the steps behind it may take long: the automatic
        // backup alone is allowed 120 seconds.
        saving.persistent = true;
        shell::SnackBarArea::of(this).show(std::move(saving));
    });
    // The application view: the settings' theme is in force from the first
    // frame, English (United States) is the one locale, and the view is
    // built again only when the theme or the text size changes, the theme
    // fading over 200 ms; every other setting leaves it alone.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The cast fails when the application object is not a QApplication, and the theme is then left
    // out instead of failing the start.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        shell::applyTheme(*app, shell::buildTheme(m_settings->state().theme));
    // Kept in a member of its own and not added with listen(): the quit step that cancels the
    // listeners leaves this one alone, and the destructor cancels it. The captured theme and scale
    // are the last ones seen, which is why the lambda is mutable.
    m_themeSub = m_settings->listen([this, theme = m_settings->state().theme,
                                     scale = m_settings->state().fontScale](const data::AppSettings &s) mutable {
        // Two scales that are not comparable (not a number) count as changed.
        const bool sameScale = s.fontScale == scale;
        if (s.theme == theme && sameScale)
            return;
        theme = s.theme;
        scale = s.fontScale;
        ++m_viewBuilds;
        shell::changeTheme(window(), theme);
    });
    // The pages the router makes read the providers, so the first build's
    // providers are in place before it.
    provideAll();

    step(37, "router");
    const bool onboardingDone = m_settings->state().onboardingDone;
    // Starts from placeholders and replaces them one by one, so a page not set below still has
    // something to show. The functions run when the router opens a page, not here, and may
    // therefore use members that are set later in this constructor.
    ScreenPages pages = placeholderPages();
    placeSpeechScreens(pages, m_providers, m_services.platform ? m_services.platform->audioInput.get() : nullptr);
    pages.manage = [this] {
        shell::AdsService *ads = m_services.platform ? m_services.platform->ads.get() : nullptr;
        return new shell::ManageScreen(*m_settings, *m_shell, *m_backup, *m_imports, *m_services.platform->files, ads);
    };
    pages.settings = [this] {
        shell::AdsService *ads = m_services.platform ? m_services.platform->ads.get() : nullptr;
        return new shell::SettingsScreen(*m_settings, *m_apiKeys, *m_services.session, ads);
    };
    pages.commandWords = [this] { return new shell::CommandWordsScreen(*m_settings); };
    pages.apiKeys = [this] { return new ai::ApiKeysScreen(*m_apiKeys); };
    pages.aiCommands = [this] { return new ai::AiCommandsScreen(aiCommands()); };
    pages.aiCommandEdit = [this](const std::any &extra) -> QWidget * {
        // The pointer form of any_cast gives null instead of throwing when the route carries
        // something else or nothing. The screen then opens with an empty command, as for a new
        // one.
        const auto *command = std::any_cast<ai::AiCommand>(&extra);
        return new ai::AiCommandEditScreen(aiCommands(), command ? *command : ai::AiCommand{}, systemClock());
    };
    pages.writingRules = [this] { return new ai::WritingRulesScreen(writingRules(), systemClock()); };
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
    pages.audiobook = [this] {
        return new narration::ui::AudiobookScreen(audiobook(), *m_settings, *m_services.platform->files,
                                                  systemClock());
    };
    pages.onboarding = [this] {
        shell::OnboardingActions actions;
        actions.onRestore = [this](QWidget *page) { return restoreAndOpen(page, m_backup.get(), m_shell.get()); };
        actions.onOpenScrivener = [](QWidget *page) { return importScrivener(page); };
        return new shell::OnboardingScreen(*m_settings, *m_shell, std::move(actions));
    };
    // The assistant over every page, made before the router that it hosts.
    m_aiHost = std::make_unique<ai::AiHost>(ai::AiHostServices{
        *m_aiRequests, *m_aiHistory, *platform.runLog, *m_settings, *m_dictation, &m_workflows->cubit(), &audiobook(),
        [editor = m_editor.get()] { return editor->state().docId; },
        [editor = m_editor.get()](editor::EditorEvent e) { editor->add(std::move(e)); },
        documentTitles(*services.session)});
    setOnce(m_router, buildRouter(
                          pages,
                          [this](shell::NavigationShell &nav) {
                              return new shell::HomeShell(nav, *m_settings, *m_shell, *m_dictation);
                          },
                          initialLocation(onboardingDone), m_aiHost.get()));
    // Given on its own, because provideAll has to run before the router is built and so cannot
    // include it.
    m_providers.provide(*m_router);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->view());

    step(38, "shell listener");
    listen(u"shell"_s, m_shell->listen([this](const shell::AppShellState &) { onShell(); }));
    step(39, "notification actions");
    // The desktop sends none.
    listen(u"notification actions"_s,
           platform.notificationActions->listen([dictation = m_dictation.get()](const QString &action) {
               dictation->addDictation(dictation::DictationNotificationAction{action});
           }));
    step(40, "settings listener");
    listen(u"settings"_s, m_settings->listen([this](const data::AppSettings &settings) { onSettings(settings); }));
    step(41, "subscriptions");
    step(42, "last input mode");
    // Must be set before the shell starts. onSettings compares against it, and without this value
    // the first change of some other setting could pass for a change of the input mode.
    m_lastInputMode = int(m_settings->state().preferredInputMode);
    step(43, "shell start");
    // Comes last because a QCoro task runs at once up to its first wait: a state it sets right
    // away must already find the shell listener of step 38. The constructor does not wait for the
    // project to open.
    startShell(m_shell.get(), onboardingDone);
}

void AppRoot::tickPrerender(narration::AudioPrerenderer *prerender)
{
    ++m_prerenderTicks;
    prerender->tick();
}

void AppRoot::rescanPrerender(narration::AudioPrerenderer *prerender)
{
    ++m_prerenderRescans;
    prerender->rescan();
}

// Keeps entries such as "8 editor", in the order the steps ran.
void AppRoot::step(int number, const char *what)
{
    m_stepLog.append(QString::number(number) + u' ' + QString::fromUtf8(what));
}

// The two lists grow together, so a name has the same index as its subscription. What is added
// here is cancelled by the first closing step of a quit and again by the destructor.
void AppRoot::listen(const QString &name, Subscription subscription)
{
    m_subscriptions.push_back(std::move(subscription));
    m_subscriptionNames.append(name);
}

void AppRoot::makeVoices()
{
    PlatformServices &platform = *m_services.platform;
    setOnce(m_sound, std::make_unique<DesktopSound>());
    RootVoices::Parts parts;
    parts.studio = platform.studio.get();
    parts.systemTts = platform.systemTts.get();
    parts.gate = platform.speechGate.get();
    parts.libraries = voiceLibraries();
    parts.prefs = m_services.prefs.get();
    parts.runLog = platform.runLog.get();
    parts.clock = &systemClock();
    parts.sound = m_sound.get();
    parts.settings = [settings = m_settings.get()] { return settings->state(); };
    // The voices are made at step 20, the pre-renderer at step 29 and the router at step 37. The
    // functions here therefore hold this and test the member at each call; before those steps they
    // answer with false or an empty path, or do nothing.
    parts.prerendering = [this] { return m_prerender && m_prerender->state().sceneId.has_value(); };
    parts.tickPrerender = [this] {
        if (m_prerender)
            tickPrerender(m_prerender.get());
    };
    parts.codex = [plan = m_plan.get()] { return plan->codex(); };
    parts.notify = [this](shell::SnackBarContent bar) { shell::SnackBarArea::of(this).show(std::move(bar)); };
    parts.reloadVoices = [this] { return voicesHolder().load(); };
    parts.currentPath = [this] { return m_router ? m_router->path() : QString(); };
    parts.push = [this](const QString &path) {
        if (m_router)
            m_router->push(path);
    };
    parts.view = this;
    setOnce(m_rootVoices, std::make_unique<RootVoices>(std::move(parts)));
}

voicelib::VoiceLibraries *AppRoot::voiceLibraries()
{
    // A flag and not the pointer tells whether this was asked before, because null is a valid
    // lasting answer: without both a studio and a shelf there are no libraries. Callers have to
    // test the result. mingInstall and speakerVoices use the same pattern.
    if (!m_voiceLibrariesRead) {
        m_voiceLibrariesRead = true;
        PlatformServices &platform = *m_services.platform;
        if (platform.studio && platform.shelf)
            m_voiceLibraries = std::make_unique<voicelib::VoiceLibraries>(*platform.shelf, *m_services.session);
    }
    return m_voiceLibraries.get();
}

AssetReader &AppRoot::assets()
{
    // Made at the first call and then kept, so the pointers that the export and the writing rules
    // take to it stay good as long as the root lives.
    if (!m_assets)
        m_assets = std::make_unique<AssetReader>(AssetReader::besideProgram());
    return *m_assets;
}

data::WritingRulesRepository &AppRoot::writingRules()
{
    if (!m_writingRules) {
        // The built-in text is read from the assets only when the repository calls this function,
        // so making the repository costs no file access for it.
        m_writingRules = std::make_unique<data::WritingRulesRepository>(
            *m_services.prefs,
            [assets = &assets()] { return assets->text(data::WritingRulesRepository::defaultAsset); });
    }
    return *m_writingRules;
}

ai::AiCommandsRepository &AppRoot::aiCommands()
{
    if (!m_aiCommands)
        m_aiCommands = std::make_unique<ai::AiCommandsRepository>(*m_services.prefs);
    return *m_aiCommands;
}

voicelib::VoicesCubit &AppRoot::voicesHolder()
{
    // The saved voices and the packs, loaded by the first screen that needs them.
    if (!m_voices)
        m_voices = std::make_unique<voicelib::VoicesCubit>(m_services.platform->studio.get(), voiceLibraries());
    return *m_voices;
}

voicelib::VoiceTakesCubit &AppRoot::voiceTakes()
{
    if (!m_voiceTakes) {
        // Background rendering gives way while takes are made.
        voicelib::VoiceTakesCubit::Callbacks takes;
        // Start and end of a batch have to come in pairs: a hold without its release would leave
        // background rendering paused. m_prerender needs no test here, because provideAll makes
        // this holder and runs after step 29.
        takes.onBatchStart = [this] { m_prerender->hold(); };
        takes.onBatchEnd = [this] { m_prerender->release(); };
        takes.onTakesReady = [this](int count) {
            shell::SnackBarContent bar;
            bar.key = QStringLiteral("voice.takesReady");
            bar.text = voicelib::VoiceTakesCubit::readyNotice(count);
            shell::SnackBarArea::of(this).show(std::move(bar));
        };
        // The random source gives a number from 0 up to but not including the bound. It is handed
        // in like the clock, so the holder itself depends on neither.
        m_voiceTakes = std::make_unique<voicelib::VoiceTakesCubit>(
            m_services.platform->studio.get(), *m_services.prefs,
            [](quint32 bound) { return QRandomGenerator::global()->bounded(bound); }, systemClock(),
            std::move(takes));
    }
    return *m_voiceTakes;
}

narration::AudiobookCubit &AppRoot::audiobook()
{
    if (!m_audiobook) {
        // The lambda names its return type because its two returns, nullptr and a shared pointer,
        // would otherwise give two different types and not compile. The pre-renderer is looked at
        // for each render, so one that became unavailable since the last render is left out.
        m_audiobook = std::make_unique<narration::AudiobookCubit>(
            voiceLibraries(),
            // A new view per render, only while the pre-renderer can make takes.
            [this]() -> std::shared_ptr<narration::PrerenderedForAudiobook> {
                if (!m_prerender || m_prerender->unavailable())
                    return nullptr;
                return std::make_shared<narration::AudiobookStoredTakes>(*m_prerender);
            },
            *m_services.session, [settings = m_settings.get()] { return settings->state(); },
            m_services.platform->studio.get());
    }
    return *m_audiobook;
}

voicelib::MingInstallCubit *AppRoot::mingInstall()
{
    if (!m_mingInstallRead) {
        m_mingInstallRead = true;
        // Needs only the studio, while the voice libraries need the shelf too, so this can exist
        // where they don't.
        if (voices::VoiceStudioPort *studio = m_services.platform->studio.get())
            m_mingInstall = std::make_unique<voicelib::MingInstallCubit>(
                *studio, [this] { return voicesHolder().load(); },
                voicelib::MingInstallCubit::installer(*m_services.prefs));
    }
    return m_mingInstall.get();
}

voicelib::SpeakerVoices *AppRoot::speakerVoices()
{
    if (!m_speakerVoicesRead) {
        m_speakerVoicesRead = true;
        // Exists only where the voice libraries do, so its null means the same as theirs. The two
        // functions read the app voice from the settings and write it back there, which keeps the
        // settings the one place that holds it.
        if (voicelib::VoiceLibraries *libraries = voiceLibraries())
            m_speakerVoices = std::make_unique<voicelib::SpeakerVoices>(
                *libraries, *m_services.session, *m_plan,
                [settings = m_settings.get()] {
                    const data::AppSettings s = settings->state();
                    return voicelib::VoiceAssignment{s.appVoiceEngine, s.appVoiceId};
                },
                [settings = m_settings.get()](const voicelib::VoiceAssignment &voice) {
                    settings->setAppVoice(voice.voice, voice.readBy);
                });
    }
    return m_speakerVoices.get();
}

// Also the place where the lazily made holders come into being: the calls of voicesHolder(),
// voiceTakes() and audiobook() make them. quitSteps and the destructor close those three without a
// test and rely on this. mingInstall() may still give null, so it is tested in all these places.
void AppRoot::provideAll()
{
    AppServices &services = m_services;
    PlatformServices &platform = *services.platform;
    // The plain values, then the holders, in the one order screens rely on;
    // the ones not built yet leave their places out. Then the entry points
    // and ports the screens look up.
    m_providers.provide(m_services);
    // The changesets (find and replace, ghost ideas, AI proposals) are
    // reviewed and applied over the application's own database.
    m_providers.provide(*services.db);
    m_providers.provide(*services.projectRepo);
    m_providers.provide(*services.session);
    m_providers.provide(*services.documentRepo);
    m_providers.provide(*m_binderRepo);
    m_providers.provide(*m_plan);
    m_providers.provide(writingRules());
    m_providers.provide(aiCommands());
    m_providers.provide(*m_names);
    // Given under two types because a lookup goes by type: a page that asks for the interface and
    // one that asks for the holder itself each need an entry of their own. The same holds for the
    // other pairs of a port and its holder below.
    m_providers.provide<dictation::VoiceTarget>(*m_voiceTarget);
    m_providers.provide(*m_voiceTarget);
    m_providers.provide<voices::TtsService>(m_rootVoices->tts());
    if (platform.ads)
        m_providers.provide(*platform.ads);
    m_providers.provide(*platform.files);
    m_providers.provide(*m_export);
    m_providers.provide(*m_ai);
    m_providers.provide<ai::AiServicePort>(*m_ai);
    m_providers.provide<ai::AiMarksRepositoryPort>(*m_aiMarks);
    if (voicelib::SpeakerVoices *speakers = speakerVoices()) {
        m_providers.provide(*speakers);
        m_providers.provide<voicelib::SpeakerVoicesPort>(*speakers);
        m_providers.provide(*voiceLibraries());
        // A voice's screen holder; background rendering gives way while it
        // makes a sample, unless the screen pauses it itself.
        m_providers.provide(std::make_shared<voicelib::VoiceScreenCubitFactory>(voicelib::VoiceScreenCubitFactory{
            [this](const voicelib::VoiceScreenInputs &in) -> std::unique_ptr<voicelib::VoiceScreenCubitPort> {
                // Fetched when a screen is made, and both functions below keep the pointer; the
                // pages go before the pre-renderer does, so it does not outlast its target.
                narration::AudioPrerenderer *prerender = m_prerender.get();
                std::function<void()> hold = in.pause ? in.pause : std::function<void()>([prerender] { prerender->hold(); });
                std::function<void()> release =
                    in.resume ? in.resume : std::function<void()>([prerender] { prerender->release(); });
                return std::make_unique<voicelib::VoiceScreenCubit>(
                    std::move(hold), std::move(release), in.session, in.speakerVoices, *voiceLibraries(), &in.studio,
                    in.subject, [this] { reloadQuietly(&voicesHolder()); });
            }}));
    }

    m_providers.provide(*m_settings);
    m_providers.provide<voicelib::VoicesCubitPort>(voicesHolder());
    m_providers.provide(voicesHolder());
    m_providers.provide(voiceTakes());
    if (voicelib::MingInstallCubit *ming = mingInstall())
        m_providers.provide(*ming);
    m_providers.provide(*m_shell);
    m_providers.provide(*m_editor);
    m_providers.provide(*m_binder);
    m_providers.provide(*m_planNotes);
    m_providers.provide(*m_steps);
    m_providers.provide(m_workflows->cubit());
    m_providers.provide<narration::AudiobookCubitPort>(audiobook());
    m_providers.provide(audiobook());
    m_providers.provide<narration::AudioPrerendererPort>(*m_prerender);
    m_providers.provide(*m_mindMap);
    m_providers.provide<dictation::DictationBlocPort>(*m_dictation);
    m_providers.provide(*m_dictation);
    if (m_voiceModels) {
        m_providers.provide<dictation::VoiceModelsPort>(*m_voiceModels);
        // The voice engines screen cancels and removes models too, and
        // reads the table of models from their repository.
        m_providers.provide(*m_voiceModels);
        m_providers.provide(*m_services.platform->voiceModels);
    }
    m_providers.provide<narration::ReadAloudCubitPort>(*m_readAloud);
    // Narration's views follow what the ports do not show (the reading's
    // state, the pre-renderer's pause, problem and scene), so they are given
    // the holders themselves.
    m_providers.provide(*m_readAloud);
    m_providers.provide(*m_prerender);
    // The speech settings place the background rendering switch.
    m_providers.provide(std::make_shared<voicelib::PrerenderTileFactory>(
        voicelib::PrerenderTileFactory{[this](QWidget *parent) -> QWidget * {
            return new narration::ui::PrerenderTile(*m_prerender, *m_settings, parent);
        }}));
    m_providers.provide(*m_backup);
    m_providers.provide(*m_imports);
    m_providers.provide(*m_scrivImport);
    m_providers.provide(*m_library);
    m_providers.provide<ai::ApiKeysPort>(*m_apiKeys);
    m_providers.provide(*m_apiKeys);
    m_providers.provide<ai::AiRequestCubitPort>(*m_aiRequests);
    provideAiViews(m_providers, *m_aiRequests, *m_ai);

    provideSpeechViews(m_providers);
    m_providers.provide<editor::EditorDocumentPort>(*m_editor);
    m_providers.provide<exporting::ProjectSessionPort>(*services.session);
    m_providers.provide(std::make_shared<plan::NarratorPickerEntry>(plan::NarratorPickerEntry{&plan::showNarratorPicker}));
    m_providers.provide(std::make_shared<plan::FleshOutCodexEntry>(plan::FleshOutCodexEntry{&plan::fleshOutCodexEntry}));
    // This entry and the ones after it give pages a single action of the editor or the binder
    // instead of the whole holder. The captured pointers stay good because the destructor takes
    // down the router with its pages before those holders.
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
    // What dictation's "read that back" speaks with; nobody waits for it, so
    // the voices tell the writer when it could not be heard.
    m_providers.provide(std::make_shared<dictation::VoiceReadAloudEntry>(dictation::VoiceReadAloudEntry{
        [target = m_voiceTarget.get(), voices = m_rootVoices.get()](const QString &text) {
            voices->reportUnheard(target->readAloud(text));
        }}));
    m_providers.provide(std::make_shared<shell::ExportSheetEntry>(
        shell::ExportSheetEntry{[](QWidget *context) { return exporting::ui::showExportSheet(context); }}));
    // goToWrite is the caller's: true from the Manage tab, false from onboarding.
    m_providers.provide(std::make_shared<shell::ScrivenerImportEntry>(scriv::ui::scrivenerImportEntry()));
    provideNarrationViews();
    provideDictationViews();
    // Comes after the groups of narration and dictation, so the set is filled when it is first
    // found. Pages below this widget reach it through Providers::of.
    m_providers.attachTo(this);
}

void AppRoot::provideNarrationViews()
{
    // The Write and Contents screens' read-aloud bar; the voice library's
    // better-voices line goes under it once that library registers it.
    m_providers.provide(std::make_shared<contents::ui::ReadAloudBarFactory>(contents::ui::ReadAloudBarFactory{
        [this](QWidget *parent) -> QWidget * {
            narration::ui::ReadAloudBarDeps deps;
            deps.cubit = m_readAloud.get();
            deps.settings = m_settings.get();
            deps.plan = m_planNotes.get();
            deps.openOps = [editor = m_editor.get()] { return editor->state().ops; };
            deps.openDocument = [editor = m_editor.get()](const QString &id) {
                editor->add(editor::EditorOpenRequested{id, false, std::nullopt, 0.0});
            };
            deps.go = [this](const QString &location) {
                if (m_router)
                    m_router->go(location);
            };
            // Looked up each time a bar is made, so a factory that was registered after this one
            // is still found. Without one the bar is built with no such line.
            if (const auto *line = m_providers.find<narration::BetterVoicesLineFactory>(); line && line->make)
                deps.betterVoices = line->make;
            return new narration::ui::ReadAloudBar(std::move(deps), parent);
        }}));
    m_providers.provide(std::make_shared<contents::ui::AudioRenderingBarFactory>(contents::ui::AudioRenderingBarFactory{
        [this](QWidget *parent) -> QWidget * {
            return new narration::ui::AudioRenderingBar(*m_prerender, *m_settings, parent);
        }}));
    m_providers.provide(std::make_shared<narration::ShowPerformances>(
        narration::ShowPerformances{[this](QWidget *context, narration::SegmentAt segment) {
            narration::ui::showPerformances(context, *m_prerender, std::move(segment));
        }}));
}

// Brings up the document of a project that has just opened and sets the input mode for it. It runs
// at each change of the shell's state, so the guards come first: the shell must be ready with a
// summary, the session must have the same project open, and the summary must differ from the one
// handled last.
void AppRoot::onShell()
{
    const shell::AppShellState &state = m_shell->state();
    if (state.status != shell::ShellStatus::Ready || !state.summary)
        return;
    const std::optional<data::OpenProject> &open = m_services.session->current();
    if (!open || open->id() != state.summary->id || state.summary == m_lastSummary)
        return;
    // Noted before anything else happens, so a state change caused by the work below ends at the
    // guard above instead of starting it all again.
    m_lastSummary = state.summary;
    if (state.notice) {
        shell::SnackBarContent bar;
        bar.key = QStringLiteral("project.openNotice");
        bar.text = *state.notice;
        bar.actionLabel = QStringLiteral("OK");
        bar.onAction = [] {};
        bar.persistent = true;
        shell::SnackBarArea::of(this).show(std::move(bar));
    }
    // A project with no last document opens the first one of its draft. An empty draft opens
    // nothing, and then the input mode and the writing day are left alone too.
    std::optional<QString> docId = state.summary->lastDocId;
    if (!docId) {
        const QList<format::BinderNode> drafted = open->structure.documentsUnder(open->structure.draft().id);
        if (drafted.isEmpty())
            return;
        docId = drafted.front().id;
    }
    const editor::EditorState &shown = m_editor->state();
    // The document is already on show, as after a refreshed summary of the same project. Opening
    // it again would move the caret and the scroll position to the stored ones while the writer is
    // at work.
    if (shown.docId == docId && shown.status == editor::EditorStatus::Ready)
        return;
    m_editor->add(editor::EditorOpenRequested{*docId, true, state.summary->cursor, state.summary->scroll});
    const data::AppSettings settings = m_settings->state();
    // Both conditions are needed: a project that was last dictated opens in typing mode while
    // voice is switched off, and voice being on does not turn a typed project into a dictated one.
    m_dictation->addDictation(
        dictation::DictationModeSet{settings.voiceOn && state.summary->inputMode == data::InputMode::Dictated});
    // Microseconds become milliseconds: 1500000 gives 1500. This is the one use of m_clock, so a
    // clock set for a test decides the day recorded here.
    m_settings->recordWritingDay(QDateTime::fromMSecsSinceEpoch(m_clock.wallMicros() / 1000));
}

// Called for each change of whatever setting, so every branch first tests whether there is
// something to do. Without these tests a new text size would send events to dictation and to the
// AI requests.
void AppRoot::onSettings(const data::AppSettings &settings)
{
    // Switching the AI off also ends a request that is under way or still shown; an idle one needs
    // no dismissal.
    if (settings.aiMode == ai::AiMode::Off && m_aiRequests->state().phase != ai::AiPhase::Idle)
        m_aiRequests->dismiss();
    if (!settings.voiceOn) {
        // Stopping comes before leaving the voice mode, so the running engine is asked to end
        // first. Each is asked for only when it applies, since the mode can be on while nothing is
        // listening.
        const dictation::DictationState &dictation = m_dictation->dictationState();
        if (dictation.active())
            m_dictation->addDictation(dictation::DictationStopRequested{});
        if (dictation.voiceMode)
            m_dictation->addDictation(dictation::DictationModeSet{false});
    }
    // Only a change of this very setting counts. The mode now in force may differ from the
    // preference, because onShell takes it from the project, and comparing with the current mode
    // would overwrite that at the next change of some other setting. With voice off the new
    // preference is noted but the mode stays off.
    if (int(settings.preferredInputMode) != m_lastInputMode) {
        m_lastInputMode = int(settings.preferredInputMode);
        m_dictation->addDictation(dictation::DictationModeSet{
            settings.voiceOn && settings.preferredInputMode == data::InputMode::Dictated});
    }
}

// A widget can be shown many times, so the lifecycle is made only when the root sits in a window
// it does not watch yet. A root that is its own top window gets none, and its last save is then
// left to the handler of aboutToQuit and to the destructor.
void AppRoot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    if (top != this && top != m_watchedWindow) {
        m_watchedWindow = top;
        m_lifecycle = std::make_unique<AppLifecycle>(top);
        connect(m_lifecycle.get(), &AppLifecycle::paused, this, &AppRoot::pause);
        connect(m_lifecycle.get(), &AppLifecycle::detached, this, [this] { quit(); });
        // Comes after both connections, so whatever it reports from now on finds its slot.
        m_lifecycle->watchSignals();
    }
}

// A quit that has started saves and backs up by itself, so a pause during it adds nothing.
// Otherwise the save is always asked for, while the chain with the backup runs only when the
// writer has chosen a folder. Nobody waits for the chain here.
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
    // The root can be destroyed while one of the waits below runs, so self is tested after each of
    // them before a member is touched.
    const QPointer<AppRoot> self(this);
    // A count and not a flag, because a second pause can begin while the chain of the first is
    // still waiting.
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
    // Stands after the catch, so a failed backup counts as ended too. Otherwise the count would
    // never fall back to 0 and a quit would wait out its full bound of 140 seconds. The signal
    // follows the count, because waitForPauseChains reads the count when it wakes.
    --m_pauseChains;
    Q_EMIT pauseChainEnded();
}

QCoro::Task<void> AppRoot::waitForPauseChains()
{
    // Each signal ends one chain only, so the count is tested again after it: with two chains the
    // first signal leaves 1 and the loop waits once more. With none running it returns without
    // waiting for a signal that would not come.
    while (m_pauseChains > 0) {
        auto ended = qCoro(this, &AppRoot::pauseChainEnded);
        co_await ended;
    }
}

// Makes the list of what a quit does, each step with the name for the run log, the work and the
// longest wait. The order carries meaning: running pause backups end first, then the editor saves,
// then the backup reads what was saved, then the summary is refreshed, and only after that are the
// holders closed. The functions run later and keep pointers to the holders, so the holders must
// live until the path has ended.
QList<QuitPath::Step> AppRoot::quitSteps()
{
    QList<QuitPath::Step> steps;
    steps.append({QStringLiteral("the automatic backup of a pause"), [this] { return waitForPauseChains(); },
                  pauseChainBound});
    steps.append({QStringLiteral("the editor's save"), [editor = m_editor.get()] { return editor->flushNow(); },
                  flushBound});
    // The folder is copied into the step, so a change of the setting while the quit runs no longer
    // matters. Without a folder both the backup and the summary step are left out.
    if (const std::optional<QString> folder = m_settings->state().autoBackupFolder) {
        steps.append({QStringLiteral("the automatic backup"),
                      [service = m_backupService.get(), folder = *folder] { return backingUp(service, folder); },
                      backupBound});
        steps.append({QStringLiteral("the project's summary"), [shell = m_shell.get()] { return shell->refreshSummary(); },
                      summaryBound});
    }
    // The holders in their closing order, each awaited before the next.
    auto close = [&steps](QString what, std::function<void()> fn) {
        // The prefix "closing " is more than wording: closingOrder finds the closing steps by it
        // and cuts it off, so the two must change together.
        steps.append({QStringLiteral("closing ") + what, [fn = std::move(fn)] { return closing(fn); }, closeBound});
    };
    // The listeners go first, so that the last states the holders send while closing don't reach
    // others that are already closed. The destructor cancels the same subscriptions again, so
    // cancel() has to bear a second call.
    close(QStringLiteral("the listeners"), [this] {
        for (Subscription &subscription : m_subscriptions)
            subscription.cancel();
        m_rulesSub.cancel();
    });
    // It stops its engine and lets go of the editor's live text.
    steps.append({QStringLiteral("closing dictation"), [d = m_dictation.get()] { return d->closeDictation(); },
                  closeBound});
    if (m_voiceModels)
        close(QStringLiteral("the dictation models"), [m = m_voiceModels.get()] { m->close(); });
    close(QStringLiteral("the AI requests"), [m = m_aiRequests.get()] { m->close(); });
    close(QStringLiteral("the API keys"), [m = m_apiKeys.get()] { m->close(); });
    close(QStringLiteral("the reading aloud"), [m = m_readAloud.get()] { m->close(); });
    // No test for null: provideAll has made this holder, the takes and the audiobook.
    close(QStringLiteral("the voices"), [m = m_voices.get()] { m->close(); });
    close(QStringLiteral("the voice takes"), [m = m_voiceTakes.get()] { m->close(); });
    if (m_mingInstall)
        close(QStringLiteral("the Ming install"), [m = m_mingInstall.get()] { m->close(); });
    // The studio belongs to the platform and not to this root, so this step ends its work but does
    // not destroy it. It has a close that can be awaited, so it needs no wrapper.
    if (voices::VoiceStudioPort *studio = m_services.platform->studio.get())
        steps.append({QStringLiteral("closing the voice studio"), [studio] { return studio->close(); }, closeBound});
    close(QStringLiteral("the backups"), [m = m_backup.get()] { m->close(); });
    close(QStringLiteral("the imports"), [m = m_imports.get()] { m->close(); });
    close(QStringLiteral("the Scrivener import"), [m = m_scrivImport.get()] { m->close(); });
    close(QStringLiteral("the project library"), [m = m_library.get()] { m->close(); });
    // Comes after dictation, which has let go of the editor's live text by then.
    steps.append({QStringLiteral("closing the editor"), [editor = m_editor.get()] { return editor->closeEditor(); },
                  closeBound});
    close(QStringLiteral("the binder"), [m = m_binder.get()] { m->close(); });
    close(QStringLiteral("the plan notes"), [m = m_planNotes.get()] { m->close(); });
    close(QStringLiteral("the workflows"), [m = m_workflows.get()] { m->close(); });
    // A render sees its cancelled token before its next line; its open file is dropped.
    steps.append({QStringLiteral("closing the audiobook"), [m = m_audiobook.get()] { return closeAudiobook(m); },
                  closeBound});
    // Its running pass ends at its next check; the take being made is kept.
    steps.append({QStringLiteral("closing the pre-renderer"),
                  [m = m_prerender.get()] { return closePrerenderer(m); }, closeBound});
    close(QStringLiteral("the steps"), [m = m_steps.get()] { m->close(); });
    close(QStringLiteral("the mind map"), [m = m_mindMap.get()] { m->close(); });
    close(QStringLiteral("the shell"), [m = m_shell.get()] { m->close(); });
    // Last, because other holders read the settings through functions until they are closed
    // themselves.
    close(QStringLiteral("the settings"), [m = m_settings.get()] { m->close(); });
    return steps;
}

// Builds the same list as a real quit but runs none of its steps, so it can be asked at any time
// after the construction without closing anything.
QStringList AppRoot::closingOrder()
{
    QStringList names;
    for (const QuitPath::Step &step : quitSteps()) {
        // "closing " has 8 characters, so "closing the binder" gives "the binder". The steps
        // before the closing ones, such as the editor's save, have no such prefix and are left
        // out.
        if (step.name.startsWith(u"closing "))
            names.append(step.name.mid(8));
    }
    return names;
}

// Gives true when the program should stay open. It saves first and asks only if that save failed,
// so in the normal case the writer sees no question.
QCoro::Task<bool> AppRoot::keepOpenForUnsaved()
{
    const QPointer<AppRoot> self(this);
    auto flushing = flushWithin(m_editor.get(), flushBound);
    co_await flushing;
    // self is tested first, because m_editor is a member of the root that may be gone. Only a
    // failed save leads to the question; a save still running at the bound gives false, and the
    // quit path waits for it once more in its own step.
    if (!self || m_editor->state().saveStatus != editor::SaveStatus::Failed)
        co_return false;
    const editor::EditorState &s = m_editor->state();
    // The state is read before the wait only, since the reference may show something else, or
    // nothing at all, once the dialog has been answered. A failure without details uses an empty
    // one, and the dialog then hides its cause line when the text is empty.
    auto asking = shell::showModal(unsavedDialog(this, s.saveFailure.value_or(editor::SaveFailure{}), s.title));
    const int answer = co_await asking;
    co_return self && answer != QDialog::Accepted;
}

// The ordered end of the root: ask if needed, save, run the steps, then let the window go. It can
// be called again at any time; the guards make sure that the steps run once.
QCoro::Task<void> AppRoot::quit()
{
    // A second close while the question is still open is ignored, as is one after the steps have
    // begun, so neither a second dialog nor a second run can start.
    if (m_quitPath->hasStarted() || m_askingToQuit)
        co_return;
    const QPointer<AppRoot> self(this);
    // Only a closed window can be kept open, so only that way of leaving asks. Any other goes
    // straight on to the save and the steps.
    if (m_lifecycle && m_lifecycle->isLeavingByClose()) {
        m_askingToQuit = true;
        auto asking = keepOpenForUnsaved();
        const bool keep = co_await asking;
        if (!self)
            co_return;
        m_askingToQuit = false;
        // The flag is already reset here, so the next close asks afresh. stay() takes back the
        // leaving, which otherwise would still be under way.
        if (keep) {
            m_lifecycle->stay();
            co_return;
        }
    }
    // Whatever else happens, the last words reach the disk and the sessions end.
    m_editor->add(editor::EditorFlushRequested{true});
    // Tells flushBeforeQuit, which the destructor and perhaps aboutToQuit call later, that the
    // save has been taken care of, so it does not start its own event loop.
    m_flushedForQuit = true;
    // The path gets a function and not a finished list, so the steps and the backup folder are
    // settled when the path asks for them.
    auto running = m_quitPath->run([this] { return quitSteps(); });
    co_await running;
    if (!self)
        co_return;
    // Set only when the path has come to its end. The destructor then skips its own closing, and
    // finish() lets the lifecycle complete the leaving that quit was called for.
    m_closed = true;
    if (m_lifecycle)
        m_lifecycle->finish();
}

namespace {

// Shared by the waiting function and the flush coroutine, because either may end first: when the
// limit passes, the coroutine still has a living object to write to.
struct FlushWait
{
    bool done = false;
    QEventLoop loop;
};

QCoro::Task<void> flushAndSignal(editor::EditorBloc *editor, std::shared_ptr<FlushWait> wait)
{
    // Sets done before it quits the loop, so that a flush which ends before the loop runs can be
    // recognised by its flag.
    auto flushing = editor->flushNow();
    co_await flushing;
    wait->done = true;
    wait->loop.quit();
}

} // namespace

// The save for the places that cannot await: the handler of aboutToQuit and the destructor. It
// runs an event loop of its own, so the flush can go on while the caller stands still, for at most
// the given limit. Events of other parts are handled meanwhile, so the members must all be in
// place when it is called.
void AppRoot::flushBeforeQuit(std::chrono::milliseconds limit)
{
    if (m_flushedForQuit || !m_editor)
        return;
    // Set before the loop starts, so a second call from within that loop, or a later one from the
    // destructor, returns at once.
    m_flushedForQuit = true;
    m_editor->add(editor::EditorFlushRequested{true});
    auto wait = std::make_shared<FlushWait>();
    flushAndSignal(m_editor.get(), wait);
    // Needed because quit() on a loop that is not running has no effect: after a flush that ended
    // at once, exec() would wait for the whole limit.
    if (wait->done)
        return;
    // The loop is also the timer's context object, so a timer that is left over after an early end
    // is dropped with the loop and does not call into freed memory.
    QTimer::singleShot(limit, &wait->loop, [loop = &wait->loop] { loop->quit(); });
    wait->loop.exec();
}

AppRoot::~AppRoot()
{
    // Comes first, while the editor and all it writes through are still at work, since this may
    // run an event loop.
    flushBeforeQuit();
    for (Subscription &subscription : m_subscriptions)
        subscription.cancel();
    m_rulesSub.cancel();
    m_themeSub.cancel();
    // Its signals lead to pause() and quit(), which must not be called from here on.
    m_lifecycle.reset();
    // The pages go before the holders they read, and the assistant's sheets,
    // which lie over the window rather than in a page, before the pages.
    if (m_aiHost)
        m_aiHost->closeSheets();
    m_aiHost.reset();
    m_router.reset();
    // Replaces the hook that step 15 pointed at m_settings; text typed into an editor elsewhere
    // would otherwise read a destroyed object.
    editor::smartPunctuationEnabled = [] { return true; };
    // After a completed quit the steps have closed all these holders, so closing them again is
    // left out.
    if (m_closed)
        return;
    // The same holders in the same order as in quitSteps, but without waiting, since a destructor
    // cannot await, and without the studio, which is not this root's. A holder that is added to
    // one of the two lists belongs in the other as well, at the same place.
    m_dictation->close();
    if (m_voiceModels)
        m_voiceModels->close();
    m_aiRequests->close();
    m_apiKeys->close();
    m_readAloud->close();
    m_voices->close();
    m_voiceTakes->close();
    if (m_mingInstall)
        m_mingInstall->close();
    m_backup->close();
    m_imports->close();
    m_scrivImport->close();
    m_library->close();
    m_editor->closeEditor();
    m_binder->close();
    m_planNotes->close();
    m_workflows->close();
    m_audiobook->close();
    m_prerender->close();
    m_steps->close();
    m_mindMap->close();
    m_shell->close();
    m_settings->close();
}

// Shows what the preferences have to tell about their loading, if anything. It goes to standard
// error as well as to the window, so it can still be read where no window shows. It needs the
// finished root, because the bar is found from this widget.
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
