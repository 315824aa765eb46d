// What a save asks of one file, what an open asks of the whole folder, and the
// form in which script text is stored.

#include "format/projectfolder.h"

#include "format/deterministicjson.h"
#include "format/fountaincodec.h"
#include "format/memorybackend.h"
#include "format/objectstore.h"
#include "format/writtenrecord.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/text/utf8.h"

#include "printers.h"
#include "projectfixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <utime.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
namespace json = tolvi::json;

namespace {

// Builds a document of one paragraph. Empty text gives a paragraph with no runs instead of one run
// holding nothing, and the fixed default id keeps documents made from the same arguments
// comparable.
DocumentText one(ParagraphKind kind, const QString &text, const QString &id = u"aa11bb"_s)
{
    return DocumentText({Paragraph(id, text.isEmpty() ? QList<Run>{} : QList<Run>{Run(text)}, kind)});
}

// The inherited SetUp makes only empty folders and a backend. ProjectFolder::create is not called
// here, so a test starts without project.json or a written record, and what is recorded comes from
// its own writeText calls.
class ProjectFolderOpenTest : public ProjectFixture
{
protected:
    // Builds a new ProjectFolder on each call. Two calls in one test share the backend and the
    // files below root(), not one object, so a second call works from what was stored.
    ProjectFolder folder() const { return ProjectFolder(m_backend, device()); }

    // Sets a file's time back, as if it were left by an earlier run.
    static void age(const QString &file, qint64 seconds)
    {
        // The new time is counted from the file's present one, so this must come after the write:
        // writing again would make the file fresh. The time is cut to whole seconds, which is why
        // callers step back by a full minute and not by a fraction of a second.
        const QFileInfo info(file);
        const qint64 then = info.lastModified().toSecsSinceEpoch() - seconds;
        struct utimbuf times{time_t(then), time_t(then)};
        // utime sets access and modification time together and follows symbolic links, so ageing a
        // link would age its target.
        ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &times), 0);
    }

    QStringList temporariesOnDisk() const
    {
        QStringList found;
        QDirIterator it(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(u".tolvi-tmp"_s))
                found.append(QDir(root()).relativeFilePath(path));
        }
        found.sort();
        return found;
    }
};

