/*
 * Drives StepsCubit over project files and checks two results: the state it derives (progress of
 * the steps, the next step and scene, the done count) and the runs it records in the steps
 * sidecar. A test shapes a project with setDraft and writeNote, calls load or a request method,
 * then compares cubit.state() or reads the sidecar through jq. An AI answer is played by land,
 * which applies a changeset carrying the request text the cubit returned. The cubit, its
 * repository and the applier share the fixture's session and clock, so run times compare exactly.
 * The cubit follows session changes after its first load, so later edits in a test need no reload.
 */
#include "planfixture.h"

#include "data/printers.h"

#include "ai/values/aicommand.h"
#include "ai/values/hash.h"
#include "common/errors.h"
#include "data/changesetapplier.h"
#include "format/ids.h"
#include "format/projecttemplate.h"
#include "plan/stepscubit.h"
#include "plan/stepsrepository.h"

#include <functional>

using namespace tolvi;
using namespace tolvi::test;
using data::changes::Changeset;
using data::changes::ChangesetItemPtr;
using data::changes::ChangesetSource;
using data::changes::ChangeLocation;
using data::changes::CodexEntryItem;
using data::changes::InsertParagraphsItem;
using plan::StepNote;
using plan::StepProgress;
using plan::StepsCubit;
using plan::StepsState;
using plan::StoryCheck;
using plan::StoryStep;

namespace {

// The switch has no default label, so a compiler that warns about enums can point at a value left
// out. The empty return serves a value outside the four.
QString progressName(StepProgress p)
{
    switch (p) {
    case StepProgress::Todo: return QStringLiteral("todo");
    case StepProgress::Done: return QStringLiteral("done");
    case StepProgress::Partial: return QStringLiteral("partial");
    case StepProgress::OutOfDate: return QStringLiteral("outOfDate");
    }
    return {};
}

// One line per state: every step's progress and detail, then the derived
// values, so a table row shows the whole state in its failure output.
QString summaryOf(const StepsState &s)
{
    QStringList parts;
    // The order of plan::storySteps fixes the position of each step in the line. Tests that cut it
    // with section("; ", 3, 4) rely on this to get cast and chapters.
    for (StoryStep step : plan::storySteps) {
        const plan::StepStatus st = s.statusOf(step);
        // The detail is optional: Partial with "1 of 4 written" gives "scenes partial (1 of 4
        // written)", and no detail leaves no brackets.
        parts << plan::nameOf(step) + u' ' + progressName(st.progress) + (st.detail ? QStringLiteral(" (") + *st.detail + u')' : QString());
    }
    parts << u"next "_qs + (s.nextStep() ? plan::nameOf(*s.nextStep()) : u"none"_qs);
    parts << u"scene "_qs + (s.nextScene ? s.nextScene->title : u"none"_qs);
    parts << u"done "_qs + QString::number(s.doneCount());
    return parts.join(u"; ");
}

// The hash the store must hold, computed apart from the holder.
QString hashOf(const QStringList &texts) { return ai::fnv1a32Hex(texts.join(QChar(u'\0'))); }

// What setDraft needs to make one binder node. The bytes in text are used for kind Text alone; a
// folder or other kind gets no file.
struct Doc
{
    QString title;
    QString synopsis;
    QByteArray text; // the file's bytes; empty: no text
    format::NodeKind kind = format::NodeKind::Text;
};

// Adds the steps repository, the cubit and a changeset applier to PlanProject, with helpers that
// build a draft, write notes and land changesets. Helpers wait for their work to finish, so a test
// can read files and state right after a call.
class StepsCubitTest : public PlanProject
{
protected:
    // Replaces the draft with one chapter of `scenes`, and puts `elsewhere`
    // under the root of its kind (research, trash, front matter).
    void setDraft(const QList<Doc> &scenes, const QList<std::pair<format::NodeKind, Doc>> &elsewhere = {})
    {
        // Makes a node under a fresh id and writes its file before the node enters the structure.
        // With empty text the write still happens, so an unwritten scene here has an empty file,
        // not a missing one.
        const auto made = [this](const Doc &d) {
            format::BinderNode n;
            n.id = format::newId(8);
            n.kind = d.kind;
            n.title = d.title;
            n.synopsis = d.synopsis;
            if (d.kind == format::NodeKind::Text) {
                // The path is built for a Novel whatever the open project is; the one test with a
                // Screenplay does not call setDraft.
                n.file = format::ProjectTemplate::textPath(n.id, format::ProjectType::Novel);
                writeRaw(*n.file, d.text);
            }
            return n;
        };
        format::BinderNode chapter;
        chapter.id = format::newId(8);
        chapter.kind = format::NodeKind::Folder;
        chapter.title = u"Chapter 1"_qs;
        for (const Doc &d : scenes)
            chapter.children << made(d);
        // Groups the extra nodes by the kind of root they belong under, keeping their order within
        // a kind.
        QMap<format::NodeKind, QList<format::BinderNode>> others;
        for (const auto &[kind, d] : elsewhere)
            others[kind] << made(d);
        // The callback captures locals by reference, which holds because await finishes the
        // mutation before they go out of scope.
        await(session.mutateStructure(
            [&](const format::Structure &s) {
                QList<format::BinderNode> roots;
                for (const format::BinderNode &root : s.roots()) {
                    // The draft root's children are replaced, while other roots keep theirs and
                    // gain the extras. With no scenes the draft ends up empty, without the
                    // chapter, so no folder is left to affect the statuses.
                    if (root.kind == format::NodeKind::DraftRoot)
                        roots << root.withChildren(scenes.isEmpty() ? QList<format::BinderNode>{} : QList{chapter});
                    else
                        roots << root.withChildren(root.children + others.value(root.kind));
                }
                return format::Structure(roots);
            },
            format::SnapshotReason::Structure, u"Test draft"_qs));
    }

