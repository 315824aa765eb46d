/*
 * Exercises how style choices are parsed, changed and turned into text, and how a repository keeps
 * them in one JSON sidecar, next to the ids of the step notes and the last run of a step. The
 * value tests come first and need no project. The fixture tests drive the repository's coroutines
 * to their end and check the outcome on disk as well as through the repository. The notes
 * themselves belong to the plan repository, so several tests change a note through one object and
 * look it up through the other. The last tests close the session, or destroy the repository while
 * a call is under way.
 */
#include "planfixture.h"

#include "common/errors.h"
#include "common/text/isotime.h"
#include "plan/stepsrepository.h"

#include <memory>

using namespace tolvi;
using namespace tolvi::test;
using plan::StepNote;
using plan::StepsRepository;
using plan::StoryStep;
using plan::StyleChoices;

namespace {

// Relative to the project folder. Error messages are expected to contain this same path.
const QString sidecar = QStringLiteral("meta/steps.json");

class StepsRepositoryTest : public PlanProject
{
protected:
    // Works on the fixture's own session, plan repository and clock, so a test can edit notes or
    // set the time behind its back.
    StepsRepository steps{session, plan, clock};
};

// The text is parsed as plain JSON first, so fromJson can be handed a value of any kind, an array
// included.
StyleChoices choicesFrom(const char *jsonText) { return StyleChoices::fromJson(json::parse(QString::fromUtf8(jsonText))); }

} // namespace

TEST(StyleChoicesTest, ReadingPickingAndTheNoteText)
{
    // A whole number written as 2.0 counts as 2. The string pick is dropped and the numeric extra
    // reads as empty, each without spoiling the rest.
    const StyleChoices read = choicesFrom(R"({"picks": {"pov": 2.0, "tense": "x"}, "extra": 5})");
    EXPECT_EQ(read.picks, (QMap<QString, int>{{QStringLiteral("pov"), 2}}));
    EXPECT_EQ(read.extra, QString());
    // A top-level array gives the default choices, not an error. Below it, picks of the wrong kind
    // are ignored while extra is still read.
    EXPECT_EQ(choicesFrom("[1]"), StyleChoices{});
    EXPECT_EQ(choicesFrom(R"({"picks": 3, "extra": "more"})"), StyleChoices{}.withExtra(QStringLiteral("more")));
    // Fractions are cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(choicesFrom(R"({"picks": {"voice": 2.9}})").picks.value(QStringLiteral("voice")), 2);

    // Tense has two options, so 7 and -1 are both out of range and add no paragraph. Extra text
    // made of blanks is trimmed to nothing.
    EXPECT_EQ(StyleChoices{}.pick(QStringLiteral("tense"), 7).noteText(), QString());
    EXPECT_EQ(StyleChoices{}.pick(QStringLiteral("tense"), -1).withExtra(QStringLiteral("  ")).noteText(), QString());

    const StyleChoices novel = StyleChoices::standardFor(format::ProjectType::Novel);
    // Paragraphs follow the order of the questions. The QMap's own key order would put content
    // first.
    EXPECT_EQ(novel.noteText().split(QStringLiteral("\n\n")),
              QStringList({QStringLiteral("Dialogue: tag a line only when the speaker would otherwise be unclear; let action beats carry the rest."),
                           QStringLiteral("Point of view: close third person, one viewpoint character per scene."),
                           QStringLiteral("Tense: past tense."),
                           QStringLiteral("Voice: plain, spare prose; short sentences; no ornament."),
                           QStringLiteral("Chapters: about 3,000\u20134,000 words, three to five scenes."),
                           QStringLiteral("Content: occasional mild profanity; violence and intimacy brief and not graphic.")}));
    // The defaults depend on the project type: a screenplay gets no dialogue, point of view or
    // length pick. QMap returns its keys sorted, hence the alphabetical list for nonfiction below.
    EXPECT_EQ(StyleChoices::standardFor(format::ProjectType::Screenplay).picks,
              (QMap<QString, int>{{QStringLiteral("tense"), 1}, {QStringLiteral("voice"), 0}, {QStringLiteral("content"), 1}}));
    EXPECT_EQ(StyleChoices::standardFor(format::ProjectType::ShortStory).picks.size(), 5);
    EXPECT_EQ(StyleChoices::standardFor(format::ProjectType::Nonfiction).picks.keys(),
              QStringList({QStringLiteral("content"), QStringLiteral("length"), QStringLiteral("voice")}));

    // pick returns a changed copy, so novel can be reused. Replacing pov leaves six entries;
    // std::nullopt removes the entry and leaves five.
    const StyleChoices withPov = novel.pick(QStringLiteral("pov"), 3);
    EXPECT_EQ(withPov.picks.value(QStringLiteral("pov")), 3);
    EXPECT_EQ(withPov.picks.size(), 6);
    const StyleChoices noPov = novel.pick(QStringLiteral("pov"), std::nullopt);
    EXPECT_FALSE(noPov.picks.contains(QStringLiteral("pov")));
    EXPECT_EQ(noPov.picks.size(), 5);
    // The extra text comes last, trimmed, whatever order the map holds.
    EXPECT_EQ(StyleChoices{}.pick(QStringLiteral("content"), 0).pick(QStringLiteral("dialogue"), 2).withExtra(QStringLiteral(" Be kind. ")).noteText(),
              QStringLiteral("Dialogue: no speech tags; who speaks must be clear from voice, turn order and context. Keep exchanges to two "
                             "speakers where possible and re-anchor with an action beat after a few lines.\n\n"
                             "Content: no profanity; violence and intimacy off the page.\n\nBe kind."));
    // An empty extra is still written, so the stored object has both keys.
    EXPECT_EQ(novel.toJson(), json::parse(QStringLiteral(
                                  R"({"picks": {"dialogue": 1, "pov": 1, "tense": 0, "voice": 0, "length": 1, "content": 1}, "extra": ""})")).toObject());
}

