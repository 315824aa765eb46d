/*
 * Opens Scrivener packages built for the occasion, as folders and as zips, and compares the
 * findings of the opening check with exact expected text. PackageBuilder writes the files,
 * openFolder() and openZip() wrap them in a storage, and openStorage() runs the opening to its
 * end; describe() and codes() then flatten the report into strings. The table from rows() serves
 * two tests, one that opens each row and one that checks that the rows reach the known codes. The
 * other tests take up versions, locks, size limits, the search index, RTF sniffing and memory use.
 */
#include "scriv/importwording.h"
#include "scriv/localscrivstorage.h"
#include "scriv/scrivpackage.h"
#include "scriv/scrivxparser.h"
#include "scriv/zipscrivstorage.h"

#include "packagebuilder.h"
#include "scrivtest.h"
#include "testsupport.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace tolvi::scriv::test;
using namespace Qt::StringLiterals;

namespace {

// Both ids are in upper case and hold letters, so toLower() gives a different spelling of the same
// id. Several rows use that to check that ids match without regard to case.
const QString A = u"AAAAAAAA-0000-0000-0000-00000000000A"_s;
const QString B = u"BBBBBBBB-0000-0000-0000-00000000000B"_s;

ScrivOpenResult openStorage(std::shared_ptr<const ScrivStorage> storage, const QString &name)
{
    // The opening is a coroutine. waitFor() turns a local event loop until it has finished, so the
    // tests can stay synchronous while timers still fire in between.
    return QCoro::waitFor(ScrivPackage::open(std::move(storage), name));
}

ScrivOpenResult openFolder(const PackageBuilder &b, const QString &name = {})
{
    // The name counts as the name the package was opened under, which the lock judgement compares
    // with the path in the lock. An empty argument means the folder's own name.
    return openStorage(std::make_shared<LocalScrivStorage>(b.root()), name.isEmpty() ? b.name() : name);
}

ScrivOpenResult openZip(const QByteArray &zip, const QString &zipName)
{
    std::shared_ptr<ZipScrivStorage> storage = ZipScrivStorage::open(zip, zipName);
    // Taken before the move: the storage pointer is null afterwards, and the order in which call
    // arguments are evaluated would not protect a combined call.
    const QString name = storage->name();
    return openStorage(std::move(storage), name);
}

QString valueText(const PreflightValue &v)
{
    // std::visit compiles only if the visitor can be called with each alternative of the variant,
    // so a new kind of detail value with no matching overload stops the build here instead of
    // printing nothing.
    struct Visitor
    {
        QString operator()(std::monostate) const { return u"<none>"_s; }
        QString operator()(const QString &s) const { return s; }
        QString operator()(qint64 n) const { return QString::number(n); }
        QString operator()(const QStringList &l) const { return u'[' + l.join(u',') + u']'; }
        QString operator()(const PreflightCounts &c) const
        {
            QStringList parts;
            for (const auto &[k, n] : c)
                parts.append(k + u':' + QString::number(n));
            return u'{' + parts.join(u',') + u'}';
        }
        QString operator()(const OrderedTextMap &m) const
        {
            QStringList parts;
            for (const auto &[k, v] : m.entries())
                parts.append(k + u':' + v);
            return u'{' + parts.join(u',') + u'}';
        }
        QString operator()(LockAssessment a) const { return toString(a); }
    };
    return std::visit(Visitor{}, v);
}

// Gives key=value pairs in their stored order, for example "items=5001; bytes=" followed by the
// number. A finding with no detail gives an empty string.
QString detailText(const PreflightDetail &d)
{
    QStringList parts;
    for (const auto &[k, v] : d.entries())
        parts.append(k + u'=' + valueText(v));
    return parts.join(u"; ");
}

// Everything a report says, one line per finding.
QStringList describe(const PreflightReport &report)
{
    QStringList out;
    // One line reads "severity/code: message | paths | detail". The separators are written even
    // when a part is empty, which is why many expected lines end in a bar and a blank, and why a
    // finding without paths shows two bars with blanks between them.
    for (const PreflightIssue &i : report.issues())
        out.append(i.toString() + u" | "_s + i.paths.join(u',') + u" | "_s + detailText(i.detail));
    return out;
}

QStringList codes(const PreflightReport &report)
{
    QStringList out;
    // The numeric value of a code is its index into preflightCodes, so that table has to stay in
    // the order of the enum; otherwise the names reported here would belong to other codes.
    for (const PreflightIssue &i : report.issues())
        out.append(preflightCodes[int(i.code)].name.toString());
    return out;
}

// Every file and folder of a tree with its size, time and SHA-256.
QStringList snapshot(const QString &root)
{
    QStringList out;
    // Hidden entries are included because cloud placeholders begin with a dot. Folders are listed
    // too, so an added empty folder also shows up.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The root is cut off, leaving paths relative to it. Size and time alone would miss a
        // rewrite that restores both, so a file's line also carries its hash.
        QString line = path.mid(root.size()) + u' ' + QString::number(info.size()) + u' '
            + QString::number(info.lastModified().toMSecsSinceEpoch());
        if (info.isFile()) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&f);
            line += u' ' + QString::fromLatin1(hash.result().toHex());
        }
        out.append(line);
    }
    // QDirIterator promises no order, and two snapshots are compared entry by entry.
    out.sort();
    return out;
}

// A clean Scrivener 3 package: the three root folders and one scene.
void base(PackageBuilder &b, const QString &extraDraft = {})
{
    // The extra items go in beside the scene, inside the Draft folder. With the three root folders
    // and the scene the binder has four items, a number the size tests count on.
    b.binder(scrivx(standardItems(binderItem(A, u"Text"_s, u"Scene"_s) + extraDraft)));
    // The scene gets a readable content file, so a row that adds nothing has no findings and a row
    // that adds one oddity shows just that.
    b.file(u"Files/Data/"_s + A + u"/content.rtf"_s, rtf);
}

// The last piece of the path is Novel.scriv, the same as the default package name, so a lock with
// this text looks like one left by the very package that holds it.
const QString lockBody = u"[Lock]\nhost=Studio Mac\nproject_path=/Users/ana/Novel.scriv/\n"_s;

// One package and the report it must give. The build function starts from an empty package, so a
// row without base() also leaves out the binder unless it writes one itself.
struct Row
{
    const char *name;
    std::function<void(PackageBuilder &)> build;
    QStringList expected; // describe() of the report
    bool zip = true;      // the zipped package gives the same report
};

QString docsBinder()
{
    // Items carry the short numeric ID of the older format instead of a UUID. Item 1 is the one
    // text, and its file in that layout is Files/Docs/1.rtf.
    return u"<BinderItem ID=\"0\" Type=\"DraftFolder\"><Title>Draft</Title><Children><BinderItem ID=\"1\" "
           u"Type=\"Text\"><Title>S</Title></BinderItem></Children></BinderItem><BinderItem ID=\"2\" "
           u"Type=\"ResearchFolder\"/><BinderItem ID=\"3\" Type=\"TrashFolder\"/>"_s;
}

