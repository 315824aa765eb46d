/*
 * Checks the notes holder against real plan files: what its state shows after loads, edits,
 * failures, a change of project, closing and its own destruction. An edit goes through the
 * repository to the file and its result comes back by a reload, so the tests compare the state
 * with the file, the repository or the newest snapshot's note. Several tests change the file
 * directly, since only a reload can then explain a changed state.
 */
#include "planfixture.h"

#include "common/errors.h"
#include "plan/plannotescubit.h"

#include <functional>
#include <memory>

using namespace tolvi;
using namespace tolvi::test;
using plan::PlanNotesCubit;
using plan::PlanNotesState;

namespace {

QStringList titles(const PlanNotesState &s)
{
    QStringList out;
    for (const format::PlanNoteRef &n : s.notes)
        out << n.title;
    return out;
}

QStringList names(const QList<format::CodexEntry> &entries)
{
    QStringList out;
    for (const format::CodexEntry &e : entries)
        out << e.name;
    return out;
}

bool lists(const PlanNotesState &s, const QString &id)
{
    for (const format::CodexEntry &e : s.codex)
        if (e.id == id)
            return true;
    return false;
}

class PlanNotesCubitTest : public PlanProject
{
protected:
    // A member of the derived fixture, so it is destroyed before the inherited repository and
    // session it was made with.
    PlanNotesCubit cubit{plan, session};
};

} // namespace

TEST_F(PlanNotesCubitTest, WithoutAProjectTheStateIsEmptyAndNotLoading)
{
    // The holder was made before the fixture opened its project, and the
    // open loaded it.
    EXPECT_FALSE(cubit.state().loading);
    // A load without a project is not an error: it ends with an empty state, no message and the
    // loading flag down.
    session.close();
    await(cubit.load());
    EXPECT_FALSE(cubit.state().loading);
    EXPECT_FALSE(cubit.state().error.has_value());
    EXPECT_TRUE(cubit.state().isEmpty());
    // Operations fail as the repository does and leave the state alone.
    const PlanNotesState before = cubit.state();
    EXPECT_EQ(awaitError<StateError>(cubit.createNote(QStringLiteral("Ideas"))), QStringLiteral("No project open"));
    EXPECT_EQ(cubit.state(), before);
}