    // Creates the note if needed and replaces its whole text, so a second call for the same note
    // is an edit. Returns the note's id for use with insertInto.
    QString writeNote(StepNote which, const QString &text)
    {
        const QString id = await(steps.ensureNote(which));
        await(plan.setNoteText(id, text));
        return id;
    }

    // Applies a changeset with the ids of all its items selected, so nothing in it is left out.
    // Pass the text the cubit returned as request: that is what links the changeset to a run
    // waiting to be recorded.
    data::AppliedChangeset land(const QString &request, QList<ChangesetItemPtr> items)
    {
        QSet<QString> ids;
        for (const ChangesetItemPtr &i : items)
            ids.insert(i->id);
        // The counter goes up first, so ids run cs1, cs2 and so on and do not repeat within a
        // test.
        const Changeset cs{u"cs"_qs + QString::number(++m_changesets), ChangesetSource::Ai, request, u"project"_qs,
                           std::move(items), false, false};
        return await(applier.apply(cs, ids));
    }
    // Builds an insertion with no anchor set; the paragraph lands ahead of the note's existing
    // text, as the cast test's expected hash shows. The item id derives from the note id, so use
    // one insertion per note in a changeset.
    static ChangesetItemPtr insertInto(const QString &noteId, const QString &paragraph)
    {
        auto i = std::make_shared<InsertParagraphsItem>();
        i->id = u"i"_qs + noteId;
        i->title = u"Plan note"_qs;
        i->location = ChangeLocation::Notes;
        i->docId = u"note:"_qs + noteId;
        i->path = u"plan/notes/"_qs + noteId + u".md"_qs;
        i->paragraphs = {paragraph};
        return i;
    }
    // The item and entry ids are fixed, so a changeset or project can take one such character.
    static ChangesetItemPtr newCharacter(const QString &name)
    {
        auto i = std::make_shared<CodexEntryItem>();
        i->id = u"c1"_qs;
        i->title = name;
        i->location = ChangeLocation::Codex;
        i->entryId = u"ada00001"_qs;
        i->entryKind = u"character"_qs;
        i->name = name;
        i->text = u"Role: keeper of the light."_qs;
        return i;
    }

    // Gives the whole stored run as JSON, so a comparison covers its time as well as its input. A
    // step without a run reads as the text null.
    QString runOf(StoryStep step) const { return jq(u".runs."_qs + plan::nameOf(step), plan::StepsRepository::sidecarFile); }
    QString inputOf(StoryStep step) const
    {
        // The value keeps its JSON quotes, which is why expected hashes go through quoted().
        return jq(u".runs."_qs + plan::nameOf(step) + u".input"_qs, plan::StepsRepository::sidecarFile);
    }
    // Adds quotes without escaping, which is enough for hex digits.
    static QString quoted(const QString &s) { return u'"' + s + u'"'; }

