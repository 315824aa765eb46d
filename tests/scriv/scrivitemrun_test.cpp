/*
 * Drives ScrivItemRun over small Scrivener packages and checks what it hands on. A test describes
 * binder XML and data files with PackageBuilder, opens the result as a ScrivPackage, sets
 * callbacks on a run and waits for one of its coroutines to finish. Results arrive by three ways
 * that have to agree: the returned or collected BinderNode trees, the texts and entries passed to
 * the callbacks, and the counters and note lists on the run itself. Callbacks have to be set
 * before the coroutine starts, since texts are delivered while it works.
 */
#include "scriv/scrivitemrun.h"

#include "scriv/localscrivstorage.h"
#include "packagebuilder.h"
#include "scrivtest.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace tolvi::scriv::test;
using namespace Qt::StringLiterals;
using format::BinderNode;
using format::NodeKind;

namespace {

// Pads n to twelve decimal digits, so uuid(7) ends in 000000000007. Binder items and data paths
// both build their ids here, which is what ties a file to its item.
QString uuid(int n) { return u"AAAAAAAA-0000-0000-0000-%1"_s.arg(n, 12, 10, QChar(u'0')); }

// Blocks until the package is open. A failed open is recorded with the number of issues but does
// not stop the caller, which receives null and so has to assert on the result before using it.
std::shared_ptr<const ScrivPackage> open(const PackageBuilder &b)
{
    const ScrivOpenResult r =
        QCoro::waitFor(ScrivPackage::open(std::make_shared<LocalScrivStorage>(b.root()), b.name()));
    EXPECT_TRUE(r.package) << r.report.issues().size();
    return r.package;
}

// Matches on the uuid, not on the title, and returns null when no item has it.
ScrivItemPtr itemTitled(const ScrivPackage &p, const QString &uuidText)
{
    for (const ScrivItemPtr &i : p.project().allItems())
        if (i->uuid == uuidText)
            return i;
    return nullptr;
}

// Path of an item's file inside the package: data(2, "content.pdf") is Files/Data/, then uuid(2),
// then /content.pdf.
QString data(int n, const QString &file) { return u"Files/Data/"_s + uuid(n) + u'/' + file; }

// The texts a run hands on, by path, and every path in the order it came.
struct Handed
{
    // Holds the last text per path, while order keeps repeats. The two sizes differ as soon as one
    // path is handed on twice.
    QMap<QString, format::DocumentText> texts;
    QStringList order;

