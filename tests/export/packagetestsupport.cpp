/*
 * Supplies the package tests with sample manuscripts, a zip reader and a runner for outside
 * programs. A fixture is a binder tree plus paragraphs keyed by node id; it is either compiled
 * through ExportService from a temporary folder or written out as a whole project for a session to
 * use. Both ways go through writeFixture, which fills the session's folder and project before
 * anything else uses them. Missing or hanging tools are recorded as test failures, while broken
 * zips and failed file writes throw.
 */
#include "packagetestsupport.h"

#include "exporttestsupport.h"

#include "export/exportservice.h"
#include "format/localfsbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <cstdlib>

#include <unistd.h>
#include <stdexcept>

namespace tolvi::exporting::test {

namespace {

// Zip entry times are local times: every package test reads them in UTC.
const bool utcZone = [] {
    // This runs while static objects are initialised, ahead of the tests. tzset makes the C
    // library take up the new zone, and tools started later inherit it through the environment.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

using format::BinderNode;
using format::NodeKind;
using format::Paragraph;
using format::ParagraphKind;
using SRun = format::Run;

BinderNode node(const QString &id, NodeKind kind, const QString &title, const QString &extension,
                QList<BinderNode> children = {})
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    // Only text nodes have a file; roots and folders leave the field as it was. The path has to
    // match the one writeFixture builds: id s1 with .md gives text/s1.md.
    if (kind == NodeKind::Text)
        n.file = QStringLiteral("text/") + id + extension;
    n.children = std::move(children);
    return n;
}

// Writes the documents of a fixture into `folder` and opens `session` on it.
void writeFixture(FolderSession &session, const QString &folder, format::ProjectType type,
                  const QList<BinderNode> &roots, const QList<QPair<QString, QList<Paragraph>>> &texts,
                  const QString &extension)
{
    // The folder comes first because the texts below are written through it. Title, author and
    // structure are set only in the session here; writeProject is what puts them on disk.
    session.folder.emplace(std::make_shared<format::LocalFsBackend>(folder));
    format::ProjectMeta meta = format::ProjectMeta::create(QStringLiteral("Winter Road"), type, 0);
    meta.author = QStringLiteral("Jane Q. Public");
    session.project = ProjectSessionPort::OpenProject{meta, format::Structure(roots)};
    for (const auto &[id, paragraphs] : texts)
        session.folder->writeText(QStringLiteral("text/") + id + extension, format::DocumentText(paragraphs));
}

ExportManuscript compileFixture(format::ProjectType type, const QList<BinderNode> &roots,
                                const QList<QPair<QString, QList<Paragraph>>> &texts, const QString &extension,
                                bool newPage)
{
    // Declared before the session, so it is destroyed after it: the folder is still there as long
    // as the session may use it, and is removed on return.
    QTemporaryDir dir;
    FolderSession session;
    writeFixture(session, dir.path(), type, roots, texts, extension);
    // Every root is selected, in binder order, so front and back matter are compiled along with
    // the draft.
    QStringList rootIds;
    for (const BinderNode &r : roots)
        rootIds << r.id;
    return ExportService(session).compile(newPage, rootIds);
}

Paragraph para(const QString &id, QList<SRun> runs, ParagraphKind kind = ParagraphKind::Body)
{
    return Paragraph(id, runs, kind);
}

Paragraph line(const QString &id, ParagraphKind kind, const QString &text)
{
    // The text becomes one run without emphasis. A scene break passes an empty string and so still
    // has one run.
    return Paragraph(id, {SRun(text)}, kind);
}

} // namespace

QList<ZipEntry> readZip(const QByteArray &bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the memory with the caller's byte array, which libzip reads in place; the
    // archive is closed before this function returns, so the array need not live longer.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    // ZIP_CHECKCONS asks for stricter consistency checks, so an archive that a lenient reader
    // would accept can fail here.
    zip_t *z = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!z) {
        // A failed open leaves the source with us. After a successful one it belongs to the
        // archive, and zip_discard releases it.
        zip_source_free(source);
        throw std::runtime_error("not a zip");
    }
    QList<ZipEntry> out;
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        zip_stat_t st;
        zip_stat_index(z, index, 0, &st);
        ZipEntry e;
        e.name = QString::fromUtf8(st.name);
        e.stored = st.comp_method == ZIP_CM_STORE;
        e.mtime = st.mtime;
        zip_uint8_t opsys = 0;
        zip_file_get_external_attributes(z, index, 0, &opsys, &e.externalAttributes);
        // Extra fields are stored twice, in the entry's local header and in the central directory,
        // and the two can differ, so each place is counted separately.
        const zip_int16_t localCount = zip_file_extra_fields_count(z, index, ZIP_FL_LOCAL);
        const zip_int16_t centralCount = zip_file_extra_fields_count(z, index, ZIP_FL_CENTRAL);
        e.localExtraFields = localCount;
        e.centralExtraFields = centralCount;
        zip_file_t *f = zip_fopen_index(z, index, 0);
        // st.size is the uncompressed length, so the buffer holds the whole entry. An empty entry
        // skips the read and keeps empty data.
        e.data.resize(qsizetype(st.size));
        if (st.size > 0)
            zip_fread(f, e.data.data(), st.size);
        zip_fclose(f);
        out.append(e);
    }
    // Nothing was changed, so the archive is dropped without being written.
    zip_discard(z);
    return out;
}

