/*
 * Runs ProjectFolder against project folders and checks two things side by side: the files
 * themselves and the per-device record of SHA-256 hashes that externalChanges() compares them
 * with. A typical test writes through a handle, changes files behind its back with put() or
 * another program, and then looks at what is reported until acknowledgeExternalChanges() makes the
 * current state the new baseline. Failure tests take a copy of everything before the attempt and
 * require the same afterwards, so file and record must change together or not at all. Two backends
 * defined here override writeChecked to damage or delay a write, which brings out the read-back
 * check and the queue that orders writes to one folder.
 */
#include "format/projectfolder.h"

#include "format/deterministicjson.h"
#include "format/folderqueue.h"
#include "format/fountaincodec.h"
#include "format/markdowncodec.h"
#include "format/memorybackend.h"
#include "format/objectstore.h"
#include "format/writeverificationexception.h"
#include "format/writtenrecord.h"

#include "common/errors.h"
#include "common/text/utf8.h"

#include "printers.h"
#include "projectfixture.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tolvi::format;

namespace {

// The ids are passed on as given, so a test can compare whole documents after a round trip or
// repeat an id on purpose.
DocumentText doc(std::initializer_list<std::pair<const char *, QString>> paragraphs,
                 ParagraphKind kind = ParagraphKind::Body)
{
    QList<Paragraph> list;
    for (const auto &[id, text] : paragraphs)
        list.append(Paragraph(QString::fromLatin1(id), {Run(text)}, kind));
    return DocumentText(list);
}

// Handles can be const throughout because the writing methods of ProjectFolder are const: they
// change the folder, not the handle.
class ProjectFolderTest : public ProjectFixture
{
protected:
    // Gives a new handle on the same backend at each call. Two different ids therefore act as two
    // devices working on one folder.
    ProjectFolder folder(const QString &id = device()) const { return ProjectFolder(m_backend, id); }
    // Device ids become a folder name in this path, which is what keeps the records of two devices
    // apart.
    QString recordFile(const QString &id = device()) const { return at(u".tolvi/local/"_s + id + u"/written.json"_s); }
    // Hashes the bytes read from disk directly, so the record is compared with a value that did
    // not come from ProjectFolder.
    QString hashOnDisk(const QString &path) const { return sha256Hex(bytesOf(at(path))); }
};

TEST_F(ProjectFolderTest, ReadsOfMissingFilesGiveTheirEmptyResults)
{
    const ProjectFolder f = folder();
    EXPECT_TRUE(f.readText(u"text/none.md"_s).isEmpty());
    EXPECT_EQ(f.readRaw(u"text/none.md"_s), std::nullopt);
    EXPECT_EQ(f.readMindMap(), std::nullopt);
    EXPECT_EQ(f.readMetaJson(u"speakers"_s), std::nullopt);
    EXPECT_TRUE(f.readNotesIndex().isEmpty());
    EXPECT_TRUE(f.readCodex().isEmpty());
    // A well-formed object without the notes counts as an empty index, just like a missing file;
    // it is not an error.
    put(at(u"plan/notes.json"_s), "{\"other\": 1}");
    EXPECT_TRUE(f.readNotesIndex().isEmpty());

    // These two files have no empty result: without them the read throws. The std::function
    // wrapper gives both lambdas one type, which the braced list needs.
    for (const auto &[name, read] : {std::pair{"project.json", std::function<void()>([&] { f.readMeta(); })},
                                     std::pair{"structure.json", std::function<void()>([&] { f.readStructure(); })}}) {
        try {
            read();
            ADD_FAILURE() << name << " read";
        } catch (const MissingFileError &e) {
            EXPECT_EQ(e.message(), u"Missing "_s + QString::fromLatin1(name));
        }
    }
}

TEST_F(ProjectFolderTest, RefusesFilesThatAreNotUtf8OrNotObjectsNamingThem)
{
    const ProjectFolder f = folder();
    put(at(u"text/a.md"_s), "line one\nline \xff two\n");
    // Valid JSON, but an array where an object is required; the file below it is broken JSON with
    // a value missing.
    put(at(u"plan/mindmap.json"_s), "[1, 2]");
    put(at(u"meta/speakers.json"_s), "{\"a\": }");
    // The expected file is the path relative to the project folder, and lines count from 1.
    struct Case { const char *name; std::function<void()> read; const char *file; int line; };
    const Case cases[] = {
        {"text", [&] { f.readText(u"text/a.md"_s); }, "text/a.md", 2},
        {"raw", [&] { f.readRaw(u"text/a.md"_s); }, "text/a.md", 2},
        {"mind map", [&] { f.readMindMap(); }, "plan/mindmap.json", 1},
        {"sidecar", [&] { f.readMetaJson(u"speakers"_s); }, "meta/speakers.json", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            ADD_FAILURE() << "read";
        } catch (const tolvi::ParseError &e) {
            EXPECT_EQ(e.file(), QString::fromLatin1(c.file));
            EXPECT_EQ(e.line(), c.line);
        }
    }
    // The name becomes part of a path, so one that would climb out of meta/ is refused, and so is
    // an empty one. The method is static and needs no folder for this.
    EXPECT_THROW(ProjectFolder::metaJsonPath(u"../speakers"_s), tolvi::UserError);
    EXPECT_THROW(ProjectFolder::metaJsonPath(u""_s), tolvi::UserError);
    EXPECT_EQ(ProjectFolder::metaJsonPath(u"steps"_s), u"meta/steps.json"_s);
}

TEST(ProjectFolderStatics, ChoosesTheCodecByTheExactExtension)
{
    const DocumentText d = doc({{"a1b2c3", u"INT. HOUSE - DAY"_s}}, ParagraphKind::SceneHeading);
    // The match needs the dot and the lower case: "a.FOUNTAIN" and a bare "fountain" both fall
    // through to Markdown.
    struct Case { const char *path; bool fountain; };
    for (const Case &c : {Case{"text/a.fountain", true}, Case{"text/a.FOUNTAIN", false}, Case{"text/a.md", false},
                          Case{"fountain", false}}) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromLatin1(c.path);
        EXPECT_EQ(ProjectFolder::isFountain(path), c.fountain);
        EXPECT_EQ(ProjectFolder::encodeText(path, d),
                  c.fountain ? FountainCodec::encode(d) : MarkdownCodec::encode(d));
        // The kind shows which codec was at work: Fountain brings the scene heading back, while
        // Markdown does not carry the kind and returns a body paragraph.
        EXPECT_EQ(ProjectFolder::decodeText(path, ProjectFolder::encodeText(path, d)).paragraphs()[0].kind(),
                  c.fountain ? ParagraphKind::SceneHeading : ParagraphKind::Body);
    }
}