// Builds the table anew on each call. A row needs the exact messages in the order the opener
// reports them, so a change of wording or of the order of checks shows up here.
std::vector<Row> rows()
{
    // The opener puts the parser's own message into its sentence. Fetching that message by parsing
    // the same text keeps the table independent of how the XML reader words its errors.
    const QString binderDamage = [] {
        try {
            ScrivxParser::parseDocument(u"<ScrivenerProject><Binder>");
        } catch (const ScrivxException &e) {
            return e.message();
        }
        return QString();
    }();
    // Works like the message above, but the XML here is well formed and it is the second stage,
    // parse(), that objects to the absent Binder element.
    const QString noBinder = [] {
        try {
            ScrivxParser::parse(ScrivxParser::parseDocument(u"<ScrivenerProject Version=\"2.0\"/>"),
                                u"Novel.scrivx"_s, ScrivLayout::Data, nullptr, std::nullopt);
        } catch (const ScrivxException &e) {
            return e.message();
        }
        return QString();
    }();
    // The lambdas below capture this by value: they run after rows() has returned, when a
    // reference to this local would dangle.
    const QString aFolder = u"Files/Data/"_s + A;
    return {
        {"clean", [](PackageBuilder &b) { base(b); }, {}},
        {"scrivxMissing with recovery copies",
         [](PackageBuilder &b) {
             // The two names differ in their capitals and both count as recovery copies. The
             // report gives each path as it is spelled on disk.
             b.file(u"Files/binder.autosave"_s, "x").file(u"Files/Binder.Backup"_s, "x");
         },
         {u"blocker/scrivxMissing: The binder file (.scrivx) is missing. Scrivener's own recovery copies exist; "
          u"restore the project in desktop Scrivener (File ▸ Back Up ▸ Restore) rather than here. | "
          u"Files/Binder.Backup,Files/binder.autosave | "_s},
         false}, // a zip without a .scrivx is refused by the zip reader

        {"zippedProject",
         [](PackageBuilder &b) { b.file(u"Old.ZIP"_s, "x").file(u"Sub/Novel.scrivx"_s, "x"); },
         {u"blocker/zippedProject: This folder holds a zipped project or backup. Unzip it, then open the .scriv "
          u"folder. | Old.ZIP | "_s},
         false},
        {"preScrivxProject",
         [](PackageBuilder &b) { b.file(u"Binder.scrivproj"_s, "x").file(u"Old.zip"_s, "x"); },
         {u"blocker/preScrivxProject: This is a Scrivener 1.0 project (binder.scrivproj). Open it once in a "
          u"current Scrivener to upgrade it. | binder.scrivproj | "_s},
         false},
        {"multipleScrivx",
         [](PackageBuilder &b) {
             // base() already wrote Novel.scrivx, so the second file makes two binders. Its name
             // also marks it as a conflict copy, and that warning is reported ahead of the
             // blocker.
             base(b);
             b.file(u"Novel (conflicted copy).scrivx"_s, "x");
         },
         {u"warning/syncConflicts: This project contains 1 sync conflict copy. Resolve them in desktop Scrivener "
          u"and your sync app first; Tolvi opens it read-only until then. | Novel (conflicted copy).scrivx | "_s,
          u"blocker/multipleScrivx: This project has 2 binder files (.scrivx), usually a sync conflict copy. Keep "
          u"the right one in desktop Scrivener, then reopen. | Novel (conflicted copy).scrivx,Novel.scrivx | "_s}},
        {"scrivxUnreadable", [](PackageBuilder &b) { b.binder("<ScrivenerProject><Binder>"); },
         {u"blocker/scrivxUnreadable: The binder file is damaged ("_s + binderDamage
          + u"). Open the project in desktop Scrivener first. | Novel.scrivx | "_s}},
        {"notAScrivenerProject", [](PackageBuilder &b) { b.binder("<?xml version=\"1.0\"?><plist/>"); },
         {u"blocker/notAScrivenerProject: The .scrivx file is XML but not a Scrivener project (<plist>). | "
          u"Novel.scrivx | "_s}},
        {"binderMissing", [](PackageBuilder &b) { b.binder("<ScrivenerProject Version=\"2.0\"/>"); },
         {u"blocker/binderMissing: The binder file has no binder ("_s + noBinder + u"). | Novel.scrivx | "_s}},
        {"mobileBinderMissing", [](PackageBuilder &b) { b.binder("<ScrivenerProject MobileStub=\"Yes\"/>"); },
         {u"blocker/mobileBinderMissing: This project was created on iOS and its binder (Mobile/binder.mob) is "
          u"missing. Let Scrivener for iOS finish syncing, or open it on the desktop first. | Mobile/binder.mob | "_s}},
        {"unsupportedFormatVersion",
         [](PackageBuilder &b) { b.binder(scrivx(standardItems(), u"Version=\"3.0\""_s)); },
         {u"blocker/unsupportedFormatVersion: This project uses Scrivener file format 3.0, which Tolvi does not "
          u"know yet. | Novel.scrivx | version=3.0"_s}},
        {"userLock",
         [](PackageBuilder &b) {
             base(b);
             // The capital U checks that the lock is found whatever its case. Its path is reported
             // with the same spelling.
             b.file(u"Files/User.lock"_s, lockBody.toUtf8());
         },
         {u"warning/userLock: Open on Studio Mac (or left over from a crash). Scrivener writes no time or process "
          u"into its lock, so Tolvi cannot tell which. Close the project in Scrivener on Studio Mac and let sync "
          u"finish; Tolvi opens it read-only meanwhile and never removes the lock. | Files/User.lock | "
          u"assessment=LockAssessment.possiblyOpen; lock={host:Studio Mac,project_path:/Users/ana/Novel.scriv/}"_s}},
        {"syncConflicts",
         [](PackageBuilder &b) {
             base(b);
             // Folder x under Files/Data belongs to no binder item, so this row expects the orphan
             // finding as well as the two conflict names.
             b.file(u"Files/Data/x/notes [Conflict].rtf"_s, rtf)
                 .file(u"Files/a.sync-conflict-20240101-120000-ABC.xml"_s, "x");
         },
         {u"warning/syncConflicts: This project contains 2 sync conflict copies. Resolve them in desktop Scrivener "
          u"and your sync app first; Tolvi opens it read-only until then. | "
          u"Files/Data/x/notes [Conflict].rtf,Files/a.sync-conflict-20240101-120000-ABC.xml | "_s,
          u"info/orphanDataFolders: 1 data folder(s) belong to no binder item and are ignored. | Files/Data/x | "_s}},
        {"cloudPlaceholders",
         [aFolder](PackageBuilder &b) {
             base(b);
             // A placeholder stands for a file still in the cloud: a dot, the real name, then the
             // icloud ending, here with a capital C to check that case does not matter.
             b.file(aFolder + u"/.notes.rtf.iCloud"_s, "x");
         },
         {u"warning/cloudPlaceholders: 1 file(s) are cloud placeholders that have not been downloaded yet. Make "
          u"the folder available offline, then reopen. | "_s
          + aFolder + u"/.notes.rtf.iCloud | "_s}},
        {"legacyFormat",
         [](PackageBuilder &b) {
             // Version 1.0 and numbered files under Files/Docs agree with each other, so the
             // format warning comes alone, without a layout mismatch.
             b.binder(scrivx(docsBinder(), u"Version=\"1.0\""_s)).file(u"Files/Docs/1.rtf"_s, rtf);
         },
         {u"warning/legacyFormat: This project is in the Scrivener 1/2 format (version 1.0). Tolvi can read and "
          u"import it; to use it as a connected project, open it once in Scrivener 3 to upgrade it. | Novel.scrivx "
          u"| version=1.0"_s}},
        {"layoutMismatch",
         [](PackageBuilder &b) { b.binder(scrivx(docsBinder())).file(u"Files/Docs/1.rtf"_s, "not rtf"); },
         {u"warning/layoutMismatch: The binder says Scrivener 3, but the files are in the Scrivener 2 layout "
          u"(Files/Docs). | Novel.scrivx | "_s,
          // The docs layout was taken: its content file was found and read.
          u"warning/unreadableContent: 1 document file(s) are not readable RTF (empty, cut short, or not "
          u"downloaded). | Files/Docs/1.rtf | "_s}},
        {"mobileStub",
         [](PackageBuilder &b) {
             // Version 9 would be refused in an ordinary binder. Here it raises no finding,
             // because the binder that is read is Mobile/Binder.mob with its version 2.0, and the
             // stub merely points to it.
             b.binder("<ScrivenerProject Version=\"9\" MobileStub=\"Yes\"/>")
                 .file(u"Mobile/Binder.mob"_s, scrivx(standardItems(binderItem(A, u"Text"_s)), u"Version=\"2.0\""_s))
                 .file(u"Mobile/Data/"_s + A + u"/content.rtf"_s, rtf);
         },
         {u"warning/mobileStub: This project was created on iOS and has not been opened on the desktop yet. Tolvi "
          u"reads it, but will not change it. | Mobile/Binder.mob | "_s}},
        {"pendingMobileChanges",
         [](PackageBuilder &b) {
             base(b);
             b.file(u"Mobile/Data/x.rtf"_s, rtf).file(u"Files/Binder.mob"_s, "x");
             // Binder.mob is dated well before the .scrivx and is still reported, so an old date
             // does not hide a pending change. Fixed times also keep the row independent of how
             // fast the files are written.
             b.touch(u"Novel.scrivx"_s, 1700000000).touch(u"Files/Binder.mob"_s, 1600000000);
         },
         {u"warning/pendingMobileChanges: This project has changes from Scrivener for iOS that the desktop has not "
          u"merged yet. Open it in desktop Scrivener first; until then Tolvi shows it without those changes, "
          u"read-only. | Mobile/,Files/Binder.mob | "_s}},
        {"encodingFallback",
         [](PackageBuilder &b) {
             base(b);
             // Writes the binder a second time over the one from base(). The two UTF-8 bytes of
             // the accented letter become the single byte E9, which in UTF-8 would have to be
             // followed by two continuation bytes, so decoding fails and Latin-1 takes over.
             b.binder(scrivx(standardItems(binderItem(A, u"Text"_s, u"Caf\u00E9"_s))).replace("\xC3\xA9", "\xE9"));
         },
         {u"warning/encodingFallback: The binder file is not valid UTF-8; it was read as Latin-1, so some titles "
          u"may look wrong. | Novel.scrivx | "_s}},
        {"duplicateIds",
         [](PackageBuilder &b) {
             // Together with the scene from base() the same id now appears three times, once in
             // lower case. It still counts as one repeated id and is listed once.
             base(b, binderItem(A.toLower(), u"Text"_s) + binderItem(A, u"Text"_s));
         },
         {u"warning/duplicateIds: 1 binder item id(s) appear more than once. |  | ids=["_s + A + u"]"_s}},
        {"missingRootFolder",
         [](PackageBuilder &b) {
             // Type names are matched exactly. "Trashfolder" with a small f is therefore an
             // unknown type, and the Trash folder counts as missing along with the absent Research
             // folder.
             b.binder(scrivx(binderItem(u"D"_s, u"DraftFolder"_s) + binderItem(u"T"_s, u"Trashfolder"_s)));
         },
         {u"warning/missingRootFolder: The binder has no Research, Trash folder. |  | missing=[Research,Trash]"_s,
          u"warning/unknownItemTypes: Some binder items have types Tolvi does not know (Trashfolder). They are "
          u"shown as plain items and kept exactly as they are. |  | types={Trashfolder:1}"_s}},
        {"missingContent",
         [](PackageBuilder &b) {
             base(b, binderItem(B, u"Text"_s));
             // Of the four index entries only the one for B is reported: it has text, matches a
             // binder item despite its lower case, and has no content file. A has its file, one
             // entry has no id, and "nobody" is not an item.
             b.file(u"Files/search.indexes"_s,
                    (u"<SearchIndexes><Documents><Document ID=\""_s + B.toLower()
                     + u"\"><Text>words</Text></Document><Document ID=\""_s + A
                     + u"\"><Text>has its file</Text></Document><Document><Text>no id</Text></Document>"
                       u"<Document ID=\"nobody\"><Text>x</Text></Document></Documents></SearchIndexes>"_s)
                        .toUtf8());
             // The index must be newer than the binder here. The other way round the report would
             // gain the searchIndexStale finding.
             b.touch(u"Novel.scrivx"_s, 1600000000).touch(u"Files/search.indexes"_s, 1700000000);
         },
         {u"warning/missingContent: 1 document(s) had text when Scrivener last indexed them, but their files are "
          u"missing. Sync probably has not finished; wait for it, then reopen. | Files/Data/"_s
          + B + u"/content.rtf | "_s}},
        {"missingMedia",
         [](PackageBuilder &b) { base(b, binderItem(B, u"PDF"_s, u"P"_s, u"<MetaData><FileExtension>pdf</FileExtension></MetaData>"_s)); },
         {u"info/attachments: 1 PDF, image, web or other file item(s) are carried as research attachments: "
          u"viewable, not editable. |  | types={PDF:1}"_s,
          u"warning/missingMedia: 1 attachment file(s) are missing; sync may not have finished. | Files/Data/"_s + B
              + u"/content.pdf | "_s}},
        {"unreadableContent",
         [aFolder](PackageBuilder &b) {
             base(b);
             // One file is empty and the other begins with RTF in capitals, which the format does
             // not allow. The empty one replaces the content file that base() wrote.
             b.file(aFolder + u"/content.rtf"_s, "").file(aFolder + u"/notes.rtf"_s, "{\\RTF1}");
         },
         {u"warning/unreadableContent: 2 document file(s) are not readable RTF (empty, cut short, or not "
          u"downloaded). | "_s
          + aFolder + u"/content.rtf,"_s + aFolder + u"/notes.rtf | "_s}},
        {"unknownItemTypes",
         [](PackageBuilder &b) {
             // An item without a Type attribute is counted under an empty name. That is why the
             // message begins its list with a comma and the detail shows ":1" before "Mystery:2".
             base(b, u"<BinderItem UUID=\"X1\"><Title>t</Title></BinderItem>"_s + binderItem(u"X2"_s, u"Mystery"_s)
                         + binderItem(u"X3"_s, u"Mystery"_s));
         },
         {u"warning/unknownItemTypes: Some binder items have types Tolvi does not know (, Mystery). They are "
          u"shown as plain items and kept exactly as they are. |  | types={:1,Mystery:2}"_s}},
        {"attachments",
         [](PackageBuilder &b) {
             // W and C have no file, yet no missing attachment is expected, since their items name
             // no file extension. The PDF in the missingMedia row does name one.
             base(b, binderItem(B, u"Image"_s) + binderItem(u"W"_s, u"WebArchive"_s) + binderItem(u"C"_s, u"Image"_s));
             b.file(u"Files/Data/"_s + B + u"/content.png"_s, "png");
         },
         {u"info/attachments: 3 PDF, image, web or other file item(s) are carried as research attachments: "
          u"viewable, not editable. |  | types={Image:2,WebArchive:1}"_s}},
        {"orphanDataFolders",
         [](PackageBuilder &b) {
             base(b);
             // The second folder begins with the id of a real item but goes on with an x, so a
             // match on the beginning would wrongly accept it. Its file lies one level deeper, and
             // the report still names the folder directly under Files/Data.
             b.file(u"Files/Data/ABC/content.rtf"_s, rtf).file(u"Files/Data/"_s + A.toLower() + u"x/y/z.rtf"_s, rtf);
         },
         {u"info/orphanDataFolders: 2 data folder(s) belong to no binder item and are ignored. | Files/Data/ABC,"
          u"Files/Data/"_s
          + A.toLower() + u"x | "_s}},
        {"searchIndexStale",
         [](PackageBuilder &b) {
             base(b);
             b.file(u"Files/search.indexes"_s, "<SearchIndexes><Documents/></SearchIndexes>");
             // The index is older than the binder, which makes it stale. It lists no documents, so
             // nothing can be reported as missing content alongside.
             b.touch(u"Novel.scrivx"_s, 1700000000).touch(u"Files/search.indexes"_s, 1600000000);
         },
         {u"info/searchIndexStale: Scrivener's search index is older than the binder; it is only used as a hint. "
          u"| Files/search.indexes | "_s}},
        {"unknownXml",
         [](PackageBuilder &b) {
             // The unknown elements are written as Zeta, Gadget, Alpha and expected in
             // alphabetical order, with the path MetaData/Gadget for the nested one. Widget occurs
             // twice at the root and is listed twice. Colour is the unknown root attribute;
             // Version is known.
             b.binder(scrivx(standardItems(binderItem(A, u"Text"_s, u"S"_s,
                                                      u"<Zeta/><MetaData><Gadget/></MetaData><Alpha/>"_s)),
                             u"Version=\"2.0\" Colour=\"red\""_s, u"<Widget/><Widget/>"_s));
             b.file(u"Files/Data/"_s + A + u"/content.rtf"_s, rtf);
         },
         {u"info/unknownXml: The binder file has elements Tolvi does not know; they are kept exactly as written. | "
          u" | rootElements=[Widget,Widget]; itemElements=[Alpha,MetaData/Gadget,Zeta]; rootAttributes=[Colour]"_s}},
    };
}

