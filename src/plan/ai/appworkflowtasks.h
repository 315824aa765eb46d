#pragma once

#include "plan/aiworkflow.h"
#include "plan/stepscubit.h"
#include "plan/storysteps.h"

#include "ai/values/aimarksrepositoryport.h"
#include "ai/aiserviceport.h"
#include "ai/values/airunlog.h"
#include "common/canceltoken.h"
#include "ai/projectoutcome.h"
#include "common/clock.h"
#include "common/state/lifetime.h"
#include "data/appdatabase.h"
#include "data/appsettings.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/port/editordocumentport.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tolvi::voices {
class VoiceStudioPort;
}
namespace tolvi::voicelib {
class VoiceLibraries;
}

namespace tolvi::plan {

// A scene (document id, title) or a character (codex entry id, name).
struct WorkflowItem
{
    QString id;
    QString title;

    bool operator==(const WorkflowItem &) const = default;
};

// The project work of the unattended workflows: what is waiting, why a
// workflow cannot run, each AI request with the run's token, every result
// accepted without review through a changeset, the checks saved as a Plan
// note and placeholder voices made for characters. The runner decides the
// order; nothing here publishes state. UI thread; every collaborator must
// outlive it.
//
// A scene is a text node with a file inside the draft, not in the trash and
// not kept out of AI, in reading order. Its current text is the AI service's
// (the editor's live text when it is open there).
class AppWorkflowTasks
{
public:
    struct Collaborators
    {
        ai::AiServicePort &ai;
        data::ProjectSession &session;
        data::AppDatabase &db;
        // The applier needs the library's rows and a clock as well.
        data::ProjectRepository &projects;
        data::PlanRepository &plan;
        StepsCubit &steps;
        std::function<data::AppSettings()> settings;
        editor::EditorDocumentPort &editor;
        ai::AiMarksRepositoryPort &marks;
        // Either may be absent: voices are then unavailable or unchecked.
        voices::VoiceStudioPort *studio = nullptr;
        voicelib::VoiceLibraries *libraries = nullptr;
        // Restarts the binder and reloads the editor's AI marks.
        std::function<void()> refresh;
        // Reloads the voices and the plan notes.
        std::function<void()> voicesChanged;
        ai::AiRunLog &runLog;
        const Clock &clock = systemClock();
        // Seeds for voice design, below 2^30; an unseeded generator when empty.
        std::function<int()> seeds = {};
    };

    explicit AppWorkflowTasks(Collaborators collaborators);

    std::optional<QString> unavailable(AiWorkflow workflow) const;
    QCoro::Task<QList<WorkflowItem>> unwrittenScenes();
    QCoro::Task<QList<WorkflowItem>> untaggedDialogueScenes();
    QCoro::Task<bool> hasCharacters();
    QCoro::Task<QList<WorkflowItem>> charactersWithoutVoices();
    // After a fresh load.
    QCoro::Task<StepsState> steps();
    // Saves the usual style of the project's type; gives the type in lower case.
    QCoro::Task<QString> standardStyle();
    QCoro::Task<void> writeSynopsis(QString thoughts, ai::CancelToken cancel);
    QCoro::Task<void> runStep(StoryStep step, ai::CancelToken cancel);
    QCoro::Task<void> writeScene(QString sceneId, ai::CancelToken cancel);
    // Whether speaker tags landed.
    QCoro::Task<bool> tagSpeakers(QString sceneId, ai::CancelToken cancel);
    QCoro::Task<QString> runCheck(StoryCheck check, ai::CancelToken cancel);
    // The new note's title.
    QCoro::Task<QString> saveChecks(QList<std::pair<StoryCheck, QString>> answers);
    // The voice's description, also when the token was cancelled and nothing
    // was made.
    QCoro::Task<QString> makeVoice(QString entryId, ai::CancelToken cancel);
    QCoro::Task<void> voicesDone();

    // False once these tasks are destroyed: a run that outlives them stops
    // rather than call in.
    Lifetime::Alive alive() const { return m_lifetime.alive(); }

    // The texts the model wrote through note or paragraph proposals.
    static QStringList _written(const ai::LoopResult &result);
    // One line per tool call: "name(input) → result".
    static QStringList _trace(const ai::LoopResult &result);
    // At least two digits.
    static QString _two(int n);
    static bool _hasDialogue(QStringView text);

    static constexpr qsizetype traceInputLimit = 240;
    static constexpr qsizetype synopsisMinimum = 200;

private:
    QList<WorkflowItem> _scenes() const;
    QCoro::Task<QString> _textOf(QString docId);
    QCoro::Task<ai::ProjectOutcome> _ask(QString text, ai::Scope scope, ai::CancelToken cancel, bool flush);
    QCoro::Task<void> _accept(ai::ProjectOutcome outcome, ai::CancelToken cancel, QString what);

    Collaborators m;
    Lifetime m_lifetime;
};

} // namespace tolvi::plan
