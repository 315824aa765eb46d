/*
 * Runs one unattended AI workflow at a time and publishes its progress as state. WorkflowCubit
 * hands the work to a shared Runner, whose coroutines keep it alive across their waits. run()
 * first asks whyNot() for a reason to refuse, then makes a cancel token, publishes a running state
 * and awaits the job for the chosen workflow. The jobs announce work with doing(), log it with
 * did(), and call check() after waits to leave by exception once the run is stopped or closed.
 * Exceptions unwind to run(), which turns them into the final state.
 */
#include "plan/ai/workflowcubit.h"

#include "ai/values/llmexception.h"
#include "common/text/whitespace.h"

#include <QSet>

#include <algorithm>
#include <exception>

namespace tolvi::plan {

namespace {

QString text(const char16_t *s) { return QString::fromUtf16(s); }
QString quoted(const QString &title) { return QChar(0x201C) + title + QChar(0x201D); }

// Thrown when the run has been stopped; never leaves the runner.
struct Stopped
{
};

QString makingVoice(const QString &name, qsizetype i, qsizetype n)
{
    return text(u"Making a voice for %1 (%2 of %3)").arg(name).arg(i).arg(n);
}
QString madeVoice(const QString &name, const QString &description)
{
    return text(u"A voice for ") + name + text(u": ") + description;
}
QString writing(const QString &title, qsizetype k, qsizetype n)
{
    // The title is joined on outside the arg() chain, so a "%1" inside a title stays as typed.
    return text(u"Writing ") + quoted(title) + text(u" (%1 of %2)").arg(k).arg(n);
}
QString wrote(const QString &title) { return text(u"Wrote ") + quoted(title); }
QString tagging(const QString &title) { return text(u"Tagging the speakers in ") + quoted(title); }
QString taggingOf(const QString &title, qsizetype i, qsizetype n)
{
    return tagging(title) + text(u" (%1 of %2)").arg(i).arg(n);
}
QString tagged(const QString &title) { return text(u"Tagged the speakers in ") + quoted(title); }
QString nothingToTag(const QString &title) { return text(u"No speakers to tag in ") + quoted(title); }
QString stepDone(StoryStep step) { return labelOf(step) + text(u": done"); }
QString stepKept(StoryStep step) { return labelOf(step) + text(u": already done, kept"); }
QString usualStyle(const QString &kind)
{
    return text(u"Style: the usual choices for a ") + kind + text(u" (change them in Steps ▸ Style)");
}
QString checking(StoryCheck check) { return text(u"Checks: ") + labelOf(check); }
QString checksSaved(const QString &title) { return text(u"Checks saved in the Plan note ") + quoted(title); }
QString skipped(const QString &reason) { return text(u"Placeholder voices: skipped (") + reason + u')'; }
QString ended(AiWorkflow w, const char16_t *how) { return labelOf(w) + text(how); }

} // namespace

// An empty argument keeps the field. The Set arguments are functions, so that a field can also be
// cleared: a function that returns nullopt empties it, which a plain optional could not tell apart
// from "keep".
WorkflowState WorkflowState::copyWith(Set<AiWorkflow> newRunning, Set<QString> newDoing,
                                      std::optional<QStringList> newLog, Set<QString> newError,
                                      Set<QString> newFinished, std::optional<bool> newStopping) const
{
    WorkflowState s = *this;
    if (newRunning)
        s.running = (*newRunning)();
    if (newDoing)
        s.doing = (*newDoing)();
    if (newLog)
        s.log = *newLog;
    if (newError)
        s.error = (*newError)();
    if (newFinished)
        s.finished = (*newFinished)();
    if (newStopping)
        s.stopping = *newStopping;
    return s;
}

QString WorkflowCubit::scenesStuck(const QString &title)
{
    return quoted(title) + text(u" still looks empty after its draft landed, so the run stopped instead of writing "
                                u"it again.");
}

// What a run needs after its first wait: it is shared with the run's
// coroutines, so they find it closed (and publish nothing) rather than gone
// when the holder goes first.
class WorkflowCubit::Runner : public std::enable_shared_from_this<Runner>
{
public:
    Runner(AppWorkflowTasks &tasks, Emitter<WorkflowState> out)
        : tasks(tasks), tasksAlive(tasks.alive()), out(std::move(out))
    {
    }