TEST_F(PlanNotesCubitTest, AnUnreadableNotesIndexShowsTheParserMessageAndIsNotRewritten)
{
    // Gives the codex something to lose: the empty codex in the loop shows that a bad notes index
    // clears both lists, and Ada's return at the end shows that her entry was untouched.
    await(cubit.createCodexEntry(QStringLiteral("character"), QStringLiteral("Ada")));
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    // Each case breaks at a different point: the first ends inside its array, the second has the
    // bytes 0xff 0xfe, which cannot occur in UTF-8, and the third is valid JSON with a number
    // where the list belongs.
    const Case cases[] = {
        {"not JSON", "{\"notes\": [", },
        {"not UTF-8", "{\"notes\": [{\"id\": \"\xff\xfe\"}]}"},
        {"notes not a list", "{\"notes\": 5}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(QStringLiteral("plan/notes.json"), c.bytes);
        // The expected message is taken from the parser at run time, so the test fixes only the
        // prefix and that the rest is passed on unchanged.
        QString parser;
        try {
            folder().readNotesIndex();
        } catch (const ParseError &e) {
            parser = e.message();
        }
        // Still empty would mean that the index was read without complaint, and the comparison
        // below would have no parser message to look for.
        ASSERT_FALSE(parser.isEmpty());
        await(cubit.load());
        EXPECT_EQ(cubit.state().error, QStringLiteral("A plan file is unreadable: ") + parser);
        EXPECT_TRUE(cubit.state().notes.isEmpty());
        EXPECT_TRUE(cubit.state().codex.isEmpty());
        EXPECT_FALSE(cubit.state().loading);
        EXPECT_EQ(readRaw(QStringLiteral("plan/notes.json")), c.bytes);
    }
    // A good file again clears the error.
    writeRaw(QStringLiteral("plan/notes.json"), "{\"notes\": []}");
    await(cubit.load());
    EXPECT_FALSE(cubit.state().error.has_value());
    EXPECT_EQ(names(cubit.state().codex), QStringList{QStringLiteral("Ada")});
}

TEST_F(PlanNotesCubitTest, ReopeningTheSameProjectWaitsForAnExplicitLoad)
{
    await(cubit.createNote(QStringLiteral("Ideas")));
    ASSERT_EQ(titles(cubit.state()), QStringList{QStringLiteral("Ideas")});
    session.close();
    EXPECT_TRUE(cubit.state().isEmpty());
    EXPECT_FALSE(cubit.state().loading);
    await(session.open(summary));
    EXPECT_TRUE(cubit.state().isEmpty()) << "the same project id causes no reload";
    await(cubit.load());
    EXPECT_EQ(titles(cubit.state()), QStringList{QStringLiteral("Ideas")});

    // Another project is a reload through the stream.
    openNew(QStringLiteral("Second"));
    EXPECT_TRUE(cubit.state().isEmpty());
    // Going back from the second project is a change of id, so the notes return without a call to
    // load(), unlike the reopening above.
    await(session.open(summary));
    EXPECT_EQ(titles(cubit.state()), QStringList{QStringLiteral("Ideas")});
}

TEST_F(PlanNotesCubitTest, CodexOfKeepsTheNameOrderAndAnUnusedKindIsEmpty)
{
    // Made out of name order, so the order expected below cannot come from the order of creation.
    for (const char *name : {"zed", "Anna", "bob"})
        await(cubit.createCodexEntry(QStringLiteral("character"), QString::fromUtf8(name)));
    await(cubit.createCodexEntry(QStringLiteral("place"), QStringLiteral("Harbour")));
    EXPECT_EQ(names(cubit.state().codexOf(QStringLiteral("character"))),
              QStringList({QStringLiteral("Anna"), QStringLiteral("bob"), QStringLiteral("zed")}));
    EXPECT_EQ(names(cubit.state().codexOf(QStringLiteral("place"))), QStringList{QStringLiteral("Harbour")});
    EXPECT_TRUE(cubit.state().codexOf(QStringLiteral("topic")).isEmpty());
    EXPECT_FALSE(cubit.state().isEmpty());
}

TEST_F(PlanNotesCubitTest, ANewEntrysIdComesBackOnlyAfterAStateListsIt)
{
    std::vector<PlanNotesState> published;
    const Subscription sub = cubit.listen([&](const PlanNotesState &s) { published.push_back(s); });
    const QString id = await(cubit.createCodexEntry(QStringLiteral("character"), QStringLiteral("Ada")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(id).hasMatch());
    EXPECT_TRUE(lists(cubit.state(), id));
    // The id must be in a state that listeners have already received, not just in the current one.
    // The assertion stops the test here because back() on an empty vector is undefined.
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(lists(published.back(), id));

    // Rename, colour and delete go through the file and come back in the state.
    await(cubit.renameCodexEntry(id, QStringLiteral("Ada Byron")));
    await(cubit.setCodexColor(id, 0xff112233u));
    ASSERT_EQ(cubit.state().codex.size(), 1);
    EXPECT_EQ(cubit.state().codex.front().name, QStringLiteral("Ada Byron"));
    EXPECT_EQ(cubit.state().codex.front().color, 0xff112233u);
    // Compares the whole entry with the repository's, beyond the name and colour checked above.
    EXPECT_EQ(await(plan.codex()).front(), cubit.state().codex.front());
    await(cubit.deleteCodexEntry(id));
    EXPECT_TRUE(cubit.state().codex.isEmpty());
}

TEST_F(PlanNotesCubitTest, NoteEditsWriteTheIndexAndTheirSnapshots)
{
    const QString ideas = await(cubit.createNote(QStringLiteral("Ideas")));
    EXPECT_EQ(newestSnapshotNote(), QStringLiteral("New note"));
    const QString sky = await(cubit.createNote(QStringLiteral("  Sky ")));
    EXPECT_EQ(titles(cubit.state()), QStringList({QStringLiteral("Ideas"), QStringLiteral("  Sky ")}))
        << "titles are passed on untrimmed";
    await(cubit.renameNote(sky, QStringLiteral("Weather")));
    EXPECT_EQ(newestSnapshotNote(), QStringLiteral("Edit note"));
    await(cubit.setStyleReference(ideas, true));
    await(cubit.moveNote(sky, -1));
    EXPECT_EQ(newestSnapshotNote(), QStringLiteral("Reorder notes"));
    // The move by -1 takes sky from index 1 to 0, so Weather comes first. Its styleReference was
    // not set, which jq shows as null, while Ideas has true.
    const QString expected = QStringLiteral("[[\"%1\",\"Weather\",null],[\"%2\",\"Ideas\",true]]").arg(sky, ideas);
    EXPECT_EQ(jq(QStringLiteral("[.notes[] | [.id, .title, .styleReference]]"), QStringLiteral("plan/notes.json")), expected);
    EXPECT_EQ(titles(cubit.state()), QStringList({QStringLiteral("Weather"), QStringLiteral("Ideas")}));
    EXPECT_TRUE(cubit.state().notes.back().styleReference);

    await(cubit.deleteNote(sky));
    // The snapshot note carries the title at the time of deletion, after the rename, not the one
    // the note was made with.
    EXPECT_EQ(newestSnapshotNote(), QStringLiteral("Delete note Weather"));
    EXPECT_EQ(jq(QStringLiteral("[.notes[] | .title]"), QStringLiteral("plan/notes.json")), QStringLiteral("[\"Ideas\"]"));
    EXPECT_EQ(titles(cubit.state()), QStringList{QStringLiteral("Ideas")});
}

TEST_F(PlanNotesCubitTest, AMovePastEitherEndChangesNothingButReloads)
{
    const QString a = await(cubit.createNote(QStringLiteral("A")));
    const QString b = await(cubit.createNote(QStringLiteral("B")));
    const int taken = snapshotCount();
    // A change behind the holder's back shows that the move still reloads.
    const QByteArray index = readRaw(QStringLiteral("plan/notes.json"));
    // replace() works in place, so it is given a copy and `index` keeps the original bytes for the
    // second half. The quotes in the pattern limit it to a whole JSON string.
    writeRaw(QStringLiteral("plan/notes.json"), QByteArray(index).replace("\"A\"", "\"A2\""));
    await(cubit.moveNote(a, -1));
    EXPECT_EQ(titles(cubit.state()), QStringList({QStringLiteral("A2"), QStringLiteral("B")}));
    // Starts again from the original bytes, so a reload must turn A2 back into A as well as B into
    // B2. Note b is last, so a move by 1 has nowhere to go.
    writeRaw(QStringLiteral("plan/notes.json"), QByteArray(index).replace("\"B\"", "\"B2\""));
    await(cubit.moveNote(b, 1));
    EXPECT_EQ(titles(cubit.state()), QStringList({QStringLiteral("A"), QStringLiteral("B2")}));
    // Neither move took a snapshot, so an impossible move leaves no entry in the history.
    EXPECT_EQ(snapshotCount(), taken);
}

TEST_F(PlanNotesCubitTest, AFailedOperationKeepsTheStateAndSkipsTheReload)
{
    await(cubit.createNote(QStringLiteral("A")));
    const PlanNotesState before = cubit.state();
    // The project has no codex entries at this point, so the rename has nothing to find and must
    // fail.
    EXPECT_FALSE(awaitError<StateError>(cubit.renameCodexEntry(QStringLiteral("00000000"), QStringLiteral("X"))).isEmpty());
    EXPECT_EQ(cubit.state(), before);
}

TEST_F(PlanNotesCubitTest, AfterCloseNothingIsPublished)
{
    cubit.close();
    const PlanNotesState before = cubit.state();
    // The project is still open, so this write succeeds. It, the load and the closing of the
    // session would each give an open holder a reason to change.
    await(plan.createNote(QStringLiteral("Later")));
    await(cubit.load());
    session.close();
    EXPECT_EQ(cubit.state(), before);
}

TEST_F(PlanNotesCubitTest, AHolderDestroyedWhileAnEditSavesLetsTheEditLandAndReloadsNothing)
{
    const QString note = await(plan.createNote(QStringLiteral("Ideas")));
    const QString ada = await(plan.createCodexEntry(QStringLiteral("character"), QStringLiteral("Ada")));
    // Every edit waits for the library database before it reloads.
    using Edit = std::function<QCoro::Task<void>(PlanNotesCubit &)>;
    const QList<std::pair<const char *, Edit>> edits = {
        {"new note",
         [](PlanNotesCubit &c) -> QCoro::Task<void> {
             // Creating gives back an id but Edit returns Task<void>, so a small coroutine awaits
             // the task and drops the result. It does not touch the holder after the call that
             // starts the edit.
             auto creating = c.createNote(QStringLiteral("Places"));
             co_await creating;
         }},
        {"rename note", [&](PlanNotesCubit &c) { return c.renameNote(note, QStringLiteral("Thoughts")); }},
        {"style reference", [&](PlanNotesCubit &c) { return c.setStyleReference(note, true); }},
        {"new entry",
         [](PlanNotesCubit &c) -> QCoro::Task<void> {
             auto creating = c.createCodexEntry(QStringLiteral("place"), QStringLiteral("Harbour"));
             co_await creating;
         }},
        {"rename entry", [&](PlanNotesCubit &c) { return c.renameCodexEntry(ada, QStringLiteral("Ada Lane")); }},
        {"spread colours", [](PlanNotesCubit &c) { return c.spreadCharacterColors(); }},
        {"delete note", [&](PlanNotesCubit &c) { return c.deleteNote(note); }},
    };
    for (const auto &[name, edit] : edits) {
        SCOPED_TRACE(name);
        auto holder = std::make_unique<PlanNotesCubit>(plan, session);
        // A QCoro task runs at once up to its first suspension, so the edit is already under way
        // when reset() destroys the holder. Awaiting it afterwards shows that the rest of the edit
        // does not need the holder.
        auto editing = edit(*holder);
        holder.reset();
        EXPECT_NO_THROW(await(std::move(editing)));
    }
    // The edits ran in list order on one project: the first note was renamed, marked and at last
    // deleted, which leaves only Places.
    const QList<format::PlanNoteRef> notes = await(plan.notes());
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].title, QStringLiteral("Places"));
    QStringList entries = names(await(plan.codex()));
    // Sorted so that the check is about which entries exist, not the order the repository gives
    // them in.
    entries.sort();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Ada Lane"), QStringLiteral("Harbour")}));
}