TEST(StyleChoicesTest, TheQuestionsInTheirOrder)
{
    QStringList ids, counts;
    // A stored pick is a position in q.options. Reordering the options would therefore change the
    // meaning of styles already saved.
    for (const plan::StyleQuestion &q : plan::styleQuestions())
        ids << q.id, counts << QString::number(q.options.size());
    EXPECT_EQ(ids, QStringList({QStringLiteral("dialogue"), QStringLiteral("pov"), QStringLiteral("tense"), QStringLiteral("voice"),
                                QStringLiteral("length"), QStringLiteral("content")}));
    EXPECT_EQ(counts.join(u','), QStringLiteral("3,5,2,4,3,3"));
    EXPECT_EQ(plan::styleQuestions()[0].options[0].label, QStringLiteral("Tagged: John replied, \u201c\u2026\u201d"));
    EXPECT_EQ(plan::styleQuestions()[1].options[4].line, QStringLiteral("Point of view: second person (\u201cyou\u201d)."));
    EXPECT_EQ(plan::styleQuestions()[4].label, QStringLiteral("Chapters"));
    EXPECT_EQ(plan::styleQuestions()[4].options[0].label, QStringLiteral("Short (1,000\u20132,000 words)"));
}

TEST_F(StepsRepositoryTest, WithoutASidecar)
{
    // A missing sidecar is a normal state: the style reads as the default and the steps as not yet
    // run.
    EXPECT_EQ(await(steps.style()), StyleChoices{});
    for (StoryStep s : {StoryStep::Style, StoryStep::Synopsis, StoryStep::Outline, StoryStep::Cast, StoryStep::Chapters,
                        StoryStep::Scenes, StoryStep::Checks})
        EXPECT_EQ(await(steps.lastRun(s)), std::nullopt);
    const QString id = await(plan.createNote(QStringLiteral("Synopsis")));
    // A lookup by title doesn't store the id it finds, so reading creates no sidecar.
    EXPECT_EQ(await(steps.note(StepNote::Synopsis))->id, id);
    EXPECT_FALSE(QFile::exists(file(sidecar)));
    EXPECT_EQ(await(steps.noteText(StepNote::Outline)), QString());
}

TEST_F(StepsRepositoryTest, StepNotesAreFoundByTitleThenByPrefixInIndexOrder)
{
    const QString ideas = await(plan.createNote(QStringLiteral("Synopsis ideas")));
    // No title equals "Synopsis" yet, so the longer one matches by its prefix.
    EXPECT_EQ(await(steps.note(StepNote::Synopsis))->id, ideas);
    const QString upper = await(plan.createNote(QStringLiteral("  SYNOPSIS ")));
    await(plan.createNote(QStringLiteral("synopsis")));
    // Case and outer blanks don't keep a title from matching. Two notes now match in full; the
    // earlier in the index wins, and both beat the prefix match.
    EXPECT_EQ(await(steps.note(StepNote::Synopsis))->id, upper);
    await(plan.setNoteText(upper, QStringLiteral("  One.\nTwo. ")));
    // Only the ends are trimmed; the inner line break stays.
    EXPECT_EQ(await(steps.noteText(StepNote::Synopsis)), QStringLiteral("One.\nTwo."));
    EXPECT_EQ(await(steps.note(StepNote::Outline)), std::nullopt);

    // A remembered note wins; once deleted the title search finds another.
    EXPECT_EQ(await(steps.ensureNote(StepNote::Synopsis)), upper);
    // ensureNote took over the existing note and stored its id. The move puts it behind the other
    // full match, so a search by title alone would now give the wrong note.
    await(plan.moveNote(upper, 2));
    EXPECT_EQ(await(steps.note(StepNote::Synopsis))->id, upper);
    await(plan.deleteNote(upper));
    // "Synopsis ideas" stands first in the index, but a full match still goes before a prefix
    // match.
    EXPECT_EQ(await(steps.note(StepNote::Synopsis))->title, QStringLiteral("synopsis"));
}