TEST(ScrivPackageOpen, OnePackagePerCodeFolderAndZip)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        PackageBuilder b;
        row.build(b);
        // Taken from the folder above the package, so a file written next to it would be noticed
        // as well. It must come after build() and before the first opening.
        const QStringList before = snapshot(b.parent());
        const ScrivOpenResult folder = openFolder(b);
        EXPECT_EQ(describe(folder.report), row.expected);
        // A package is handed out exactly when the report has no blocker; warnings alone do not
        // hold it back.
        EXPECT_EQ(folder.report.ok(), folder.package != nullptr);
        if (row.zip) {
            const ScrivOpenResult zipped = openZip(b.zip(), u"Novel.scriv.zip"_s);
            EXPECT_EQ(describe(zipped.report), row.expected) << "zipped";
        }
        // Checked after both openings, so one comparison covers the folder and the zip.
        EXPECT_EQ(snapshot(b.parent()), before) << "opening wrote into the package";
        // The worded sentence of each finding, or none.
        for (const PreflightIssue &issue : folder.report.issues()) {
            // A finding need not have a sentence for the import sheet, but one that exists must
            // not be empty.
            const std::optional<QString> s = importWording(issue);
            if (s) {
                EXPECT_FALSE(s->isEmpty());
            }
        }
    }
}