    // The callback captures this, so the object must stay where it is and outlive the run's
    // deliveries. A copy would leave the run writing into the original.
    explicit Handed(ScrivItemRun &run)
    {
        run.onText = [this](const QString &path, const format::DocumentText &text, const QString &,
                            const std::optional<QString> &) {
            texts.insert(path, text);
            order.append(path);
        };
    }
};

TEST(ScrivItemRun, ConvertsDraftItems)
{
    PackageBuilder b;
    // One item per case: a title with spaces around it, a PDF, an unknown type with and without
    // text, an untitled item with and without text, a folder, a text with no file, and a picture
    // that has a child.
    const QString items =
        binderItem(uuid(1), u"Text"_s, u" Scene "_s) + binderItem(uuid(2), u"PDF"_s, u"Map"_s)
        + binderItem(uuid(3), u"Movie"_s, u"Clip"_s) + binderItem(uuid(4), u"Movie"_s, u"Empty"_s)
        + binderItem(uuid(5), u"Text"_s, u""_s) + binderItem(uuid(6), u"Text"_s, u""_s)
        + binderItem(uuid(7), u"Folder"_s, u"Part"_s) + binderItem(uuid(8), u"Text"_s, u"Gone"_s)
        + binderItem(uuid(9), u"Image"_s, u"Pic"_s,
                     u"<Children>"_s + binderItem(uuid(10), u"Text"_s, u"Under"_s) + u"</Children>"_s);
    // Items 4, 6, 8 and 9 get no content file on purpose, and item 7 gets an RTF file with no text
    // in it. Item 1 carries a footnote, a picture link, notes and two snapshots at once.
    b.binder(scrivx(standardItems(items)))
        .file(data(1, u"content.rtf"_s), "{\\rtf1 alpha {\\i beta}\\{\\\\Scrv_fn=a source\\\\end_Scrv_fn\\} \\{$SCRImageLink=p.png\\}\\par two}")
        .file(data(1, u"notes.rtf"_s), "{\\rtf1 my note}")
        .file(data(2, u"content.pdf"_s), "%PDF")
        .file(data(3, u"content.rtf"_s), "{\\rtf1 clip text}")
        .file(data(5, u"content.rtf"_s), "{\\rtf1 \\par   Chapter One\\par more}")
        .file(data(7, u"content.rtf"_s), "{\\rtf1 }")
        .file(data(10, u"content.rtf"_s), "{\\rtf1 under}")
        .file(u"Snapshots/"_s + uuid(1) + u".snapshots/1.rtf"_s, "{\\rtf1 old}")
        .file(u"Snapshots/"_s + uuid(1) + u".snapshots/2.rtf"_s, "{\\rtf1 older}");
    const auto package = open(b);
    ASSERT_TRUE(package);
    QList<std::pair<int, int>> ticks;
    ScrivItemRun run(package, format::ProjectType::Novel, [&](int d, int t) { ticks.append({d, t}); });
    Handed handed(run);
    // The first of allItems() is the draft folder, whose children become the returned nodes.
    const QList<BinderNode> nodes =
        QCoro::waitFor(run.children(package->project().allItems().first(), ScrivArea::Draft));

    // Folds each node into one line so that a mismatch reads easily: title, kind, "=" and the text
    // if the node has a file, the export flag, then child titles in brackets. Line breaks in the
    // text show as "|".
    QStringList shown;
    for (const BinderNode &n : nodes) {
        QString s = n.title + u':' + (n.kind == NodeKind::Folder ? u"folder"_s : u"text"_s);
        if (n.file)
            s += u'=' + handed.texts.value(*n.file).plainText().replace(u'\n', u'|');
        if (!n.includeInExport)
            s += u" (no export)"_s;
        for (const BinderNode &c : n.children)
            s += u" ["_s + c.title + u']';
        shown << s;
    }
    // "Part" has no "=", so a folder without text gets no file, while "Gone" has one with nothing
    // after it: a text item gets a file even when the package holds none. The footnote is gone
    // from Scene's text and turns up in its notes below. The untitled item 5 takes its title from
    // its first line with text.
    EXPECT_EQ(shown, (QStringList{
        u"Scene:text=alpha beta [image]|two (no export)"_s,
        u"Map:text=This was a PDF in your Scrivener project. Tolvi can\u2019t hold files like this yet, so it stayed in Scrivener, unchanged.|Find it inside the Scrivener project at "_s + data(2, u"content.pdf"_s) + u". (no export)"_s,
        u"Clip:text=clip text (no export)"_s,
        u"Empty:text=This was an item of a type Tolvi doesn\u2019t know (Movie) in your Scrivener project. Tolvi can\u2019t hold files like this yet, so it stayed in Scrivener, unchanged.|Tolvi found no file for it in the Scrivener project. (no export)"_s,
        u"Chapter One:text=Chapter One|more (no export)"_s,
        u"Untitled:text= (no export)"_s,
        u"Part:folder (no export)"_s,
        u"Gone:text= (no export)"_s,
        u"Pic:folder=This was a picture in your Scrivener project. Tolvi can\u2019t hold files like this yet, so it stayed in Scrivener, unchanged.|Tolvi found no file for it in the Scrivener project. (no export) [Under]"_s,
    }));
    EXPECT_EQ(run.placeholderIds, (QSet<QString>{nodes[1].id, nodes[3].id, nodes[8].id}));
    // The notes file shares the node's id, so it can be found from the node alone. The item's own
    // notes come first, then the footnote under a heading, with the words that preceded it quoted
    // to mark its place.
    EXPECT_EQ(handed.texts.value(u"notes/"_s + nodes[0].id + u".md"_s).plainText(),
              u"my note\nNotes from Scrivener\nFootnote after \u201C\u2026alpha beta\u201D: a source"_s);
    EXPECT_EQ(run.documentNotes, 1);
    EXPECT_EQ(run.notesCarried, 1);
    // Two snapshot files of one item add up to a count of 1.
    EXPECT_EQ(run.snapshotsNotImported, 1);
    EXPECT_EQ(run.images, (QList<ImportNote>{{u"Scene"_s, u"1 picture, now \"[image]\" in the text"_s, std::nullopt}}));
    EXPECT_EQ(run.skipped, (QList<ImportNote>{{u"Clip"_s,
        u"Scrivener type \"Movie\" is unknown to Tolvi; imported as a plain document"_s, std::nullopt}}));
    ASSERT_EQ(run.researchFiles.size(), 3);
    EXPECT_EQ(run.researchFiles[0], (ImportNote{u"Map"_s, u"a PDF, left in the Scrivener project"_s, data(2, u"content.pdf"_s)}));
    // Node ids are eight lowercase hex digits, not Scrivener uuids, and file paths are built from
    // them.
    for (const BinderNode &n : nodes)
        EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{8}$"_s).match(n.id).hasMatch());
    for (const QString &path : handed.texts.keys())
        EXPECT_TRUE(QRegularExpression(u"^(text/[0-9a-f]{8}\\.md|notes/[0-9a-f]{8}\\.md)$"_s).match(path).hasMatch()) << path.toStdString();

    // Progress: one tick for the root and each item, all of them counted.
    EXPECT_EQ(run.done, 11);
    ASSERT_FALSE(ticks.isEmpty());
    EXPECT_EQ(ticks.last(), (std::pair<int, int>{11, run.total}));

    // The sidecar entry keeps the title as written.
    ASSERT_FALSE(run.items.isEmpty());
    // Entries pair the Scrivener uuid with a JSON object. The title keeps its outer spaces here,
    // while the node's title is trimmed to "Scene".
    EXPECT_EQ(run.items[0].first, uuid(1));
    EXPECT_EQ(run.items[0].second.value(u"title").toString(), u" Scene "_s);
    EXPECT_EQ(run.items[0].second.value(u"content").toString(), data(1, u"content.rtf"_s));
}

// A binder text handed on as it is converted is the text handed on whole,
// under the same title: an untitled item's first line, asked once the text
// has come. A folder is given a file only when it has text.
TEST(ScrivItemRun, ATextHandedOnAsConvertedIsTheWholeTextUnderItsTitle)
{
    PackageBuilder b;
    // Item 5 is left without a content file, and item 3 has a file with no text. The pair
    // separates an empty text item from an empty folder.
    const QString items = binderItem(uuid(1), u"Text"_s, u""_s) + binderItem(uuid(2), u"Text"_s, u"Named"_s)
                          + binderItem(uuid(3), u"Folder"_s, u"Empty part"_s)
                          + binderItem(uuid(4), u"Folder"_s, u"Part"_s) + binderItem(uuid(5), u"Text"_s, u""_s);
    b.binder(scrivx(standardItems(items)))
        .file(data(1, u"content.rtf"_s), "{\\rtf1 \\par   Chapter {\\b One}\\par more}")
        .file(data(2, u"content.rtf"_s), "{\\rtf1 named {\\i text}}")
        .file(data(3, u"content.rtf"_s), "{\\rtf1 }")
        .file(data(4, u"content.rtf"_s), "{\\rtf1 part text}");
    const auto package = open(b);
    ASSERT_TRUE(package);
    const ScrivItemPtr draft = package->project().allItems().first();

    // The same draft goes through two runs, one per callback. Node ids may differ between them, so
    // texts are looked up by each run's own nodes and never compared by path.
    ScrivItemRun whole(package, format::ProjectType::Novel, {});
    QMap<QString, std::pair<QList<format::Paragraph>, QString>> wholeTexts;
    whole.onText = [&](const QString &path, const format::DocumentText &text, const QString &title,
                       const std::optional<QString> &) { wholeTexts.insert(path, {text.paragraphs(), title}); };
    const QList<BinderNode> wholeNodes = QCoro::waitFor(whole.children(draft, ScrivArea::Draft));

    ScrivItemRun each(package, format::ProjectType::Novel, {});
    QMap<QString, std::pair<QList<format::Paragraph>, QString>> eachTexts;
    // Paragraphs are pushed one at a time, and the returned bool says whether the text was taken.
    // Returning false for an empty text leaves the folder "Empty part" without a file; always is
    // set for the empty text item, which has to keep one.
    each.onTextEach = [&](const QString &path, const ParagraphSource &paragraphs,
                          const std::function<QString()> &title, const std::optional<QString> &, bool always) {
        QList<format::Paragraph> got;
        paragraphs([&](format::Paragraph &&p) { got.append(std::move(p)); });
        if (got.isEmpty() && !always)
            return false;
        // title() is asked only after the paragraphs have been read, because an untitled item's
        // title is its first line.
        eachTexts.insert(path, {got, title()});
        return true;
    };
    const QList<BinderNode> eachNodes = QCoro::waitFor(each.children(draft, ScrivArea::Draft));

    // Writes a node as its title, then the title and paragraphs handed on for its file, with (b)
    // and (i) after bold and italic runs. A node whose file was never handed on would show an
    // empty title after "given".
    const auto shown = [](const QList<BinderNode> &nodes, const auto &texts) {
        QStringList out;
        for (const BinderNode &n : nodes) {
            QString line = n.title;
            if (n.file) {
                // value() returns a temporary; binding it to a const reference keeps it alive for
                // the loop below.
                const auto &[paragraphs, title] = texts.value(*n.file);
                line += u" given "_s + title + u':';
                for (const format::Paragraph &p : paragraphs) {
                    line += u" |"_s;
                    for (const format::Run &r : p.runs())
                        line += r.text + (r.bold ? u"(b)"_s : QString()) + (r.italic ? u"(i)"_s : QString());
                }
            }
            out << line;
        }
        return out;
    };
    // "Chapter One(b)" is two runs, "Chapter " and a bold "One". The blank first paragraph and the
    // leading spaces are dropped in both ways of delivery.
    const QStringList expected{u"Chapter One given Chapter One: |Chapter One(b) |more"_s,
                               u"Named given Named: |named text(i)"_s, u"Empty part"_s,
                               u"Part given Part: |part text"_s, u"Untitled given Untitled:"_s};
    // Both runs are held against the same literal list rather than against each other, so an error
    // they share still shows.
    EXPECT_EQ(shown(wholeNodes, wholeTexts), expected);
    EXPECT_EQ(shown(eachNodes, eachTexts), expected);
}

TEST(ScrivItemRun, ExportFlagFollowsTheFormatVersion)
{
    // Item A has no IncludeInCompile element, so the version decides: included for 1.0, left out
    // for 2.0. Item B says Yes and is included under both.
    for (const auto &[version, expected] : {std::pair{u"1.0"_s, true}, std::pair{u"2.0"_s, false}}) {
        PackageBuilder b;
        const QString items = binderItem(uuid(1), u"Text"_s, u"A"_s)
            + binderItem(uuid(2), u"Text"_s, u"B"_s, u"<MetaData><IncludeInCompile>Yes</IncludeInCompile></MetaData>"_s);
        b.binder(scrivx(standardItems(items), u"Version=\""_s + version + u'"'));
        const auto package = open(b);
        ASSERT_TRUE(package);
        ScrivItemRun run(package, format::ProjectType::Novel, {});
        const auto nodes = QCoro::waitFor(run.children(package->project().allItems().first(), ScrivArea::Draft));
        ASSERT_EQ(nodes.size(), 2);
        EXPECT_EQ(nodes[0].includeInExport, expected) << version.toStdString();
        EXPECT_TRUE(nodes[1].includeInExport);
    }
}

TEST(ScrivItemRun, DraftTextBecomesTheFirstDocument)
{
    PackageBuilder b;
    // The RTF file lies under the draft folder's own uuid, a prefix that uuid() can't produce, so
    // the text belongs to the folder and not to item A.
    b.binder(scrivx(standardItems(binderItem(uuid(1), u"Text"_s, u"A"_s))))
        .file(u"Files/Data/D0000000-0000-0000-0000-000000000001/content.rtf"_s, "{\\rtf1 opening words}");
    const auto package = open(b);
    ASSERT_TRUE(package);
    ScrivItemRun run(package, format::ProjectType::Novel, {});
    Handed handed(run);
    const auto nodes = QCoro::waitFor(run.children(package->project().allItems().first(), ScrivArea::Draft));
    // One child gives two nodes: the folder's text comes first, under the folder's title, then A.
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].title, u"Draft"_s);
    EXPECT_EQ(handed.texts.value(*nodes[0].file).plainText(), u"opening words"_s);
    EXPECT_EQ(run.moved, (QList<ImportNote>{{u"Draft"_s, u"text in the draft folder itself; kept as its first document"_s, std::nullopt}}));
}