TEST_F(StepsRepositoryTest, EnsureNoteCreatesTheStyleNoteOnce)
{
    const QString id = await(steps.ensureNote(StepNote::Style));
    // jq prints a JSON string with its quotes, so the expected id is wrapped in them.
    EXPECT_EQ(jq(QStringLiteral(".notes.style"), sidecar), u'"' + id + u'"');
    const int taken = snapshotCount();
    EXPECT_EQ(await(steps.ensureNote(StepNote::Style)), id);
    // The second call finds the stored id and changes no file, so no snapshot is added.
    EXPECT_EQ(snapshotCount(), taken);
    EXPECT_EQ(jq(QStringLiteral("[.notes[] | .title]"), QStringLiteral("plan/notes.json")), QStringLiteral("[\"Style\"]"));
    const QString outline = await(steps.ensureNote(StepNote::Outline));
    const std::optional<format::PlanNoteRef> found = await(steps.note(StepNote::Outline));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, outline);
    EXPECT_EQ(found->title, QStringLiteral("Plot outline"));
}

TEST_F(StepsRepositoryTest, EveryWriteKeepsTheOtherKeys)
{
    // The seed holds an unknown key and the run of another step. A write that built the file from
    // known fields alone would lose the first.
    writeRaw(sidecar, R"({"future": {"x": 1}, "runs": {"cast": {"at": "2026-01-02T03:04:05.000Z", "input": "abcd0123"}}})");
    // Runs are stamped from this clock, which makes the expected text exact. The time is written
    // with milliseconds: 01:00:00Z comes out as 01:00:00.000Z.
    clock.setWallMicros(*text::parseIsoTime(u"2026-12-27T01:00:00Z"));
    await(steps.recordRun(StoryStep::Outline, QStringLiteral("1234abcd")));
    await(steps.saveStyle(StyleChoices::standardFor(format::ProjectType::Novel)));
    await(steps.ensureNote(StepNote::Synopsis));
    // jq sorts the keys, so this says nothing about their order in the file.
    EXPECT_EQ(jq(QStringLiteral("keys"), sidecar), QStringLiteral("[\"future\",\"notes\",\"runs\",\"style\"]"));
    EXPECT_EQ(jq(QStringLiteral(".future"), sidecar), QStringLiteral("{\"x\":1}"));
    EXPECT_EQ(jq(QStringLiteral(".runs"), sidecar),
              QStringLiteral("{\"cast\":{\"at\":\"2026-01-02T03:04:05.000Z\",\"input\":\"abcd0123\"},"
                             "\"outline\":{\"at\":\"2026-12-27T01:00:00.000Z\",\"input\":\"1234abcd\"}}"));
    EXPECT_EQ(jq(QStringLiteral(".style.picks.pov"), sidecar), QStringLiteral("1"));
    const auto run = await(steps.lastRun(StoryStep::Outline));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->input, QStringLiteral("1234abcd"));
    EXPECT_EQ(run->atMicros, *text::parseIsoTime(u"2026-12-27T01:00:00Z"));
    EXPECT_EQ(await(steps.style()), StyleChoices::standardFor(format::ProjectType::Novel));
    // saveStyle also writes the style's text to its note. Skipping empty parts drops the blank
    // lines between the six paragraphs.
    EXPECT_EQ(await(steps.noteText(StepNote::Style)).split(u'\n', Qt::SkipEmptyParts).size(), 6);

    // A run and a style save started together both land.
    auto running = steps.recordRun(StoryStep::Checks, QStringLiteral("b7cbc712"));
    auto saving = steps.saveStyle(StyleChoices{}.withExtra(QStringLiteral("Short.")));
    await(std::move(running));
    await(std::move(saving));
    EXPECT_EQ(jq(QStringLiteral("[.runs.checks.input, .style.extra]"), sidecar), QStringLiteral("[\"b7cbc712\",\"Short.\"]"));
}

