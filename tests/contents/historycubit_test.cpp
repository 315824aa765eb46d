/*
 * Runs HistoryCubit against a real project folder and checks how snapshots are listed, compared,
 * restored and undone, then checks the two helpers that word times and sizes. A test writes scene
 * text through the project folder, takes snapshots between the edits and only then loads a cubit,
 * whose state it reads. Where it can, it takes the expected answer from an outside tool: sha256sum
 * for the files, jq for the differences between manifests. Snapshot lists run newest first, and
 * many of the index checks rest on that.
 */
#include "contents/historycubit.h"

#include "contentsfixture.h"
#include "testsupport.h"

#include "common/errors.h"
#include "format/localfsbackend.h"
#include "format/ids.h"
#include "format/projectfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;
using tolvi::contents::DiffOp;
using tolvi::contents::DiffSegment;
using tolvi::contents::HistoryCubit;
using tolvi::contents::HistoryState;
using tolvi::format::SnapshotReason;

namespace {

// Gives each string its own paragraph with a single run and a freshly made id, so two calls with
// the same words still differ in their paragraph ids.
tolvi::format::DocumentText textOf(const QStringList &paragraphs)
{
    QList<tolvi::format::Paragraph> out;
    for (const QString &p : paragraphs)
        out.append(tolvi::format::Paragraph(tolvi::format::newParagraphId(), {tolvi::format::Run(p)}));
    return tolvi::format::DocumentText(out);
}

class History : public tolvi::test::NovelProject
{
protected:
    // The id must be in the open structure and its node must have a file, because both are
    // dereferenced unchecked. The path is relative to the project, so callers put path() and a
    // slash in front of it for disk access.
    QString fileOf(const QString &id) const { return *session.current()->structure.find(id)->file; }
    void writeScene(const QString &id, const QStringList &paragraphs)
    {
        folder().writeText(fileOf(id), textOf(paragraphs));
    }
    tolvi::format::SnapshotManifest snap(const QString &note = u"test"_s)
    {
        // The clock moves on before each snapshot, so no two taken through this helper share a
        // clock reading.
        clock.advance(std::chrono::seconds(1));
        return folder().snapshots().create(SnapshotReason::Manual, note);
    }
    // Returns only once the load has ended, so tests can read state() at once. Leaving out the
    // document gives the history of the whole project.
    std::unique_ptr<HistoryCubit> history(std::optional<QString> doc = std::nullopt)
    {
        auto cubit = std::make_unique<HistoryCubit>(session, doc, editor);
        tolvi::test::await(cubit->load());
        return cubit;
    }
    // sha256sum of every file of the project but its history, sorted.
    QString sums() const
    {
        // With sh -c the first argument after the script becomes $0, which is how the project path
        // gets in without being pasted into the command. LC_ALL=C fixes the sort order, so two
        // results can be compared as plain strings. Skipping .tolvi keeps new snapshots from
        // changing the sums.
        return run(u"sh"_s, {u"-c"_s, u"cd \"$0\" && find . -type f ! -path './.tolvi/*' | LC_ALL=C sort | xargs sha256sum"_s, path()});
    }
    static QStringList ids(const HistoryState &s)
    {
        QStringList out;
        for (const auto &e : s.entries)
            out << e.manifest.id;
        return out;
    }
};

// Writes "one", "one" unchanged, then "two" into three snapshots in a row. The middle one equals
// the snapshot before it and drops out, leaving the "two" snapshot first and the first "one"
// snapshot second.
TEST_F(History, ADocumentListsTheSnapshotsInWhichItsFileChangedOnly)
{
    const QString scene = scenes[0];
    writeScene(scene, {u"one"_s});
    const auto first = snap();   // holds the scene for the first time with "one"
    snap();                      // unchanged: not listed
    writeScene(scene, {u"two"_s});
    const auto changed = snap();
    auto h = history(scene);
    // The oldest snapshot holding the file is listed though the file existed
    // (empty) in earlier ones only if it changed since: here it did.
    QStringList listed = ids(h->state());
    // At least two rather than exactly two, as snapshots older than these may hold the scene with
    // other text and be listed as well.
    ASSERT_GE(listed.size(), 2);
    EXPECT_EQ(listed[0], changed.id);
    EXPECT_EQ(listed[1], first.id);
    EXPECT_EQ(h->state().docPath, fileOf(scene));

    // A document unchanged since the oldest snapshot holding it: exactly one.
    const QString later = tolvi::test::await(binder.createDocument(std::nullopt, chapters[0], u"Later"_s));
    snap();
    snap();
    auto one = history(later);
    QString oldestHolding;
    // The list runs newest first and each match overwrites the last, so the id left at the end is
    // that of the oldest snapshot holding the file.
    for (const auto &m : folder().snapshots().list())
        if (m.files.contains(fileOf(later)))
            oldestHolding = m.id;
    const auto entries = one->state().entries;
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].manifest.id, oldestHolding);
    EXPECT_TRUE(entries[0].manifest.files.contains(fileOf(later)));
}

