/*
 * Builds small Scrivener packages on disk, imports them into temporary folders and checks the
 * project that comes out. The string helpers write binder XML and RTF bodies for PackageBuilder;
 * open() turns the result into a ScrivPackage, and runImport() waits for the import coroutine and
 * hands back either its result or the text of a UserError. The helper tests call the importer's
 * static steps directly, while the others run a whole import and then read the destination again
 * through a plain LocalFsBackend. Most of the scripted failures and write records come from
 * ScriptedDestination, and CountingStorage shows which reads of the package were made. A package
 * has to be opened before it can be imported, and opening it already reads some of it, so tests
 * that count reads reset their counters in between.
 */
#include "scriv/scrivimporter.h"

#include "format/countwords.h"
#include "format/projectfolder.h"
#include "format/snapshotmanifest.h"
#include "scriv/localscrivstorage.h"
#include "importfixture.h"
#include "packagebuilder.h"
#include "scrivtest.h"
#include "scriv/scrivtext.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <set>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace tolvi::scriv::test;
using namespace Qt::StringLiterals;
using format::BinderNode;
using format::DocumentText;
using format::NodeKind;
using format::Paragraph;
using format::ParagraphKind;
using TextRun = format::Run;

namespace {

// The number is padded to twelve digits, so uuid(7) ends in 000000000007. Tests can thus name an
// item by a small number and use the same number for its files.
QString uuid(int n) { return u"AAAAAAAA-0000-0000-0000-%1"_s.arg(n, 12, 10, QChar(u'0')); }
// Gives the path relative to the package root, where the folder is named by the item's id: data(2,
// "content.rtf") lies in the folder of uuid(2).
QString data(int n, const QString &file) { return u"Files/Data/"_s + uuid(n) + u'/' + file; }
QString kids(const QString &items) { return u"<Children>"_s + items + u"</Children>"_s; }
// The inner argument is raw XML placed inside the item, so it can carry metadata, settings or a
// Children element and must be well formed by itself.
QString text(int n, const QString &title, const QString &inner = {}) { return binderItem(uuid(n), u"Text"_s, title, inner); }
// The children are wrapped here, so callers pass bare items. An empty string still gives the
// folder a Children element, just one without items.
QString folder(int n, const QString &title, const QString &children)
{
    return binderItem(uuid(n), u"Folder"_s, title, kids(children));
}
// The body goes in as it stands, so it is RTF source: a paragraph ends with \par, and a literal
// brace or backslash would have to be escaped by the caller.
QByteArray rtfOf(const QByteArray &body) { return "{\\rtf1\\ansi " + body + "}"; }

// Reads of the package are counted, so a test can tell that none was made.
class CountingStorage : public ScrivStorage
{
public:
    // The inner storage does the real work on the package at this root; this class adds the record
    // of what was read.
    explicit CountingStorage(QString root) : m_inner(std::move(root)) {}
    // Mutable because read() is const in the interface yet has to count. Tests set it back to zero
    // after opening the package, since opening reads too.
    mutable int reads = 0;
    // Keeps each path asked for, in order, for tests that allow some reads but not those of the
    // texts.
    mutable QStringList readPaths;
    std::optional<QByteArray> read(const QString &path) const override
    {
        // Counted before the inner read, so an attempt on a file that is not there counts as well.
        ++reads;
        readPaths.append(path);
        return m_inner.read(path);
    }
    // Listing and stat calls are passed on uncounted. A check that needs file sizes alone
    // therefore leaves the count of reads at zero.
    QStringList list() const override { return m_inner.list(); }
    std::optional<ScrivFileStat> stat(const QString &path) const override { return m_inner.stat(path); }

private:
    LocalScrivStorage m_inner;
};

// Blocks until the package is open. A failure is recorded with the report's text but does not stop
// the test, as gtest's fatal assertions cannot be used in a function that returns a value; callers
// assert on the returned pointer before using it.
std::shared_ptr<const ScrivPackage> open(std::shared_ptr<const ScrivStorage> storage, const QString &name)
{
    const ScrivOpenResult r = QCoro::waitFor(ScrivPackage::open(std::move(storage), name));
    EXPECT_TRUE(r.package) << r.report.toString().toStdString();
    return r.package;
}

std::shared_ptr<const ScrivPackage> open(const PackageBuilder &b)
{
    return open(std::make_shared<LocalScrivStorage>(b.root()), b.name());
}

// The package, destination and title are taken by value, so the coroutine's frame holds its own
// copies across the suspension. The two out pointers are not owned and must stay valid until the
// task ends. A UserError becomes text in error and leaves result empty; an exception of another
// kind is not caught here.
QCoro::Task<void> importInto(std::shared_ptr<const ScrivPackage> package, std::shared_ptr<format::StorageBackend> dest,
                             std::optional<ScrivImportResult> *result, QString *error, QString title)
{
    try {
        const ScrivImporter importer;
        auto importing = importer.importPackage(package, dest, {}, u"Novel.scriv"_s, PreflightReport(),
                                                u"/somewhere/Novel.scriv"_s, title);
        *result = co_await importing;
    } catch (const UserError &e) {
        *error = e.message();
    }
}

// A finished import fills result and leaves error empty; one refused or stopped with a UserError
// does the reverse. Tests stream error into their assertion on result, so a failure says why.
struct Imported
{
    std::optional<ScrivImportResult> result;
    QString error;
};

// The pointers into the local value are good for the whole import because waitFor() does not
// return before the task is done.
Imported runImport(const std::shared_ptr<const ScrivPackage> &package, const std::shared_ptr<format::StorageBackend> &dest,
                   const QString &title = u"Salt Road"_s)
{
    Imported out;
    QCoro::waitFor(importInto(package, dest, &out.result, &out.error, title));
    return out;
}

// Looks at direct children and returns a copy of the first with that title. When there is none it
// marks the test as failed but goes on with a default node, so later checks on that node fail as a
// consequence and the message here is the one to read.
BinderNode child(const BinderNode &n, const QString &title)
{
    for (const BinderNode &c : n.children)
        if (c.title == title)
            return c;
    ADD_FAILURE() << "no child " << title.toStdString() << " under " << n.title.toStdString();
    return {};
}

// Takes one level, in binder order, so comparing the list checks the order of the children as well
// as their names.
QStringList titles(const QList<BinderNode> &nodes)
{
    QStringList out;
    for (const BinderNode &n : nodes)
        out << n.title;
    return out;
}

// A role comes from the item's type and title together, and the table pins both sides of each
// rule: what is recognised and what comes close but is not.
TEST(ScrivImporterHelpers, RolesFromTitles)
{
    // Spaces around a title and its case do not matter, and Text items get roles as folders do,
    // but Image and Other items get none. The match is on particular words: "Locations" and
    // "setting" mean a place while the singular "Place" does not. "frontmatter" and "Back Matter"
    // are known, yet "Front  Matter" with two spaces inside is not.
    const struct
    {
        const char16_t *type;
        const char16_t *title;
        std::optional<QString> role;
    } cases[] = {
        {u"Folder", u" Characters ", u"character"_s}, {u"Folder", u"CAST", u"character"_s},
        {u"Text", u"people", u"character"_s},         {u"Folder", u"Locations", u"place"_s},
        {u"Folder", u"setting", u"place"_s},          {u"Folder", u"Place", std::nullopt},
        {u"Folder", u"Notes", u"note"_s},             {u"Folder", u"Front  Matter", std::nullopt},
        {u"Folder", u"frontmatter", u"front"_s},      {u"Folder", u"Back Matter", u"back"_s},
        {u"Image", u"Characters", std::nullopt},      {u"Other", u"Notes", std::nullopt},
        {u"Folder", u"", std::nullopt},
    };
    for (const auto &c : cases) {
        ScrivItem item;
        item.type.type = QString::fromUtf16(c.type);
        item.title = QString::fromUtf16(c.title);
        EXPECT_EQ(ScrivImporter::_role(item), c.role) << item.title->toStdString();
    }
    // A title that was never set is a different state from the empty title in the table, as the
    // field is optional; reading it unchecked would be an error, so it has a case of its own.
    ScrivItem untitled;
    untitled.type.type = u"Folder"_s;
    EXPECT_EQ(ScrivImporter::_role(untitled), std::nullopt);
}

// Uses a chain of three nodes, a over b over c, so that a step which went down just one level
// would be caught at c.
TEST(ScrivImporterHelpers, NoExportReachesEveryDescendantAndHasDocumentLooksDown)
{
    // Built from the bottom up because children are held by value: each node must be complete
    // before it is copied into its parent.
    BinderNode leaf;
    leaf.id = u"c"_s;
    leaf.file = u"text/c.md"_s;
    BinderNode mid;
    mid.id = u"b"_s;
    mid.kind = NodeKind::Folder;
    mid.children = {leaf};
    BinderNode top;
    top.id = u"a"_s;
    top.kind = NodeKind::Folder;
    top.title = u"Top"_s;
    top.children = {mid};
    const BinderNode off = ScrivImporter::_noExport(top);
    EXPECT_FALSE(off.includeInExport);
    EXPECT_FALSE(off.children[0].includeInExport);
    EXPECT_FALSE(off.children[0].children[0].includeInExport);
    // Switching the flag back on in the copy still finds the title, so turning export off has not
    // cost the node its other fields.
    EXPECT_EQ(off.withIncludeInExport(true).title, u"Top"_s);
    // The top has no file of its own, and neither has the folder below it; the answer comes from
    // the leaf two levels down. Take the leaf away from the middle folder and the answer turns to
    // false.
    EXPECT_TRUE(ScrivImporter::_hasDocument(top));
    EXPECT_FALSE(ScrivImporter::_hasDocument(mid.withChildren({})));
}

// The form that _writeText returns tells how faithfully the file can give the text back. Each case
// writes one text, compares the form and then decodes the staged bytes the way a project would.
TEST(ScrivImporterHelpers, WriteTextStagesWhatTheFileCanHold)
{
    const auto para = [](const QString &id, QList<TextRun> runs, ParagraphKind kind = ParagraphKind::Body) {
        return Paragraph(id, runs, kind);
    };
    // Exact does not mean unchanged letters: the script case counts as Exact although its heading,
    // cue and transition read back in capitals and the line separator U+2028 reads back as a
    // space. The two AsStored cases hold something Markdown cannot give back, words in a scene
    // break and a line feed inside a run.
    const struct
    {
        const char *name;
        QString path;
        DocumentText text;
        ScrivImporter::Staged staged;
        // A null string means that the read-back text is not compared with a fixed value, which is
        // how the AsStored cases are marked. An empty but non-null string would be compared.
        QString plainAfter; // as the project reads the staged file back
    } cases[] = {
        {"styled markdown", u"text/a.md"_s,
         DocumentText({para(u"p0001"_s, {TextRun(u"one "_s), TextRun(u"two"_s, true), TextRun(u" three"_s, false, true)})}),
         ScrivImporter::Staged::Exact, u"one two three"_s},
        {"script in the case it was typed", u"text/a.fountain"_s,
         DocumentText({para(u"p0001"_s, {TextRun(u"Int. kitchen - night"_s)}, ParagraphKind::SceneHeading),
                       para(u"p0002"_s, {TextRun(u"Rain\u2028falls."_s)}, ParagraphKind::Action),
                       para(u"p0003"_s, {TextRun(u"mara"_s)}, ParagraphKind::Character),
                       para(u"p0004"_s, {TextRun(u"It never stops."_s)}, ParagraphKind::Dialogue),
                       para(u"p0005"_s, {TextRun(u"cut to:"_s)}, ParagraphKind::Transition)}),
         ScrivImporter::Staged::Exact, u"INT. KITCHEN - NIGHT\nRain falls.\nMARA\nIt never stops.\nCUT TO:"_s},
        {"text the scene break cannot keep", u"text/a.md"_s,
         DocumentText({para(u"p0001"_s, {TextRun(u"x"_s)}, ParagraphKind::SceneBreak)}), ScrivImporter::Staged::AsStored,
         QString()},
        {"a run holding a line feed", u"text/a.md"_s, DocumentText({para(u"p0001"_s, {TextRun(u"one\ntwo"_s)})}),
         ScrivImporter::Staged::AsStored, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend for each case, so the bytes read below cannot come from an earlier case
        // that used the same path.
        format::MemoryBackend memory;
        EXPECT_EQ(ScrivImporter::_writeText(memory, c.path, c.text), c.staged);
        const std::optional<QByteArray> bytes = memory.read(c.path);
        ASSERT_TRUE(bytes);
        // The path is passed along because the encoding goes by it: .md files and .fountain files
        // are decoded differently.
        const DocumentText back = format::ProjectFolder::decodeText(c.path, QString::fromUtf8(*bytes));
        if (!c.plainAfter.isNull()) {
            EXPECT_EQ(back.plainText(), c.plainAfter);
        }
        // What was staged is exactly the file's own encoding of what it holds.
        EXPECT_EQ(format::ProjectFolder::decodeText(c.path, format::ProjectFolder::encodeText(c.path, back)).plainText(),
                  back.plainText());
    }
}

namespace {

// The paragraphs of a conversion with ids drawn in order, so that two writes
// of the same text can be compared byte for byte.
QList<Paragraph> numbered(const QList<ConvertedParagraph> &converted)
{
    // The id is the paragraph's position, so the first is p00000 and the next p00001. Past 99999
    // the number just grows wider, which keeps the ids unique.
    QList<Paragraph> out;
    for (const ConvertedParagraph &p : converted)
        out.append(Paragraph(u"p%1"_s.arg(out.size(), 5, 10, QChar(u'0')), p.runs, p.kind));
    return out;
}

// Prose of about `bytes` bytes of RTF with bold and italic groups, a tag the
// import fills and one it keeps, so that its text takes many stretches.
QByteArray taggedBook(qsizetype bytes)
{
    // The size is checked before each paragraph, so the last one is always whole. The result ends
    // up at or a little over the size asked for, with the closing brace added after that.
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\froman Times;}\n\\f0\\fs24 ";
    for (int i = 0; out.size() < bytes; ++i) {
        out += "\\pard The road ran {\\i west} past the salt flats, caf\\'e9 and all, and {\\b nobody} came back.";
        // Paragraphs 7, 507, 1007 and so on carry the tags. They are spread over the whole book,
        // so that filled and kept tags turn up both early and late in the streamed text.
        if (i % 500 == 7)
            out += " So ends <$projecttitle> by <$author>, <$wc> words.";
        out += "\\par\n";
    }
    return out + '}';
}

} // namespace

// A text written a stretch at a time as it is converted is, byte for byte,
// what writing the whole converted text gives: the same file, form, word
// count and kept tags, on every RTF fixture (prose and script) and on large
// prose and scripts that read back exactly or, for a paragraph late in the
// text (after stretches were already written), only as plain text or as
// stored.
TEST(ScrivImporterHelpers, AStreamedTextIsWrittenAsTheWholeTextWould)
{
    // Each case is written twice, whole into memory and streamed to disk, and the whole write is
    // the measure for the streamed one. No expected text is spelled out, so a new case needs just
    // a name, a path and its paragraphs.
    struct Case
    {
        QString name;
        QString path;
        // Already converted and numbered. Both writes start from this same list, so a difference
        // between them cannot come from the RTF conversion or from the ids.
        QList<Paragraph> paragraphs;
    };
    QList<Case> cases;
    // Every fixture goes in twice, once converted as prose to Markdown and once as a screenplay to
    // Fountain, so an RTF file added to the folder is covered without a change here.
    for (const QString &name : QDir(tolvi::test::fixture(u"scriv"_s)).entryList({u"*.rtf"_s}, QDir::Files)) {
        const QByteArray rtf = tolvi::test::readFixture(u"scriv/"_s + name);
        cases.append({name, u"text/a.md"_s, numbered(ScrivRtfConverter::convert(rtf).paragraphs)});
        ScrivConvertOptions script;
        script.script = ScriptStyle::Screenplay;
        cases.append({name + u" as a script"_s, u"text/a.fountain"_s,
                      numbered(ScrivRtfConverter::convert(rtf, script).paragraphs)});
    }
    // 3 << 20 is 3145728 bytes. At roughly a hundred bytes of RTF a paragraph that gives some
    // thirty thousand paragraphs, and the check below makes sure the book has not become too small
    // for its purpose.
    const QList<Paragraph> book = numbered(ScrivRtfConverter::convert(taggedBook(3 << 20)).paragraphs);
    ASSERT_GT(book.size(), 10'000);
    // Works on a copy, so the unchanged book stays available to the other cases. The paragraph
    // three quarters of the way in gets new runs but keeps its id, which leaves the runs as the
    // point of the change.
    const auto changedLate = [&](QList<TextRun> runs) {
        QList<Paragraph> changed = book;
        const qsizetype at = changed.size() * 3 / 4;
        changed[at] = Paragraph(changed[at].id(), runs);
        return changed;
    };
    cases.append({u"a large text"_s, u"text/a.md"_s, book});
    // Cues with their dialogue and parentheticals, which are written into
    // one block and so are never parted by a stretch's end.
    QList<Paragraph> script;
    // Each round adds a full scene of nine lines, so the loop ends on a whole scene: 4445 scenes,
    // 40005 paragraphs. The index worked out below relies on the nine lines and their order.
    for (int scene = 0; script.size() < 40'000; ++scene) {
        const QList<std::pair<ParagraphKind, QString>> lines = {
            {ParagraphKind::SceneHeading, u"int. salt flats - night %1"_s.arg(scene)},
            {ParagraphKind::Action, u"The road runs west, past the caf\u00e9 and all, and nobody comes back."_s},
            {ParagraphKind::Character, u"mara"_s},
            {ParagraphKind::Parenthetical, u"quietly"_s},
            {ParagraphKind::Dialogue, u"It never stops, not here, not at <$projecttitle>, not ever."_s},
            {ParagraphKind::Dialogue, u"Not for anyone who drives this road the same way twice."_s},
            {ParagraphKind::Character, u"ben"_s},
            {ParagraphKind::Dialogue, u"Then we take the other road."_s},
            {ParagraphKind::Transition, u"cut to:"_s},
        };
        for (const auto &[kind, line] : lines)
            script.append(Paragraph(u"s%1"_s.arg(script.size(), 5, 10, QChar(u'0')), {TextRun(line)}, kind));
    }
    cases.append({u"a large script"_s, u"text/a.fountain"_s, script});
    QList<Paragraph> scriptChanged = script;
    // Dividing and multiplying by 9 rounds down to the start of a scene, and 4 more is its first
    // line of dialogue. With 40005 paragraphs, three quarters is 30003, the scene starts at 29997
    // and the index is 30001.
    const qsizetype late = scriptChanged.size() * 3 / 4 / 9 * 9 + 4; // a line of dialogue
    // Guards the arithmetic above: if a line is added to the scene or moved, this fails here
    // instead of letting the case quietly test another kind of paragraph.
    ASSERT_EQ(scriptChanged[late].kind(), ParagraphKind::Dialogue);
    scriptChanged[late] = Paragraph(scriptChanged[late].id(), {TextRun(u"one\ntwo"_s)}, ParagraphKind::Dialogue);
    // Its line feed parts the line in two: the same text, one paragraph more.
    cases.append({u"a large script that reads back only as plain text"_s, u"text/a.fountain"_s, scriptChanged});
    // The same two-line run as in the script, but Markdown cannot give it back even as plain text,
    // so this case ends in a different form from the Fountain one.
    cases.append({u"a large text that reads back only as stored"_s, u"text/a.md"_s,
                  changedLate({TextRun(u"one\ntwo"_s)})});
    // With the last argument of _writeStreamed set to true, even a text of no paragraphs must
    // produce its file. The false counterpart is checked at the end of the test.
    cases.append({u"no text"_s, u"text/a.md"_s, {}});

    const std::optional<QString> author = u"Ada Byron"_s;
    const QString title = u"Salt Road"_s;
    // Collects the forms the cases really produced. Without it, a change in the encoder could make
    // every case Exact and the fallbacks would go untested with the test still passing.
    std::set<ScrivImporter::Staged> forms;
    for (const Case &c : std::as_const(cases)) {
        SCOPED_TRACE(c.name.toStdString());
        // The whole write fills the tags first and then encodes. The streamed write is given the
        // unfilled paragraphs together with author and title, so it has to fill them on its way.
        const FilledTags whole = fillScrivenerTags(DocumentText(c.paragraphs), author, title);
        format::MemoryBackend memory;
        const ScrivImporter::Staged staged = ScrivImporter::_writeText(memory, c.path, whole.text);
        forms.insert(staged);

        QTemporaryDir dir;
        format::LocalFsBackend disk(dir.path());
        // The lambda is the source of the text: _writeStreamed calls it with a sink, and it pushes
        // the paragraphs into that sink in order. On a fallback the result must be the same as if
        // nothing had been written before the late paragraph.
        const ScrivImporter::StreamedText streamed = ScrivImporter::_writeStreamed(
            disk, c.path,
            [&](const auto &each) {
                // The sink gets a temporary copy of each paragraph, so the case's own list stays
                // intact whatever the sink does with what it receives.
                for (const Paragraph &p : c.paragraphs)
                    each(Paragraph(p));
            },
            author, title, true);
        EXPECT_TRUE(streamed.written);
        EXPECT_EQ(streamed.staged, staged);
        // The count is that of the filled text, so a tag replaced by a title of two words counts
        // as those two words.
        EXPECT_EQ(streamed.words, whole.text.wordCount());
        EXPECT_EQ(streamed.keptTags, whole.keptTags);
        const std::optional<QByteArray> written = disk.read(c.path);
        ASSERT_TRUE(written);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both byte arrays on a
        // mismatch, which for the large cases means megabytes.
        EXPECT_TRUE(*written == *memory.read(c.path));
        // Hidden files are listed too, so a temporary file left beside the finished one would show
        // up here.
        EXPECT_EQ(QDir(dir.filePath(u"text"_s)).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(c.path).fileName()});
    }
    // All three forms have to occur, so the comparison above has covered the fallbacks as well as
    // the plain path.
    EXPECT_EQ(forms, (std::set<ScrivImporter::Staged>{ScrivImporter::Staged::Exact, ScrivImporter::Staged::Plain,
                                                      ScrivImporter::Staged::AsStored}));
    // Not asked for, a text of no paragraph is not written.
    format::MemoryBackend memory;
    EXPECT_FALSE(ScrivImporter::_writeStreamed(memory, u"text/a.md"_s, [](const auto &) {}, author, title, false).written);
    EXPECT_TRUE(memory.list().isEmpty());
}


// A package with something of every kind the run sorts: labels, statuses,
// targets, a draft with tags, matter inside Research, codex, notes and
// template folders, a top-level folder without a role, a picture and trash.
class WholeProject : public ::testing::Test
{
protected:
    // Items are known by their numbers from here on: uuid(n) in the binder, data(n, ...) for its
    // files. Changing a text here changes the word counts that the test below works out by hand.
    void SetUp() override
    {
        // Ties Chapter One to item 61, a sheet in the Templates folder that comes later in the
        // binder, so the link can be resolved only once both items have their new ids.
        const QString chapterTemplate = u"<DefaultChildTemplateUUID>"_s + uuid(61) + u"</DefaultChildTemplateUUID>"_s;
        const QString chapter = binderItem(
            uuid(1), u"Folder"_s, u"Chapter One"_s,
            chapterTemplate
                + kids(text(2, u"Arrival"_s, u"<MetaData><LabelID>1</LabelID><StatusID>3</StatusID></MetaData>"_s)
                       + text(3, u"Count"_s)));
        // The role-less folders and the Characters folder stand at the top level, outside
        // Research, while Front Matter stands inside it. The trash comes last, and the test uses
        // that to tell what had been written before it.
        const QString items =
            binderItem(u"D0000000-0000-0000-0000-000000000001"_s, u"DraftFolder"_s, u"Manuscript"_s,
                       kids(chapter + folder(4, u"Empty part"_s, QString())))
            + binderItem(u"D0000000-0000-0000-0000-000000000002"_s, u"ResearchFolder"_s, u"Research"_s,
                         kids(folder(5, u"Front Matter"_s,
                                     text(6, u"Title page"_s) + folder(7, u"Dedication"_s, text(8, u"Sub"_s)))
                              + binderItem(uuid(9), u"PDF"_s, u"Map"_s) + text(10, u"Notes on salt"_s)))
            + folder(20, u"Characters"_s,
                     text(21, u"Ana"_s) + text(22, u"Ben"_s) + text(23, u"Cora"_s)
                         + binderItem(uuid(24), u"Image"_s, u"Portrait"_s))
            + folder(30, u"Place"_s, text(31, u"Harbour"_s)) + folder(40, u"Notes"_s, text(41, u"Idea"_s))
            + folder(50, u"Templates"_s, text(51, u"Character Sketch"_s) + text(61, u"Scene Sketch"_s))
            + binderItem(u"D0000000-0000-0000-0000-000000000003"_s, u"TrashFolder"_s, u"Trash"_s,
                         kids(text(70, u"Old"_s)));
        // Holds the awkward values on purpose: spaces around the template folder's id, a "No
        // Label" entry with id -1, a label with a blank name and no colour, two statuses that both
        // read as "to do", and a session target counted in characters.
        const QString settings =
            u"<TemplateFolderUUID> "_s + uuid(50)
            + u" </TemplateFolderUUID>"
              u"<LabelSettings><Labels><Label ID=\"-1\">No Label</Label><Label ID=\"1\" Color=\"1 0 0.5\">Red</Label>"
              u"<Label ID=\"2\"> </Label></Labels></LabelSettings>"
              u"<StatusSettings><StatusItems><Status ID=\"1\">To Do</Status><Status ID=\"2\">to - do</Status>"
              u"<Status ID=\"3\">In Progress</Status></StatusItems></StatusSettings>"
              u"<ProjectTargets><DraftTarget Type=\"Words\">90000</DraftTarget>"
              u"<SessionTarget Type=\"Characters\">500</SessionTarget></ProjectTargets>"_s;
        // The author's name has spaces around it, which the import must trim. Ben, Cora and
        // Harbour get no text file at all, yet each of them must still come through as an entry or
        // a page.
        b.binder(scrivx(items, u"Version=\"2.0\" Identifier=\"ID-1\" Creator=\"SCRMAC-3\" Author=\" Ana Lind \""_s,
                        settings))
            .file(data(2, u"content.rtf"_s), rtfOf("The rain came down hard.\\par <$projecttitle> by <$fullname>."))
            .file(data(3, u"content.rtf"_s), rtfOf("Words so far: <$wc>."))
            .file(data(5, u"content.rtf"_s), rtfOf("Front words"))
            .file(data(6, u"content.rtf"_s), rtfOf("Title page"))
            .file(data(7, u"content.rtf"_s), rtfOf("For my mother"))
            .file(data(8, u"content.rtf"_s), rtfOf("one two"))
            .file(data(9, u"content.pdf"_s), "%PDF")
            .file(data(10, u"content.rtf"_s), rtfOf("Salt was money."))
            .file(data(21, u"content.rtf"_s), rtfOf("Ana\\par Role: lead"))
            .file(data(24, u"content.png"_s), "png")
            .file(data(41, u"content.rtf"_s), rtfOf("Sell the salt."))
            .file(data(51, u"content.rtf"_s), rtfOf("Role:\\par Goal:\\par"))
            .file(data(61, u"content.rtf"_s), rtfOf("Scene goal:"))
            .file(data(70, u"content.rtf"_s), rtfOf("old words here"));
        package = open(b);
        // A fatal failure in SetUp() keeps gtest from running the test body, so the tests may use
        // the package without checking it again.
        ASSERT_TRUE(package);
        // The destination is a folder inside the temporary one that nothing has created yet, so
        // the import has to make it.
        destination = std::make_shared<ScriptedDestination>(dest.path() + u"/Salt Road.tolvi"_s);
    }