    // Declaration order matters: the cubit is built from steps, so steps must come first and is
    // destroyed after it.
    plan::StepsRepository steps{session, plan, clock};
    StepsCubit cubit{steps, plan, session};
    data::ChangesetApplier applier{db, session, projects, clock};
    int m_changesets = 0;
};

// Runs one cubit through a series of new projects, so a row also shows that nothing carries over
// from the project before it.
TEST_F(StepsCubitTest, StatusesOverFixtureProjects)
{
    struct Case
    {
        const char *name;
        std::function<void()> setUp;
        const char *summary;
    };
    // Ends the text with a newline, as a saved file would. Rows that use this local helper capture
    // by reference instead of just this.
    const auto text = [](const char *t) { return QByteArray(t) + '\n'; };
    const Case cases[] = {
        {"empty project", [this] { setDraft({}); },
         "style todo; synopsis todo; outline todo; cast todo; chapters todo; scenes todo; checks todo; next style; "
         "scene none; done 0"},
        {"style and synopsis written",
         [this] {
             setDraft({});
             writeNote(StepNote::Style, u"Tense: past tense."_qs);
             writeNote(StepNote::Synopsis, u"A keeper finds a ship."_qs);
         },
         "style done; synopsis done; outline todo; cast todo; chapters todo; scenes todo; checks todo; next outline; "
         "scene none; done 2"},
        {"hand-written outline and one entry",
         [this] {
             setDraft({});
             // Text in the note is enough for the outline to be done; no run has been requested
             // here.
             writeNote(StepNote::Outline, u"1. The ship.\n2. The storm."_qs);
             await(plan.createCodexEntry(u"character"_qs, u"Ada"_qs));
         },
         "style todo; synopsis todo; outline done; cast done (1 entry so far); chapters todo; scenes todo; checks todo; "
         "next style; scene none; done 2"},
        {"three entries",
         [this] {
             setDraft({});
             for (const QString &n : {u"Ada"_qs, u"Bea"_qs})
                 await(plan.createCodexEntry(u"character"_qs, n));
             // The cast counts codex entries of different kinds: two characters and this place
             // make 3.
             await(plan.createCodexEntry(u"place"_qs, u"The Light"_qs));
         },
         "style todo; synopsis todo; outline todo; cast done (3 entries so far); chapters todo; scenes todo; "
         "checks todo; next style; scene none; done 1"},
        {"one of four planned scenes written",
         [&] {
             // A planned scene is a text node in the draft with a synopsis: Arrival, Storm, Wreck
             // and Dawn make 4, and only Storm has text, hence 1 of 4. Unplanned has no synopsis,
             // Group is a folder, and the research, trash and front matter nodes lie outside the
             // draft. Arrival is the first planned scene without text, so it is the next one.
             setDraft({{u"Unplanned"_qs, {}, text("Text of its own.")},
                         {u"Arrival"_qs, u"She arrives."_qs, {}},
                         {u"Storm"_qs, u"The storm."_qs, text("Rain came.")},
                         {u"Wreck"_qs, u" The wreck. "_qs, {}},
                         {u"Group"_qs, u"A folder's synopsis."_qs, {}, format::NodeKind::Folder},
                         {u"Dawn"_qs, u"Dawn."_qs, {}}},
                        {{format::NodeKind::ResearchRoot, {u"Notes"_qs, u"Research."_qs, {}}},
                         {format::NodeKind::TrashRoot, {u"Cut"_qs, u"Trashed."_qs, {}}},
                         {format::NodeKind::FrontMatterRoot, {u"Dedication"_qs, u"For M."_qs, {}}}});
         },
         "style todo; synopsis todo; outline todo; cast todo; chapters done; scenes partial (1 of 4 written); "
         "checks todo; next style; scene Arrival; done 1"},
        {"three written without a synopsis",
         [&] {
             setDraft({{u"A"_qs, {}, text("One.")}, {u"B"_qs, {}, text("Two.")}, {u"C"_qs, {}, text("Three.")}});
         },
         "style todo; synopsis todo; outline todo; cast todo; chapters todo; scenes todo (3 of 3 written); "
         "checks todo; next style; scene none; done 0"},
        {"every planned scene written",
         [&] {
             // Both planned scenes have text, so chapters and scenes count as done and no next
             // scene is left.
             setDraft({{u"A"_qs, u"First."_qs, text("One.")}, {u"B"_qs, u"Second."_qs, text("Two.")}});
         },
         "style todo; synopsis todo; outline todo; cast todo; chapters done; scenes done (2 of 2 written); "
         "checks todo; next style; scene none; done 2"},
        {"whitespace-only text",
         [this] { setDraft({{u"Blank"_qs, u"Something happens."_qs, QByteArray("  \n\n\t\n")}}); },
         "style todo; synopsis todo; outline todo; cast todo; chapters done; scenes todo (0 of 1 written); "
         "checks todo; next style; scene Blank; done 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openNew(QString::fromUtf8(c.name));
        c.setUp();
        await(cubit.load());
        EXPECT_TRUE(cubit.state().loaded);
        EXPECT_EQ(summaryOf(cubit.state()), QString::fromUtf8(c.summary));
    }
}

// The outline's input is the synopsis followed by the style. Its first request is recorded at
// once, but a rerun waits for its changeset, so the outline stays out of date while the old text
// is still in place.
TEST_F(StepsCubitTest, ARerunOutlineStaysOutOfDateUntilItsChangesetLands)
{
    writeNote(StepNote::Synopsis, u"A keeper finds a ship."_qs);
    writeNote(StepNote::Style, u"Tense: past tense."_qs);
    await(cubit.load());
    const QString outlineRequest = await(cubit.request(StoryStep::Outline));
    EXPECT_EQ(outlineRequest, ai::aiCommand(u"stepOutline").defaultText);
    // A first run is recorded at once.
    EXPECT_EQ(inputOf(StoryStep::Outline), quoted(hashOf({u"A keeper finds a ship."_qs, u"Tense: past tense."_qs})));
    // The outline's own text is not part of its input hash, so writing it does not make the run
    // stale.
    const QString outlineId = writeNote(StepNote::Outline, u"1. The ship."_qs);
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Outline).progress, StepProgress::Done);