TEST(ScrivItemRun, CharacterSheetsBecomeCodexEntries)
{
    PackageBuilder b;
    // Three sheets and a picture: a title that differs from the sheet's first line in case, a
    // title with a line break in it, and an item with neither title nor text.
    const QString sheets = binderItem(uuid(2), u"Text"_s, u"anna"_s) + binderItem(uuid(3), u"Text"_s, u"Bo&#10;Lind"_s)
        + binderItem(uuid(4), u"Text"_s, u""_s) + binderItem(uuid(5), u"Image"_s, u"Face"_s);
    // The bytes ED A0 BD in the synopsis are the lone surrogate U+D83D written out as UTF-8, which
    // is not valid UTF-8. The sheet still has to become an entry.
    b.binder(scrivx(standardItems() + binderItem(uuid(1), u"Folder"_s, u"Characters"_s, u"<Children>"_s + sheets + u"</Children>"_s)))
        .file(data(2, u"content.rtf"_s), "{\\rtf1 Anna\\par {\\b Role:} lead}")
        .file(data(2, u"synopsis.txt"_s), "A sp\xed\xa0\xbd y")
        .file(data(3, u"content.rtf"_s), "{\\rtf1 tall}");
    const auto package = open(b);
    ASSERT_TRUE(package);
    ScrivItemRun run(package, format::ProjectType::Novel, {});
    QList<format::CodexEntry> entries;
    run.onCodexEntry = [&](const format::CodexEntry &e) { entries.append(e); };
    QList<BinderNode> extra;
    // Nodes for whatever doesn't become an entry are collected in extra, which has to live until
    // the coroutine is done.
    QCoro::waitFor(run.planObjects(itemTitled(*package, uuid(1)), u"character"_s, &extra));
    EXPECT_EQ(run.characters, 3);
    ASSERT_EQ(entries.size(), 3);
    // The binder says "anna"; the entry takes the spelling of the sheet's first line.
    EXPECT_EQ(entries[0].name, u"Anna"_s);
    EXPECT_EQ(entries[0].body.plainText().section(u'\n', 1), u"Role: lead"_s);
    // "Role:" is bold in the RTF but plain in the entry's body.
    EXPECT_FALSE(entries[0].body.paragraphs()[1].runs()[0].bold);
    // The line break in the title becomes a space, as a name is a single line.
    EXPECT_EQ(entries[1].name, u"Bo Lind"_s);
    EXPECT_EQ(entries[2].name, u"Untitled"_s);
    // Entries have to differ in colour. Two without one would both count as 0 and make the set
    // smaller than 3.
    QSet<quint32> colors;
    for (const auto &e : entries)
        colors.insert(e.color.value_or(0));
    EXPECT_EQ(colors.size(), 3);
    // The picture is kept under a node named after the folder it came from, and the move is
    // reported.
    ASSERT_EQ(extra.size(), 1);
    EXPECT_EQ(extra[0].title, u"Characters"_s);
    EXPECT_EQ(extra[0].children.size(), 1);
    EXPECT_EQ(run.moved.last().reason, u"pictures and files from here stay in Research"_s);
}