TEST(ScrivPackageOpen, EveryCodeIsReachedByTheTable)
{
    QSet<QString> reached;
    for (const Row &row : rows()) {
        // Cuts the code out of an expected line. "warning/legacyFormat: This project" loses
        // everything up to the first slash, then everything from the first colon on, which leaves
        // legacyFormat.
        for (const QString &line : row.expected)
            reached.insert(line.section(u'/', 1).section(u':', 0, 0));
    }
    reached.insert(u"largeProject"_s); // the threshold test
    // Adding a code to preflightCodes without a row that triggers it fails here, with the name of
    // the code in the message.
    for (const PreflightCodeInfo &info : preflightCodes)
        EXPECT_TRUE(reached.contains(info.name.toString())) << info.name.toString().toStdString();
}

TEST(ScrivPackageOpen, BlockedOpeningsKeepEarlierWarnings)
{
    PackageBuilder b;
    // A lone placeholder and no binder. The placeholder warning is found first and has to survive
    // the blocker that ends the opening.
    b.file(u"Files/Data/X/.content.rtf.icloud"_s, "x");
    const ScrivOpenResult r = openFolder(b);
    EXPECT_EQ(codes(r.report), (QStringList{u"cloudPlaceholders"_s, u"scrivxMissing"_s}));
    EXPECT_EQ(r.report.issues()[1].message,
              u"No .scrivx file: this folder is not a Scrivener project, or its binder file is missing."_s);
    EXPECT_EQ(r.report.warnings().size(), 1);
    // importBlockers() returns the worded sentences of the blockers alone; the placeholder warning
    // must not be among them.
    EXPECT_EQ(importBlockers(r.report), QStringList{*importWording(r.report.issues()[1])});
    EXPECT_FALSE(r.package);

    PackageBuilder fallback;
    // E9 followed by P is not valid UTF-8. Read as Latin-1 it is an accented letter inside the
    // element name, so the XML is well formed but its root is some other element, and both
    // findings appear.
    fallback.binder("<Scrivener\xE9Project/>");
    EXPECT_EQ(codes(openFolder(fallback).report), (QStringList{u"encodingFallback"_s, u"notAScrivenerProject"_s}));
}

TEST(ScrivPackageOpen, VersionsAndLayouts)
{
    struct Case
    {
        const char *name;
        QString attrs;
        bool dataFiles;
        QStringList codes;
        std::optional<ScrivLayout> layout;
        QString detail;
    };
    // The version must be two numbers with a dot and nothing around them, so "2" and " 2.0" are
    // refused while "02.5" passes as major version 2. The line feed is written as a character
    // reference because XML turns a literal one in an attribute into a blank. For version 1.0 the
    // files decide the layout: without Files/Data it is Docs, with it Data plus a mismatch
    // warning.
    const Case cases[] = {
        {"2.0", u"Version=\"2.0\""_s, true, {}, ScrivLayout::Data, {}},
        {"1.0", u"Version=\"1.0\""_s, false, {u"legacyFormat"_s}, ScrivLayout::Docs, u"version=1.0"_s},
        {"1.0 with data files", u"Version=\"1.0\""_s, true, {u"legacyFormat"_s, u"layoutMismatch"_s},
         ScrivLayout::Data, u"version=1.0"_s},
        {"3.0", u"Version=\"3.0\""_s, true, {u"unsupportedFormatVersion"_s}, std::nullopt, u"version=3.0"_s},
        {"bare 2", u"Version=\"2\""_s, true, {u"unsupportedFormatVersion"_s}, std::nullopt, u"version=2"_s},
        {"leading blank", u"Version=\" 2.0\""_s, true, {u"unsupportedFormatVersion"_s}, std::nullopt,
         u"version= 2.0"_s},
        {"line feed after", u"Version=\"2.0&#10;\""_s, true, {u"unsupportedFormatVersion"_s}, std::nullopt,
         u"version=2.0\n"_s},
        {"none", u"Identifier=\"x\""_s, true, {u"unsupportedFormatVersion"_s}, std::nullopt, u"version=<none>"_s},
        {"02.5", u"Version=\"02.5\""_s, true, {}, ScrivLayout::Data, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        b.binder(scrivx(standardItems(binderItem(A, u"Text"_s)), c.attrs));
        if (c.dataFiles)
            b.file(u"Files/Data/"_s + A + u"/content.rtf"_s, rtf);
        const ScrivOpenResult r = openFolder(b);
        EXPECT_EQ(codes(r.report), c.codes);
        if (!c.codes.isEmpty()) {
            EXPECT_EQ(detailText(r.report.issues()[0].detail), c.detail);
        }
        // Stops the test on a mismatch, because the next check reads through the package pointer.
        ASSERT_EQ(r.package != nullptr, c.layout.has_value());
        if (c.layout) {
            EXPECT_EQ(r.package->project().layout(), *c.layout);
        }
    }
    PackageBuilder none;
    none.binder(scrivx(standardItems()));
    none.binder(none.root().isEmpty() ? QByteArray() : scrivx(standardItems(), u"Identifier=\"x\""_s));
    // value(0) gives a default issue if the list is empty, so a missing finding fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(openFolder(none).report.issues().value(0).message,
              u"The binder file has no format version, so Tolvi cannot tell how to read it."_s);
}