TEST_F(History, ASnapshotWithoutTheDocumentsFileIsNotListed)
{
    const QString scene = scenes[1];
    writeScene(scene, {u"here"_s});
    const auto with = snap();
    // Deletes only the file on disk. The node stays in the structure, so fileOf() still works and
    // the document can still be resolved when its history loads.
    QFile::remove(path() + u'/' + fileOf(scene));
    const auto without = snap();
    writeScene(scene, {u"back"_s});
    const auto again = snap();
    auto h = history(scene);
    const QStringList listed = ids(h->state());
    EXPECT_TRUE(listed.contains(with.id));
    EXPECT_FALSE(listed.contains(without.id));
    // The file counts as changed when it returns after a gap, although the next older snapshot has
    // nothing to compare it with.
    EXPECT_TRUE(listed.contains(again.id));
}

TEST_F(History, ProjectEntriesCarryWhatChangedAsJqComputesItFromTheManifests)
{
    writeScene(scenes[2], {u"a"_s});
    snap();
    writeScene(scenes[3], {u"b"_s});
    snap(u"two"_s);
    auto h = history();
    const auto &entries = h->state().entries;
    const auto all = folder().snapshots().list();
    // A project history leaves no snapshot out, unlike a document's, which filters them.
    ASSERT_EQ(entries.size(), all.size());
    // The oldest lists every path it holds.
    EXPECT_EQ(entries.last().changed.size(), all.last().files.size());
    EXPECT_GT(entries.last().changed.size(), 3);

    // Orders the manifests by descending id and compares the files of each with those of the next
    // older one, or with an empty object for the oldest. A path missing on one side reads as null
    // there, so added and removed paths count as changed too.
    const QString script =
        uR"jq(sort_by(.id) | reverse | . as $m | range(0; length) as $i | $m[$i].files as $a
            | (if $i + 1 < ($m | length) then $m[$i + 1].files else {} end) as $b
            | "\($m[$i].id) \([($a | keys) + ($b | keys) | unique | .[] | select($a[.] != $b[.])] | join(","))")jq"_s;
    const QString out = run(u"sh"_s, {u"-c"_s, u"cd \"$0\" && jq -rs \"$1\" .tolvi/snapshots/*.json"_s, path(), script});
    QStringList ours;
    for (const auto &e : entries) {
        QStringList changed = e.changed;
        // The jq script prints its paths sorted because unique sorts them, so the cubit's paths
        // need the same order before the lines can match.
        changed.sort();
        ours << e.manifest.id + u' ' + changed.join(u',');
    }
    EXPECT_EQ(ours.join(u'\n'), out);
}