TEST(ScrivItemRun, NotesFolderBecomesPlanNotes)
{
    PackageBuilder b;
    // The texts sit one level down, in Sub, to show that nested folders are searched; item 5 has
    // no title.
    const QString inner = binderItem(uuid(3), u"Folder"_s, u"Sub"_s, u"<Children>"_s
        + binderItem(uuid(4), u"Text"_s, u"One"_s) + binderItem(uuid(5), u"Text"_s, u""_s) + u"</Children>"_s)
        + binderItem(uuid(6), u"Image"_s, u"Pic"_s);
    b.binder(scrivx(standardItems() + binderItem(uuid(1), u"Folder"_s, u"Ideas"_s, u"<Children>"_s + inner + u"</Children>"_s)))
        .file(data(4, u"content.rtf"_s), "{\\rtf1 first}")
        .file(data(5, u"content.rtf"_s), "{\\rtf1 A title line\\par body}");
    const auto package = open(b);
    ASSERT_TRUE(package);
    ScrivItemRun run(package, format::ProjectType::Novel, {});
    QList<std::pair<format::PlanNoteRef, format::DocumentText>> notes;
    run.onPlanNote = [&](const format::PlanNoteRef &ref, const format::DocumentText &body) { notes.append({ref, body}); };
    QList<BinderNode> extra;
    QCoro::waitFor(run.notesFrom(itemTitled(*package, uuid(1)), &extra));
    // Sub itself gives no note: two texts, two refs, and as many calls of the callback.
    EXPECT_EQ(run.planNoteRefs.size(), 2);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].first.title, u"One"_s);
    EXPECT_EQ(notes[1].first.title, u"A title line"_s);
    EXPECT_EQ(notes[1].first.file, u"plan/notes/"_s + notes[1].first.id + u".md"_s);
    // The line that supplied the title stays in the body as well.
    EXPECT_EQ(notes[1].second.plainText(), u"A title line\nbody"_s);
    ASSERT_EQ(extra.size(), 1);
    EXPECT_EQ(extra[0].title, u"Ideas"_s);
    EXPECT_EQ(run.moved, (QList<ImportNote>{{u"Ideas"_s, u"pictures and files from here stay in Research"_s, std::nullopt}}));
}