TEST(ScrivPackageOpen, MobileStubs)
{
    PackageBuilder unreadable;
    // This file is well-formed XML and even holds a Binder, but its root element is the wrong one.
    // That has to count as unreadable, just like the unclosed element in the next package.
    unreadable.binder("<ScrivenerProject MobileStub=\"Yes\"/>").file(u"Mobile/binder.mob"_s, "<Other><Binder/></Other>");
    const ScrivOpenResult r = openFolder(unreadable);
    ASSERT_EQ(codes(r.report), QStringList{u"mobileBinderMissing"_s});
    EXPECT_TRUE(r.report.issues()[0].message.contains(u"(Mobile/binder.mob) is unreadable."));

    PackageBuilder broken;
    broken.binder("<ScrivenerProject MobileStub=\"Yes\"/>").file(u"Mobile/binder.mob"_s, "<ScrivenerProject>");
    EXPECT_TRUE(openFolder(broken).report.issues().value(0).message.contains(u"is unreadable."));

    // A stub with a pending-looking Mobile folder is no pending change, and its
    // orphan candidates and search index lie under Mobile.
    PackageBuilder stub;
    // Only the ORPHAN folder under Mobile/Data is expected in the report. Files/Data/OTHER belongs
    // to no item either, but a stub's data folders are looked up under Mobile alone.
    stub.binder("<ScrivenerProject MobileStub=\"Yes\"/>")
        .file(u"Mobile/binder.mob"_s, scrivx(standardItems(binderItem(A, u"Text"_s))))
        .file(u"Mobile/Data/"_s + A + u"/content.rtf"_s, rtf)
        .file(u"Mobile/Data/ORPHAN/content.rtf"_s, rtf)
        .file(u"Files/Data/OTHER/content.rtf"_s, rtf)
        .file(u"Mobile/search.indexes"_s, "<S><Documents/></S>");
    // Dates the index before the mobile binder, so it must be reported as stale.
    stub.touch(u"Mobile/search.indexes"_s, 1000).touch(u"Mobile/binder.mob"_s, 2000);
    const ScrivOpenResult s = openFolder(stub);
    EXPECT_EQ(codes(s.report), (QStringList{u"mobileStub"_s, u"searchIndexStale"_s, u"orphanDataFolders"_s}));
    EXPECT_EQ(s.report.issues()[1].paths, QStringList{u"Mobile/search.indexes"_s});
    EXPECT_EQ(s.report.issues()[2].paths, QStringList{u"Mobile/Data/ORPHAN"_s});
    ASSERT_TRUE(s.package);
    EXPECT_EQ(s.package->project().layout(), ScrivLayout::Mobile);
    EXPECT_TRUE(s.package->project().stubDocument());
}