    // Texts are read from b.root() during the import and not all at opening, so the builder has to
    // live as long as the package.
    PackageBuilder b;
    // Declared before the destination and so destroyed after it: the folder is removed when the
    // backend that writes to it is gone.
    QTemporaryDir dest;
    std::shared_ptr<const ScrivPackage> package;
    std::shared_ptr<ScriptedDestination> destination;
};

TEST_F(WholeProject, ImportsEveryPartWhereItBelongs)
{
    // A snapshot of the package taken before the import and compared after it, which shows that
    // the source was left unchanged.
    const QMap<QString, QString> before = treeState(b.root());
    const Imported imported = runImport(package, destination);
    ASSERT_TRUE(imported.result) << imported.error.toStdString();
    EXPECT_EQ(treeState(b.root()), before);
    const ScrivImportReport &report = imported.result->report;

    const format::ProjectFolder project(std::make_shared<format::LocalFsBackend>(destination->root()));
    const format::ProjectMeta meta = project.readMeta();
    EXPECT_EQ(meta.title, u"Salt Road"_s);
    EXPECT_EQ(meta.author, u"Ana Lind"_s);
    // The id -1 entry is dropped. Colour "1 0 0.5" becomes ff, 00, 80, since half of 255 rounds up
    // to 128, behind a full alpha byte. The nameless label is called after its number and takes
    // the fallback colour.
    EXPECT_EQ(meta.labels, (QList<format::LabelDef>{{u"l1"_s, u"Red"_s, 0xffff0080u}, {u"l2"_s, u"Label 2"_s, 0xff8a8580u}}));
    EXPECT_EQ(meta.statuses, (QList<format::StatusDef>{{u"todo"_s, u"To Do"_s}, {u"s2"_s, u"to - do"_s},
                                                        {u"s3"_s, u"In Progress"_s}}));
    EXPECT_EQ(meta.projectTarget, 90000);
    // The package's session target is in characters, so it is left unset and not taken over as if
    // 500 were a number of words.
    EXPECT_EQ(meta.sessionTarget, std::nullopt);
    // The character fields come from the Character Sketch sheet, whose lines "Role:" and "Goal:"
    // lose their colons. No sheet in the package is for places, so that kind keeps the defaults of
    // the project type.
    EXPECT_EQ(meta.sheets.value(u"character"_s), (QStringList{u"Role"_s, u"Goal"_s}));
    EXPECT_EQ(meta.sheets.value(u"place"_s), format::ProjectMeta::defaultSheets(meta.type).value(u"place"_s));

    const format::Structure s = project.readStructure();
    QStringList rootKinds;
    for (const BinderNode &r : s.roots())
        rootKinds << format::wireName(r.kind);
    // The back matter root is there although the package has no such folder: the roots are a fixed
    // set in a fixed order.
    EXPECT_EQ(rootKinds, (QStringList{u"front"_s, u"draft"_s, u"back"_s, u"research"_s, u"trash"_s}));
    EXPECT_EQ(s.draft().title, u"Manuscript"_s);
    const BinderNode chapter = child(s.draft(), u"Chapter One"_s);
    const BinderNode arrival = child(chapter, u"Arrival"_s);
    EXPECT_EQ(arrival.label, u"l1"_s);
    EXPECT_EQ(arrival.status, u"s3"_s);
    EXPECT_EQ(imported.result->firstDocumentId, arrival.id);
    // <$projecttitle> takes the title given to the import and <$fullname> the trimmed author, and
    // the \par becomes a line break in the plain text.
    EXPECT_EQ(project.readText(*arrival.file).plainText(), u"The rain came down hard.\nSalt Road by Ana Lind."_s);

    // Matter pages without export, the folder itself gone.
    EXPECT_EQ(titles(s.frontMatter().children), (QStringList{u"Title page"_s, u"Dedication"_s}));
    for (const format::FlatNode &f : s.flatten(s.frontMatter().id))
        EXPECT_FALSE(f.node.includeInExport) << f.node.title.toStdString();
    // The matter folder's own text keeps its file, though no node points to it.
    QStringList unlinked = project.backend().list(u"text"_s);
    for (const format::FlatNode &f : s.flatten())
        if (f.node.file)
            unlinked.removeAll(*f.node.file);
    ASSERT_EQ(unlinked.size(), 1);
    EXPECT_EQ(project.readText(unlinked[0]).plainText(), u"Front words"_s);
    // Research keeps its own two items first, then come the role-less top-level folders, and
    // Characters last. That folder remains just for the portrait, as its three sheets have become
    // codex entries.
    EXPECT_EQ(titles(s.research().children),
              (QStringList{u"Map"_s, u"Notes on salt"_s, u"Place"_s, u"Templates"_s, u"Characters"_s}));
    EXPECT_EQ(titles(child(s.research(), u"Characters"_s).children), QStringList{u"Portrait"_s});
    const BinderNode sketch = child(child(s.research(), u"Templates"_s), u"Scene Sketch"_s);
    // The template link is expressed in the project's own ids, so it must equal the new id of the
    // sheet and not the uuid from the package.
    EXPECT_EQ(chapter.templateId, sketch.id);
    EXPECT_EQ(titles(s.trash().children), QStringList{u"Old"_s});

    // Codex entries and plan notes.
    QStringList codex;
    for (const format::CodexEntry &e : project.readCodex())
        codex << e.kind + u':' + e.name;
    EXPECT_EQ(codex, (QStringList{u"character:Ana"_s, u"character:Ben"_s, u"character:Cora"_s}));
    const QList<format::PlanNoteRef> notes = project.readNotesIndex();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(project.readText(notes[0].file).plainText(), u"Sell the salt."_s);
    // Written as they came, before the trash that comes after them: none is
    // held until the end.
    const qsizetype trashText = destination->order.indexOf(*child(s.trash(), u"Old"_s).file);
    ASSERT_GE(trashText, 0);
    EXPECT_LT(destination->order.indexOf(notes[0].file), trashText);
    EXPECT_EQ(destination->order.first(trashText).filter(QRegularExpression(u"^codex/"_s)).size(), 3);

    // The counts, made by hand: folders are Chapter One, Empty part,
    // Dedication (it has a child), Place, Templates and the folder that
    // keeps the portrait; the PDF's placeholder counts nowhere; Dedication's
    // own text counts as words only.
    const qint64 countWords = format::countWords(u"Words so far: <$wc>."_s);
    EXPECT_EQ(report.folders, 6);
    // Nine pages: Arrival, Count, Title page, Sub, Notes on salt, Harbour, the two sketches and
    // Old. Harbour counts although it has no text.
    EXPECT_EQ(report.documents, 9);
    EXPECT_EQ(report.draftDocuments, 2);
    // Arrival gives the ten: "The rain came down hard." is five words, and "Salt Road by Ana
    // Lind." is five more once its tags are filled.
    EXPECT_EQ(report.draftWords, 10 + countWords);
    // The figures after the draft's add up to 17, so the total is 27 words and those of Count's
    // line.
    EXPECT_EQ(report.words, 10 + countWords + 2 + 3 + 2 + 3 + 2 + 2 + 3);
    EXPECT_EQ(report.characters, 3);
    // Zero, because the singular "Place" is not a role: Harbour stays a page in Research and does
    // not become a codex entry.
    EXPECT_EQ(report.places, 0);
    EXPECT_EQ(report.planNotes, 1);
    EXPECT_EQ(report.placeholders, (QList<ImportNote>{
        {u"Count"_s, u"<$wc>: filled in by Scrivener when it compiles; kept as written"_s, std::nullopt}}));
    QStringList moved;
    for (const ImportNote &n : report.moved)
        moved << n.title + u": "_s + n.reason;
    EXPECT_TRUE(moved.contains(u"Front Matter: now Front matter in Contents; its pages start left out of exports: include the ones you want"_s));
    EXPECT_TRUE(moved.contains(u"Place: a top-level folder in Scrivener; kept in Research"_s));
    EXPECT_TRUE(moved.contains(u"Templates: Scrivener\u2019s template sheets; kept in Research, as the templates new pages start from"_s));

    // The sidecar, read by an outside tool.
    const QString sidecar = destination->root() + u"/meta/scrivener.json"_s;
    // jq's keys sorts the names, so this compares the set of sections whatever their order in the
    // file. The next check uses keys_unsorted and so pins the order of the source fields too.
    EXPECT_EQ(jq(sidecar, u"keys | join(\",\")"_s), u"draftTitle,items,labels,report,source,statuses"_s);
    EXPECT_EQ(jq(sidecar, u".source | keys_unsorted | join(\",\")"_s), u"creator,fileFormatVersion,identifier,importedAt,layout,package,path"_s);
    EXPECT_EQ(jq(sidecar, u".source.package + \"|\" + .source.path + \"|\" + .source.layout"_s), u"Novel.scriv|/somewhere/Novel.scriv|data"_s);
    EXPECT_EQ(jq(sidecar, u".draftTitle"_s), u"Manuscript"_s);
    // Maps the package's own ids to the project's. The "No Label" entry must not appear here under
    // -1.
    EXPECT_EQ(jq(sidecar, u".labels | to_entries | map(.key + \"=\" + .value) | join(\",\")"_s), u"1=l1,2=l2"_s);
    EXPECT_EQ(jq(sidecar, u".statuses | to_entries | map(.key + \"=\" + .value) | join(\",\")"_s), u"1=todo,2=s2,3=s3"_s);
    // The Front Matter folder has no node of its own any more, so its uuid leads to the front
    // matter root that took over its pages.
    EXPECT_EQ(jq(sidecar, u".items[\""_s + uuid(5) + u"\"].tolviId"_s), s.frontMatter().id);
    EXPECT_EQ(jq(sidecar, u".items[\"D0000000-0000-0000-0000-000000000001\"] | .tolviId + \"|\" + .type + \"|\" + .title"_s),
              s.draft().id + u"|DraftFolder|Manuscript"_s);
    EXPECT_EQ(jq(sidecar, u".items[\""_s + uuid(2) + u"\"].content"_s), data(2, u"content.rtf"_s));
    EXPECT_EQ(jq(sidecar, u".report.words"_s), QString::number(report.words));
    EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?Z$"_s)
                    .match(jq(sidecar, u".source.importedAt"_s)).hasMatch());