// Every typed file goes through a verified write and reads back as written;
// the record holds the SHA-256 of each file's bytes on disk.
TEST_F(ProjectFolderTest, WritesEveryKindOfFileAndRecordsItsHash)
{
    const ProjectFolder f = folder();
    // The time is 2024-01-01T00:00:00.123Z in microseconds, so the fraction has to survive the
    // round trip, as does the non-ASCII character in the title.
    const ProjectMeta meta = ProjectMeta::create(u"Salt \u2042 Ash"_s, ProjectType::Novel, 1'704'067'200'123'000);
    BinderNode draft;
    draft.id = u"d0000001"_s;
    draft.kind = NodeKind::DraftRoot;
    draft.title = u"Draft"_s;
    // Holds the draft root alone. Writing it has to complete the structure, so it is expected back
    // with three roots rather than one.
    const Structure bare({draft});
    CodexEntry ada;
    ada.id = u"c0000001"_s;
    ada.name = u"Ada"_s;
    const QList<PlanNoteRef> notes{{u"n1"_s, u"Idea"_s, u"plan/notes/n1.md"_s, true}};
    const MindMapNode map{u"m1"_s, u"Centre"_s, {MindMapNode{u"m2"_s, u"Leaf"_s, {}, {{u"note"_s, u"n1"_s}}}}, {}};
    // The keys are given out of alphabetical order, next to a whole number held as a double and a
    // null, for the byte comparison with the deterministic encoder below.
    const tolvi::json::Object sidecar{{u"b"_s, 2.0}, {u"a"_s, tolvi::json::Array{u"x"_s, nullptr}}};
    // The second paragraph begins with a Markdown heading mark and must still come back as the
    // same text under the same id.
    const DocumentText prose = doc({{"a1b2c3", u"It began \u201Cquietly\u201D."_s}, {"d4e5f6", u"# Not a heading"_s}});
    const DocumentText script = doc({{"aa11bb", u"Exit."_s}}, ParagraphKind::Action);

    f.writeMeta(meta);
    f.writeStructure(bare);
    f.writeText(u"text/a.md"_s, prose);
    f.writeText(u"text/b.fountain"_s, script);
    f.writeCodexEntry(ada);
    f.writeNotesIndex(notes);
    f.writeMindMap(map);
    f.writeMetaJson(u"speakers"_s, sidecar);

    EXPECT_EQ(f.readMeta(), meta);
    const Structure completed = f.readStructure();
    EXPECT_EQ(completed, Structure::withMatter({draft}));
    EXPECT_EQ(completed.roots().size(), 3); // the file itself holds the matter roots
    // Parses the stored bytes without readStructure(), which could have added the matter roots
    // while reading. Three roots here prove that they were written.
    EXPECT_EQ(Structure::fromJson(tolvi::json::parse(QString::fromUtf8(bytesOf(at(u"structure.json"_s)))).toObject())
                  .roots()
                  .size(),
              3);
    EXPECT_EQ(f.readText(u"text/a.md"_s), prose);
    EXPECT_EQ(f.readText(u"text/b.fountain"_s), script);
    EXPECT_EQ(f.readCodex(), QList<CodexEntry>{ada});
    EXPECT_EQ(f.readNotesIndex(), notes);
    EXPECT_EQ(f.readMindMap(), map);
    EXPECT_EQ(f.readMetaJson(u"speakers"_s), sidecar);
    EXPECT_EQ(bytesOf(at(u"meta/speakers.json"_s)), tolvi::text::encodeUtf8(encodeDeterministicJson(sidecar)));

    // Has to stay in ascending order, because QMap::keys() returns sorted keys and the lists are
    // compared element by element.
    const QStringList written{u"codex/c0000001.md"_s, u"meta/speakers.json"_s, u"plan/mindmap.json"_s,
                              u"plan/notes.json"_s,   u"project.json"_s,       u"structure.json"_s,
                              u"text/a.md"_s,         u"text/b.fountain"_s};
    const QMap<QString, QString> record = f.writtenRecord();
    EXPECT_EQ(record.keys(), written);
    for (const QString &path : written)
        EXPECT_EQ(record.value(path), hashOnDisk(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(recordFile()));
    EXPECT_TRUE(f.externalChanges().isEmpty());

    // No mind map deletes the file and its entry.
    f.writeMindMap(std::nullopt);
    EXPECT_EQ(f.readMindMap(), std::nullopt);
    // An entry left behind would make the deleted file show up as an external change, since a
    // recorded file that is gone counts as one.
    EXPECT_FALSE(f.writtenRecord().contains(u"plan/mindmap.json"_s));
    EXPECT_TRUE(f.externalChanges().isEmpty());
}

TEST_F(ProjectFolderTest, ReadsTheCodexByLowerCasedName)
{
    const ProjectFolder f = folder();
    // Written in reverse of the expected order. A plain comparison of code points would put "Bea"
    // first, because capital letters come before small ones.
    for (const QString &name : {u"carl"_s, u"Bea"_s, u"ada"_s}) {
        CodexEntry e;
        e.id = u"id"_s + name.toLower();
        e.name = name;
        f.writeCodexEntry(e);
    }
    // Lies in the codex folder without being an entry, and has to be passed over rather than make
    // the whole reading fail.
    put(at(u"codex/readme.txt"_s), "not an entry");
    QStringList names;
    for (const CodexEntry &e : f.readCodex())
        names.append(e.name);
    EXPECT_EQ(names, (QStringList{u"ada"_s, u"Bea"_s, u"carl"_s}));
}

// What another program does to the files shows up until it is acknowledged;
// the system's own files never do.
TEST_F(ProjectFolderTest, ListsChangesMadeOutsideUntilAcknowledged)
{
    const ProjectFolder f = folder();
    f.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"The old line."_s}}));
    f.writeText(u"text/b.md"_s, doc({{"b1b2c3", u"Doomed."_s}}));
    // put() goes around ProjectFolder, so this file has no entry in the record. A file without an
    // entry is reported as soon as the record holds others.
    put(at(u"text/c.md"_s), "made outside");
    EXPECT_EQ(f.externalChanges(), QStringList{u"text/c.md"_s});
    f.acknowledgeExternalChanges();
    EXPECT_TRUE(f.externalChanges().isEmpty());

    // A separate program makes this edit, and "old" and "new" have the same length, so the file
    // size gives nothing away. The test needs a sed whose -i takes no separate suffix argument, as
    // in GNU sed.
    QProcess sed;
    sed.start(u"sed"_s, {u"-i"_s, u"s/old/new/"_s, at(u"text/a.md"_s)});
    ASSERT_TRUE(sed.waitForFinished());
    ASSERT_EQ(sed.exitCode(), 0);
    ASSERT_TRUE(QFile::remove(at(u"text/b.md"_s)));
    put(at(u"text/d.md"_s), "new");
    // This file and the next two must stay out of the list: local state under .tolvi, an audio
    // file and a half-written temporary file.
    put(at(u".tolvi/local/ai_marks.json"_s), "{}");
    put(at(u"audio/scene.flac"_s), "fLaC");
    put(at(u"text/e.md.a1b2c3.tolvi-tmp"_s), "half");
    // One edited, one deleted and one added file, in path order; all three kinds of change share a
    // single list.
    EXPECT_EQ(f.externalChanges(), (QStringList{u"text/a.md"_s, u"text/b.md"_s, u"text/d.md"_s}));
    EXPECT_EQ(f.readText(u"text/a.md"_s).plainText(), u"The new line."_s);

    f.acknowledgeExternalChanges();
    EXPECT_TRUE(f.externalChanges().isEmpty());
    // Acknowledging replaces the record with the hashes of the files as they are now, over the
    // same set of files that snapshots cover. The deleted b.md therefore drops out.
    EXPECT_EQ(f.writtenRecord(), f.snapshots().currentHashes());
}