// Each case changes a freshly made folder in one way, then asks about one path twice: through
// externalChange and by looking for the path in externalChanges. The two answers have to agree for
// tracked, untracked, missing and half-handled files alike.
TEST_F(ProjectFolderOpenTest, TheOneFileAnswerIsTheFullSetsAnswer)
{
    struct Case
    {
        const char *name;
        QString path;
        // Done to a folder holding text/a.md and text/b.md, both recorded.
        std::function<void(ProjectFixture &, const ProjectFolder &)> change;
        bool changed;
    };
    const auto writeOutside = [](const QString &relative, const QByteArray &bytes) {
        // The capture is by copy because the returned function runs later, in the loop, when the
        // strings passed to writeOutside are gone.
        return [=](ProjectFixture &, const ProjectFolder &f) {
            f.backend().write(relative, bytes); // a plain write: the record does not see it
        };
    };
    const Case cases[] = {
        {"unchanged", u"text/a.md"_s, [](ProjectFixture &, const ProjectFolder &) {}, false},
        {"edited outside", u"text/a.md"_s, writeOutside(u"text/a.md"_s, "Edited elsewhere.\n"), true},
        {"deleted outside", u"text/a.md"_s,
         [](ProjectFixture &, const ProjectFolder &f) { f.backend().remove(u"text/a.md"_s); }, true},
        {"created outside", u"text/c.md"_s, writeOutside(u"text/c.md"_s, "New here.\n"), true},
        {"another file edited", u"text/a.md"_s, writeOutside(u"text/b.md"_s, "Edited elsewhere.\n"), false},
        {"never there", u"text/none.md"_s, [](ProjectFixture &, const ProjectFolder &) {}, false},
        // The check refuses the text, so the file and the record keep the
        // last good version.
        {"verified write failed", u"text/a.md"_s,
         [](ProjectFixture &, const ProjectFolder &f) {
             // U+D800 is half of a surrogate pair and has no UTF-8 form of its own, so this text
             // cannot be stored and read back unchanged. The exception has to leave text/a.md
             // equal to its recorded hash, hence the expected false.
             EXPECT_ANY_THROW(f.writeText(u"text/a.md"_s, one(ParagraphKind::Body, u"Broken "_s + QChar(0xD800))));
         },
         false},
        {"verified write failed after an outside edit", u"text/a.md"_s,
         [](ProjectFixture &, const ProjectFolder &f) {
             // The outside edit comes first, so the failed write meets a file the record already
             // disagrees with. Failing must neither put the old text back nor record the edited
             // bytes: the edit still has to be reported afterwards.
             f.backend().write(u"text/a.md"_s, "Edited elsewhere.\n");
             EXPECT_ANY_THROW(f.writeText(u"text/a.md"_s, one(ParagraphKind::Body, u"Broken "_s + QChar(0xD800))));
         },
         true},
        {"untracked", u".tolvi/local/notes.txt"_s, writeOutside(u".tolvi/local/notes.txt"_s, "x"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the record together with the texts. Without this, the text/c.md or the edited
        // text/b.md of one case would still count as changed in the next, and the full set would
        // no longer show one change at a time.
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        const ProjectFolder f = folder();
        // Both files go through writeText so that the record knows them. The deletion case needs
        // that entry, since a missing file can only be noticed by what the record still holds, and
        // text/b.md keeps the record from being about one path only.
        f.writeText(u"text/a.md"_s, one(ParagraphKind::Body, u"First."_s));
        f.writeText(u"text/b.md"_s, one(ParagraphKind::Body, u"Second."_s));
        c.change(*this, f);
        // Agreement alone would also hold if both answers were wrong in the same way, so the next
        // line checks against the expected value as well.
        EXPECT_EQ(f.externalChange(c.path), f.externalChanges().contains(c.path));
        EXPECT_EQ(f.externalChange(c.path), c.changed);
    }
}

TEST_F(ProjectFolderOpenTest, WithAnEmptyRecordNoFileCountsAsChanged)
{
    // Written through the backend, so no record comes into being. The same unrecorded file counts
    // as created outside once the record holds other entries, as the "created outside" case above
    // shows; with nothing recorded there is nothing to compare with.
    m_backend->write(u"text/a.md"_s, "Written by hand.\n");
    EXPECT_FALSE(folder().externalChange(u"text/a.md"_s));
    EXPECT_TRUE(folder().externalChanges().isEmpty());
}

TEST_F(ProjectFolderOpenTest, ScriptTextIsStoredInTheFormItsFileKeeps)
{
    struct Case
    {
        const char *name;
        ParagraphKind kind;
        QString typed;
        QString stored;
    };
    // Cues, headings, transitions and shots are stored in capitals, even a mixed-case name such as
    // McCLANE. A parenthetical loses outer spaces and every surrounding pair of brackets, so
    // "((beat))" becomes "beat". Dialogue keeps its outer spaces, but a U+2028 line break turns
    // into one space.
    const Case cases[] = {
        {"cue", ParagraphKind::Character, u"Mara"_s, u"MARA"_s},
        {"forced cue", ParagraphKind::Character, u"McCLANE"_s, u"MCCLANE"_s},
        {"scene heading", ParagraphKind::SceneHeading, u"int. house - day"_s, u"INT. HOUSE - DAY"_s},
        {"transition", ParagraphKind::Transition, u"fade out."_s, u"FADE OUT."_s},
        {"shot", ParagraphKind::Shot, u"close on the door"_s, u"CLOSE ON THE DOOR"_s},
        {"parenthetical with a space before", ParagraphKind::Parenthetical, u" beat"_s, u"beat"_s},
        {"parenthetical with a space after", ParagraphKind::Parenthetical, u"beat "_s, u"beat"_s},
        {"parenthetical typed in brackets", ParagraphKind::Parenthetical, u"(beat)"_s, u"beat"_s},
        {"parenthetical in two pairs", ParagraphKind::Parenthetical, u"((beat))"_s, u"beat"_s},
        {"line break in dialogue", ParagraphKind::Dialogue, u"Wait.\u2028Listen."_s, u"Wait. Listen."_s},
        {"dialogue as typed", ParagraphKind::Dialogue, u"  Well, then.  "_s, u"  Well, then.  "_s},
        {"action with capitals", ParagraphKind::Action, u"BANG!"_s, u"BANG!"_s},
    };
    // One folder serves all cases: each round overwrites text/s.fountain, so the record has to
    // follow every rewrite for the last check of the round to hold.
    const ProjectFolder f = folder();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cue, parenthetical and dialogue stand in a cue block, as they do in
        // a script.
        QList<Paragraph> ps;
        if (c.kind == ParagraphKind::Parenthetical || c.kind == ParagraphKind::Dialogue)
            ps.append(Paragraph(u"cc00dd"_s, {tolvi::format::Run(u"MARA"_s)}, ParagraphKind::Character));
        // Run is spelled out in full because inside a TEST_F body the plain name finds the Run
        // member of GoogleTest's Test class before the one from tolvi::format.
        ps.append(Paragraph(u"aa11bb"_s, {tolvi::format::Run(c.typed, true)}, c.kind));
        if (c.kind == ParagraphKind::Character)
            ps.append(Paragraph(u"ee22ff"_s, {tolvi::format::Run(u"Yippee."_s)}, ParagraphKind::Dialogue));
        const DocumentText typed(ps);

        // writeText returns the document in its stored form, which may differ from what was passed
        // in. A caller that went on with the typed text would hold something other than the file.
        const DocumentText stored = f.writeText(u"text/s.fountain"_s, typed);
        EXPECT_EQ(stored, FountainCodec::storedForm(typed));
        // Finds the paragraph under test again. Parentheticals and dialogue had the MARA cue put
        // before them and stand at 1; a cue has its dialogue after it and stays at 0, like the
        // kinds that stand alone.
        const qsizetype at = c.kind == ParagraphKind::Parenthetical || c.kind == ParagraphKind::Dialogue ? 1 : 0;
        const Paragraph &p = stored.paragraphs().at(at);
        // Changing the text to its stored form must not give the paragraph a new id.
        EXPECT_EQ(p.id(), u"aa11bb"_s);
        EXPECT_EQ(p.plainText(), c.stored);
        EXPECT_EQ(p.kind(), c.kind);
        // Only the plain text is compared after reading back; ids and formatting are not covered
        // by this line.
        EXPECT_EQ(f.readText(u"text/s.fountain"_s).plainText(), stored.plainText());
        // The record must hold the hash of the bytes in the file, not of the typed text. Otherwise
        // the folder's own save of "Mara" as "MARA" would show up as an outside change.
        EXPECT_TRUE(f.externalChanges().isEmpty());
    }
    // A Markdown file keeps the text as given.
    const DocumentText prose = one(ParagraphKind::Body, u"Mara waits.\u2028Then goes."_s);
    // The same U+2028 that became a space in Fountain dialogue has to survive here, so the
    // returned document equals the given one.
    EXPECT_EQ(f.writeText(u"text/p.md"_s, prose), prose);
}

TEST_F(ProjectFolderOpenTest, OpeningRemovesOnlyStaleTemporariesOfOurOwnForm)
{
    const ProjectFolder f = folder();
    f.writeText(u"text/a.md"_s, one(ParagraphKind::Body, u"First."_s));
    // The form that may be removed is a name, a dot, six lower-case hex digits and .tolvi-tmp. The
    // four paths cover the texts, the device's local folder, the object store and the audio
    // folder, so the sweep must reach hidden and untracked places too.
    const QStringList stale = {u"text/a.md.0f3c9a.tolvi-tmp"_s, u".tolvi/local/testdevice01/written.json.abcdef.tolvi-tmp"_s,
                               u".tolvi/objects/ab.123456.tolvi-tmp"_s, u"audio/x.ogg.a1b2c3.tolvi-tmp"_s};
    const QStringList kept = {
        u"text/a.md.tolvi-tmp"_s,            // not our form: no six hex digits
        u"text/a.md.ABCDEF.tolvi-tmp"_s,     // upper-case digits are not ours
        u"text/a.md.0f3c9.tolvi-tmp"_s,      // five digits
        u"text/.0f3c9a.tolvi-tmp"_s,         // no name before them
        u"text/a.md.0f3c9a.tolvi-tmp.bak"_s, // another suffix
        u"text/fresh.md.0f3c9a.tolvi-tmp"_s, // newer than the open: a write under way
    };
    for (const QString &p : stale + kept)
        put(at(p), "partial");
    // All but the fresh file are set back by 60 seconds. The wrongly named ones are therefore old
    // enough to go, and only their names can be what keeps them.
    for (const QString &p : stale + kept) {
        if (!p.contains(u"fresh"_s))
            age(at(p), 60);
    }
    // The target has a matching name and is old as well. What protects it is only that it lies
    // outside the project and is reached through a link.
    const QString outsideFile = outside(u"b.md.0f3c9a.tolvi-tmp"_s);
    put(outsideFile, "not the project's");
    age(outsideFile, 60);
    symlinkTo(outsideFile, at(u"text/link.md.0f3c9a.tolvi-tmp"_s));

    // The open is placed 10,000,000 microseconds, or 10 seconds, before now. Files aged by 60
    // seconds are older than that and count as left over; fresh.md's temporary was written just
    // now, after the open, and has to stay.
    const qint64 opened = tolvi::systemClock().wallMicros() - 10'000'000;
    const ProjectFolder::OpenCheck check = f.checkOnOpen(opened);
    QStringList sortedStale = stale;
    // The removed paths are expected in sorted order, while the list above is not written in that
    // order.
    sortedStale.sort();
    EXPECT_EQ(check.removedTemporaries, sortedStale);
    for (const QString &p : stale)
        EXPECT_FALSE(QFileInfo::exists(at(p))) << p.toStdString();
    for (const QString &p : kept)
        EXPECT_TRUE(QFileInfo::exists(at(p))) << p.toStdString();
    // Asks about the link itself. An existence check would follow it and answer for the target
    // instead.
    EXPECT_TRUE(QFileInfo(at(u"text/link.md.0f3c9a.tolvi-tmp"_s)).isSymLink());
    EXPECT_EQ(bytesOf(outsideFile), "not the project's");
    // Hashes taken again after the sweep must match those the check returned, so a caller can use
    // check.current without a second pass over the files.
    EXPECT_EQ(check.current, f.snapshots().currentHashes());
    // Not a temporary file at all, so it is one the writer made.
    EXPECT_EQ(check.changed, QStringList{u"text/a.md.0f3c9a.tolvi-tmp.bak"_s});
}

TEST_F(ProjectFolderOpenTest, AnOpenTakesThisDevicesCutShortWriteAsItsOwn)
{
    const ProjectFolder f = folder();
    f.writeText(u"text/a.md"_s, one(ParagraphKind::Body, u"First."_s));
    f.writeText(u"text/b.md"_s, one(ParagraphKind::Body, u"Second."_s));
    // As a kill right after the rename leaves it: the new file in place, its
    // hash noted, the record still holding the old one.
    const QByteArray next = tolvi::text::encodeUtf8(
        ProjectFolder::encodeText(u"text/a.md"_s, one(ParagraphKind::Body, u"First, again."_s)));
    // Goes round writeText on purpose: the bytes change while the record keeps the hash of
    // "First."
    m_backend->write(u"text/a.md"_s, next);
    WrittenRecord::noteIntent(*m_backend, device(), u"text/a.md"_s, sha256Hex(next));
    // Another file changed elsewhere still counts.
    m_backend->write(u"text/b.md"_s, "Edited elsewhere.\n");

    // The hash of text/a.md differs from the record but equals the noted one, so the write is
    // taken as this device's own. text/b.md has no note and stays a change.
    const ProjectFolder::OpenCheck check = f.checkOnOpen(tolvi::systemClock().wallMicros());
    EXPECT_EQ(check.changed, QStringList{u"text/b.md"_s});
    // Taking over the write has two parts: the record receives the new hash, and the note is
    // cleared so that it cannot vouch for a later state of the file.
    EXPECT_EQ(f.writtenRecord().value(u"text/a.md"_s), sha256Hex(next));
    EXPECT_TRUE(WrittenRecord::readIntent(*m_backend, device()).isEmpty());

    // A noted write whose rename never happened leaves the file as the
    // record knows it, and a note for other bytes proves nothing.
    WrittenRecord::noteIntent(*m_backend, device(), u"text/a.md"_s, sha256Hex("something else"));
    // text/a.md still matches the record, so the wrong note does no harm. text/b.md is listed
    // again because an open reports an outside change without entering it in the record.
    EXPECT_EQ(f.checkOnOpen(tolvi::systemClock().wallMicros()).changed, QStringList{u"text/b.md"_s});
    m_backend->write(u"text/a.md"_s, "Edited elsewhere.\n");
    WrittenRecord::noteIntent(*m_backend, device(), u"text/a.md"_s, sha256Hex(next));
    // Now the file matches neither the record nor the note. A note excuses only the exact bytes
    // whose hash it holds, not whatever is found at its path.
    EXPECT_EQ(f.checkOnOpen(tolvi::systemClock().wallMicros()).changed,
              (QStringList{u"text/a.md"_s, u"text/b.md"_s}));

    // A note cut short is no note.
    m_backend->write(WrittenRecord::intentPath(device()), "{\"text/a.md\": \"ab");
    // A damaged note reads as empty instead of throwing, unlike the record itself, for which read
    // throws a ParseError on cut-short input.
    EXPECT_TRUE(WrittenRecord::readIntent(*m_backend, device()).isEmpty());
}

TEST_F(ProjectFolderOpenTest, ASnapshotFromKnownHashesStoresWhatAFullOneStores)
{
    const ProjectFolder f = folder();
    f.writeText(u"text/a.md"_s, one(ParagraphKind::Body, u"First."_s));
    f.writeText(u"text/b.md"_s, one(ParagraphKind::Body, u"Second."_s));
    const SnapshotManifest full = f.snapshots().create(SnapshotReason::Session);
    m_backend->write(u"text/b.md"_s, "Edited elsewhere.\n");
    // Taken after the outside edit: the hashes given to create have to describe the files as they
    // are now, since the manifest takes them over as they stand.
    const QMap<QString, QString> current = f.snapshots().currentHashes();
    const SnapshotManifest fromHashes = f.snapshots().create(SnapshotReason::ExternalChange, u"1 files"_s, current);
    EXPECT_EQ(fromHashes.files, current);
    EXPECT_EQ(fromHashes.parent, full.id);
    // Reads every file back out of the snapshot, which shows that the contents were stored as well
    // and not just the hashes handed in.
    for (auto it = current.cbegin(); it != current.cend(); ++it)
        EXPECT_EQ(f.snapshots().fileAt(fromHashes, it.key()), m_backend->read(it.key())) << it.key().toStdString();
    // Content already stored is not written again.
    EXPECT_EQ(f.snapshots().objects().all().size(), full.files.size() + 1);
}

} // namespace