    // Sealed: every file on disk is what the import wrote, the written state
    // covers them all, and the history holds the one import snapshot.
    QStringList onDisk;
    // findAll() also returns folders, which the destination's record of written files does not
    // contain, so they are left out before the two are compared.
    for (const QString &path : findAll(destination->root()))
        if (QFileInfo(destination->root() + u'/' + path).isFile())
            onDisk << path;
    EXPECT_EQ(onDisk, QStringList(destination->written.keys()));
    for (const QString &path : onDisk)
        EXPECT_EQ(destination->read(path), destination->written.value(path)) << path.toStdString();
    // The project compares its files with the state it recorded; an empty answer means the import
    // recorded that state after its last change to them.
    EXPECT_TRUE(project.externalChanges().isEmpty());
    const QList<format::SnapshotManifest> history = project.snapshots().list();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].reason, format::SnapshotReason::Import);
    EXPECT_EQ(history[0].note, u"Imported from Scrivener"_s);
}

// Two ways to fail, each with its own destination: a write that reports an error, and a write that
// seems to succeed but reads back differently.
TEST_F(WholeProject, StopsAtAFailingWriteOrReadBack)
{
    // The third write fails, so exactly two files are recorded. More would mean that the import
    // went on after the error.
    destination->failWrite = 3;
    Imported imported = runImport(package, destination);
    EXPECT_FALSE(imported.result);
    EXPECT_TRUE(imported.error.endsWith(u": disk full"_s)) << imported.error.toStdString();
    EXPECT_EQ(destination->written.size(), 2);

    QTemporaryDir again;
    // A new folder, because the first destination already holds the two files written before its
    // failure.
    const auto second = std::make_shared<ScriptedDestination>(again.path() + u"/p"_s);
    // One named file is made to read back wrong, so the message must name that file and say that
    // verification failed, not the write.
    second->corruptPath = u"structure.json"_s;
    imported = runImport(package, second);
    EXPECT_EQ(imported.error, u"Write verification failed for structure.json: read-back bytes differ"_s);
}