    // The tasks go with the holder (the root owns both): a run resuming
    // after them calls nothing in them.
    AppWorkflowTasks &tasks;
    // Taken in the constructor while the tasks exist, so it can be tested later without touching
    // them.
    Lifetime::Alive tasksAlive;
    Emitter<WorkflowState> out;
    WorkflowState state;
    // Held from the accepted start of a run to its end; check() treats a missing token as a stop.
    std::optional<ai::CancelToken> token;
    // Covers the time when whyNot() is still being awaited and state.running is not set yet, so a
    // second run() or a dismiss() in that gap does nothing.
    bool busy = false;
    // Set by WorkflowCubit::close() and not reset, so a closed runner refuses later runs.
    bool closed = false;

    // The state is stored before it is emitted, so a listener that calls back into stop() or
    // dismiss() meets the new state. After closing, neither the stored state nor the emitter
    // changes.
    void publish(WorkflowState next)
    {
        if (closed || out.isClosed())
            return;
        state = std::move(next);
        out(state);
    }

    // Needed after a wait, because a stop, a close or the end of the tasks may have come while the
    // coroutine was suspended.
    void check() const
    {
        if (closed || !tasksAlive || !token || token->isCancelled())
            throw Stopped{};
    }
    // Checks first, so a stopped run throws here instead of replacing the "Stopping…" line or
    // beginning the work it names.
    void doing(const QString &line)
    {
        check();
        publish(state.copyWith(std::nullopt, [line] { return std::optional(line); }));
    }
    // Has no check() of its own: a caller that wants a stopped run to leave before logging must
    // call check() first.
    void did(const QString &line)
    {
        QStringList log = state.log;
        log << line;
        publish(state.copyWith(std::nullopt, std::nullopt, log));
    }
    // Starts from a fresh state and carries over just the log, which clears running, doing and
    // stopping together. run() refuses while running is set, so leaving it in place would block
    // the next start.
    void end(const QString &line, std::optional<QString> error)
    {
        WorkflowState s;
        s.log = state.log;
        s.finished = line;
        s.error = std::move(error);
        publish(s);
    }