    // No load follows this edit: the cubit is already loaded and picks the change up from the
    // session.
    writeNote(StepNote::Synopsis, u"A keeper finds two ships."_qs);
    const plan::StepStatus stale = cubit.state().statusOf(StoryStep::Outline);
    EXPECT_EQ(stale.progress, StepProgress::OutOfDate);
    EXPECT_EQ(stale.detail, u"The Synopsis or Style changed since this ran"_qs);
    EXPECT_EQ(stale.lastRunAt, clock.wallMicros());
    // An out-of-date step still counts as done: style, synopsis and outline make 3.
    EXPECT_EQ(cubit.state().doneCount(), 3);

    // Run again: nothing is recorded before its changeset comes back.
    const QString firstRun = runOf(StoryStep::Outline);
    // Moves the clock so that a run written too early would differ in its time and fail the
    // comparison below.
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(await(cubit.request(StoryStep::Outline)), outlineRequest);
    EXPECT_EQ(runOf(StoryStep::Outline), firstRun);
    // Reloading must not clear the mark, since the stored run still holds the hash of the old
    // synopsis.
    await(cubit.load());
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Outline).progress, StepProgress::OutOfDate);

    land(outlineRequest, {insertInto(outlineId, u"0. A prologue."_qs)});
    EXPECT_EQ(inputOf(StoryStep::Outline), quoted(hashOf({u"A keeper finds two ships."_qs, u"Tense: past tense."_qs})));
    EXPECT_EQ(summaryOf(cubit.state()).section(u"; "_qs, 0, 2),
              u"style done; synopsis done; outline done"_qs);
    // The clock is now 60 seconds past the first run, so this match shows that the run was
    // replaced.
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Outline).lastRunAt, clock.wallMicros());
}