TEST_F(ProjectFolderTest, AnEmptyRecordReportsNothingAndOneWriteStartsIt)
{
    put(at(u"project.json"_s), "{}");
    put(at(u"text/a.md"_s), "a");
    const ProjectFolder f = folder();
    // Without any entry there is nothing to compare with, so files already present are not called
    // changes.
    EXPECT_TRUE(f.externalChanges().isEmpty());
    f.writeText(u"text/b.md"_s, doc({{"b1b2c3", u"b"_s}}));
    EXPECT_EQ(f.writtenRecord().keys(), QStringList{u"text/b.md"_s});
    // The write recorded b.md alone. The record is no longer empty, so the two files it does not
    // know now count as made outside.
    EXPECT_EQ(f.externalChanges(), (QStringList{u"project.json"_s, u"text/a.md"_s}));
}

// The record is this device's: a copy of the project on another device keeps
// its own record, so its edits show up here as changes made elsewhere.
TEST_F(ProjectFolderTest, KeepsTheRecordPerDeviceSoASyncedCopyCannotHideEdits)
{
    // Both handles use the same folder, which stands for a project kept in step between two
    // devices.
    const ProjectFolder here = folder(u"devicehere"_s);
    const ProjectFolder there = folder(u"devicethere"_s);
    here.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"Written here."_s}}));
    there.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"Rewritten on the other device."_s}}));

    // The record of this device still has the hash of "Written here.", while the file now holds
    // the other text. With one shared record the second write would have replaced that hash and
    // hidden the edit.
    EXPECT_EQ(here.externalChanges(), QStringList{u"text/a.md"_s});
    EXPECT_TRUE(there.externalChanges().isEmpty());
    EXPECT_TRUE(QFile::exists(recordFile(u"devicehere"_s)));
    EXPECT_TRUE(QFile::exists(recordFile(u"devicethere"_s)));
    EXPECT_FALSE(QFile::exists(at(u".tolvi/local/written.json"_s)));
    // The id is used as a folder name, so one that would lead out of .tolvi/local is refused.
    EXPECT_THROW(folder(u"../x"_s), tolvi::UserError);
}