TEST_F(StepsRepositoryTest, ValuesOfTheWrongKind)
{
    // A run with an unreadable time, or one that isn't an object, counts as no run. A run with a
    // good time but no input is kept, with an empty input.
    writeRaw(sidecar, R"({"runs": {"outline": {"at": "yesterday", "input": "x"}, "cast": 4, "chapters": {"at": "2026-01-01T00:00:00Z"}},
                          "style": "bold", "notes": {"style": 7}})");
    EXPECT_EQ(await(steps.lastRun(StoryStep::Outline)), std::nullopt);
    EXPECT_EQ(await(steps.lastRun(StoryStep::Cast)), std::nullopt);
    EXPECT_EQ(await(steps.lastRun(StoryStep::Chapters))->input, QString());
    EXPECT_EQ(await(steps.style()), StyleChoices{});

    // "notes" or "runs" that is not an object fails before anything is written.
    struct Case
    {
        const char *bytes;
        // Wrapped in a function so that the call starts only after the loop has written this
        // case's bytes.
        std::function<QString()> call;
    };
    const Case cases[] = {
        {R"({"notes": [1], "keep": true})", [&] { return awaitError<ParseError>(steps.ensureNote(StepNote::Style)); }},
        {R"({"runs": "x", "keep": true})", [&] { return awaitError<ParseError>(steps.recordRun(StoryStep::Style, QString())); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        writeRaw(sidecar, c.bytes);
        // ensureNote would add a Style note, so the count shows that the failure came before the
        // note was made, not just before the sidecar was written.
        const int notesBefore = int(await(plan.notes()).size());
        const QString message = c.call();
        EXPECT_TRUE(message.contains(sidecar)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("\"notes\"")) || message.contains(QStringLiteral("\"runs\""))) << message.toStdString();
        EXPECT_EQ(readRaw(sidecar), QByteArray(c.bytes));
        EXPECT_EQ(int(await(plan.notes()).size()), notesBefore);
    }
}

TEST_F(StepsRepositoryTest, AnEmptyStyleEmptiesTheNoteAndNoProjectFails)
{
    const QString id = await(steps.saveStyle(StyleChoices::standardFor(format::ProjectType::Novel)));
    // The newest snapshot is named after the edit of the note's text, even though the note was
    // new.
    EXPECT_EQ(newestSnapshotNote(), QStringLiteral("Edit Style"));
    // An empty style keeps the note: the same id comes back, its text is empty, and the sidecar
    // holds an empty style object.
    EXPECT_EQ(await(steps.saveStyle(StyleChoices{})), id);
    EXPECT_EQ(await(steps.noteText(StepNote::Style)), QString());
    EXPECT_EQ(jq(QStringLiteral(".style"), sidecar), QStringLiteral("{\"extra\":\"\",\"picks\":{}}"));

    session.close();
    // A closed project is an error, unlike a missing sidecar, which reads as defaults.
    EXPECT_EQ(awaitError<StateError>(steps.style()), QStringLiteral("No project open"));
    EXPECT_EQ(awaitError<StateError>(steps.ensureNote(StepNote::Style)), QStringLiteral("No project open"));
    EXPECT_EQ(awaitError<StateError>(steps.recordRun(StoryStep::Style, QString())), QStringLiteral("No project open"));
}

TEST_F(StepsRepositoryTest, RecordsDestroyedWhileANoteIsSavedLeaveTheSidecarAlone)
{
    // Both wait for the library database after writing the note.
    const QByteArray empty = readRaw(sidecar);
    auto gone = std::make_unique<StepsRepository>(session, plan, clock);
    auto ensuring = gone->ensureNote(StepNote::Synopsis);
    // The task outlives its repository. It must still finish the note and return its id, but may
    // not use the destroyed object to update the sidecar.
    gone.reset();
    EXPECT_FALSE(await(std::move(ensuring)).isEmpty());
    EXPECT_EQ(readRaw(sidecar), empty);

    // The second round starts from an existing sidecar with a stored id. The save still returns
    // that id, while no style key is added.
    const QString style = await(steps.ensureNote(StepNote::Style));
    const QByteArray before = readRaw(sidecar);
    gone = std::make_unique<StepsRepository>(session, plan, clock);
    auto saving = gone->saveStyle(StyleChoices{}.withExtra(QStringLiteral("Short sentences.")));
    gone.reset();
    EXPECT_EQ(await(std::move(saving)), style);
    EXPECT_EQ(readRaw(sidecar), before);
}