TEST(ScrivItemRun, LoneSurrogatesFromThePackageBecomeReplacementCharacters)
{
    PackageBuilder b;
    b.binder(scrivx(standardItems(binderItem(uuid(1), u"Text"_s, u"A"_s))))
        .file(data(1, u"synopsis.txt"_s), QByteArray("\xff\xfe" "a\0\x3d\xd8" "b\0", 8))
        .file(data(1, u"content.rtf"_s), "{\\rtf1\\uc0 x\\u55357 y}");
    const auto package = open(b);
    ASSERT_TRUE(package);
    ScrivItemRun run(package, format::ProjectType::Novel, {});
    Handed handed(run);
    const auto nodes = QCoro::waitFor(run.children(package->project().allItems().first(), ScrivArea::Draft));
    ASSERT_EQ(nodes.size(), 1);
    EXPECT_EQ(nodes[0].synopsis, u"a\uFFFDb"_s);
    EXPECT_EQ(handed.texts.value(*nodes[0].file).plainText(), u"x\uFFFDy"_s);
}

// Ids and titles that look like paths name no file: every staged path is a
// generated id; a lone surrogate in a title becomes U+FFFD in the node and the
// sidecar entry alike.
TEST(ScrivItemRun, HostileIdsAndTitlesNameNoFile)
{
    PackageBuilder b;
    const QString items = binderItem(u"../x"_s, u"Text"_s, u"../../etc/passwd"_s)
        + binderItem(u"/"_s, u"Folder"_s, u"a/b"_s, u"<Children>"_s + binderItem(u"x/../../y"_s, u"Text"_s, u"/"_s) + u"</Children>"_s)
        + binderItem(u"nul&#0;"_s, u"Text"_s, u"line&#10;break&#0;"_s) + binderItem(uuid(1), u"Text"_s, u"T"_s);
    // Files/x is where Files/Data/../x leads, so an id pasted into a path would pick up "outside"
    // for the first item.
    b.binder(scrivx(standardItems(items)))
        .file(u"Files/x/content.rtf"_s, "{\\rtf1 outside}")
        .file(u"Files/Data/x/content.rtf"_s, "{\\rtf1 outside}")
        .file(data(1, u"content.rtf"_s), "{\\rtf1 inside}");
    const auto package = open(b);
    ASSERT_TRUE(package);
    const ScrivItemPtr draft = package->project().allItems().first();
    // The binder reader refuses lone surrogates; one is put into a title
    // after reading.
    auto root = std::make_shared<ScrivItem>(*draft);
    auto odd = std::make_shared<ScrivItem>(*draft->children.last());
    odd->title = u"A"_s + QChar(0xdc00) + u"B"_s;
    root->children.append(odd);
    ScrivItemRun run(package, format::ProjectType::Novel, {});
    Handed handed(run);
    const QList<BinderNode> nodes = QCoro::waitFor(run.children(root, ScrivArea::Draft));
    // Four items from the binder and the one appended.
    ASSERT_EQ(nodes.size(), 5);
    EXPECT_EQ(nodes[0].title, u"../../etc/passwd"_s);
    EXPECT_EQ(nodes[1].children.value(0).title, u"/"_s);
    // Empty, not "outside": the id "../x" reached no file.
    EXPECT_EQ(handed.texts.value(*nodes[0].file).plainText(), QString());
    EXPECT_EQ(handed.texts.value(*nodes[3].file).plainText(), u"inside"_s);
    EXPECT_EQ(nodes[4].title, u"A\uFFFDB"_s);
    EXPECT_EQ(run.items.last().second.value(u"title").toString(), u"A\uFFFDB"_s);
    for (const QString &path : handed.texts.keys())
        EXPECT_TRUE(QRegularExpression(u"^(text|notes)/[0-9a-f]{8}\\.md$"_s).match(path).hasMatch()) << path.toStdString();
    // No path was handed on twice, even though two items have the same uuid.
    EXPECT_EQ(handed.order.size(), handed.texts.size());
}