TEST_F(ProjectFolderTest, ReadsTheOldSharedRecordOnceAndNeverWritesIt)
{
    put(at(u"text/a.md"_s), "a");
    put(at(u"text/b.md"_s), "b");
    // The hash for a.md matches the file, while the one for b.md belongs to other text. Only b.md
    // may be reported, which shows that the old record is really used.
    const QByteArray legacy = tolvi::text::encodeUtf8(encodeDeterministicJson(
        {{u"text/a.md"_s, sha256Hex("a")}, {u"text/b.md"_s, sha256Hex("b, before")}}));
    put(at(u".tolvi/local/written.json"_s), legacy);
    const ProjectFolder f = folder();
    EXPECT_EQ(f.externalChanges(), QStringList{u"text/b.md"_s});

    f.writeText(u"text/c.md"_s, doc({{"c1b2c3", u"c"_s}}));
    EXPECT_EQ(bytesOf(at(u".tolvi/local/written.json"_s)), legacy);
    // The first write carries both old entries over into the device's own record and adds the new
    // one. Starting with c.md alone would have lost the baseline for a.md and b.md.
    EXPECT_EQ(f.writtenRecord().keys(), (QStringList{u"text/a.md"_s, u"text/b.md"_s, u"text/c.md"_s}));
    // From now on the device's own record is read: acknowledging is not undone
    // by the old file.
    f.acknowledgeExternalChanges();
    EXPECT_TRUE(f.externalChanges().isEmpty());
}

