/*
 * Derives how far a story has come through its steps from the notes, the codex, the draft and the
 * recorded runs, and hands out the request text for a step. _load() gathers the facts, turns them
 * into statuses and publishes them as one state. A recorded run carries a hash of the texts it was
 * based on, and a different hash later marks the step out of date. request() remembers its text in
 * m_pending; when a changeset for that same text is applied, _landed() records the run and
 * reloads.
 */
#include "stepscubit.h"

#include "background_p.h"

#include "ai/values/aicommand.h"
#include "ai/values/hash.h"
#include "common/errors.h"
#include "data/formaterror.h"
#include "format/bindernode.h"
#include "format/codexentry.h"
#include "format/projectfolder.h"
#include "format/storagebackend.h"
#include "format/structure.h"

#include <utility>

namespace tolvi::plan {

namespace {

// Texts and lists are made out here: GCC 12 cannot compile QStringLiteral or
// braced lists inside a coroutine body.

QString synopsisOrStyleChanged() { return QStringLiteral("The Synopsis or Style"); }
QString outlineChanged() { return QStringLiteral("The Plot outline"); }

QString entriesSoFar(qsizetype count)
{
    return count == 1 ? QStringLiteral("1 entry so far") : QStringLiteral("%1 entries so far").arg(count);
}

// The outline, cast and chapters steps are the project-wide requests whose
// product comes back as a changeset; a run recorded before anything came
// back would mark an out-of-date step done.
bool recordsOnLanding(StoryStep step)
{
    return step == StoryStep::Outline || step == StoryStep::Cast || step == StoryStep::Chapters;
}

// The text is also the key under which request() remembers the step, so it has to match the
// request that comes back with an applied changeset. Only Chapters looks at redo and only Checks
// looks at check, where a missing one means Continuity.
QString commandText(StoryStep step, std::optional<StoryCheck> check, bool redo)
{
    switch (step) {
    case StoryStep::Style: return QString();
    case StoryStep::Synopsis: return ai::aiCommand(u"stepSynopsis").text();
    case StoryStep::Outline: return ai::aiCommand(u"stepOutline").text();
    case StoryStep::Cast: return ai::aiCommand(u"stepCast").text();
    case StoryStep::Chapters: return ai::aiCommand(redo ? u"stepChaptersRedo" : u"stepChapters").text();
    case StoryStep::Scenes: return ai::aiCommand(u"writeScene").text();
    case StoryStep::Checks: return commandOf(check.value_or(StoryCheck::Continuity)).text();
    }
    return QString();
}

// Thoughts made only of spaces count as none, so the slot is filled with an instruction either
// way. With no open project the kind falls back to novel.
QString inventSynopsisText(const std::optional<data::OpenProject> &project, const QString &thoughts)
{
    const QString kind = project ? format::label(project->meta.type).toLower() : QStringLiteral("novel");
    const QString trimmed = thoughts.trimmed();
    const QString slot = trimmed.isEmpty()
        ? QStringLiteral("The author has given no direction: invent an original story of your own, with a premise, "
                         "setting and people that are specific and not the first that come to mind.")
        : QStringLiteral("Build it on the author\u2019s thoughts, keeping everything they ask for and inventing the "
                         "rest: \u201c") + trimmed + QStringLiteral("\u201d.");
    return ai::aiCommand(u"autoSynopsis").fill({{QStringLiteral("kind"), kind}, {QStringLiteral("thoughts"), slot}});
}

// The draft's text documents in contents order, outside the trash.
struct Draft
{
    // planned counts the texts with a synopsis, counted those that progress is measured against,
    // and written those of the counted ones that hold text.
    int planned = 0;
    int counted = 0;
    int written = 0;
    std::optional<NextScene> next;
};

Draft readDraft(const format::ProjectFolder &folder, const format::Structure &structure)
{
    struct Scene
    {
        bool planned;
        bool hasText;
    };
    QList<Scene> scenes;
    std::optional<NextScene> next;
    // The kinds on the path from the root to the node being visited, by depth.
    QList<format::NodeKind> path;
    for (const format::FlatNode &flat : structure.flatten()) {
        // Cuts the path back to this node's ancestors: after a node at depth 3, one at depth 1
        // keeps only the entry for depth 0. This relies on the flat list being in pre-order.
        path.resize(flat.depth);
        const format::BinderNode &node = flat.node;
        // Added before the filter below, because folders are skipped as scenes but still have to
        // show up as ancestors.
        path.append(node.kind);
        if (node.kind != format::NodeKind::Text || !node.file)
            continue;
        // Leaves out the node's own kind, which was just appended at index flat.depth.
        const QList<format::NodeKind> above = path.first(flat.depth);
        if (!above.contains(format::NodeKind::DraftRoot) || above.contains(format::NodeKind::TrashRoot))
            continue;
        // Text or a synopsis made only of white space counts as absent.
        const bool hasText = !folder.readText(*node.file).plainText().trimmed().isEmpty();
        const bool planned = !node.synopsis.trimmed().isEmpty();
        scenes.append({planned, hasText});
        // The first match in contents order wins. An empty scene without a synopsis is not
        // offered, as there is no plan to write it from.
        if (planned && !hasText && !next)
            next = NextScene{node.id, node.title};
    }
    Draft d;
    for (const Scene &s : scenes)
        d.planned += s.planned ? 1 : 0;
    // Needs the total from the first pass. Once one scene has a synopsis, those without drop out:
    // of five texts with three planned and two of these written, the result is 2 of 3. With none
    // planned, all five count.
    for (const Scene &s : scenes) {
        if (d.planned > 0 && !s.planned)
            continue;
        ++d.counted;
        d.written += s.hasText ? 1 : 0;
    }
    d.next = next;
    return d;
}

StepStatus statusFrom(StoryStep step, bool exists, const std::optional<StepRun> &run,
                      const std::optional<QStringList> &input, const QString &changed)
{
    StepStatus s;
    s.step = step;
    const bool outOfDate = exists && run && input && run->input != StepsCubit::_hash(*input);
    s.progress = outOfDate ? StepProgress::OutOfDate : exists ? StepProgress::Done : StepProgress::Todo;
    if (outOfDate)
        s.detail = changed + QStringLiteral(" changed since this ran");
    if (run)
        s.lastRunAt = run->atMicros;
    return s;
}

// Adds a detail only where there is none, so an out-of-date text stays.
StepStatus withDetail(StepStatus status, const QString &detail)
{
    if (!status.detail)
        status.detail = detail;
    return status;
}

StepStatus scenesStatus(const Draft &draft, const std::optional<StepRun> &run)
{
    StepStatus s;
    s.step = StoryStep::Scenes;
    if (draft.planned == 0 || draft.written == 0)
        s.progress = StepProgress::Todo;
    else if (draft.written == draft.counted)
        s.progress = StepProgress::Done;
    else
        s.progress = StepProgress::Partial;
    if (draft.counted > 0)
        s.detail = QStringLiteral("%1 of %2 written").arg(draft.written).arg(draft.counted);
    if (run)
        s.lastRunAt = run->atMicros;
    return s;
}

// Checks have no finished state: the progress keeps its default and only the time of the last run
// is filled in.
StepStatus checksStatus(const std::optional<StepRun> &run)
{
    StepStatus s;
    s.step = StoryStep::Checks;
    if (run)
        s.lastRunAt = run->atMicros;
    return s;
}

// Setting loaded also switches on the project and plan listeners, which ignore signals until then.
StepsState loadedState(QList<StepStatus> statuses = {}, std::optional<NextScene> next = std::nullopt,
                       StyleChoices style = {})
{
    StepsState s;
    s.loaded = true;
    s.statuses = std::move(statuses);
    s.nextScene = std::move(next);
    s.style = std::move(style);
    return s;
}

QStringList inputList(const QString &a) { return QStringList{a}; }
QStringList inputList(const QString &a, const QString &b) { return QStringList{a, b}; }

} // namespace

// Unlike the label, this name goes into the hash recorded for a requested check, so rewording it
// changes what is recorded.
QString nameOf(StoryCheck check)
{
    switch (check) {
    case StoryCheck::Continuity: return QStringLiteral("continuity");
    case StoryCheck::Style: return QStringLiteral("style");
    case StoryCheck::Plan: return QStringLiteral("plan");
    case StoryCheck::Threads: return QStringLiteral("threads");
    }
    return {};
}

QString labelOf(StoryCheck check)
{
    switch (check) {
    case StoryCheck::Continuity: return QStringLiteral("Continuity");
    case StoryCheck::Style: return QStringLiteral("Style");
    case StoryCheck::Plan: return QStringLiteral("Against the plan");
    case StoryCheck::Threads: return QStringLiteral("Loose threads");
    }
    return {};
}

// A reference has no empty value to return, so Threads leaves the switch and shares the final
// return with values outside the enum.
const ai::AiCommand &commandOf(StoryCheck check)
{
    switch (check) {
    case StoryCheck::Continuity: return ai::aiCommand(u"checkContinuity");
    case StoryCheck::Style: return ai::aiCommand(u"checkStyle");
    case StoryCheck::Plan: return ai::aiCommand(u"checkPlan");
    case StoryCheck::Threads: break;
    }
    return ai::aiCommand(u"checkThreads");
}

// A step without an entry, as before the first load or with no project open, gets a default
// status.
StepStatus StepsState::statusOf(StoryStep step) const
{
    for (const StepStatus &s : statuses)
        if (s.step == step)
            return s;
    StepStatus fresh;
    fresh.step = step;
    return fresh;
}

std::optional<StoryStep> StepsState::nextStep() const
{
    for (const StepStatus &s : statuses)
        if (s.step != StoryStep::Checks && (s.progress == StepProgress::Todo || s.progress == StepProgress::Partial))
            return s.step;
    return std::nullopt;
}

int StepsState::doneCount() const
{
    int n = 0;
    // A step that is out of date still has its product, so it counts; a partly written draft does
    // not.
    for (const StepStatus &s : statuses)
        n += s.progress == StepProgress::Done || s.progress == StepProgress::OutOfDate ? 1 : 0;
    return n;
}

StepsCubit::StepsCubit(StepsRepository &steps, data::PlanRepository &plan, data::ProjectSession &session)
    : Cubit(StepsState{}), m_steps(steps), m_plan(plan), m_session(session)
{
    // Nothing is followed before the first load asked for it.
    m_sub = m_session.projectChanges().listen([this](const std::optional<data::OpenProject> &) {
        if (state().loaded)
            loadInBackground();
    });
    m_planSub = m_session.planChanges().listen([this] {
        if (state().loaded)
            loadInBackground();
    });
    // Not held back until the first load, unlike the two above, because a landed request has to be
    // recorded even if no state was loaded. _landed() tests loaded itself before it reloads.
    m_appliedSub = m_session.changesetsApplied().listen([this](const QString &request) {
        // _landed() takes the request by value, so it keeps its own copy while it waits after this
        // handler has returned.
        auto landing = _landed(request);
        swallow(std::move(landing));
    });
}

StepsCubit::~StepsCubit()
{
    // The listeners hold a raw this, so they must not outlive the cubit.
    m_sub.cancel();
    m_planSub.cancel();
    m_appliedSub.cancel();
}

// The separator makes the boundary between texts count: "ab", "c" and "a", "bc" give different
// input to the hash. Changing the separator or the order of the texts would make earlier recorded
// runs compare as out of date.
QString StepsCubit::_hash(const QStringList &texts) { return ai::fnv1a32Hex(texts.join(QChar(u'\0'))); }

// For Outline, Cast and Chapters the list must hold the same texts in the same order as the one
// _load() passes to status(). If they differed, a run would show as out of date as soon as it was
// recorded.
QStringList StepsCubit::_inputOf(StoryStep step, const StepTexts &texts, std::optional<StoryCheck> check, bool landing)
{
    switch (step) {
    case StoryStep::Synopsis: return inputList(texts.synopsis);
    case StoryStep::Outline: return inputList(texts.synopsis, texts.style);
    case StoryStep::Cast:
    case StoryStep::Chapters: return inputList(texts.outline);
    case StoryStep::Checks:
        // m_pending keeps only the step, so which check was asked for is no longer known when its
        // request lands.
        if (landing)
            return {};
        return inputList(check ? nameOf(*check) : QString());
    case StoryStep::Style:
    case StoryStep::Scenes: return {};
    }
    return {};
}

void StepsCubit::loadInBackground()
{
    auto loading = load();
    swallow(std::move(loading));
}

QCoro::Task<void> StepsCubit::load()
{
    if (isClosed())
        co_return;
    if (!m_session.current()) {
        // Having no project still counts as loaded, with no statuses, so the listener picks up the
        // next project that opens.
        emitState(loadedState());
        co_return;
    }
    // _load() publishes only at its end, so a failure halfway leaves no mixed state behind.
    // Exceptions other than the three caught here go on to whoever awaits the load.
    try {
        auto loading = _load();
        co_await std::move(loading);
    } catch (const ParseError &) {
        // A file that cannot be read keeps the last good state.
    } catch (const data::FormatError &) {
    } catch (const format::StorageError &) {
    }
}

QCoro::Task<StepsCubit::StepTexts> StepsCubit::_texts()
{
    // Once the holder is gone its callers drop what they were given.
    const Lifetime::Alive alive = this->alive();
    StepTexts texts;
    auto style = m_steps.noteText(StepNote::Style);
    texts.style = co_await std::move(style);
    if (!alive)
        co_return texts;
    auto synopsis = m_steps.noteText(StepNote::Synopsis);
    texts.synopsis = co_await std::move(synopsis);
    if (!alive)
        co_return texts;
    auto outline = m_steps.noteText(StepNote::Outline);
    texts.outline = co_await std::move(outline);
    co_return texts;
}

QCoro::Task<void> StepsCubit::_load()
{
    const Lifetime::Alive alive = this->alive();
    const Emitter<StepsState> publish = emitter();
    const format::ProjectFolder &folder = m_session.folder();
    auto readingTexts = _texts();
    const StepTexts texts = co_await std::move(readingTexts);
    if (!alive || publish.isClosed())
        co_return;
    auto readingCodex = m_plan.codex();
    const QList<format::CodexEntry> codex = co_await std::move(readingCodex);
    // The project may have been closed during the waits, and the next step reads its structure.
    // The draft is built right after this test with no wait between, so the test still holds.
    if (!alive || publish.isClosed() || !m_session.current())
        co_return;
    const Draft draft = readDraft(folder, m_session.current()->structure);
    auto readingChecks = m_steps.lastRun(StoryStep::Checks);
    const std::optional<StepRun> checksRun = co_await std::move(readingChecks);
    if (!alive || publish.isClosed())
        co_return;
    auto readingStyle = m_steps.style();
    StyleChoices style = co_await std::move(readingStyle);
    if (!alive || publish.isClosed())
        co_return;

    QList<StepStatus> statuses;
    // Style and Synopsis are judged by whether their note holds text; no input is passed to
    // compare with a run.
    auto styleStatus = status(StoryStep::Style, !texts.style.isEmpty());
    statuses.append(co_await std::move(styleStatus));
    if (!alive || publish.isClosed())
        co_return;
    auto synopsisStatus = status(StoryStep::Synopsis, !texts.synopsis.isEmpty());
    statuses.append(co_await std::move(synopsisStatus));
    if (!alive || publish.isClosed())
        co_return;
    auto outlineStatus = status(StoryStep::Outline, !texts.outline.isEmpty(), inputList(texts.synopsis, texts.style),
                                synopsisOrStyleChanged());
    statuses.append(co_await std::move(outlineStatus));
    if (!alive || publish.isClosed())
        co_return;
    auto castStatus = status(StoryStep::Cast, !codex.isEmpty(), inputList(texts.outline), outlineChanged());
    // Kept out of the list at first, so that the number of entries can be added. With five entries
    // a finished step reads "5 entries so far", while one that is out of date keeps its own text.
    StepStatus cast = co_await std::move(castStatus);
    if (!alive || publish.isClosed())
        co_return;
    statuses.append(codex.isEmpty() ? cast : withDetail(cast, entriesSoFar(codex.size())));
    // Chapters count as made once one text in the draft has a synopsis, whether or not it is
    // written.
    auto chaptersStatus = status(StoryStep::Chapters, draft.planned > 0, inputList(texts.outline), outlineChanged());
    statuses.append(co_await std::move(chaptersStatus));
    if (!alive || publish.isClosed())
        co_return;
    auto readingScenes = m_steps.lastRun(StoryStep::Scenes);
    const std::optional<StepRun> scenesRun = co_await std::move(readingScenes);
    // These two use only local values, so the test for a live cubit can wait until just before
    // publishing.
    statuses.append(scenesStatus(draft, scenesRun));
    statuses.append(checksStatus(checksRun));

    if (!alive || publish.isClosed())
        co_return;
    publish(loadedState(std::move(statuses), draft.next, std::move(style)));
}

// The arguments are taken by value because they are used after the wait. From there on no member
// is touched, so no alive token is needed.
QCoro::Task<StepStatus> StepsCubit::status(StoryStep step, bool exists, std::optional<QStringList> input,
                                           QString changed)
{
    auto reading = m_steps.lastRun(step);
    const std::optional<StepRun> run = co_await std::move(reading);
    co_return statusFrom(step, exists, run, input, changed);
}

QCoro::Task<QString> StepsCubit::request(StoryStep step, std::optional<StoryCheck> check, bool redo)
{
    const Lifetime::Alive alive = this->alive();
    auto reading = _texts();
    const StepTexts texts = co_await std::move(reading);
    // Hashed from the texts as they stand when the request is made, so a later edit to them shows
    // up as a difference.
    const QString input = _hash(_inputOf(step, texts, check, false));
    const QString text = commandText(step, check, redo);
    if (!alive)
        co_return text;
    bool record = true;
    // The first request of such a step is recorded at once, as there is no earlier run that could
    // show it out of date. With an earlier run, recording is left to _landed(): an Outline that is
    // out of date stays so until its changeset is applied, even if the request is dropped.
    if (recordsOnLanding(step)) {
        auto last = m_steps.lastRun(step);
        const std::optional<StepRun> run = co_await std::move(last);
        if (!alive)
            co_return text;
        record = !run;
    }
    if (record) {
        auto recording = m_steps.recordRun(step, input);
        co_await std::move(recording);
    }
    // Tested once more after the recording, as m_pending belongs to the cubit. Asking twice for
    // the same text leaves one entry, so the first landing records the run and a second one only
    // reloads.
    if (!!alive)
        m_pending.insert(text, step);
    co_return text;
}

QCoro::Task<QString> StepsCubit::sceneRequest()
{
    // The input is left empty because scenesStatus() measures the draft and takes only the time
    // from the run. The text is not put in m_pending either, so its landing records no further
    // run.
    auto recording = m_steps.recordRun(StoryStep::Scenes, QString());
    co_await std::move(recording);
    co_return commandText(StoryStep::Scenes, std::nullopt, false);
}

QCoro::Task<QString> StepsCubit::inventSynopsisRequest(QString thoughts)
{
    const QString text = inventSynopsisText(m_session.current(), thoughts);
    // Unlike request(), this records no run yet; one is written only if the changeset lands. The
    // entry is in place before the caller receives the text.
    m_pending.insert(text, StoryStep::Synopsis);
    co_return text;
}

QCoro::Task<QString> StepsCubit::synopsisNote()
{
    const Lifetime::Alive alive = this->alive();
    auto ensuring = m_steps.ensureNote(StepNote::Synopsis);
    const QString id = co_await std::move(ensuring);
    if (!alive)
        co_return id;
    // The id is handed back only after the reload. load() keeps unreadable files to itself, so one
    // of those does not cost the caller the id.
    auto loading = load();
    co_await std::move(loading);
    co_return id;
}

QCoro::Task<QString> StepsCubit::saveStyle(StyleChoices choices)
{
    const Lifetime::Alive alive = this->alive();
    // A failed save leaves through the task before the reload, so the published state stays as it
    // was.
    auto saving = m_steps.saveStyle(std::move(choices));
    const QString id = co_await std::move(saving);
    if (!alive)
        co_return id;
    auto loading = load();
    co_await std::move(loading);
    co_return id;
}

QCoro::Task<void> StepsCubit::_landed(QString request)
{
    const Lifetime::Alive alive = this->alive();
    const auto found = m_pending.constFind(request);
    if (found != m_pending.cend()) {
        // The step is copied out first because erasing invalidates the iterator. The entry goes
        // before the first wait, so a second landing of the same text during the reads finds
        // nothing and does not record the run twice.
        const StoryStep step = found.value();
        m_pending.erase(found);
        auto reading = _texts();
        const StepTexts texts = co_await std::move(reading);
        if (!alive)
            co_return;
        // Uses the texts as they read now, not as they were when the request was made, so the step
        // compares as up to date until its input changes again.
        auto recording = m_steps.recordRun(step, _hash(_inputOf(step, texts, std::nullopt, true)));
        co_await std::move(recording);
    }
    // Requests that were not pending come here too, since another applied changeset may also have
    // altered the draft or the codex.
    if (!alive || !state().loaded)
        co_return;
    auto loading = load();
    co_await std::move(loading);
}

// Cutting the signals first keeps them from starting work on a closed cubit. A load begun later
// returns at once, and one already waiting ends before it publishes.
void StepsCubit::close()
{
    m_sub.cancel();
    m_planSub.cancel();
    m_appliedSub.cancel();
    Cubit::close();
}

} // namespace tolvi::plan
