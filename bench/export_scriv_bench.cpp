// The seeded 150,000-word novel as a project folder, exported as a Scrivener
// zip by the export service, against `zip -r` of the same package written to a
// folder, in the same run. Best of three each; prints the ratio and the peak
// memory of our process.
#include "export/exportservice.h"
#include "exportnovel.h"

#include "format/localfsbackend.h"
#include "format/projectfolder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace tolvi;
using namespace tolvi::exporting;

namespace {

// What the export reads of an open project, over one folder.
class BenchSession : public ProjectSessionPort
{
public:
    // The session owns its copy of the folder object. Nothing is cached here: openProject asks the
    // folder for the metadata and structure again on each call.
    explicit BenchSession(format::ProjectFolder folder) : m_folder(std::move(folder)) {}
    std::optional<OpenProject> openProject() const override
    {
        return OpenProject{m_folder.readMeta(), m_folder.readStructure()};
    }
    bool hasOpenFolder() const override { return true; }
    format::DocumentText readText(const QString &path) const override { return m_folder.readText(path); }
    std::optional<format::ProjectFolder> openFolder() const override { return m_folder; }

private:
    format::ProjectFolder m_folder;
};

// The novel's chapters as documents of a project folder.
format::ProjectFolder writeNovel(const QString &root)
{
    format::ProjectFolder folder(std::make_shared<format::LocalFsBackend>(root));
    format::ProjectMeta meta = format::ProjectMeta::create(QStringLiteral("The Long Road"), format::ProjectType::Novel, 0);
    folder.writeMeta(meta);
    QList<format::BinderNode> chapters;
    // Numbers the blocks across the whole novel, not per chapter, so paragraph ids do not repeat
    // between documents.
    int n = 0;
    for (const ExportDocument &doc : bench::novel().documents) {
        QList<format::Paragraph> paragraphs;
        for (const ExportBlock &block : doc.blocks) {
            // Written in base 16 the ids run a00000, a00001 and so on, and stay six digits long
            // while n is below 0x600000. A block that is neither a paragraph nor a scene break
            // still uses up a number but writes nothing.
            const QString id = QString::number(0xa00000 + n++, 16);
            if (const auto *p = std::get_if<ParagraphBlock>(&block)) {
                QList<format::Run> runs;
                for (const ExportRun &r : p->runs)
                    runs.append(format::Run(r.text, r.italic, r.bold));
                paragraphs.append(format::Paragraph(id, runs));
            } else if (std::holds_alternative<SceneBreakBlock>(block)) {
                paragraphs.append(format::Paragraph(id, {}, format::ParagraphKind::SceneBreak));
            }
        }
        format::BinderNode node;
        // The size is read before this node is appended, so the first chapter is ch0 with its text
        // in text/ch0.md.
        node.id = QStringLiteral("ch%1").arg(chapters.size());
        node.kind = format::NodeKind::Text;
        node.title = doc.title;
        node.file = QStringLiteral("text/") + node.id + QStringLiteral(".md");
        folder.writeText(*node.file, format::DocumentText(paragraphs));
        chapters.append(node);
    }
    format::BinderNode draft;
    draft.id = QStringLiteral("draft");
    draft.kind = format::NodeKind::DraftRoot;
    draft.title = QStringLiteral("Manuscript");
    // This copies the list, so it has to come after the loop has added the last chapter.
    draft.children = chapters;
    format::BinderNode research;
    research.id = QStringLiteral("research");
    research.kind = format::NodeKind::ResearchRoot;
    research.title = QStringLiteral("Research");
    format::BinderNode trash;
    trash.id = QStringLiteral("trash");
    trash.kind = format::NodeKind::TrashRoot;
    trash.title = QStringLiteral("Trash");
    // Written last, once every text file that the tree names is in place.
    folder.writeStructure(format::Structure({draft, research, trash}));
    return folder;
}

// Returns the shortest run in milliseconds, since other work on the machine can only lengthen a
// run: 120, 110 and 115 give 110. The starting value only has to be larger than any real time.
double best(int runs, const std::function<void()> &work)
{
    double out = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        out = std::min(out, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return out;
}

// The result goes out through a pointer, so the service and the byte array must both live until
// the task has finished. The caller ensures this by waiting for it at once.
QCoro::Task<void> exportZip(const ExportService &service, QByteArray *out)
{
    auto exporting = service.exportFile(ExportFormat::Scrivener, true, {});
    *out = co_await exporting;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the folder, session and service, so it is destroyed after them and the
    // project stays on disk while they exist.
    QTemporaryDir work;
    const format::ProjectFolder folder = writeNovel(work.filePath(QStringLiteral("project")));
    const BenchSession session(folder);
    const ExportService service(session);

    QByteArray zip;
    // Each round replaces the previous archive, so the size printed below is that of the last one.
    const double ours = best(3, [&] { QCoro::waitFor(exportZip(service, &zip)); });

    const QString packages = work.filePath(QStringLiteral("packages"));
    QDir().mkpath(packages);
    // Written once, outside the timing, so the comparison figure covers only zip reading and
    // packing finished files. Our own figure covers the whole export call.
    const QString package = service.writeScrivener(packages);
    const QString zipped = work.filePath(QStringLiteral("floor.zip"));
    const double floor = best(3, [&] {
        // zip updates an archive that already exists, so without this the second and third rounds
        // would do different work from the first.
        QFile::remove(zipped);
        QProcess p;
        p.setWorkingDirectory(packages);
        // Running inside the parent folder and passing only the package's folder name makes the
        // archive's paths start at the package, without the temporary folder's path.
        p.start(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-q"), zipped, QDir(package).dirName()});
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            std::fprintf(stderr, "zip failed: %s\n", p.readAllStandardError().constData());
    });

    rusage usage{};
    // Counts this process only, so zip's memory is left out, while building the novel and writing
    // the project folder are included.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("150,000-word novel as a Scrivener zip: ours %.1f ms (%lld bytes), zip -r of the written package "
                "%.1f ms (%lld bytes), ours/zip %.2fx\n",
                ours, qlonglong(zip.size()), floor, qlonglong(QFileInfo(zipped).size()), ours / floor);
    std::printf("peak memory of our process: %.1f MB\n", double(usage.ru_maxrss) / 1024);
    return 0;
}