// A verified write that fails its check leaves the last good file and the
// record as they were, and no temporary file.
TEST_F(ProjectFolderTest, AFailedCheckKeepsTheLastGoodFile)
{
    const ProjectFolder f = folder();
    struct Case
    {
        const char *name;
        QString path;
        DocumentText good;
        DocumentText bad;
        QString reason;
    };
    // Each bad text goes to the path where the good one was just saved. In the last case 12,000
    // repeats of a 13-character sentence give 156,000 characters, and the line feed near the start
    // is the only thing wrong.
    const Case cases[] = {
        // A lone surrogate cannot be stored in a script either.
        {"unstorable script text", u"text/s.fountain"_s, doc({{"aa11bb", u"He waits."_s}}, ParagraphKind::Action),
         doc({{"aa11bb", u"He waits "_s + QChar(0xD800)}}, ParagraphKind::Action), u"parse mismatch"_s},
        // A lone surrogate cannot be stored as UTF-8.
        {"unstorable text", u"text/p.md"_s, doc({{"a1b2c3", u"Fine."_s}}),
         doc({{"a1b2c3", u"Broken "_s + QChar(0xD800)}}), u"parse mismatch"_s},
        // Long enough to be checked on a thread of its own while it is
        // written; a line feed inside a paragraph reads back as two.
        {"long text that reads back otherwise", u"text/l.md"_s, doc({{"c1d2e3", u"Fine."_s}}),
         doc({{"c1d2e3", u"Split\nin two. "_s + QString(u"Long enough. "_s).repeated(12'000)}}), u"text mismatch"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.writeText(c.path, c.good);
        // Taken after the good write, so the comparison covers the file and its record entry; a
        // leftover temporary file would show up as an additional key.
        const QMap<QString, QByteArray> was = everything();
        try {
            f.writeText(c.path, c.bad);
            ADD_FAILURE() << "written";
        } catch (const WriteVerificationException &e) {
            EXPECT_EQ(e.path(), c.path);
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.message(), u"Write verification failed for "_s + c.path + u": "_s + c.reason);
        }
        EXPECT_EQ(everything(), was);
        EXPECT_EQ(f.readText(c.path), c.good);
        EXPECT_TRUE(f.externalChanges().isEmpty());
    }
}

// Flips one byte on the way to the store, as a failing disk or cable would.
class RottingBackend : public MemoryBackend
{
public:
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        // Changes a copy, while the check is handed on as it came and so meets bytes other than
        // those meant. Flipping 0x20 turns "a" (0x61) into "A" (0x41): the length stays the same
        // and only comparing contents reveals it. Empty input has no middle byte and passes
        // unchanged.
        QByteArray rotten = bytes;
        if (rot && !rotten.isEmpty())
            rotten[rotten.size() / 2] = char(rotten[rotten.size() / 2] ^ 0x20);
        MemoryBackend::writeChecked(path, rotten, check);
    }
    // Off at first so that a good version can be stored; while on, it affects every non-empty
    // checked write through this backend.
    bool rot = false;
};

TEST(ProjectFolderChecks, RefusesBytesThatDoNotReadBackIdentically)
{
    // The test keeps its own pointer to the backend so that it can switch the damage on after the
    // handle has been built.
    auto backend = std::make_shared<RottingBackend>();
    const ProjectFolder f(backend, u"testdevice01"_s);
    const ProjectMeta meta = ProjectMeta::create(u"Kept"_s, ProjectType::ShortStory, 0);
    f.writeMeta(meta);
    backend->rot = true;
    try {
        f.writeMeta(meta.withTitle(u"Lost"_s));
        ADD_FAILURE() << "written";
    } catch (const WriteVerificationException &e) {
        EXPECT_EQ(e.reason(), u"read-back bytes differ"_s);
        EXPECT_EQ(e.path(), u"project.json"_s);
    }
    backend->rot = false;
    // The earlier title is still there, and the record still matches it, so the failed write left
    // neither half behind.
    EXPECT_EQ(f.readMeta(), meta);
    EXPECT_TRUE(f.externalChanges().isEmpty());
}

// The codecs give a fresh random id to a paragraph whose id repeats, so two
// readings of the file differ in that id alone; that must not fail the save.
TEST_F(ProjectFolderTest, SavesADocumentWhoseParagraphIdsRepeat)
{
    const ProjectFolder f = folder();
    const DocumentText pasted = doc({{"a1b2c3", u"Once."_s}, {"a1b2c3", u"Twice."_s}, {"d4e5f6", u""_s}});
    for (const QString &path : {u"text/a.md"_s, u"text/a.fountain"_s}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_NO_THROW(f.writeText(path, pasted));
        // Compares the text alone, because one of the two equal ids is replaced by a random one at
        // each reading and whole documents could not match.
        EXPECT_EQ(f.readText(path).plainText(), pasted.plainText());
    }
}

TEST_F(ProjectFolderTest, AnUnreadableRecordStopsWritesBeforeTheFileChangesUntilAcknowledged)
{
    const ProjectFolder f = folder();
    f.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"Safe."_s}}));
    // Valid JSON, but with a number where a hash belongs, which makes the record as a whole
    // unreadable.
    put(recordFile(), "{\"text/a.md\": 42}");
    const QMap<QString, QByteArray> was = everything();

    // Writing and deleting have to read the record before they touch the file. In the other order
    // the file would already have changed when the error came, and the comparison below would
    // fail.
    for (const auto &action : {std::function<void()>([&] { f.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"New."_s}})); }),
                               std::function<void()>([&] { f.deleteFile(u"text/a.md"_s); }),
                               std::function<void()>([&] { f.externalChanges(); })}) {
        try {
            action();
            ADD_FAILURE() << "went ahead";
        } catch (const tolvi::ParseError &e) {
            EXPECT_EQ(e.file(), u".tolvi/local/testdevice01/written.json"_s);
        }
    }
    EXPECT_EQ(everything(), was);
    // The way out of a broken record: acknowledging builds a new one from the files and does not
    // fail on the old content. Saving works again after that.
    f.acknowledgeExternalChanges();
    EXPECT_TRUE(f.externalChanges().isEmpty());
    f.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"New."_s}}));
}

