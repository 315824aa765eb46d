#pragma once

#include "common/state/cubit.h"
#include "common/state/subscription.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "stepsrepository.h"
#include "storysteps.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <iterator>
#include <memory>
#include <optional>

namespace tolvi::ai {
struct AiCommand;
}

namespace tolvi::plan {

// `Partial` is only ever the scenes step's.
enum class StepProgress { Todo, Done, Partial, OutOfDate };

// The read-only passes of the checks step.
enum class StoryCheck { Continuity, Style, Plan, Threads };
inline constexpr StoryCheck storyChecks[] = {StoryCheck::Continuity, StoryCheck::Style, StoryCheck::Plan,
                                             StoryCheck::Threads};
static_assert(std::size(storyChecks) == 1 + int(StoryCheck::Threads));
// "continuity", "style", "plan", "threads": also what a check's run hashes.
QString nameOf(StoryCheck check);
QString labelOf(StoryCheck check);
const ai::AiCommand &commandOf(StoryCheck check);

struct StepStatus
{
    StoryStep step = StoryStep::Style;
    StepProgress progress = StepProgress::Todo;
    std::optional<QString> detail;
    std::optional<qint64> lastRunAt; // UTC microseconds

    bool operator==(const StepStatus &) const = default;
};

// The first planned scene that has no text yet.
struct NextScene
{
    QString id;
    QString title;

    bool operator==(const NextScene &) const = default;
};

struct StepsState
{
    bool loaded = false;
    QList<StepStatus> statuses; // one per step, in step order, once loaded
    std::optional<NextScene> nextScene;
    StyleChoices style;

    // A fresh `Todo` status when the state lists none for the step.
    StepStatus statusOf(StoryStep step) const;
    // The first step other than the checks that is to do or partly done; an
    // out-of-date step is not next.
    std::optional<StoryStep> nextStep() const;
    // Done or out of date; the checks are never done, so at most 6.
    int doneCount() const;

    bool operator==(const StepsState &) const = default;
};

// The guided story steps of the open project: one status per step, derived
// afresh on every load from the three step notes, the codex, the draft's
// documents and the runs the store remembers; and the request texts the
// Steps screen and the workflows send (the caller starts the request).
//
// Nothing is computed until the first load; from then on the holder reloads
// when another project opens, the plan changes or a changeset is applied.
// A load reads everything without a wait in between (the storage is
// synchronous), so overlapping loads end in the order they started and the
// newest stands.
//
// Runs: a request records its step's run with the hash of its inputs, except
// that the outline, cast and chapters steps record at request time only
// their first run; a later one is recorded when its changeset lands, so
// "Run again" on an out-of-date step does not mark it done before anything
// came back. Every request text is remembered with its step (in memory
// only), and an applied changeset carrying that text records the step's run
// against the inputs as they are then.
//
// Errors: a load swallows unreadable files and file-system failures and
// keeps its state; any other failure, and every failure of the other
// operations, reaches the caller (StateError "No project open" among them).
class StepsCubit : public Cubit<StepsState>
{
public:
    StepsCubit(StepsRepository &steps, data::PlanRepository &plan, data::ProjectSession &session);
    ~StepsCubit() override;

    QCoro::Task<void> load();
    // The request text; "" for the style step, which has no command.
    QCoro::Task<QString> request(StoryStep step, std::optional<StoryCheck> check = std::nullopt, bool redo = false);
    // Records the scenes step's run with no hash; remembers nothing.
    QCoro::Task<QString> sceneRequest();
    // The synopsis request of a workflow that invents the book; no run is
    // recorded until its changeset lands.
    QCoro::Task<QString> inventSynopsisRequest(QString thoughts);
    // The Synopsis note's id, creating the note when there is none.
    QCoro::Task<QString> synopsisNote();
    // The Style note's id.
    QCoro::Task<QString> saveStyle(StyleChoices choices);

    void close() override;

    // FNV-1a of the texts joined by U+0000; no texts hash like "" (811c9dc5).
    static QString _hash(const QStringList &texts);

private:
    struct StepTexts
    {
        QString style;
        QString synopsis;
        QString outline;
    };

    QCoro::Task<void> _load();
    QCoro::Task<StepTexts> _texts();
    // `input`: none when the step hashes no inputs.
    QCoro::Task<StepStatus> status(StoryStep step, bool exists, std::optional<QStringList> input = std::nullopt,
                                   QString changed = {});
    QCoro::Task<void> _landed(QString request);
    static QStringList _inputOf(StoryStep step, const StepTexts &texts, std::optional<StoryCheck> check, bool landing);
    void loadInBackground();

    StepsRepository &m_steps;
    data::PlanRepository &m_plan;
    data::ProjectSession &m_session;
    QMap<QString, StoryStep> m_pending;
    Subscription m_sub;
    Subscription m_planSub;
    Subscription m_appliedSub;
};

} // namespace tolvi::plan