// Cast and chapters both take the outline as input, and landing the cast edits that outline. The
// cast's hash is taken after the edit, so its own change does not make it stale, while chapters
// keeps the old hash and falls out of date.
TEST_F(StepsCubitTest, TheCastLandingMakesAnEarlierChaptersRunOutOfDate)
{
    const QString outlineId = writeNote(StepNote::Outline, u"Act one: the keeper."_qs);
    setDraft({{u"Wake"_qs, u"The keeper wakes."_qs, {}}});
    await(cubit.load());
    await(cubit.request(StoryStep::Chapters));
    const QString castRequest = await(cubit.request(StoryStep::Cast));
    EXPECT_EQ(castRequest, ai::aiCommand(u"stepCast").defaultText);
    const QString before = quoted(hashOf({u"Act one: the keeper."_qs}));
    EXPECT_EQ(inputOf(StoryStep::Chapters), before);
    EXPECT_EQ(inputOf(StoryStep::Cast), before);

    // The cast's second change renames the roles in the outline.
    land(castRequest, {newCharacter(u"Ada Finch"_qs), insertInto(outlineId, u"Ada Finch keeps the light."_qs)});
    // The inserted paragraph comes first and a single newline joins it to the old text.
    EXPECT_EQ(inputOf(StoryStep::Cast), quoted(hashOf({u"Ada Finch keeps the light.\nAct one: the keeper."_qs})));
    EXPECT_EQ(inputOf(StoryStep::Chapters), before);
    EXPECT_EQ(summaryOf(cubit.state()).section(u"; "_qs, 3, 4),
              u"cast done (1 entry so far); chapters outOfDate (The Plot outline changed since this ran)"_qs);
}

TEST_F(StepsCubitTest, RequestTextsAndTheRunsTheyRecord)
{
    // An empty list hashes no characters, which leaves the FNV-1a 32-bit starting value.
    EXPECT_EQ(StepsCubit::_hash({}), u"811c9dc5"_qs);
    EXPECT_EQ(StepsCubit::_hash({u"plan"_qs}), u"b7cbc712"_qs);
    // Parts are joined with a NUL, so "a", "b" does not hash like "ab". The _qs literal keeps the
    // embedded NUL because its length comes from the literal, not from a terminator.
    EXPECT_EQ(StepsCubit::_hash({u"a"_qs, u"b"_qs}), ai::fnv1a32Hex(u"a\0b"_qs));

    // The plan check records the hash of "plan" as its input; without a check named, the request
    // is for continuity and the input is the hash of an empty list. The second call replaces the
    // first run at once, unlike an outline rerun.
    EXPECT_EQ(await(cubit.request(StoryStep::Checks, StoryCheck::Plan)), ai::aiCommand(u"checkPlan").defaultText);
    EXPECT_EQ(inputOf(StoryStep::Checks), u"\"b7cbc712\""_qs);
    EXPECT_EQ(await(cubit.request(StoryStep::Checks)), ai::aiCommand(u"checkContinuity").defaultText);
    EXPECT_EQ(inputOf(StoryStep::Checks), u"\"811c9dc5\""_qs);
    // The last argument asks for the redo wording instead of the normal one.
    EXPECT_EQ(await(cubit.request(StoryStep::Chapters, std::nullopt, true)),
              ai::aiCommand(u"stepChaptersRedo").defaultText);
    EXPECT_EQ(await(cubit.request(StoryStep::Chapters)), ai::aiCommand(u"stepChapters").defaultText);
    // Style has no request text, so the result is empty rather than an error.
    EXPECT_EQ(await(cubit.request(StoryStep::Style)), QString());
    EXPECT_EQ(await(cubit.request(StoryStep::Synopsis)), ai::aiCommand(u"stepSynopsis").defaultText);

    // Separates the two run times: scenes is recorded now, while checks stays 5 seconds, or
    // 5,000,000 microseconds, behind.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(await(cubit.sceneRequest()), u"Write this scene from its synopsis."_qs);
    EXPECT_EQ(inputOf(StoryStep::Scenes), u"\"\""_qs);
    await(cubit.load());
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Scenes).lastRunAt, clock.wallMicros());
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Checks).lastRunAt, clock.wallMicros() - 5'000'000);

    // An override of nothing but whitespace is ignored in favour of the default text.
    ai::Prompts::replaceOverrides({{u"stepOutline"_qs, u"  \n "_qs}});
    EXPECT_EQ(await(cubit.request(StoryStep::Outline)), ai::aiCommand(u"stepOutline").defaultText);
    ai::Prompts::replaceOverrides({{u"stepOutline"_qs, u"Outline it."_qs}});
    EXPECT_EQ(await(cubit.request(StoryStep::Outline)), u"Outline it."_qs);
    // The overrides are set through a static call rather than on the fixture, so they are cleared
    // here to keep later tests on the default texts.
    ai::Prompts::replaceOverrides({});
}