TEST_F(ProjectFolderTest, RefusesSymbolicLinksNamingTheFile)
{
    const ProjectFolder f = folder();
    f.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"a"_s}}));
    put(outside(u"secret.md"_s), "secret <!-- p:a1b2c3 -->");
    symlinkTo(outside(u"secret.md"_s), at(u"text/link.md"_s));
    // Here the link is a folder on the way and the last part of the path is an ordinary file.
    // Checking only the last part would let this one through.
    symlinkTo(m_dir.filePath(u"outside"_s), at(u"elsewhere"_s));
    const QMap<QString, QByteArray> was = everything();

    for (const QString &path : {u"text/link.md"_s, u"elsewhere/secret.md"_s}) {
        SCOPED_TRACE(path.toStdString());
        for (const auto &action : {std::function<void()>([&] { f.writeText(path, doc({{"b1b2c3", u"b"_s}})); }),
                                   std::function<void()>([&] { f.readText(path); }),
                                   std::function<void()>([&] { f.deleteFile(path); })}) {
            try {
                action();
                ADD_FAILURE() << "went through the link";
            } catch (const StoragePathError &e) {
                // The error carries the path the caller gave, not the target the link leads to.
                EXPECT_EQ(e.path(), path);
                EXPECT_TRUE(e.message().contains(u"symbolic link"_s)) << e.message().toStdString();
            }
        }
    }
    EXPECT_EQ(everything(), was);
    // Links are no files of the project: not listed, not changed outside.
    EXPECT_TRUE(f.externalChanges().isEmpty());
}