TEST_F(History, ComparesTheCurrentTextWithTheSnapshotsText)
{
    const QString scene = scenes[0];
    writeScene(scene, {u"The cat sat."_s});
    const auto kept = snap();
    auto h = history(scene);
    tolvi::test::await(h->compare(kept.id));
    EXPECT_EQ(h->state().compareId, kept.id);
    EXPECT_EQ(h->state().compareFiles, QStringList{fileOf(scene)});
    for (const DiffSegment &s : h->state().compare)
        EXPECT_EQ(s.op, DiffOp::Same);

    writeScene(scene, {u"The dog sat."_s});
    tolvi::test::await(h->compare(kept.id));
    // The difference runs from the current text to the snapshot's. "dog" is on disk now and would
    // go, so it is Removed; "cat" would come back, so it is Added.
    const QList<DiffSegment> expected{{DiffOp::Same, u"The "_s}, {DiffOp::Removed, u"dog"_s},
                                      {DiffOp::Added, u"cat"_s}, {DiffOp::Same, u" sat."_s}};
    EXPECT_EQ(h->state().compare, expected);

    // Missing on disk: the whole snapshot text comes back.
    QFile::remove(path() + u'/' + fileOf(scene));
    tolvi::test::await(h->compare(kept.id));
    EXPECT_EQ(h->state().compare, (QList<DiffSegment>{{DiffOp::Added, u"The cat sat."_s}}));

    // Bytes that are not UTF-8 compare as text with U+FFFD.
    {
        QFile f(path() + u'/' + fileOf(scene));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The byte 0xFF can occur nowhere in valid UTF-8. The blank after it also ends the hex
        // escape, which would otherwise swallow any hex digits that followed.
        f.write("The \xff cat sat.\n");
    }
    tolvi::test::await(h->compare(kept.id));
    // Same and Removed segments joined in order give back the current text, since Added ones exist
    // only in the snapshot.
    QString current;
    for (const DiffSegment &s : h->state().compare)
        if (s.op != DiffOp::Added)
            current += s.text;
    EXPECT_EQ(current, u"The \uFFFD cat sat."_s);

    // A gone id publishes nothing; closing clears.
    const HistoryState before = h->state();
    tolvi::test::await(h->compare(u"000000000000-dead"_s));
    EXPECT_EQ(h->state(), before);
    h->closeCompare();
    EXPECT_EQ(h->state().compareId, std::nullopt);
    EXPECT_TRUE(h->state().compare.isEmpty());
}

TEST_F(History, ProjectCompareListsThePathsARestoreWouldChange)
{
    const auto kept = snap();
    writeScene(scenes[0], {u"changed"_s});
    writeScene(scenes[5], {u"changed too"_s});
    auto h = history();
    tolvi::test::await(h->compare(kept.id));
    QStringList files = h->state().compareFiles;
    // Both lists are sorted because the order of the paths is not what is being checked.
    files.sort();
    QStringList expected{fileOf(scenes[0]), fileOf(scenes[5])};
    expected.sort();
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(h->state().compare.isEmpty());
}

TEST_F(History, ADocumentRestoreWritesOnlyThatFileAndUndoesOnce)
{
    writeScene(scenes[0], {u"first"_s});
    writeScene(scenes[1], {u"other first"_s});
    const auto kept = snap();
    writeScene(scenes[0], {u"second"_s});
    writeScene(scenes[1], {u"other second"_s});
    // Taken after the second edits, so undoing the restore has to bring back "second" and not the
    // snapshot's "first".
    const QString sumsBefore = sums();
    const QString otherBefore = sha256sum(fileOf(scenes[1]));
    // Makes the editor double report this scene as open, which is what the reload check below
    // depends on.
    editor.openId = scenes[0];
    auto h = history(scenes[0]);
    tolvi::test::await(h->restore(kept.id));
    EXPECT_EQ(h->state().message->text, u"Restored"_s);
    EXPECT_TRUE(h->canUndoRestore());
    EXPECT_EQ(folder().readText(fileOf(scenes[0])).plainText(), u"first"_s);
    EXPECT_EQ(sha256sum(fileOf(scenes[1])), otherBefore);
    EXPECT_TRUE(editor.reloads.contains(scenes[0]));
    // Read before the undo, so loading and restoring alone must account for these flushes.
    EXPECT_GE(editor.flushes, 2);

    tolvi::test::await(h->undoRestore());
    EXPECT_EQ(h->state().message->text, u"Restore undone"_s);
    EXPECT_FALSE(h->canUndoRestore());
    EXPECT_EQ(sums(), sumsBefore);
    const int count = snapshotCount();
    tolvi::test::await(h->undoRestore()); // no second undo
    EXPECT_EQ(snapshotCount(), count);

    // Both are Restore snapshots, listed.
    const auto all = folder().snapshots().list();
    // Newest first: all[1] was taken by the restore and all[0] by its undo. The undo goes back to
    // a snapshot whose reason is Restore, which is why its own note names a Restore snapshot,
    // while the first names the Manual one.
    EXPECT_EQ(all[0].reason, SnapshotReason::Restore);
    EXPECT_EQ(all[1].reason, SnapshotReason::Restore);
    EXPECT_EQ(all[1].note, u"Before restoring Manual snapshot"_s);
    EXPECT_EQ(all[0].note, u"Before restoring Restore snapshot"_s);
}

