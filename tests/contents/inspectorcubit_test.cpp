/*
 * Checks when edits made through InspectorCubit reach the project and what they leave behind. An
 * edit marks the state dirty; it is written 800 ms after the last edit or by an explicit save().
 * The tests then read the item back from the session, from structure.json or from its notes file.
 * Snapshot counts serve as the record of what was written: the first save of an opening adds an
 * "Info" snapshot, and changed notes add a "Notes" one.
 */
#include "contents/inspectorcubit.h"

#include "contentsfixture.h"
#include "testsupport.h"

#include <QFile>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tolvi::contents::InspectorCubit;

namespace {

class Inspector : public tolvi::test::NovelProject
{
protected:
    // The load has ended when this returns, also for an id that is not in the project; the cubit
    // then reports it as missing.
    std::unique_ptr<InspectorCubit> open(const QString &id)
    {
        auto cubit = std::make_unique<InspectorCubit>(binder, id, clock);
        tolvi::test::await(cubit->load());
        return cubit;
    }
    // Lets the timer's save run to its end.
    void elapse(std::chrono::milliseconds by, InspectorCubit &c)
    {
        // Moving the clock makes the save due, but the save itself still has to run on the event
        // loop, so the helper waits for the dirty flag to clear.
        clock.advance(by);
        // The save's end, not its snapshot: on a loaded machine the database
        // steps after the snapshot take a while.
        tolvi::test::waitUntil([&] { return !c.state().dirty; }, 20000);
        // The condition never holds, so this is a fixed wait of 50 ms for whatever is still
        // queued.
        tolvi::test::waitUntil([] { return false; }, 50);
    }
    // The id must still be in the structure, since the result is dereferenced unchecked. The node
    // is a copy and does not follow later saves.
    tolvi::format::BinderNode node(const QString &id) const { return *session.current()->structure.find(id); }
    QString structureFile() const { return path() + u"/structure.json"_s; }
};

TEST_F(Inspector, ABurstOfEditsSavesOnce800msAfterTheLast)
{
    const QString id = scenes[0];
    auto c = open(id);
    EXPECT_FALSE(c->state().loading);
    EXPECT_EQ(c->state().title, node(id).title);
    const int before = snapshotCount();
    c->setTitle(u"A"_s);
    clock.advance(500ms);
    c->setTitle(u"Ab"_s);
    clock.advance(500ms);
    c->setSynopsis(u"  The synopsis.  "_s);
    EXPECT_TRUE(c->state().dirty);
    // The edits fall at 0, 500 and 1000 ms, so the save is due at 1800 and nothing may be written
    // at 1799. If later edits did not restart the wait, a save would have come at 800.
    clock.advance(799ms);
    tolvi::test::waitUntil([] { return false; }, 50);
    EXPECT_EQ(snapshotCount(), before);
    EXPECT_NE(node(id).title, u"Ab"_s); // not saved yet
    elapse(1ms, *c);
    EXPECT_FALSE(c->state().dirty);
    EXPECT_EQ(snapshotCount(), before + 1);
    // notes() gives the notes of the snapshots, newest first, not the notes of the item.
    EXPECT_EQ(notes().first(), u"Info"_s);
    // Looks the item up by id at any depth of the tree. The last title wins, and the synopsis is
    // stored without its outer blanks.
    EXPECT_EQ(jq(u".. | objects | select(.id == \""_s + id + u"\") | \"\\(.title)|\\(.synopsis)\""_s, structureFile()),
              u"Ab|The synopsis."_s);

    // Later saves of this opening take no snapshot.
    c->setKeepOutOfAi(true);
    c->setIncludeInExport(false);
    c->setLabel(u"red"_s);
    c->setStatus(u"draft"_s);
    c->setNarratedBy(u"outside"_s);
    elapse(800ms, *c);
    EXPECT_EQ(snapshotCount(), before + 1);
    EXPECT_EQ(jq(u".. | objects | select(.id == \""_s + id
                     + u"\") | \"\\(.flags.keepOutOfAi)|\\(.flags.includeInExport)|\\(.label)|\\(.status)|\\(.narratedBy)\""_s,
                 structureFile()),
              u"true|false|red|draft|outside"_s);
    // An empty optional takes the label away again, and save() writes it without waiting for the
    // timer.
    c->setLabel(std::nullopt);
    tolvi::test::await(c->save());
    EXPECT_EQ(node(id).label, std::nullopt);

    // A fresh opening takes its own "Info" snapshot at its first save.
    c->close();
    auto again = open(id);
    again->setTitle(u"Abc"_s);
    tolvi::test::await(again->save());
    EXPECT_EQ(snapshotCount(), before + 2);
}

TEST_F(Inspector, ABlankTitleKeepsTheOldOne)
{
    const QString id = scenes[1];
    const QString old = node(id).title;
    auto c = open(id);
    c->setTitle(u"   "_s);
    tolvi::test::await(c->save());
    EXPECT_EQ(node(id).title, old);
}

TEST_F(Inspector, NotesAreStoredOneParagraphPerNonBlankLineAsTyped)
{
    const QString id = scenes[2];
    auto c = open(id);
    const int before = snapshotCount();
    // Splits into six lines, of which the empty ones and the one with only blanks are dropped. The
    // three that stay keep their leading and trailing blanks and the tab.
    c->setNotes(u"First line\n\n   \n    indented line  \n\tlast\n"_s);
    tolvi::test::await(c->save());
    const tolvi::format::DocumentText stored = tolvi::test::await(binder.readNotes(id));
    QStringList lines;
    for (const auto &p : stored.paragraphs())
        lines << p.plainText();
    EXPECT_EQ(lines, (QStringList{u"First line"_s, u"    indented line  "_s, u"\tlast"_s}));
    // Looks at the two newest snapshots together, so the order in which one save takes them is
    // left open.
    EXPECT_TRUE(notes().mid(0, 2).contains(u"Notes"_s));
    EXPECT_EQ(snapshotCount(), before + 2); // "Info" and "Notes"

    // Unchanged notes are not written again: a title edit takes no snapshot.
    const QString notesFile = path() + u"/notes/"_s + id + u".md"_s;
    const QString sum = sha256sum(u"notes/"_s + id + u".md"_s);
    // The same text as stored, set again. The title edit makes the save do real work, so the
    // unchanged count covers both the notes and the "Info" snapshot already taken in this opening.
    c->setNotes(u"First line\n\n   \n    indented line  \n\tlast\n"_s);
    c->setTitle(u"Renamed"_s);
    tolvi::test::await(c->save());
    EXPECT_EQ(snapshotCount(), before + 2);
    EXPECT_EQ(sha256sum(u"notes/"_s + id + u".md"_s), sum);
    EXPECT_TRUE(QFile::exists(notesFile));
}

TEST_F(Inspector, ATitleChangeAloneTakesOnlyTheInfoSnapshot)
{
    const QString id = scenes[3];
    auto c = open(id);
    const int before = snapshotCount();
    c->setTitle(u"Only the title"_s);
    tolvi::test::await(c->save());
    EXPECT_EQ(snapshotCount(), before + 1);
    EXPECT_EQ(notes().first(), u"Info"_s);
    EXPECT_FALSE(QFile::exists(path() + u"/notes/"_s + id + u".md"_s));
}

TEST_F(Inspector, NothingEditedWritesNothing)
{
    const QString id = scenes[4];
    auto c = open(id);
    const QString sum = sha256sum(u"structure.json"_s);
    const int before = snapshotCount();
    tolvi::test::await(c->save());
    c->close();
    EXPECT_EQ(snapshotCount(), before);
    EXPECT_EQ(sha256sum(u"structure.json"_s), sum);
}

TEST_F(Inspector, AnUnknownIdIsMissingAndNeverSaves)
{
    auto c = open(u"nosuchnode"_s);
    EXPECT_FALSE(c->state().loading);
    EXPECT_TRUE(c->state().missing);
    const int before = snapshotCount();
    c->setTitle(u"x"_s);
    tolvi::test::await(c->save());
    EXPECT_EQ(snapshotCount(), before);
}

TEST_F(Inspector, AnItemRemovedWhileEditingBecomesMissing)
{
    const QString id = scenes[5];
    auto c = open(id);
    c->setTitle(u"Edited"_s);
    // Removed for good behind the sheet's back.
    tolvi::test::await(binder.trash({id}));
    // Trashing alone would leave the item in the project; emptying the trash takes its node out of
    // the structure.
    tolvi::test::await(binder.emptyTrash());
    const QString sum = sha256sum(u"structure.json"_s);
    // Counted only after the removal, so anything the trash steps wrote is not blamed on the save.
    const int before = snapshotCount();
    tolvi::test::await(c->save());
    EXPECT_TRUE(c->state().missing);
    // The pending edit is dropped along with the item, so no later save keeps trying to write it.
    EXPECT_FALSE(c->state().dirty);
    c->setTitle(u"Again"_s);
    tolvi::test::await(c->save());
    EXPECT_EQ(snapshotCount(), before);
    EXPECT_EQ(sha256sum(u"structure.json"_s), sum);
}

TEST_F(Inspector, FiveThousandLinesOfNotesSaveInOneWrite)
{
    const QString id = scenes[6];
    auto c = open(id);
    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines << u"Line "_s + QString::number(i);
    c->setNotes(lines.join(u'\n'));
    const int before = snapshotCount();
    tolvi::test::await(c->save());
    // One "Info" and one "Notes" snapshot, the same as for three lines: the number of lines adds
    // none.
    EXPECT_EQ(snapshotCount(), before + 2);
    EXPECT_EQ(tolvi::test::await(binder.readNotes(id)).paragraphs().size(), 5000);
}

} // namespace