// A restore is this device's own change, not one made elsewhere.
TEST_F(ProjectFolderTest, ARestoreEntersTheRestoredFilesInTheRecord)
{
    const ProjectFolder f = folder();
    f.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"First."_s}}));
    // The snapshot sees "First." and no b.md; both writes after it have to be undone, the second
    // by deleting the file.
    const SnapshotManifest kept = f.snapshots().create(SnapshotReason::Manual);
    f.writeText(u"text/a.md"_s, doc({{"a1b2c3", u"Second."_s}}));
    f.writeText(u"text/b.md"_s, doc({{"b1b2c3", u"Added."_s}}));

    f.snapshots().restore(kept.id);
    EXPECT_EQ(f.readText(u"text/a.md"_s).plainText(), u"First."_s);
    EXPECT_FALSE(QFile::exists(at(u"text/b.md"_s)));
    // If the restore left the record alone, a.md would differ from its recorded hash and b.md
    // would count as deleted.
    EXPECT_TRUE(f.externalChanges().isEmpty());
    EXPECT_EQ(f.writtenRecord(), kept.files);
}

// Lets a test hold a write inside the queue.
class GatedBackend : public LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    // Reports its arrival before it blocks, so the test knows the write is under way. Once the
    // future is ready, wait() returns at once and later writes through this backend pass without
    // stopping.
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        entered = true;
        release.wait();
        LocalFsBackend::writeChecked(path, bytes, check);
    }
    // Atomic because the writing thread sets it while the test thread polls it.
    std::atomic<bool> entered = false;
    // Has to be assigned before the first write, since waiting on a shared_future without a state
    // is undefined.
    std::shared_future<void> release;
};