TEST(ScrivImporter, RefusesADestinationHoldingAProjectWithoutReadingThePackage)
{
    PackageBuilder b;
    b.binder(scrivx(standardItems(text(1, u"One"_s)))).file(data(1, u"content.rtf"_s), rtfOf("one"));
    const auto storage = std::make_shared<CountingStorage>(b.root());
    const auto package = open(storage, b.name());
    ASSERT_TRUE(package);
    QTemporaryDir dest;
    const auto destination = std::make_shared<ScriptedDestination>(dest.path());
    // An empty project.json is enough: its presence alone must lead to the refusal, before its
    // content could matter.
    QFile f(dest.path() + u"/project.json"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Opening the package has read from the storage already, so counting starts again here and
    // covers the import alone.
    storage->reads = 0;
    const Imported imported = runImport(package, destination);
    EXPECT_EQ(imported.error, u"The destination already holds a project; nothing was imported."_s);
    EXPECT_EQ(storage->reads, 0);
    EXPECT_EQ(destination->writes, 0);
}

// Each file under the cap, together past what an import takes: refused from
// their sizes before any text is read or anything written.
TEST(ScrivImporter, RefusesAPackageWhoseTextTotalsMoreThanTheCapWithoutReadingIt)
{
    // Nine texts of 250 MB make 2250 MB. Eight would come to 2000 MB and stay below the 2048 MB
    // limit, so nine is the smallest number that goes over it at this size.
    PackageBuilder b;
    QString items;
    for (int i = 1; i <= 9; ++i)
        items += text(i, u"Part %1"_s.arg(i));
    b.binder(scrivx(standardItems(items)));
    for (int i = 1; i <= 9; ++i)
        b.sparse(data(i, u"content.rtf"_s), 250LL * 1024 * 1024);
    // The files are sparse, so they report their full size without filling the disk, and a
    // recorded read of one of them would be the sign that the limit was checked too late.
    const auto storage = std::make_shared<CountingStorage>(b.root());
    const auto package = open(storage, b.name());
    ASSERT_TRUE(package);
    QTemporaryDir dest;
    const auto destination = std::make_shared<ScriptedDestination>(dest.path());
    storage->readPaths.clear();
    const Imported imported = runImport(package, destination);
    EXPECT_EQ(imported.error, u"The text of Novel.scriv comes to 2250 MB, more than the 2048 MB Tolvi imports at "
                              u"once. Move part of it into a project of its own in desktop Scrivener, then import "
                              u"each."_s);
    // The check is limited to paths under Files/Data/, so the import may read other parts of the
    // package before it refuses.
    EXPECT_EQ(storage->readPaths.filter(u"Files/Data/"_s), QStringList());
    EXPECT_EQ(destination->writes, 0);
}

// Whatever is missing from the package, the project must end up with a titled draft, a research
// root, labels, statuses and a document in the draft to open first.
TEST(ScrivImporter, SmallProjectsGetDefaultsAndAFirstScene)
{
    const struct
    {
        const char *name;
        QString items;
        QString settings;
        QStringList draft;         // titles under the draft root
        // Compared with the status of the draft's last child. Where the package defines no
        // statuses the project gets the default ones, but the scene itself is given none.
        std::optional<QString> firstStatus;
        QStringList statusIds;
        QString researchTitle;
    } cases[] = {
        {"nothing at all", QString(), QString(), {u"Scene 1"_s}, std::nullopt,
         [] { QStringList ids; for (const auto &s : format::ProjectMeta::defaultStatuses()) ids << s.id; return ids; }(),
         u"Research"_s},
        {"folders only, a to-do status", standardItems(folder(1, u"Part"_s, QString())),
         u"<StatusSettings><StatusItems><Status ID=\"-1\">No Status</Status><Status ID=\"4\">TODO</Status>"
         u"</StatusItems></StatusSettings>"_s,
         {u"Part"_s, u"Scene 1"_s}, u"todo"_s, {u"todo"_s}, u"Research"_s},
        {"no research folder, a stray folder",
         binderItem(u"D1"_s, u"DraftFolder"_s, u" "_s, kids(text(1, u"One"_s))) + folder(2, u"Odds"_s, text(3, u"End"_s)),
         QString(), {u"One"_s}, std::nullopt,
         [] { QStringList ids; for (const auto &s : format::ProjectMeta::defaultStatuses()) ids << s.id; return ids; }(),
         u"Research"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        b.binder(scrivx(c.items, u"Version=\"2.0\""_s, c.settings));
        const auto package = open(b);
        ASSERT_TRUE(package);
        QTemporaryDir dest;
        const auto destination = std::make_shared<ScriptedDestination>(dest.path() + u"/p"_s);
        const Imported imported = runImport(package, destination);
        ASSERT_TRUE(imported.result) << imported.error.toStdString();
        const format::ProjectFolder project(std::make_shared<format::LocalFsBackend>(destination->root()));
        const format::Structure s = project.readStructure();
        EXPECT_EQ(titles(s.draft().children), c.draft);
        // Holds in every case, including the third, where the draft's title is a single space and
        // counts as no title.
        EXPECT_EQ(s.draft().title, u"Draft"_s);
        const BinderNode last = s.draft().children.last();
        EXPECT_EQ(last.status, c.firstStatus);
        QStringList statusIds;
        for (const auto &st : project.readMeta().statuses)
            statusIds << st.id;
        EXPECT_EQ(statusIds, c.statusIds);
        EXPECT_EQ(project.readMeta().labels, format::ProjectMeta::defaultLabels());
        EXPECT_EQ(s.research().title, c.researchTitle);
        // The id must lead to a node that has a file and lies in the draft, whether that page came
        // from the package or was added by the import.
        const std::optional<BinderNode> first = s.find(imported.result->firstDocumentId);
        ASSERT_TRUE(first);
        EXPECT_TRUE(first->file);
        EXPECT_TRUE(s.isInDraft(first->id));
    }
}

// Script text typed in lower and mixed case, as Scrivener keeps it, comes in
// whole in the form a script file keeps, with no note. (A cue is known only
// by its capitals, so it is typed in capitals here.)
TEST(ScrivImporter, ScriptTextComesInInTheFormItsFileKeeps)
{
    // Kitchen holds one paragraph for each kind of script line, told apart by their RTF indents,
    // spacing and alignment. Gap has an empty paragraph between two lines, which must not come
    // through as a line of its own.
    PackageBuilder b;
    // Sits inside each item, so it is the single document that is marked as script; the format
    // itself is set in the package's scriptformat.xml.
    const QString script = u"<TextSettings><TextMode>Script</TextMode></TextSettings>"_s;
    b.binder(scrivx(standardItems(text(1, u"Kitchen"_s, script) + text(2, u"Gap"_s, script)), u"Version=\"2.0\""_s,
                    u"<LabelSettings><Labels><Label ID=\"1\">AB</Label></Labels></LabelSettings>"_s))
        .file(u"Settings/scriptformat.xml"_s, "<ScriptFormat><Name>Screenplay</Name></ScriptFormat>")
        .file(data(1, u"content.rtf"_s),
              "{\\rtf1\\ansi\n\\pard\\sb480 Int. kitchen - night\\par\n\\pard\\sb240 Rain hammers\\line the window.\\par\n"
              "\\pard\\sb240 She waits.\\par\n\\pard\\li3600\\sb240 MARA\\par\n"
              "\\pard\\li3000\\ri2000 (quietly)\\par\n\\pard\\li2160\\ri2160 It never stops.\\par\n"
              "\\pard\\qr\\sb240 cut to:\\par\n}")
        .file(data(2, u"content.rtf"_s), "{\\rtf1\\ansi\n\\pard\\sb240 One.\\par\n\\pard\\sb240 \\par\n\\pard\\sb240 Two.\\par\n}");
    const auto opened = open(b);
    ASSERT_TRUE(opened);
    // The binder reader refuses a lone surrogate, so one is put into the
    // label's name after reading, where a future reader might leave one.
    ScrivProject::Fields fields = opened->project().fields();
    fields.labels.items[0].title = u"A"_s + QChar(0xd800) + u"B"_s;
    // Fields were changed in a copy, so a new package is made around them. It shares the storage
    // and index of the opened one, and the texts are read as before.
    const auto package = std::make_shared<const ScrivPackage>(opened->storagePtr(), opened->index(), ScrivProject(fields));
    QTemporaryDir dest;
    const auto destination = std::make_shared<ScriptedDestination>(dest.path() + u"/p"_s);
    const Imported imported = runImport(package, destination);
    ASSERT_TRUE(imported.result) << imported.error.toStdString();
    const format::ProjectFolder project(std::make_shared<format::LocalFsBackend>(destination->root()));
    EXPECT_EQ(project.readMeta().type, format::ProjectType::Screenplay);
    // A lone surrogate has no valid UTF-8 form, so it must have become U+FFFD by the time the name
    // is in the project file.
    EXPECT_EQ(project.readMeta().labels.value(0).name, u"A\uFFFDB"_s);
    const format::Structure s = project.readStructure();
    const BinderNode kitchen = child(s.draft(), u"Kitchen"_s);
    ASSERT_TRUE(kitchen.file && kitchen.file->endsWith(u".fountain"_s));
    QStringList shown;
    // Held in a variable so that the text outlives the loop over its paragraphs.
    const DocumentText kitchenText = project.readText(*kitchen.file);
    for (const Paragraph &p : kitchenText.paragraphs())
        shown << QString::number(int(p.kind())) + u' ' + p.plainText();
    // Builds the expected lines in the same shape as the loop above, the kind as a number and then
    // the text, so one string comparison checks both.
    const auto k = [](ParagraphKind kind, const QString &t) { return QString::number(int(kind)) + u' ' + t; };
    // Heading and transition come out in capitals, the \line inside the action becomes a space,
    // and the parenthetical loses its brackets because its kind already says what it is.
    EXPECT_EQ(shown, (QStringList{k(ParagraphKind::SceneHeading, u"INT. KITCHEN - NIGHT"_s),
                                  k(ParagraphKind::Action, u"Rain hammers the window."_s),
                                  k(ParagraphKind::Action, u"She waits."_s),
                                  k(ParagraphKind::Character, u"MARA"_s),
                                  k(ParagraphKind::Parenthetical, u"quietly"_s),
                                  k(ParagraphKind::Dialogue, u"It never stops."_s),
                                  k(ParagraphKind::Transition, u"CUT TO:"_s)}));
    EXPECT_EQ(project.readText(*child(s.draft(), u"Gap"_s).file).plainText(), u"One.\nTwo."_s);
    EXPECT_TRUE(imported.result->report.skipped.isEmpty());
    EXPECT_EQ(jq(destination->root() + u"/meta/scrivener.json"_s, u".report.skipped | length"_s), u"0"_s);

    // A stage play: a stage direction after an action, one with a line break.
    PackageBuilder play;
    // Heading, actions and cue share the left indent of 3600, so the indent alone cannot tell them
    // apart. The heading also has a negative right indent, and the cue is in capitals.
    play.binder(scrivx(standardItems(text(1, u"Act"_s, script))))
        .file(u"Settings/scriptformat.xml"_s, "<ScriptFormat><Name>Stage Play (US)</Name></ScriptFormat>")
        .file(data(1, u"content.rtf"_s),
              "{\\rtf1\\ansi\n\\pard\\li3600\\ri-720 ACT ONE\\par\n\\pard\\li3600 The stage is dark.\\par\n"
              "\\pard\\li3600 She crosses\\line to the window.\\par\n\\pard\\li3600 MARA\\par\n"
              "\\pard\\li720 Who is there?\\par\n}");
    const auto playPackage = open(play);
    ASSERT_TRUE(playPackage);
    QTemporaryDir playDest;
    const auto playDestination = std::make_shared<ScriptedDestination>(playDest.path() + u"/p"_s);
    const Imported played = runImport(playPackage, playDestination);
    ASSERT_TRUE(played.result) << played.error.toStdString();
    const format::ProjectFolder playProject(std::make_shared<format::LocalFsBackend>(playDestination->root()));
    EXPECT_EQ(playProject.readMeta().type, format::ProjectType::StagePlay);
    const DocumentText act = playProject.readText(*child(playProject.readStructure().draft(), u"Act"_s).file);
    // The list still holds the screenplay's lines and is used again for the play.
    shown.clear();
    for (const Paragraph &p : act.paragraphs())
        shown << QString::number(int(p.kind())) + u' ' + p.plainText();
    EXPECT_EQ(shown, (QStringList{k(ParagraphKind::SceneHeading, u"ACT ONE"_s),
                                  k(ParagraphKind::Action, u"The stage is dark."_s),
                                  k(ParagraphKind::Action, u"She crosses to the window."_s),
                                  k(ParagraphKind::Character, u"MARA"_s),
                                  k(ParagraphKind::Dialogue, u"Who is there?"_s)}));
    EXPECT_TRUE(played.result->report.skipped.isEmpty());
}

// A picture with prose beside it: the prose is the writer's own, kept
// nowhere else, so it comes in above the note that stands for the picture.
TEST(ScrivImporter, TextBesideAPictureComesInAboveItsNote)
{
    // The note's first paragraph, word for word. The text above it must not have changed it or
    // moved it away from its place after the prose.
    const QString placeholderLine =
        u"This was a picture in your Scrivener project. Tolvi can’t hold files like this yet, so it stayed in "
        u"Scrivener, unchanged."_s;
    // The cases differ in what lies beside the picture: prose, a text without words, nothing, or
    // bytes that are not RTF. Those bytes start with NUL, so their length is passed explicitly;
    // without it the array would be empty and the case would turn into the one with no file.
    const struct
    {
        const char *name;
        // Selects a version 1.0 package, where items have plain numbers and their files lie in
        // Files/Docs under that number, in place of a folder for each uuid.
        bool olderLayout;
        QByteArray rtf; // empty: no text file at all
        QStringList text;
        QString fileReason;
        // Empty when the report must hold no unreadable entry. The picture itself is reported in
        // either case, under fileReason.
        QString unreadable;
        // The words of the prose alone: "The harbour wall." and "Gulls at dawn." have three each,
        // which makes 6.
        qint64 words;
    } cases[] = {
        {"two paragraphs", false, rtfOf("The harbour wall.\\par Gulls at dawn."),
         {u"The harbour wall."_s, u"Gulls at dawn."_s}, u"a picture, left in the Scrivener project; the text beside it came in above the note"_s,
         {}, 6},
        {"older layout", true, rtfOf("The harbour wall.\\par Gulls at dawn."),
         {u"The harbour wall."_s, u"Gulls at dawn."_s}, u"a picture, left in the Scrivener project; the text beside it came in above the note"_s,
         {}, 6},
        {"an empty text file", false, rtfOf("\\par "), {}, u"a picture, left in the Scrivener project"_s, {}, 0},
        {"no text file", false, {}, {}, u"a picture, left in the Scrivener project"_s, {}, 0},
        {"an unreadable text file", false, QByteArray("\x00\x01 not rtf", 10), {},
         u"a picture, left in the Scrivener project"_s,
         u"its text could not be read (not readable text (empty, cut short, or not downloaded))"_s, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        if (c.olderLayout) {
            b.binder(scrivx(u"<BinderItem ID=\"0\" Type=\"DraftFolder\"><Title>Draft</Title><Children>"
                            u"<BinderItem ID=\"4\" Type=\"Text\"><Title>One</Title></BinderItem></Children></BinderItem>"
                            u"<BinderItem ID=\"1\" Type=\"ResearchFolder\"><Title>Research</Title><Children>"
                            u"<BinderItem ID=\"7\" Type=\"Image\"><Title>Harbour</Title></BinderItem>"
                            u"</Children></BinderItem><BinderItem ID=\"2\" Type=\"TrashFolder\"><Title>Trash</Title>"
                            u"</BinderItem>"_s,
                            u"Version=\"1.0\""_s))
                .file(u"Files/Docs/4.rtf"_s, rtfOf("one"))
                .file(u"Files/Docs/7.png"_s, "png")
                .file(u"Files/Docs/7.rtf"_s, c.rtf);
        } else {
            // The standard items have no children under Research, so the picture is put in by
            // replacing the title with the title and a Children element.
            b.binder(scrivx(standardItems(text(1, u"One"_s)).replace(
                u"<Title>Research</Title>"_s,
                u"<Title>Research</Title><Children>"_s + binderItem(uuid(7), u"Image"_s, u"Harbour"_s) + u"</Children>"_s)))
                .file(data(1, u"content.rtf"_s), rtfOf("one"))
                .file(data(7, u"content.png"_s), "png");
            // No file is written for an empty value, which sets this case apart from the one whose
            // text file exists but holds no words.
            if (!c.rtf.isEmpty())
                b.file(data(7, u"content.rtf"_s), c.rtf);
        }
        const auto package = open(b);
        ASSERT_TRUE(package);
        QTemporaryDir dest;
        const auto destination = std::make_shared<ScriptedDestination>(dest.path() + u"/p"_s);
        const Imported imported = runImport(package, destination);
        ASSERT_TRUE(imported.result) << imported.error.toStdString();
        const format::ProjectFolder project(std::make_shared<format::LocalFsBackend>(destination->root()));
        const BinderNode harbour = child(project.readStructure().research(), u"Harbour"_s);
        ASSERT_TRUE(harbour.file);
        QStringList paragraphs = project.readText(*harbour.file).plainText().split(u'\n');
        // The prose is followed by two paragraphs of the note. The exact size also shows that
        // nothing, not even an empty line, comes in when there is no usable prose.
        ASSERT_EQ(paragraphs.size(), c.text.size() + 2);
        EXPECT_EQ(paragraphs.mid(0, c.text.size()), c.text);
        EXPECT_EQ(paragraphs[c.text.size()], placeholderLine);

        const ScrivImportReport &report = imported.result->report;
        ASSERT_EQ(report.researchFiles.size(), 1);
        EXPECT_EQ(report.researchFiles[0].title, u"Harbour"_s);
        EXPECT_EQ(report.researchFiles[0].reason, c.fileReason);
        if (c.unreadable.isEmpty()) {
            EXPECT_TRUE(report.unreadable.isEmpty());
        } else {
            ASSERT_EQ(report.unreadable.size(), 1);
            EXPECT_EQ(report.unreadable[0].title, u"Harbour"_s);
            EXPECT_EQ(report.unreadable[0].reason, c.unreadable);
        }
        // The note counts nowhere; the prose counts as words, not as a document.
        EXPECT_EQ(report.words, 1 + c.words);
        EXPECT_EQ(report.documents, 1);
    }
}

// Ids and titles that look like paths, NUL and line breaks, and a
// characters folder of a thousand sheets write nothing outside the project.
TEST(ScrivImporter, HostilePackagesStayInsideTheDestination)
{
    // These ids and titles would lead out of the folder or break a file name if a path were ever
    // built from them, so file names must come from ids the import makes itself.
    PackageBuilder b;
    QString sheets;
    for (int i = 0; i < 1000; ++i)
        sheets += binderItem(u"../../sheet"_s + QString::number(i), u"Text"_s, u"../../Sheet "_s + QString::number(i));
    const QString items = standardItems(
        binderItem(u"../../x"_s, u"Text"_s, u"/etc/passwd"_s) + binderItem(u"/"_s, u"Text"_s, u"a/b&#10;c"_s)
        + binderItem(u"..\\..\\y"_s, u"Folder"_s, u"..&#13;"_s, kids(binderItem(u"."_s, u"Text"_s, u"nul&#0;"_s))))
        + binderItem(u"C0"_s, u"Folder"_s, u"Characters"_s, kids(sheets));
    b.binder(scrivx(items))
        .file(u"Files/Data/x/content.rtf"_s, rtfOf("escaped"));
    const auto package = open(b);
    ASSERT_TRUE(package);
    // Taken one level above the package, so that a file written beside it would be noticed as well
    // as one written into it.
    const QMap<QString, QString> before = treeState(b.parent());
    QTemporaryDir dest;
    const auto destination = std::make_shared<ScriptedDestination>(dest.path() + u"/p"_s);
    const Imported imported = runImport(package, destination);
    ASSERT_TRUE(imported.result) << imported.error.toStdString();
    EXPECT_EQ(treeState(b.parent()), before);
    // The pattern lets through the project folder p and what lies under it, and keeps every other
    // path, so a neighbour such as "px" would be reported.
    EXPECT_EQ(findAll(dest.path()).filter(QRegularExpression(u"^(?!p(/|$))"_s)), QStringList());
    // Texts, notes and codex entries must be named by eight hex digits. An id or title from the
    // package in a file name would not match.
    const QRegularExpression allowed(
        u"^(project\\.json|structure\\.json|plan/notes\\.json|meta/scrivener\\.json|(text|notes|codex)/[0-9a-f]{8}\\.md|\\.tolvi/.*)$"_s);
    for (const QString &path : destination->written.keys())
        EXPECT_TRUE(allowed.match(path).hasMatch()) << path.toStdString();
    EXPECT_EQ(imported.result->report.characters, 1000);
    const format::ProjectFolder project(std::make_shared<format::LocalFsBackend>(destination->root()));
    EXPECT_EQ(project.readCodex().size(), 1000);
    // The slash is still there in the title: titles are kept as text and need no cleaning of that
    // kind, because no path is made from them.
    EXPECT_EQ(titles(project.readStructure().draft().children).filter(u"a/b"_s).size(), 1);
}

} // namespace