TEST(ScrivItemRun, YieldsEvery16Ticks)
{
    PackageBuilder b;
    QString items;
    for (int i = 1; i <= 40; ++i)
        items += binderItem(uuid(i), u"Text"_s, u"T"_s);
    b.binder(scrivx(standardItems(items)));
    const auto package = open(b);
    ASSERT_TRUE(package);
    int fired = 0;
    QTimer timer;
    // With interval 0 the timer fires whenever the event loop gets to run, so fired moves on only
    // while the run has given up control.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    QList<int> firedAt;
    // Notes the timer count at each tick, so entry i belongs to tick i + 1.
    ScrivItemRun run(package, format::ProjectType::Novel, [&](int, int) { firedAt.append(fired); });
    timer.start();
    const auto nodes = QCoro::waitFor(run.children(package->project().allItems().first(), ScrivArea::Draft));
    timer.stop();
    EXPECT_EQ(nodes.size(), 40);
    // 41 is the root and its 40 items. The total is 2 higher, so it covers more than this one call
    // walks through, and done need not reach it here.
    EXPECT_EQ(run.done, 41);
    EXPECT_EQ(run.total, 43);
    // The timer only fires while the run waits on the event loop: after ticks 16 and 32.
    ASSERT_EQ(firedAt.size(), 41);
    // Ticks 1 to 16 see the same count. The pause comes after tick 16 is reported, so tick 17, at
    // index 16, is the first to see a higher one.
    EXPECT_EQ(firedAt[15], firedAt[0]);
    EXPECT_GT(firedAt[16], firedAt[15]);
    EXPECT_EQ(firedAt[31], firedAt[16]);
    EXPECT_GT(firedAt[32], firedAt[31]);
    // Ticks 33 to 41 are fewer than 16, so no further pause falls among them.
    EXPECT_EQ(firedAt[40], firedAt[32]);
}

} // namespace