    QCoro::Task<std::optional<QString>> whyNot(AiWorkflow w);
    QCoro::Task<void> run(AiWorkflow w, QString thoughts, bool voicing);
    QCoro::Task<void> voicesJob(ai::CancelToken cancel);
    QCoro::Task<void> scenesJob(ai::CancelToken cancel, bool voicing);
    QCoro::Task<void> tagJob(ai::CancelToken cancel);
    QCoro::Task<void> autoBook(ai::CancelToken cancel, QString thoughts, bool voicing);
    QCoro::Task<void> stepRoutine(ai::CancelToken cancel, StoryStep step, QString line);
};

// Gives the reason a workflow cannot start, or nullopt when none is found. The immediate test
// comes first, so an unavailable workflow costs no project listing.
QCoro::Task<std::optional<QString>> WorkflowCubit::Runner::whyNot(AiWorkflow w)
{
    const auto keep = shared_from_this();
    if (std::optional<QString> reason = tasks.unavailable(w))
        co_return reason;
    switch (w) {
    case AiWorkflow::Voices: {
        auto listing = tasks.charactersWithoutVoices();
        if ((co_await listing).isEmpty())
            co_return text(u"Every character has a voice of their own.");
        break;
    }
    case AiWorkflow::DraftScenes: {
        auto listing = tasks.unwrittenScenes();
        if ((co_await listing).isEmpty())
            co_return text(u"No scene is waiting: Draft writes scenes that have a synopsis and no text yet.");
        break;
    }
    case AiWorkflow::TagSpeakers: {
        auto characters = tasks.hasCharacters();
        if (!co_await characters)
            co_return text(u"Add your characters first: speakers are tagged with them.");
        // The tasks may have gone during the wait, and the next call would reach into them. The
        // nullopt does not start a run, since run() makes the same test after this returns.
        if (closed || !tasksAlive)
            co_return std::nullopt;
        auto listing = tasks.untaggedDialogueScenes();
        if ((co_await listing).isEmpty())
            co_return text(u"No scene is waiting: every scene with dialogue already has its speakers tagged.");
        break;
    }
    case AiWorkflow::AutoBook: break;
    }
    co_return std::nullopt;
}

QCoro::Task<void> WorkflowCubit::Runner::run(AiWorkflow w, QString thoughts, bool voicing)
{
    // A call during another run, or after closing, returns without publishing anything.
    if (busy || state.running || closed)
        co_return;
    const auto keep = shared_from_this();
    busy = true;
    std::optional<QString> reason;
    std::optional<QString> checkFailed;
    try {
        auto asking = whyNot(w);
        reason = co_await asking;
    } catch (const UserError &e) {
        checkFailed = e.message();
    } catch (const std::exception &e) {
        checkFailed = QString::fromUtf8(e.what());
    }
    // Tested before the reason is used, since the check may have been cut short; busy is released
    // on this path too.
    if (closed || !tasksAlive) {
        busy = false;
        co_return;
    }
    // A check that could not read the project refuses the start with its
    // sentence, as a reason would.
    if (!reason && checkFailed)
        reason = text(u"Something went wrong: ") + *checkFailed;
    if (reason) {
        // Built fresh, so a refusal also drops the log of the run before.
        WorkflowState refused;
        refused.error = reason;
        refused.finished = ended(w, u": not started");
        publish(refused);
        busy = false;
        co_return;
    }

    // The job and its AI requests carry this token, while stop() and close() cancel through the
    // member. It is made after the check, so a stop() during the check finds no run and does
    // nothing.
    const ai::CancelToken cancel;
    token = cancel;
    WorkflowState started;
    started.running = w;
    started.doing = text(u"Starting…");
    publish(started);

    std::optional<QString> error;
    bool failed = false;
    try {
        switch (w) {
        case AiWorkflow::Voices: {
            auto job = voicesJob(cancel);
            co_await job;
            break;
        }
        case AiWorkflow::DraftScenes: {
            auto job = scenesJob(cancel, false);
            co_await job;
            break;
        }
        case AiWorkflow::TagSpeakers: {
            auto job = tagJob(cancel);
            co_await job;
            break;
        }
        case AiWorkflow::AutoBook: {
            auto job = autoBook(cancel, thoughts, voicing);
            co_await job;
            break;
        }
        }
    } catch (const Stopped &) {
        // A stop is not an error: here and in the next handler the run ends as "stopped" with no
        // error text.
        failed = true;
    } catch (const ai::LlmCancelledException &) {
        failed = true;
    } catch (const WorkflowFailure &e) {
        failed = true;
        // These messages are sentences for the writer and are shown as they stand, as for
        // LlmException below; the later handlers put "Something went wrong: " in front.
        error = e.message();
    } catch (const ai::LlmException &e) {
        failed = true;
        error = e.message();
    } catch (const UserError &e) {
        failed = true;
        error = text(u"Something went wrong: ") + e.message();
    } catch (const std::exception &e) {
        failed = true;
        error = text(u"Something went wrong: ") + QString::fromUtf8(e.what());
    } catch (...) {
        failed = true;
        error = text(u"Something went wrong: an unknown error");
    }
    // busy is still set while the final state goes out, so a listener that calls run() from that
    // change is refused.
    end(ended(w, failed ? u": stopped" : u": done"), error);
    token.reset();
    busy = false;
}

QCoro::Task<void> WorkflowCubit::Runner::voicesJob(ai::CancelToken cancel)
{
    const auto keep = shared_from_this();
    // A coroutine cannot co_await inside a catch handler, so the exception is carried past the
    // clean-up below and thrown again afterwards.
    std::exception_ptr thrown;
    try {
        auto listing = tasks.charactersWithoutVoices();
        const QList<WorkflowItem> characters = co_await listing;
        const qsizetype n = characters.size();
        for (qsizetype i = 0; i < n; ++i) {
            const WorkflowItem &c = characters[i];
            doing(makingVoice(c.title, i + 1, n));
            auto making = tasks.makeVoice(c.id, cancel);
            const QString description = co_await making;
            // makeVoice() also returns a description when it was cancelled and made nothing;
            // without this check the log would claim a voice that does not exist.
            check();
            did(madeVoice(c.title, description));
        }
    } catch (...) {
        thrown = std::current_exception();
    }
    // The designer is released and the voices reloaded however the job ended
    // (while the tasks are there to do it).
    if (tasksAlive) {
        auto finishing = tasks.voicesDone();
        co_await finishing;
    }
    // Hands a stop or failure on to run(), which would otherwise report the job as done.
    if (thrown)
        std::rethrow_exception(thrown);
}

QCoro::Task<void> WorkflowCubit::Runner::scenesJob(ai::CancelToken cancel, bool voicing)
{
    const auto keep = shared_from_this();
    auto counting = tasks.unwrittenScenes();
    // Counted once, for the "of n" in the progress line; the loop itself goes by a new listing for
    // each scene.
    const qsizetype n = (co_await counting).size();
    qsizetype k = 0;
    // A scene that still reads as unwritten after its draft landed is never
    // drafted again in the same run: that would add its text and cost twice.
    QSet<QString> written;
    for (;;) {
        check();
        auto listing = tasks.unwrittenScenes();
        // Read again on every round, so scenes added or filled in by the writer during the run are
        // taken into account. The job ends when the listing comes back empty.
        const QList<WorkflowItem> waiting = co_await listing;
        if (waiting.isEmpty())
            co_return;
        const WorkflowItem scene = waiting.first();
        if (written.contains(scene.id))
            throw WorkflowFailure(WorkflowCubit::scenesStuck(scene.title));
        ++k;
        // The clamp keeps k from passing n: with 3 scenes counted and a fourth added meanwhile, k
        // is 4 but the line reads "3 of 3". The inner max keeps the upper bound at 1 or more, as
        // std::clamp needs a range that is not reversed.
        doing(writing(scene.title, std::clamp<qsizetype>(k, 1, std::max<qsizetype>(n, 1)), n));
        auto drafting = tasks.writeScene(scene.id, cancel);
        co_await drafting;
        check();
        written.insert(scene.id);
        did(wrote(scene.title));
        if (voicing) {
            doing(tagging(scene.title));
            auto tagger = tasks.tagSpeakers(scene.id, cancel);
            const bool landed = co_await tagger;
            check();
            // When no tags land this job logs nothing, unlike tagJob(), which says there was
            // nothing to tag.
            if (landed)
                did(tagged(scene.title));
        }
    }
}

QCoro::Task<void> WorkflowCubit::Runner::tagJob(ai::CancelToken cancel)
{
    const auto keep = shared_from_this();
    auto listing = tasks.untaggedDialogueScenes();
    // Read once, so a scene in which no tags land is tried a single time and the loop is bound to
    // end.
    const QList<WorkflowItem> scenes = co_await listing;
    const qsizetype n = scenes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const WorkflowItem &scene = scenes[i];
        doing(taggingOf(scene.title, i + 1, n));
        auto tagger = tasks.tagSpeakers(scene.id, cancel);
        const bool landed = co_await tagger;
        check();
        did(landed ? tagged(scene.title) : nothingToTag(scene.title));
    }
}