// Two handles on one folder path queue behind each other; the first fails its
// check, the second still lands, and the first leaves the old file.
TEST_F(ProjectFolderTest, QueuesWritesOfOneFolderPathAcrossHandles)
{
    const QString first = u"text/s.fountain"_s;
    const DocumentText good = doc({{"aa11bb", u"He waits."_s}}, ParagraphKind::Action);
    // Saved through the ordinary backend, because the gated one would block here with nobody to
    // open it.
    folder().writeText(first, good);
    const QByteArray old = bytesOf(at(first));

    std::promise<void> open;
    auto gated = std::make_shared<GatedBackend>(root());
    gated->release = open.get_future().share();
    const ProjectFolder one(gated, device());
    // The same folder spelled differently. The queue key must come out equal, or the two handles
    // would not wait for each other.
    const ProjectFolder two(std::make_shared<LocalFsBackend>(root() + u"/./"_s), device());
    const QString key = FolderQueue::keyOf(*gated);
    ASSERT_EQ(FolderQueue::keyOf(two.backend()), key);

    std::exception_ptr firstError;
    // An exception that leaves a thread's function ends the program, so it is kept here and looked
    // at after the join.
    std::thread a([&] {
        try {
            one.writeText(first, doc({{"aa11bb", u"He waits "_s + QChar(0xD800)}}, ParagraphKind::Action));
        } catch (...) {
            firstError = std::current_exception();
        }
    });
    // The second thread may start only when the first is inside its write; otherwise it could get
    // into the queue first and the order would be left to chance.
    while (!gated->entered)
        std::this_thread::yield();
    std::thread b([&] { two.writeText(u"text/b.md"_s, doc({{"b1b2c3", u"Second."_s}})); });
    // The count includes the write in progress, so 2 means that the second one has joined the
    // queue and is waiting.
    while (FolderQueue::pending(key) < 2)
        std::this_thread::yield();
    EXPECT_FALSE(QFile::exists(at(u"text/b.md"_s))); // waits for the first
    open.set_value();
    a.join();
    b.join();

    ASSERT_TRUE(firstError);
    EXPECT_THROW(std::rethrow_exception(firstError), WriteVerificationException);
    EXPECT_EQ(bytesOf(at(first)), old);
    EXPECT_EQ(one.readText(u"text/b.md"_s).plainText(), u"Second."_s);
    // The failed write must not have recorded the hash of the refused text; the entry still
    // belongs to the old bytes.
    EXPECT_EQ(folder().writtenRecord().value(first), sha256Hex(old));
    EXPECT_TRUE(folder().externalChanges().isEmpty());
    // Back to zero although one of the two writes threw, so a failure gives up its place in the
    // queue as well.
    EXPECT_EQ(FolderQueue::pending(key), 0);
}

// Without the queue, two threads saving at once can both read the record and
// one entry is lost.
TEST_F(ProjectFolderTest, KeepsEveryRecordEntryWhenThreadsSaveAtOnce)
{
    constexpr int perThread = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            // Each thread has its own backend and handle, so the folder path is all that ties the
            // writes together.
            const ProjectFolder f(std::make_shared<LocalFsBackend>(root()), device());
            for (int i = 0; i < perThread; ++i)
                f.writeMetaJson(u"t%1n%2"_s.arg(t).arg(i), {{u"i"_s, i}});
        });
    }
    for (std::thread &t : threads)
        t.join();
    // The names t0n0 to t3n24 are all different, so 4 threads with 25 files each must leave 100
    // entries; a smaller number means that one update overwrote another.
    EXPECT_EQ(folder().writtenRecord().size(), 4 * perThread);
}

} // namespace