TEST(ScrivPackageOpen, LockJudgement)
{
    struct Case
    {
        const char *name;
        QString lock;
        QString openedAs;
        QString message;
        QString detail;
    };
    // The last piece of project_path is compared with the name the package was opened under.
    // Novel.scriv against Novel.scriv may be open; against Copy.scriv the lock is likely stale.
    // Without a path there is nothing to compare, so the cautious answer stands. A missing host
    // becomes "another computer". The binary row passes its length because the text holds a zero
    // byte.
    const Case cases[] = {
        {"same name", lockBody, u"Novel.scriv"_s, u"Open on Studio Mac (or left over"_s,
         u"assessment=LockAssessment.possiblyOpen"_s},
        {"other name", lockBody, u"Copy.scriv"_s,
         u"Scrivener left a lock from \"/Users/ana/Novel.scriv/\" on Studio Mac. This copy has a different name, "
         u"so the lock is probably left over from a copy or a crash. Tolvi opens it read-only and never removes "
         u"the lock."_s,
         u"assessment=LockAssessment.likelyStale"_s},
        {"no host", u"project_path=C:\\Books\\Copy.scriv"_s, u"Novel.scriv"_s,
         u"Scrivener left a lock from \"C:\\Books\\Copy.scriv\" on another computer."_s,
         u"assessment=LockAssessment.likelyStale"_s},
        {"no path", u"host=Mac"_s, u"Anything"_s, u"Open on Mac (or left over"_s,
         u"assessment=LockAssessment.possiblyOpen"_s},
        {"binary bytes", QString::fromLatin1("\x01\xFF\xFE\x00\x89PNG", 8), u"Novel.scriv"_s,
         u"Open on another computer (or left over from a crash)."_s, u"assessment=LockAssessment.possiblyOpen"_s},
        {"empty", {}, u"Novel.scriv"_s, u"Close the project in Scrivener on another computer and let sync finish"_s,
         u"assessment=LockAssessment.possiblyOpen; lock={}"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        base(b);
        // Latin-1 maps each character below 256 to one byte, so the binary row reaches the file
        // with exactly the bytes it was made from.
        b.file(u"Files/user.lock"_s, c.lock.toLatin1());
        const ScrivOpenResult r = openFolder(b, c.openedAs);
        ASSERT_EQ(codes(r.report), QStringList{u"userLock"_s});
        EXPECT_TRUE(r.report.issues()[0].message.contains(c.message)) << r.report.issues()[0].message.toStdString();
        // The parsed lock follows the assessment in the detail. Comparing just the beginning
        // leaves it out, except in the empty row, which spells it out.
        EXPECT_TRUE(detailText(r.report.issues()[0].detail).startsWith(c.detail));
        // The import sheet shows the check's own judgement.
        EXPECT_EQ(*importWording(r.report.issues()[0]), r.report.issues()[0].message);
    }
}

TEST(ScrivPackageOpen, ZipNameChangesTheLockJudgement)
{
    // A folder opened as Novel.scriv holds a lock of Novel.scriv; the same
    // files at the top of Backup.zip open as "Backup": stale.
    PackageBuilder b;
    base(b);
    b.file(u"Files/user.lock"_s, lockBody.toUtf8());
    // Looks at the first finding, which is the lock: base() adds nothing else to report.
    const auto assessment = [](const ScrivOpenResult &r) {
        return valueText(*r.report.issues().value(0).detail.value(u"assessment"));
    };
    EXPECT_EQ(assessment(openFolder(b)), u"LockAssessment.possiblyOpen"_s);
    EXPECT_EQ(assessment(openZip(b.zip(true), u"Backup.zip"_s)), u"LockAssessment.likelyStale"_s);

    // The other way: a folder renamed Copy.scriv is stale, a zip of its
    // files named Novel.scriv.zip opens as Novel.scriv.
    PackageBuilder copy(u"Copy.scriv"_s);
    base(copy);
    copy.file(u"Files/user.lock"_s, lockBody.toUtf8());
    EXPECT_EQ(assessment(openFolder(copy)), u"LockAssessment.likelyStale"_s);
    EXPECT_EQ(assessment(openZip(copy.zip(true), u"Novel.scriv.zip"_s)), u"LockAssessment.possiblyOpen"_s);
}

TEST(ScrivPackageOpen, Thresholds)
{
    struct Case
    {
        const char *name;
        int extraItems;
        qint64 bytes; // all files together
        QString message;
    };
    // Both limits are inclusive. 5000 items and 524288000 bytes, which is 500 times 1024 times
    // 1024, give no finding; one more of either does. The 4 stands for the three root folders and
    // the scene. A row with 0 bytes adds no filler file.
    const Case cases[] = {
        {"5000 items, 524288000 bytes", 5000 - 4, 524288000, {}},
        {"5001 items", 5001 - 4, 0, u"This is a large project (5001 items, "_s},
        {"one byte more", 0, 524288001,
         u"This is a large project (4 items, 500.0 MB). Opening and importing will take longer and use more "
         u"storage."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        QString extra;
        // Folders have no content file of their own, so thousands of them raise the item count
        // without adding other findings.
        for (int i = 0; i < c.extraItems; ++i)
            extra += u"<BinderItem UUID=\"E%1\" Type=\"Folder\"/>"_s.arg(i);
        const QByteArray binder = scrivx(standardItems(binderItem(A, u"Text"_s) + extra));
        b.binder(binder);
        b.file(u"Files/Data/"_s + A + u"/content.rtf"_s, rtf);
        // The filler takes up what the binder and the scene leave over, so that the three files
        // add up to exactly c.bytes. It is sparse and so needs hardly any disk space.
        if (c.bytes > 0)
            b.sparse(u"Files/big.bin"_s, c.bytes - binder.size() - rtf.size());
        const ScrivOpenResult r = openFolder(b);
        if (c.message.isEmpty()) {
            EXPECT_EQ(codes(r.report), QStringList());
            continue;
        }
        ASSERT_EQ(codes(r.report), QStringList{u"largeProject"_s});
        EXPECT_TRUE(r.report.issues()[0].message.startsWith(c.message)) << r.report.issues()[0].message.toStdString();
        const QString items = u"items="_s + QString::number(4 + c.extraItems) + u"; bytes="_s;
        EXPECT_EQ(detailText(r.report.issues()[0].detail),
                  c.bytes > 0 ? items + QString::number(c.bytes) : items + QString::number(binder.size() + rtf.size()));
        // The import sheet has a fixed sentence of its own for this code, without the numbers.
        EXPECT_EQ(*importWording(r.report.issues()[0]),
                  u"This is a large project, so importing it will take a while and use more storage."_s);
    }
}

TEST(ScrivPackageOpen, FiftyPathsAndTotal)
{
    // 50 is the most paths a finding lists. With 51 folders the list stops at 50, the message
    // still says 51, and the detail gains totalPaths; with 50 there is nothing to add.
    for (const int n : {50, 51}) {
        SCOPED_TRACE(n);
        PackageBuilder b;
        base(b);
        // The number is padded to three digits, as in ORPHAN007, so that the names are equally
        // long and sort in numeric order.
        for (int i = 0; i < n; ++i)
            b.file(u"Files/Data/ORPHAN%1/content.rtf"_s.arg(i, 3, 10, QChar(u'0')), rtf);
        const ScrivOpenResult r = openFolder(b);
        ASSERT_EQ(codes(r.report), QStringList{u"orphanDataFolders"_s});
        const PreflightIssue &issue = r.report.issues()[0];
        EXPECT_EQ(issue.paths.size(), 50);
        EXPECT_EQ(issue.message, QString::number(n) + u" data folder(s) belong to no binder item and are ignored."_s);
        EXPECT_EQ(detailText(issue.detail), n == 51 ? u"totalPaths=51"_s : QString());
        // The worded count comes from "totalPaths" when there is one.
        PreflightIssue asMissing = issue;
        // The same paths and detail under another code, because the sentence for missing content
        // begins with the count. For 51 folders the list alone would give 50.
        asMissing.code = PreflightCode::MissingContent;
        EXPECT_TRUE(importWording(asMissing)->startsWith(QString::number(n) + u" document(s)"_s));
    }
}

TEST(ScrivPackageOpen, SearchIndexEdgeCases)
{
    struct Case
    {
        const char *name;
        QByteArray index;
        bool placeholder;
        QStringList codes;
    };
    const QString doc = u"<S><Documents><Document ID=\""_s + B + u"\"><Text>%1</Text></Document></Documents></S>"_s;
    // Text made only of white space does not count as lost text. A placeholder for the content
    // file explains its absence, so just the placeholder is reported. An index with its last three
    // bytes cut off is dropped as a whole, although the entry for B in it is complete, and neither
    // damaged index gives a finding of its own.
    const Case cases[] = {
        {"text", doc.arg(u"words"_s).toUtf8(), false, {u"missingContent"_s}},
        {"blank text", doc.arg(u" \n\t "_s).toUtf8(), false, {}},
        {"cloud placeholder", doc.arg(u"words"_s).toUtf8(), true, {u"cloudPlaceholders"_s}},
        {"not well formed", doc.arg(u"words"_s).toUtf8().chopped(3), false, {}},
        {"binary", QByteArray("\x00\xFF\x01<", 4), false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        base(b, binderItem(B, u"Text"_s));
        b.file(u"Files/search.indexes"_s, c.index);
        // Both the folder and the file name differ in case from the id and from content.rtf, and
        // the placeholder must still be matched to item B.
        if (c.placeholder)
            b.file(u"Files/Data/"_s + B.toLower() + u"/.Content.rtf.icloud"_s, "x");
        // Keeps the index newer than the binder, so that staleness does not add a finding to these
        // rows.
        b.touch(u"Novel.scrivx"_s, 1000).touch(u"Files/search.indexes"_s, 2000);
        EXPECT_EQ(codes(openFolder(b).report), c.codes);
    }

    // 100,000 documents in the index, none of them an item.
    PackageBuilder big;
    base(big);
    // Each entry has text, so it would be reported if the opener did not first check that its id
    // belongs to a binder item.
    QByteArray many = "<S><Documents>";
    for (int i = 0; i < 100000; ++i)
        many += "<Document ID=\"N" + QByteArray::number(i) + "\"><Text>w</Text></Document>";
    big.file(u"Files/search.indexes"_s, many + "</Documents></S>");
    big.touch(u"Novel.scrivx"_s, 1000).touch(u"Files/search.indexes"_s, 2000);
    EXPECT_EQ(codes(openFolder(big).report), QStringList());
}

TEST(ScrivPackageOpen, RtfSniff)
{
    struct Case
    {
        QByteArray bytes;
        bool rtf;
    };
    // A byte order mark is accepted at the very start only, and white space may follow it; a blank
    // before the mark or two of its three bytes are refused. After that the text must go on with a
    // brace and a lower-case \rtf. The 5000 blanks show that the search is not limited to a short
    // window.
    const Case cases[] = {
        {"{\\rtf1", true},        {"\xEF\xBB\xBF\r\n {\\rtf1", true}, {"\t\t{\\rtf", true},
        {"", false},              {"{\\RTF1", false},                {"{\\rt", false},
        {"\xEF\xBB\xBF", false},  {"\xEF\xBB{\\rtf", false},         {" \xEF\xBB\xBF{\\rtf", false},
        {QByteArray(5000, ' ') + "{\\rtf1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.left(20).toStdString());
        EXPECT_EQ(looksLikeRtf(c.bytes), c.rtf);
        // The opener reads only a prefix, and finds the same.
        PackageBuilder b;
        base(b);
        b.file(u"Files/Data/"_s + A + u"/content.rtf"_s, c.bytes);
        // Runs the same bytes through an opening, which must agree with looksLikeRtf() even though
        // it does not load the whole file.
        EXPECT_EQ(codes(openFolder(b).report).contains(u"unreadableContent"_s), !c.rtf);
    }
    // The sync-conflict pattern wants eight digits for the date, so the name with seven is an
    // ordinary file. The bare word "conflict" is not enough either; it needs brackets or the
    // longer phrase.
    for (const auto &[name, conflict] : std::initializer_list<std::pair<QString, bool>>{
             {u"Novel (Ana's conflicted copy 2024-01-01).scrivx"_s, true},
             {u"x [CONFLICT].rtf"_s, true},
             {u"a.sync-conflict-20240101-120000-XYZ.rtf"_s, true},
             {u"a.sync-conflict-2024010-120000.rtf"_s, false},
             {u"conflict.rtf"_s, false}}) {
        EXPECT_EQ(isSyncConflictName(name), conflict) << name.toStdString();
    }
}

TEST(ScrivPackageOpen, VanishedFilesAndDamagedSettings)
{
    // A storage whose files are listed but read as absent.
    class Vanishing final : public ScrivStorage
    {
    public:
        explicit Vanishing(QStringList paths) : m_paths(std::move(paths)) {}
        std::optional<QByteArray> read(const QString &) const override { return std::nullopt; }
        // The listing still names the files, as when a sync client removes them between the
        // listing and the read.
        QStringList list() const override { return m_paths; }
        std::optional<ScrivFileStat> stat(const QString &) const override { return std::nullopt; }

    private:
        QStringList m_paths;
    };
    const ScrivOpenResult r = openStorage(
        std::make_shared<Vanishing>(QStringList{u"Files/Data/A/content.rtf"_s, u"Files/search.indexes"_s,
                                                u"Files/user.lock"_s, u"Novel.scrivx"_s}),
        u"Novel.scriv"_s);
    // The absent binder ends the opening with this one finding. The lock in the listing brings no
    // warning, as its content could not be read.
    EXPECT_EQ(codes(r.report), QStringList{u"scrivxUnreadable"_s});

    PackageBuilder b;
    base(b);
    // The title is trimmed and the absent category becomes an empty string. The script format is
    // cut short and its name is blank, so no name is expected from it.
    b.file(u"Settings/templateinfo.xml"_s, "<Template><Title> Short Story </Title></Template>")
        .file(u"Settings/scriptformat.xml"_s, "<ScriptFormat><Name>  </Name>");
    const ScrivOpenResult opened = openFolder(b);
    ASSERT_TRUE(opened.package);
    EXPECT_EQ(opened.package->templateInfo(), (ScrivTemplateInfo{u"Short Story"_s, u""_s}));
    EXPECT_EQ(opened.package->scriptFormatName(), std::nullopt);
    // Each rewrite is a package of its own: one opened before it would
    // refuse the changed file.
    b.file(u"Settings/scriptformat.xml"_s, "<ScriptFormat><Name> BBC Radio </Name></ScriptFormat>")
        .file(u"Settings/templateinfo.xml"_s, "<Template><Title/><Category/></Template>");
    const ScrivOpenResult rewritten = openFolder(b);
    ASSERT_TRUE(rewritten.package);
    EXPECT_EQ(rewritten.package->scriptFormatName(), u"BBC Radio"_s);
    // With title and category both empty there is no template information at all, which differs
    // from one that has a single empty field.
    EXPECT_EQ(rewritten.package->templateInfo(), std::nullopt);
    // Settings are extras: bytes that are no XML must leave the field absent and must not stop the
    // package from opening.
    b.file(u"Settings/templateinfo.xml"_s, "\xFF\xFE<<<");
    const ScrivOpenResult damaged = openFolder(b);
    ASSERT_TRUE(damaged.package);
    EXPECT_EQ(damaged.package->templateInfo(), std::nullopt);
}

TEST(ScrivPackageOpen, RealShapesAttachFilesAndSynopses)
{
    const auto fixtureBytes = [](const char *name) { return tolvi::test::readFixture(u"scriv/binders/"_s + QString::fromUtf8(name)); };
    PackageBuilder v3;
    // The folders are in lower case while the item is looked up as CCCC-SC1. The file paths must
    // keep the spelling on disk, or reading would fail where case matters.
    v3.binder(fixtureBytes("v3.scrivx"))
        .file(u"Files/Data/cccc-sc1/content.rtf"_s, rtf)
        .file(u"Files/Data/cccc-sc1/synopsis.txt"_s, "\xEF\xBB\xBF The scene. ")
        .file(u"Files/Data/EEEE-PDF/content.pdf"_s, "%PDF");
    const ScrivOpenResult r3 = openFolder(v3);
    ASSERT_TRUE(r3.package) << r3.report.toString().toStdString();
    EXPECT_EQ(codes(r3.report), (QStringList{u"duplicateIds"_s, u"attachments"_s}));
    const ScrivItem &scene = *r3.package->project()._byId().value(u"CCCC-SC1"_s).item;
    // The byte order mark is gone, but the blanks around the sentence stay: a synopsis is not
    // trimmed.
    EXPECT_EQ(scene.synopsis, u" The scene. "_s);
    ASSERT_TRUE(scene.files);
    EXPECT_EQ(scene.files->content.toString(), u"Files/Data/cccc-sc1/content.rtf"_s);
    EXPECT_EQ(r3.package->contentBytes(scene), rtf);
    // A notes file that does not exist gives no value, not an empty one.
    EXPECT_EQ(r3.package->notesBytes(scene), std::nullopt);
    const ScrivItem &pdf = *r3.package->project()._byId().value(u"EEEE-PDF"_s).item;
    EXPECT_EQ(pdf.files->media->toString(), u"Files/Data/EEEE-PDF/content.pdf"_s);

    PackageBuilder v2;
    // In the older layout a text with images is a folder, 12.rtfd, with its text in TXT.rtf. Items
    // have numbers, which the lookup holds as "ID:12". The synopsis ends in byte E9, is not valid
    // UTF-8 and is therefore read as Latin-1.
    v2.binder(fixtureBytes("v2.scrivx"))
        .file(u"Files/Docs/12.rtfd/TXT.rtf"_s, rtf)
        .file(u"Files/Docs/12_synopsis.txt"_s, "Syn\xE9");
    const ScrivOpenResult r2 = openFolder(v2);
    ASSERT_TRUE(r2.package) << r2.report.toString().toStdString();
    // Compares the first code alone, so other findings about this binder would not fail the test.
    EXPECT_EQ(codes(r2.report).first(), u"legacyFormat"_s);
    EXPECT_EQ(r2.package->project().layout(), ScrivLayout::Docs);
    const ScrivItem &twelve = *r2.package->project()._byId().value(u"ID:12"_s).item;
    EXPECT_EQ(twelve.files->content.toString(), u"Files/Docs/12.rtfd/TXT.rtf"_s);
    EXPECT_EQ(twelve.synopsis, u"Syn\u00E9"_s);

    PackageBuilder mobile;
    mobile.binder(fixtureBytes("mobile/Novel.scrivx"))
        .file(u"Mobile/binder.mob"_s, fixtureBytes("mobile/Mobile/binder.mob"))
        .file(u"Mobile/Data/M-S1/content.rtf"_s, rtf);
    const ScrivOpenResult rm = openFolder(mobile);
    ASSERT_TRUE(rm.package) << rm.report.toString().toStdString();
    EXPECT_EQ(codes(rm.report).first(), u"mobileStub"_s);
    EXPECT_TRUE(rm.package->project()._byId().value(u"M-S1"_s).item->files->content.exists);
}

TEST(ScrivPackageOpen, KeepsTheEventLoopTurning)
{
    PackageBuilder b;
    QString items;
    // Each item gets a content file, so the opener has 2,000 files to look into and cannot finish
    // in one short step.
    for (int i = 0; i < 2000; ++i) {
        const QString id = u"I%1"_s.arg(i);
        items += binderItem(id, u"Text"_s);
        b.file(u"Files/Data/"_s + id + u"/content.rtf"_s, rtf);
    }
    b.binder(scrivx(standardItems(items)));
    QTimer ticker;
    int ticks = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A timer with interval 0 fires on each turn of the event loop. If the opener did its reads
    // without giving control back, the count would stay near zero; slices of 16 give at least 2000
    // / 16 = 125 turns.
    ticker.start(0);
    const ScrivOpenResult r = openFolder(b);
    EXPECT_TRUE(r.report.ok());
    // 2,000 content reads in slices of 16.
    EXPECT_GE(ticks, 2000 / 16);
}

} // namespace

namespace {

TEST(ScrivPackageOpen, ContentIsSniffedFromAPrefix)
{
    // Entries far above the zip reader's limit: a full read would fail, the
    // sniff reads only how they begin. A local file is read as far, too.
    PackageBuilder b;
    base(b);
    // The blanks come after the RTF start, so the beginning alone tells the answer. The notes get
    // an x in front, which makes them the one unreadable file.
    QByteArray big = rtf + QByteArray(1 << 20, ' ');
    b.file(u"Files/Data/"_s + A + u"/content.rtf"_s, big).file(u"Files/Data/"_s + A + u"/notes.rtf"_s, "x" + big);
    const auto storage = ZipScrivStorage::open(b.zip(), u"Novel.scriv.zip"_s, ZipLimits{4096});
    // The storage pointer is copied, not moved, since the checks below still read from it.
    const ScrivOpenResult r = openStorage(storage, storage->name());
    EXPECT_EQ(describe(r.report),
              QStringList{u"warning/unreadableContent: 1 document file(s) are not readable RTF (empty, cut short, or "
                          u"not downloaded). | Files/Data/"_s
                          + A + u"/notes.rtf | "_s});
    // The same entry fails when read in full and succeeds as a prefix, so the good report above
    // cannot have come from a full read.
    EXPECT_THROW(storage->read(u"Files/Data/"_s + A + u"/content.rtf"_s), ScrivArchiveError);
    EXPECT_EQ(storage->readPrefix(u"Files/Data/"_s + A + u"/content.rtf"_s, 5), QByteArray("{\\rtf"));
    EXPECT_EQ(LocalScrivStorage(b.root()).readPrefix(u"Files/Data/"_s + A + u"/notes.rtf"_s, 3), QByteArray("x{\\"));
}

} // namespace

namespace {

// What a child saw, written back through a pipe: the sentences as UTF-8 and
// the rise of its peak resident size.
struct CapsSeen
{
    // Plain arrays and a number, with no pointers, because the bytes are copied to another
    // process, where a QString's pointer would mean nothing. In both arrays the first index is 0
    // for the folder and 1 for the zip.
    long peakRiseKilobytes = 0;
    char binder[2][400] = {};
    char item[2][400] = {};
};

// Taking the array by reference keeps its size, so sizeof gives 400 and not the size of a pointer.
// qstrncpy() cuts a longer sentence at 399 bytes and ends it with a zero.
void copySentence(char (&into)[400], const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    qstrncpy(into, utf8.constData(), sizeof into);
}

long ownPeakKilobytes()
{
    // On Linux ru_maxrss is in kilobytes. It is a high-water mark that does not fall when memory
    // is freed, so a short-lived large read still shows.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Files past the caps are refused from their sizes, so neither the folder nor
// the zip reads them: the peak stays far below either file.
TEST(ScrivPackageCaps, RefusesABinderAndAnItemFilePastTheirCapsBeforeReadingThem)
{
    // 100 MB is past the 64 MB cap for a binder, and 300 MB is past the 256 MB cap for an item
    // file. Sparse files give these sizes without filling the disk.
    PackageBuilder bigBinder;
    bigBinder.sparse(u"Novel.scrivx"_s, 100LL * 1024 * 1024);
    PackageBuilder bigItem;
    bigItem.binder(scrivx(standardItems(binderItem(A, u"Text"_s, u"Scene"_s))))
        .file(u"Files/version.txt"_s, "23")
        .sparse(u"Files/Data/"_s + A + u"/content.rtf"_s, 300LL * 1024 * 1024);
    // Zipped before the fork, so the memory this takes is spent before the child notes its
    // starting figure.
    const QByteArray binderZip = bigBinder.zip();
    const QByteArray itemZip = bigItem.zip();

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The peak never falls, so in this process the memory of earlier tests could hide a rise. The
    // child does the openings and reports the difference between two of its own readings.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CapsSeen seen;
        const long before = ownPeakKilobytes();
        // Created after the first reading, so that whatever the storages need to open also counts
        // towards the rise.
        const std::shared_ptr<const ScrivStorage> binders[2] = {
            std::make_shared<LocalScrivStorage>(bigBinder.root()), ZipScrivStorage::open(binderZip, u"Novel.scriv.zip"_s)};
        const std::shared_ptr<const ScrivStorage> items[2] = {
            std::make_shared<LocalScrivStorage>(bigItem.root()), ZipScrivStorage::open(itemZip, u"Novel.scriv.zip"_s)};
        for (int i = 0; i < 2; ++i) {
            const ScrivOpenResult opened = openStorage(binders[i], u"Novel.scriv"_s);
            // Without a blocker the buffer stays zeroed, and the parent then compares an empty
            // sentence and fails.
            if (!opened.report.blockers().isEmpty())
                copySentence(seen.binder[i], opened.report.blockers().first().message);
            // The large item file does not block the opening, which reads only its beginning. The
            // refusal comes when contentBytes() asks for the whole file. The words "read" and "not
            // opened" tell the parent which of the other two outcomes happened.
            const ScrivOpenResult item = openStorage(items[i], u"Novel.scriv"_s);
            try {
                if (item.package)
                    item.package->contentBytes(*item.package->project().draftFolder()->children.first());
                copySentence(seen.item[i], item.package ? u"read"_s : u"not opened"_s);
            } catch (const ScrivArchiveError &e) {
                copySentence(seen.item[i], e.message());
            }
        }
        seen.peakRiseKilobytes = ownPeakKilobytes() - before;
        (void)!write(pipeFds[1], &seen, sizeof seen);
        // Ends the child at once, without destructors or exit handlers. Returning would let it
        // carry on as a second test run and clean up the builders' folders that the parent still
        // owns.
        _exit(0);
    }
    // The parent's copy of the write end has to go first. With it open, the read below would wait
    // forever if the child died without writing; closed, the read returns 0.
    close(pipeFds[1]);
    CapsSeen seen;
    // The struct takes 1608 bytes on a 64-bit system, less than the 4096 that Linux writes to a
    // pipe in one piece, so a single read gets it whole.
    const ssize_t got = read(pipeFds[0], &seen, sizeof seen);
    close(pipeFds[0]);
    int status = 0;
    // Collects the child, so that it does not remain as a zombie.
    waitpid(child, &status, 0);
    // A smaller count means that the child ended before it could report, and the fields below
    // would be empty.
    ASSERT_EQ(got, ssize_t(sizeof seen));

    const QString binderSentence =
        u"The binder file Novel.scrivx is larger than 64 MB, more than Tolvi reads. Open the project in desktop "
        u"Scrivener first."_s;
    // The sentence names the binder file and not the package, so it is the same for the folder and
    // the zip.
    EXPECT_EQ(QString::fromUtf8(seen.binder[0]), binderSentence);
    EXPECT_EQ(QString::fromUtf8(seen.binder[1]), binderSentence);
    // Here the two differ: a folder's owner is told to split the file, a zip's owner to unzip it
    // first, and each sentence names what was opened.
    EXPECT_EQ(QString::fromUtf8(seen.item[0]),
              u"Novel.scriv holds a file of more than 256 MB (Files/Data/"_s + A
                  + u"/content.rtf), more than Tolvi imports. Remove or split it in desktop Scrivener, then import "
                    u"again."_s);
    EXPECT_EQ(QString::fromUtf8(seen.item[1]),
              u"Novel.scriv.zip holds a file that unpacks to more than 256 MB (Files/Data/"_s + A
                  + u"/content.rtf). Unzip it and choose the .scriv folder instead."_s);
#if !defined(__SANITIZE_ADDRESS__)
    // The limit is 64 MB, given in kilobytes. Loading the 100 MB binder or the 300 MB item even
    // once would pass it. Address sanitizer builds leave this out, as their own bookkeeping raises
    // the peak.
    EXPECT_LT(seen.peakRiseKilobytes, 64L * 1024);
#endif
}