// Runs one step of the story unless it has been dealt with already. The statuses are loaded anew
// because earlier steps of the same run may have changed them.
QCoro::Task<void> WorkflowCubit::Runner::stepRoutine(ai::CancelToken cancel, StoryStep step, QString line)
{
    const auto keep = shared_from_this();
    check();
    auto loading = tasks.steps();
    const StepsState statuses = co_await loading;
    if (statuses.statusOf(step).progress != StepProgress::Todo) {
        did(stepKept(step));
        co_return;
    }
    doing(line);
    auto running = tasks.runStep(step, cancel);
    co_await running;
    check();
    did(stepDone(step));
}

// The order matters: voices come after the cast step that makes the characters, scenes after the
// step that makes the chapters, and the checks last, when the text is there to read.
QCoro::Task<void> WorkflowCubit::Runner::autoBook(ai::CancelToken cancel, QString thoughts, bool voicing)
{
    const auto keep = shared_from_this();
    auto loading = tasks.steps();
    // A snapshot for the style and synopsis decisions; stepRoutine() loads its own for the later
    // steps.
    const StepsState statuses = co_await loading;

    if (statuses.statusOf(StoryStep::Style).progress == StepProgress::Todo) {
        doing(text(u"Choosing the style"));
        auto styling = tasks.standardStyle();
        const QString kind = co_await styling;
        // standardStyle() takes no token, so a stop during it is noticed at a later check, after
        // the style has been logged.
        did(usualStyle(kind));
    } else {
        did(stepKept(StoryStep::Style));
    }

    if (statuses.statusOf(StoryStep::Synopsis).progress == StepProgress::Todo) {
        doing(text::trim(thoughts).isEmpty() ? text(u"Inventing the synopsis")
                                             : text(u"Writing the synopsis from your thoughts"));
        auto writingSynopsis = tasks.writeSynopsis(thoughts, cancel);
        co_await writingSynopsis;
        check();
        auto reloading = tasks.steps();
        const StepsState after = co_await reloading;
        if (after.statusOf(StoryStep::Synopsis).progress == StepProgress::Todo)
            throw WorkflowFailure(text(u"The AI didn’t write the Synopsis. Run it again, or write one in Steps."));
        did(stepDone(StoryStep::Synopsis));
    } else {
        did(stepKept(StoryStep::Synopsis));
    }

    auto outline = stepRoutine(cancel, StoryStep::Outline, text(u"Writing the plot outline"));
    co_await outline;
    auto cast = stepRoutine(cancel, StoryStep::Cast, text(u"Making the characters and places"));
    co_await cast;
    // stepRoutine() returns for a kept step without a check after its wait, so the run must be
    // checked before unavailable() calls into the tasks.
    check();

    if (voicing) {
        if (std::optional<QString> reason = tasks.unavailable(AiWorkflow::Voices)) {
            // Unavailable voices do not fail the book: the reason is logged and the run goes on to
            // the chapters.
            did(skipped(*reason));
        } else {
            auto listing = tasks.charactersWithoutVoices();
            const bool anyUnvoiced = !(co_await listing).isEmpty();
            check();
            if (anyUnvoiced) {
                auto job = voicesJob(cancel);
                co_await job;
            }
        }
    } else {
        did(text(u"Voices and speaker tags: left out"));
    }

    auto chapters = stepRoutine(cancel, StoryStep::Chapters, text(u"Making the chapters and scenes"));
    co_await chapters;
    check();

    auto scenes = scenesJob(cancel, voicing);
    co_await scenes;
    check();

    // A second pass for characters who have no voice by now, such as ones added while the scenes
    // were being written. Unlike the first pass, it says nothing when voices are unavailable.
    if (voicing && !tasks.unavailable(AiWorkflow::Voices)) {
        auto listing = tasks.charactersWithoutVoices();
        const bool anyUnvoiced = !(co_await listing).isEmpty();
        check();
        if (anyUnvoiced) {
            auto job = voicesJob(cancel);
            co_await job;
        }
    }

    // Collected first and saved together, so a stop partway through the checks leaves no note with
    // half the answers.
    QList<std::pair<StoryCheck, QString>> answers;
    for (StoryCheck c : storyChecks) {
        doing(checking(c));
        auto asking = tasks.runCheck(c, cancel);
        const QString answer = co_await asking;
        answers.append({c, answer});
        check();
    }
    auto saving = tasks.saveChecks(answers);
    const QString title = co_await saving;
    // No check() before this line: once the note is saved, a stop that came during the save no
    // longer matters and the run ends as done.
    did(checksSaved(title));
}