// Asking for an invented synopsis records nothing; the run is written when the changeset lands,
// with the landed synopsis as its input.
TEST_F(StepsCubitTest, TheInventedSynopsisRequestRecordsItsRunWhenItLands)
{
    const QString template_ = ai::aiCommand(u"autoSynopsis").defaultText;
    const QString noDirection = u"The author has given no direction: invent an original story of your own, with a "
                                u"premise, setting and people that are specific and not the first that come to mind."_qs;
    const QString thoughts = await(cubit.inventSynopsisRequest(u"  a lighthouse {kind} \n"_qs));
    // The kind is filled in before the thoughts, so a literal {kind} typed by the author survives.
    // In the other order it would turn into "novel". The thoughts are also trimmed before they are
    // quoted.
    EXPECT_EQ(thoughts, QString(template_)
                            .replace(u"{kind}"_qs, u"novel"_qs)
                            .replace(u"{thoughts}"_qs, u"Build it on the author\u2019s thoughts, keeping everything they "
                                                       u"ask for and inventing the rest: \u201ca lighthouse {kind}\u201d."_qs));
    EXPECT_FALSE(QFile::exists(file(plan::StepsRepository::sidecarFile)));

    // Asking twice gives the same note, and the call leaves the state loaded, so the landing below
    // shows up without a load.
    const QString synopsisId = await(cubit.synopsisNote());
    EXPECT_EQ(await(cubit.synopsisNote()), synopsisId);
    EXPECT_TRUE(cubit.state().loaded);
    land(thoughts, {insertInto(synopsisId, u"A keeper and a lighthouse."_qs)});
    EXPECT_EQ(inputOf(StoryStep::Synopsis), quoted(hashOf({u"A keeper and a lighthouse."_qs})));
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Synopsis).progress, StepProgress::Done);

    openNew(u"Script"_qs, format::ProjectType::Screenplay);
    // Thoughts made only of whitespace count as none and select the no-direction wording.
    EXPECT_EQ(await(cubit.inventSynopsisRequest(u" \t "_qs)),
              QString(template_).replace(u"{kind}"_qs, u"screenplay"_qs).replace(u"{thoughts}"_qs, noDirection));
    // With no project open this request still works and falls back to a novel, where the other
    // requests report an error.
    session.close();
    EXPECT_TRUE(await(cubit.inventSynopsisRequest({})).startsWith(u"Write the synopsis for a new novel:"_qs));
}

// The choices go out to the style note and come back through the reload, so equality here checks
// both writing and parsing.
TEST_F(StepsCubitTest, SavingTheStyleWritesTheNoteAndReloads)
{
    const plan::StyleChoices choices = plan::StyleChoices{}.pick(u"tense"_qs, 1);
    const QString id = await(cubit.saveStyle(choices));
    EXPECT_EQ(await(steps.note(StepNote::Style))->id, id);
    EXPECT_TRUE(cubit.state().loaded);
    EXPECT_EQ(cubit.state().style, choices);
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Style).progress, StepProgress::Done);
    EXPECT_EQ(cubit.state().nextStep(), StoryStep::Synopsis);
}

TEST_F(StepsCubitTest, NoProjectOpen)
{
    session.close();
    await(cubit.load());
    const StepsState &s = cubit.state();
    EXPECT_TRUE(s.loaded);
    EXPECT_TRUE(s.statuses.isEmpty());
    for (StoryStep step : plan::storySteps)
        EXPECT_EQ(s.statusOf(step), (plan::StepStatus{step, StepProgress::Todo, std::nullopt, std::nullopt}));
    // Nothing is suggested here, whereas an open but empty project suggests style.
    EXPECT_EQ(s.nextStep(), std::nullopt);
    EXPECT_EQ(s.doneCount(), 0);
    EXPECT_EQ(awaitError<StateError>(cubit.request(StoryStep::Outline)), u"No project open"_qs);
    EXPECT_EQ(awaitError<StateError>(cubit.sceneRequest()), u"No project open"_qs);
    EXPECT_EQ(awaitError<StateError>(cubit.synopsisNote()), u"No project open"_qs);
}