QStringList entryNames(const QList<ZipEntry> &entries)
{
    // Order is kept, and readZip lists entries by index, so a test can also check where an entry
    // stands in the archive.
    QStringList names;
    for (const ZipEntry &e : entries)
        names << e.name;
    return names;
}

namespace {

// A fixture's binder and documents.
struct Fixture
{
    format::ProjectType type;
    QString extension;
    QList<BinderNode> roots;
    // Each id here has to be that of a text node in roots, since the file path is built from the
    // id on both sides.
    QList<QPair<QString, QList<Paragraph>>> texts;
};

Fixture novelFixture()
{
    const QString ext = QStringLiteral(".md");
    // Chapter One holds two texts, so a separator falls between scenes as well as at the explicit
    // break ps15. The folder Later sits inside Chapter Two to give a nested heading that does not
    // start a chapter of its own.
    const QList<BinderNode> roots = {
        node(u"front"_qs, NodeKind::FrontMatterRoot, u"Front Matter"_qs, ext,
             {node(u"ded"_qs, NodeKind::Text, u"Dedication"_qs, ext)}),
        node(u"draft"_qs, NodeKind::DraftRoot, u"Manuscript"_qs, ext,
             {node(u"c1"_qs, NodeKind::Folder, u"Chapter One"_qs, ext,
                   {node(u"s1"_qs, NodeKind::Text, u"Arrival"_qs, ext), node(u"s2"_qs, NodeKind::Text, u"Night"_qs, ext)}),
              node(u"c2"_qs, NodeKind::Folder, u"Chapter Two"_qs, ext,
                   {node(u"s3"_qs, NodeKind::Text, u"Morning"_qs, ext),
                    node(u"c2a"_qs, NodeKind::Folder, u"Later"_qs, ext,
                         {node(u"s4"_qs, NodeKind::Text, u"Evening"_qs, ext)})})}),
        node(u"back"_qs, NodeKind::BackMatterRoot, u"Back Matter"_qs, ext,
             {node(u"aft"_qs, NodeKind::Text, u"Afterword"_qs, ext)}),
    };
    // The runs cover italic, bold and both at once. ps12 has a line separator (U+2028) and a tab
    // inside one run, and ps14 has an ampersand and quotes, which a writer of XML must handle.
    const QList<QPair<QString, QList<Paragraph>>> texts = {
        {u"ded"_qs, {para(u"pded1"_qs, {SRun(u"For everyone who walked the road."_qs)})}},
        {u"s1"_qs,
         {para(u"ps11"_qs, {SRun(u"The road ran "_qs), SRun(u"north"_qs, true), SRun(u" past the "_qs),
                            SRun(u"old mill"_qs, false, true), SRun(u", and "_qs), SRun(u"nobody"_qs, true, true),
                            SRun(u" followed."_qs)}),
          para(u"ps12"_qs, {SRun(u"The sign said:\u2028Winter Road\tten miles."_qs)}),
          line(u"ps13"_qs, ParagraphKind::Heading2, u"The Inn"_qs),
          para(u"ps14"_qs, {SRun(u"Smoke & sparks rose; the door stood \"open\"."_qs)}),
          line(u"ps15"_qs, ParagraphKind::SceneBreak, QString()),
          para(u"ps16"_qs, {SRun(u"Later, the fire went out."_qs)})}},
        {u"s2"_qs, {para(u"ps21"_qs, {SRun(u"Night fell "_qs), SRun(u"early"_qs, true), SRun(u"."_qs)})}},
        {u"s3"_qs,
         {line(u"ps31"_qs, ParagraphKind::Heading3, u"Notes"_qs),
          para(u"ps32"_qs, {SRun(u"Morning came "_qs), SRun(u"slowly"_qs, false, true), SRun(u"."_qs)})}},
        {u"s4"_qs, {para(u"ps41"_qs, {SRun(u"The lamps were lit."_qs)})}},
        {u"aft"_qs, {para(u"paft1"_qs, {SRun(u"Thanks for reading."_qs)})}},
    };
    return {format::ProjectType::Novel, ext, roots, texts};
}

Fixture screenplayFixture()
{
    const QString ext = QStringLiteral(".fountain");
    // The act heading in the exported text comes from the folder title, as no paragraph holds it.
    const QList<BinderNode> roots = {
        node(u"draft"_qs, NodeKind::DraftRoot, u"Screenplay"_qs, ext,
             {node(u"a1"_qs, NodeKind::Folder, u"Act One"_qs, ext,
                   {node(u"sc1"_qs, NodeKind::Text, u"Cabin"_qs, ext), node(u"sc2"_qs, NodeKind::Text, u"Road"_qs, ext)})}),
    };
    using K = ParagraphKind;
    // The parentheticals already carry their parentheses, so an exporter that wraps them must not
    // add a second pair.
    const QList<QPair<QString, QList<Paragraph>>> texts = {
        {u"sc1"_qs,
         {line(u"pc11"_qs, K::SceneHeading, u"INT. CABIN - NIGHT"_qs),
          line(u"pc12"_qs, K::Action, u"Snow against the glass. Jane waits."_qs),
          line(u"pc13"_qs, K::Character, u"JANE"_qs), line(u"pc14"_qs, K::Parenthetical, u"(quietly)"_qs),
          line(u"pc15"_qs, K::Dialogue, u"He isn't coming."_qs), line(u"pc16"_qs, K::Character, u"TOM"_qs),
          line(u"pc17"_qs, K::Parenthetical, u"(beat)"_qs), line(u"pc18"_qs, K::Dialogue, u"I know."_qs),
          line(u"pc19"_qs, K::Transition, u"CUT TO:"_qs)}},
        {u"sc2"_qs,
         {line(u"pc21"_qs, K::SceneHeading, u"EXT. ROAD - DAY"_qs), line(u"pc22"_qs, K::Shot, u"CLOSE ON THE TRACKS"_qs),
          line(u"pc23"_qs, K::Action, u"Tracks lead away into the snow."_qs)}},
    };
    return {format::ProjectType::Screenplay, ext, roots, texts};
}

void writeProject(FolderSession &session, const QString &folder, const Fixture &f)
{
    // Has to run first: it fills the folder and the project that the next two lines dereference.
    // compileFixture does without those files because its session holds both values in memory.
    writeFixture(session, folder, f.type, f.roots, f.texts, f.extension);
    session.folder->writeMeta(session.project->meta);
    session.folder->writeStructure(session.project->structure);
}

} // namespace