namespace {

TEST(WrittenRecordText, IsTheDeterministicJsonOfTheMap)
{
    // The keys are picked for what an encoder can get wrong: an empty map, capitals sorting before
    // small letters, a quote, a backslash and a line feed that need escaping, and characters in
    // and beyond Latin-1, one of them a surrogate pair.
    const QList<QMap<QString, QString>> records = {
        {},
        {{u"project.json"_s, u"ab"_s}},
        {{u"text/b.md"_s, u"1"_s}, {u"text/a.md"_s, u"2"_s}, {u"Text/\u00e9\"q\\\n.md"_s, u"3"_s},
         {u"text/\U0001F600.md"_s, u"4"_s}, {u"text/\u00ff.md"_s, u"5"_s}},
    };
    for (const QMap<QString, QString> &record : records) {
        json::Object object;
        for (auto it = record.cbegin(); it != record.cend(); ++it)
            object.insert(it.key(), it.value());
        // Compares whole encoded texts, so order, indentation, escapes and the final line feed all
        // count. The in-place replacement tested below relies on this one fixed form.
        EXPECT_EQ(WrittenRecord::encode(record), encodeDeterministicJson(object));
        MemoryBackend backend;
        WrittenRecord::write(backend, u"testdevice01"_s, record);
        EXPECT_EQ(WrittenRecord::read(backend, u"testdevice01"_s), record);
    }
}

// A save splices its new hash into the record's own form; the result must be
// the full read, change and encode, and anything the splice cannot promise
// that for goes the full way.
TEST(WrittenRecordText, ReplacingOneHashInPlaceIsTheFullRewrite)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString path;
        bool spliced;
    };
    // The record's own form: sorted keys, one entry to a line, two spaces of indent and a final
    // line feed. The short values make the replacement change the length of the text.
    const QByteArray three = "{\n  \"project.json\": \"aa\",\n  \"structure.json\": \"bb\",\n  \"text/a.md\": \"cc\"\n}\n";
    // The refused cases are those where matching bytes could mislead. Converted to Latin-1, U+6F22
    // would become "?" and hit the entry of another file; with a repeated key, one replacement
    // would leave a second value; a new path needs an insertion, not a replacement.
    const Case cases[] = {
        {"first entry", three, u"project.json"_s, true},
        {"middle entry", three, u"structure.json"_s, true},
        {"last entry", three, u"text/a.md"_s, true},
        {"only entry", "{\n  \"text/a.md\": \"\"\n}\n", u"text/a.md"_s, true},
        {"path not there yet", three, u"text/b.md"_s, false},
        {"empty record", "{}\n", u"text/a.md"_s, false},
        {"repeated key", "{\n  \"text/a.md\": \"1\",\n  \"text/a.md\": \"2\"\n}\n", u"text/a.md"_s, false},
        {"keys out of order", "{\n  \"text/b.md\": \"1\",\n  \"text/a.md\": \"2\"\n}\n", u"text/a.md"_s, false},
        {"another key not ASCII", "{\n  \"text/a.md\": \"1\",\n  \"text/\xc3\xa9.md\": \"2\"\n}\n", u"text/a.md"_s, false},
        {"path not ASCII", "{\n  \"text/\xc3\xa9.md\": \"2\"\n}\n", u"text/\u00e9.md"_s, false},
        {"path not Latin-1, beside a key it would turn into", "{\n  \"text/?.md\": \"2\"\n}\n", u"text/\u6f22.md"_s, false},
        {"escaped key", "{\n  \"text/a\\u0041.md\": \"1\",\n  \"text/a.md\": \"2\"\n}\n", u"text/a.md"_s, false},
        {"compact", "{\"text/a.md\":\"1\"}", u"text/a.md"_s, false},
        {"no final line feed", "{\n  \"text/a.md\": \"1\"\n}", u"text/a.md"_s, false},
        {"trailing comma", "{\n  \"text/a.md\": \"1\",\n}\n", u"text/a.md"_s, false},
        {"number value", "{\n  \"text/a.md\": 1\n}\n", u"text/a.md"_s, false},
    };
    const QString hash = sha256Hex("new bytes");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> spliced = WrittenRecord::withEntry(c.bytes, c.path, hash);
        EXPECT_EQ(spliced.has_value(), c.spliced);
        // No value is a valid outcome and means that the caller has to take the full way; there is
        // nothing more to compare.
        if (!spliced)
            continue;
        MemoryBackend backend;
        backend.write(WrittenRecord::path(u"testdevice01"_s), c.bytes);
        QMap<QString, QString> record = WrittenRecord::read(backend, u"testdevice01"_s);
        // Builds the reference result the long way: read the same bytes into a map, set the one
        // hash and encode everything. The spliced bytes must be identical, not just equal as JSON.
        record.insert(c.path, hash);
        EXPECT_EQ(*spliced, WrittenRecord::encode(record).toUtf8());
    }
}