WorkflowCubit::WorkflowCubit(AppWorkflowTasks &tasks)
    : Cubit<WorkflowState>(WorkflowState{})
    , m_runner(std::make_shared<Runner>(tasks, emitter()))
{
}

// The runner can outlive this object inside a waiting coroutine, so it has to be cancelled and
// closed here.
WorkflowCubit::~WorkflowCubit()
{
    close();
}

QCoro::Task<void> WorkflowCubit::run(AiWorkflow workflow, QString thoughts, bool voicing)
{
    // The local copy keeps the runner alive in this coroutine's frame, so nothing after the wait
    // depends on the cubit still existing.
    const std::shared_ptr<Runner> runner = m_runner;
    auto running = runner->run(workflow, std::move(thoughts), voicing);
    co_await running;
}

// Asks the run to stop and does not wait for it. The state stays running until the job throws or
// finishes and end() publishes the result, so a new run is refused until then.
void WorkflowCubit::stop()
{
    Runner &r = *m_runner;
    if (!r.state.running || !r.token)
        return;
    r.token->cancel();
    r.publish(r.state.copyWith(std::nullopt, [] { return std::optional(text(u"Stopping…")); }, std::nullopt,
                               std::nullopt, std::nullopt, true));
}

// Clears the log, error and closing line of a finished run; refused during a run, whose state it
// would wipe.
void WorkflowCubit::dismiss()
{
    Runner &r = *m_runner;
    if (r.state.running || r.busy)
        return;
    r.publish(WorkflowState{});
}

// Asks without starting anything or setting busy. Exceptions from the listings reach the caller
// here, whereas run() turns them into a refusal.
QCoro::Task<std::optional<QString>> WorkflowCubit::whyNot(AiWorkflow workflow)
{
    const std::shared_ptr<Runner> runner = m_runner;
    auto asking = runner->whyNot(workflow);
    co_return co_await asking;
}

// Calls straight into the tasks, so they must still exist when this is called.
QCoro::Task<bool> WorkflowCubit::needsSynopsis()
{
    const std::shared_ptr<Runner> runner = m_runner;
    auto loading = runner->tasks.steps();
    const StepsState statuses = co_await loading;
    co_return statuses.statusOf(StoryStep::Synopsis).progress == StepProgress::Todo;
}

// Cancels the token so that work in progress can end early, then shuts off publishing. The run's
// coroutine is not awaited; it leaves at its next check() and its final state is dropped by
// publish().
void WorkflowCubit::close()
{
    Runner &r = *m_runner;
    if (r.token)
        r.token->cancel();
    r.closed = true;
    Cubit<WorkflowState>::close();
}

} // namespace tolvi::plan