ExportManuscript fixtureNovel(bool newPagePerChapter)
{
    const Fixture f = novelFixture();
    return compileFixture(f.type, f.roots, f.texts, f.extension, newPagePerChapter);
}

ExportManuscript fixtureScreenplay(bool newPagePerChapter)
{
    const Fixture f = screenplayFixture();
    return compileFixture(f.type, f.roots, f.texts, f.extension, newPagePerChapter);
}

void writeFixtureNovel(FolderSession &session, const QString &folder)
{
    // The session stays open on the folder after the call, so the caller has to keep the folder
    // for as long as it uses the session.
    writeProject(session, folder, novelFixture());
}

void writeFixtureScreenplay(FolderSession &session, const QString &folder)
{
    writeProject(session, folder, screenplayFixture());
}

ExportManuscript emptyManuscript()
{
    // Has title, author and separator but no documents; tests append their own where they need
    // some.
    ExportManuscript m;
    m.title = QStringLiteral("Winter Road");
    m.author = QStringLiteral("Jane Q. Public");
    m.type = QStringLiteral("novel");
    m.sceneSeparator = QStringLiteral("\u2042");
    return m;
}

QString requireTool(const QString &program)
{
    const QString path = QStandardPaths::findExecutable(program);
    // EXPECT records the failure but does not stop the test, so callers have to check for an empty
    // path themselves.
    EXPECT_FALSE(path.isEmpty()) << program.toStdString() << " is missing: run scripts/setup";
    return path;
}

ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs,
                   const QString &workingDirectory)
{
    ToolResult r;
    const QString path = requireTool(program);
    // requireTool has already recorded the failure, so the untouched result is enough.
    if (path.isEmpty())
        return r;
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    // A group of its own, so that a tool that hangs goes with every process it
    // started (soffice is a script that starts the office).
    p.setChildProcessModifier([] { setpgid(0, 0); });
    p.start(path, arguments);
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        // A negative id signals the whole process group, whose id equals the child's because of
        // setpgid(0, 0). The check matters: with no running process the id is 0, and kill would
        // then hit the test's own group.
        if (p.processId() > 0)
            ::kill(-pid_t(p.processId()), SIGKILL);
        // Collects the killed process before p is destroyed.
        p.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return r;
    }
    // After a crash the exit code means nothing, so -1 stands for it and a check for 0 fails.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are created, so callers can name a file in a folder that does not
    // exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An existing file is replaced. A write that takes fewer bytes than given counts as a failure,
    // just like a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace tolvi::exporting::test