// A save asks the record about its one path without reading it into a map;
// wherever the shortcut answers, it answers as the full read does.
TEST(WrittenRecordText, LookingUpOnePathIsTheFullRead)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString path;
        // Says whether the shortcut may answer at all, not whether the path was found. A missing
        // path and an empty record are answered here, though the replacement above refuses both.
        bool answered;
    };
    const QByteArray three = "{\n  \"project.json\": \"aa\",\n  \"structure.json\": \"bb\",\n  \"text/a.md\": \"cc\"\n}\n";
    // Neither key is a tracked path, so the lookup must report that no entry counts, although the
    // record is not empty.
    const QByteArray untrackedOnly = "{\n  \".tolvi/x.json\": \"aa\",\n  \"audio/a.wav\": \"bb\"\n}\n";
    const QByteArray untrackedFirst = "{\n  \".tolvi/x.json\": \"aa\",\n  \"text/a.md\": \"cc\"\n}\n";
    // The last case has its damage behind the wanted entry. The lookup may not stop at the first
    // match, because the full read would fail on the same bytes.
    const Case cases[] = {
        {"first entry", three, u"project.json"_s, true},
        {"last entry", three, u"text/a.md"_s, true},
        {"path not there", three, u"text/b.md"_s, true},
        {"only untracked entries", untrackedOnly, u"text/a.md"_s, true},
        {"untracked entries first", untrackedFirst, u"text/a.md"_s, true},
        {"empty record", "{}\n", u"text/a.md"_s, true},
        {"repeated key", "{\n  \"text/a.md\": \"1\",\n  \"text/a.md\": \"2\"\n}\n", u"text/a.md"_s, false},
        {"keys out of order", "{\n  \"text/b.md\": \"1\",\n  \"text/a.md\": \"2\"\n}\n", u"text/a.md"_s, false},
        {"another key not ASCII", "{\n  \"text/a.md\": \"1\",\n  \"text/\xc3\xa9.md\": \"2\"\n}\n", u"text/a.md"_s,
         false},
        {"path not Latin-1, beside a key it would turn into", "{\n  \"text/?.md\": \"2\"\n}\n", u"text/\u6f22.md"_s,
         false},
        {"escaped key", "{\n  \"text/a\\u0041.md\": \"1\",\n  \"text/a.md\": \"2\"\n}\n", u"text/a.md"_s, false},
        {"compact", "{\"text/a.md\":\"1\"}", u"text/a.md"_s, false},
        {"trailing comma", "{\n  \"text/a.md\": \"1\",\n}\n", u"text/a.md"_s, false},
        {"damaged after the path", "{\n  \"text/a.md\": \"1\",\n  \"text/b.md\": 2\n}\n", u"text/a.md"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<WrittenRecord::Lookup> found =
            WrittenRecord::lookUp(c.bytes, c.path, &SnapshotStore::isTracked);
        EXPECT_EQ(found.has_value(), c.answered);
        if (!found)
            continue;
        MemoryBackend backend;
        backend.write(WrittenRecord::path(u"testdevice01"_s), c.bytes);
        const QMap<QString, QString> record = WrittenRecord::read(backend, u"testdevice01"_s);
        // Two levels of "nothing" are kept apart: an empty found means no answer, while an empty
        // found->hash is the answer that the record lacks this path.
        EXPECT_EQ(found->hash, record.contains(c.path) ? std::optional(record.value(c.path)) : std::nullopt);
        // Works out the expected flag from the full map with the same isTracked test that was
        // passed to lookUp. It covers all entries, so it is true for text/b.md in the three-entry
        // record even though that path is missing.
        EXPECT_EQ(found->anyCounted,
                  std::any_of(record.keyBegin(), record.keyEnd(), [](const QString &k) { return SnapshotStore::isTracked(k); }));
    }
}