// Checks both ends of the subscription: changes are ignored before the first load and after close,
// and followed in between.
TEST_F(StepsCubitTest, FollowsTheSessionOnlyOnceLoadedAndNotAfterClose)
{
    int published = 0;
    auto sub = cubit.listen([&](const StepsState &) { ++published; });
    await(plan.createCodexEntry(u"character"_qs, u"Ada"_qs));
    EXPECT_FALSE(cubit.state().loaded);
    EXPECT_EQ(published, 0);

    await(cubit.load());
    await(plan.createCodexEntry(u"character"_qs, u"Bea"_qs));
    // Ada was added before the load and Bea after it, so 2 shows that the load read the existing
    // entry and the change was followed.
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Cast).detail, u"2 entries so far"_qs);
    openNew(u"Other"_qs);
    EXPECT_EQ(cubit.state().statusOf(StoryStep::Cast).progress, StepProgress::Todo);
    session.close();
    EXPECT_TRUE(cubit.state().statuses.isEmpty());

    cubit.close();
    // Read after close, so the comparison covers only what the reopening and the load might
    // publish.
    const int before = published;
    await(session.open(summary));
    await(cubit.load());
    EXPECT_EQ(published, before);
    EXPECT_TRUE(cubit.state().statuses.isEmpty());
}

// A failed load neither throws nor publishes a half-read state: before a first good load the cubit
// stays unloaded, and afterwards it keeps the last good state.
TEST_F(StepsCubitTest, UnreadableFilesKeepTheLastState)
{
    writeRaw(u"plan/notes.json"_qs, "{ not json");
    await(cubit.load());
    EXPECT_FALSE(cubit.state().loaded);

    writeRaw(u"plan/notes.json"_qs, "{\"notes\": []}");
    setDraft({{u"A"_qs, u"First."_qs, QByteArray("One.\n")}});
    await(cubit.load());
    // A copy, not a reference, or the last check would compare the state with itself.
    const StepsState good = cubit.state();
    EXPECT_EQ(good.statusOf(StoryStep::Scenes).detail, u"1 of 1 written"_qs);

    // The path follows the shape setDraft builds: the first scene inside the single chapter.
    const QString scene = *session.current()->structure.draft().children.first().children.first().file;
    // The byte C3 opens a two-byte UTF-8 sequence and a space cannot continue it, so the text does
    // not decode. The space also ends the hex escape, which would otherwise take in the b.
    writeRaw(scene, QByteArray("caf\xC3 bad\n"));
    await(cubit.load());
    EXPECT_EQ(cubit.state(), good);
}

// When the sidecar cannot be read, the request fails as a whole and must not leave a run waiting
// that a later changeset would record.
TEST_F(StepsCubitTest, ARunThatCannotBeRecordedLeavesNothingPending)
{
    const QString outlineId = writeNote(StepNote::Outline, u"Act one."_qs);
    // Valid JSON of the wrong shape: runs is a number where an object is needed. The error has to
    // name both the file and the key.
    writeRaw(plan::StepsRepository::sidecarFile, "{\"runs\": 5}");
    const QString error = awaitError<ParseError>(cubit.request(StoryStep::Outline));
    EXPECT_TRUE(error.contains(u"meta/steps.json"_qs)) << error.toStdString();
    EXPECT_TRUE(error.contains(u"\"runs\""_qs)) << error.toStdString();

    // The sidecar is made readable again, so a run left pending would now be written and the null
    // check would catch it.
    writeRaw(plan::StepsRepository::sidecarFile, "{}");
    land(ai::aiCommand(u"stepOutline").text(), {insertInto(outlineId, u"Prologue."_qs)});
    EXPECT_EQ(runOf(StoryStep::Outline), u"null"_qs);
}

} // namespace