TEST_F(History, AProjectRestoreAlsoRemovesTrackedFilesTheSnapshotLacks)
{
    const auto kept = snap();
    const QString sumsKept = sums();
    const QString added = tolvi::test::await(binder.createDocument(std::nullopt, chapters[1], u"New"_s));
    writeScene(added, {u"brand new"_s});
    const QString addedFile = path() + u'/' + fileOf(added);
    ASSERT_TRUE(QFile::exists(addedFile));
    writeScene(scenes[0], {u"edited"_s});
    auto h = history();
    tolvi::test::await(h->restore(kept.id));
    EXPECT_FALSE(QFile::exists(addedFile));
    // The sums cover structure.json as well, so this also shows that the binder's file went back,
    // not just the scene texts.
    EXPECT_EQ(sums(), sumsKept);
    // The session reloaded: the new document is gone from the binder.
    EXPECT_FALSE(session.current()->structure.find(added).has_value());
}

TEST_F(History, AnUnknownDocumentListsNothingAndRestoresNothing)
{
    const auto kept = snap();
    writeScene(scenes[0], {u"edited"_s});
    const QString before = sums();
    for (const QString &doc : {u"nosuchid"_s, chapters[0]}) { // no node; a folder without text
        SCOPED_TRACE(doc.toStdString());
        auto h = history(doc);
        EXPECT_FALSE(h->state().loading);
        EXPECT_TRUE(h->state().entries.isEmpty());
        EXPECT_EQ(h->state().docPath, std::nullopt);
        // An unchanged count shows that a refused restore does not even leave a snapshot of the
        // state before it.
        const int count = snapshotCount();
        tolvi::test::await(h->compare(kept.id));
        EXPECT_EQ(h->state().compareId, std::nullopt);
        tolvi::test::await(h->restore(kept.id));
        EXPECT_EQ(snapshotCount(), count);
        EXPECT_EQ(sums(), before);
    }
}

TEST_F(History, AHandDamagedManifestIsNamedInPlaceOfTheList)
{
    const auto kept = snap();
    const QString file = tolvi::format::SnapshotStore::manifestPath(kept.id);
    {
        // Cuts the manifest down to the start of a JSON object, which cannot be parsed. The inner
        // block closes the file, so the bytes are on disk before the cubit loads.
        QFile f(path() + u'/' + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"id\": ");
    }
    auto h = history();
    EXPECT_FALSE(h->state().loading);
    ASSERT_TRUE(h->state().error.has_value());
    EXPECT_TRUE(h->state().error->contains(file)) << h->state().error->toStdString();
}

TEST_F(History, WithoutAProjectTheLoadSaysSo)
{
    session.close();
    auto h = history();
    EXPECT_FALSE(h->state().loading);
    EXPECT_EQ(h->state().error, u"No project open"_s);
    // Loading reports the closed project through the state, but restoring throws. A document that
    // is not known, by contrast, makes restore return without effect.
    EXPECT_THROW(tolvi::test::await(h->restore(u"x"_s)), tolvi::StateError);
}

TEST(HistoryTexts, SnapshotTimesAreLocalWithEnglishMonths)
{
    const tolvi::test::LocalZone zone("Europe/Berlin");
    // 7 March 2025 at 09:05 in Berlin is 08:05 UTC.
    const qint64 at = QDateTime(QDate(2025, 3, 7), QTime(8, 5), Qt::UTC).toMSecsSinceEpoch() * 1000;
    EXPECT_EQ(tolvi::contents::snapshotTime(at), u"7 Mar 2025, 09:05"_s);
    const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        // Noon on the 15th stays in its month whatever the zone's offset. The second word of the
        // result is the month, as in "7 Mar 2025, 09:05".
        const qint64 t = QDateTime(QDate(2024, m, 15), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch() * 1000;
        EXPECT_EQ(tolvi::contents::snapshotTime(t).section(u' ', 1, 1), QString::fromLatin1(months[m - 1]));
    }
}

TEST(HistoryTexts, SizesReadInBytesKilobytesAndMegabytes)
{
    // The unit is chosen from the byte count before rounding. 1536 bytes are 1.5 KB and round up
    // to 2, while 1048575 is one byte short of a megabyte and so reads "1024 KB". The last case is
    // 5347738 bytes, just over 5.1 MB.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1 KB"}, {1536, "2 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {5 * 1048576 + 104858, "5.1 MB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(tolvi::contents::sizeText(bytes), QString::fromLatin1(text)) << bytes;
}

} // namespace