// Records in any other JSON form (written by hand, by an older version, or
// damaged) read as the JSON parser reads them.
TEST(WrittenRecordText, ReadsEveryOtherFormAsJson)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QMap<QString, QString> record;
        bool fails;
    };
    // Valid JSON in another layout is read, and of a repeated key the last value wins, here "2".
    // Wrong value types, cut-off text, a trailing comma and a raw tab inside a string are errors.
    const Case cases[] = {
        {"compact", "{\"a.md\":\"1\",\"b.md\":\"2\"}", {{u"a.md"_s, u"1"_s}, {u"b.md"_s, u"2"_s}}, false},
        {"escaped key", "{\n  \"a\\u00e9.md\": \"1\"\n}\n", {{u"a\u00e9.md"_s, u"1"_s}}, false},
        {"repeated key", "{\n  \"a.md\": \"1\",\n  \"a.md\": \"2\"\n}\n", {{u"a.md"_s, u"2"_s}}, false},
        {"no final line feed", "{\n  \"a.md\": \"1\"\n}", {{u"a.md"_s, u"1"_s}}, false},
        {"number", "{\n  \"a.md\": 1\n}\n", {}, true},
        {"cut short", "{\n  \"a.md\": \"1\",\n", {}, true},
        {"trailing comma", "{\n  \"a.md\": \"1\",\n}\n", {}, true},
        {"tab inside", "{\n  \"a\tb\": \"1\"\n}\n", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBackend backend;
        backend.write(WrittenRecord::path(u"testdevice01"_s), c.bytes);
        if (c.fails) {
            // Damage has to be reported and not read as an empty record: with an empty record no
            // file counts as changed, so outside edits would go unnoticed.
            EXPECT_THROW(WrittenRecord::read(backend, u"testdevice01"_s), tolvi::ParseError);
        } else {
            EXPECT_EQ(WrittenRecord::read(backend, u"testdevice01"_s), c.record);
        }
    }
}

} // namespace
