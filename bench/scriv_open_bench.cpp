// Opening a generated 5,000-item Scrivener package holding 500 MB of item
// files (indexing, the binder, every item's files found, every content file
// sniffed, every file stat-ed), against `du -sb` walking the same folder in
// the same run. The item files are sparse: each begins with real RTF and is
// extended to 100 KB without taking disk space. Prints both times, the ratio
// and the process's peak memory.
#include "scriv/localscrivstorage.h"
#include "scriv/scrivpackage.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

using namespace tolvi::scriv;

namespace {

// Includes the draft, research and trash folders, so makePackage() writes three scenes fewer.
constexpr int itemCount = 5000;
constexpr qint64 fileBytes = 100 * 1024; // 5,000 of them: 500 MB

// Writes the bytes and, when a size is given, extends the file to it; the added part reads as
// zeros. With the default of -1 the file ends after its bytes. The section call keeps what comes
// before the last slash, so "/a/b/c.rtf" makes the folder "/a/b". If the folder cannot be made,
// the open fails.
bool write(const QString &path, const QByteArray &bytes, qint64 size = -1)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    return size < 0 || f.resize(size);
}

// Writes 4,997 scenes of 102,400 bytes each, 511,692,800 bytes in all, then the binder that lists
// them.
bool makePackage(const QString &root)
{
    QString items;
    for (int i = 0; i < itemCount - 3; ++i) {
        // The same id names the binder item and its folder under Files/Data, which ties the two
        // together. The number is padded to eight digits: 42 gives
        // 00000042-0000-4000-8000-000000000000.
        const QString uuid = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 10, QChar(u'0'));
        items += QStringLiteral("<BinderItem UUID=\"%1\" Type=\"Text\"><Title>Scene %2</Title><MetaData>"
                                "<IncludeInCompile>Yes</IncludeInCompile></MetaData></BinderItem>\n")
                     .arg(uuid)
                     .arg(i);
        if (!write(root + QStringLiteral("/Files/Data/") + uuid + QStringLiteral("/content.rtf"),
                   "{\\rtf1\\ansi\\deff0 A scene.\\par}", fileBytes))
            return false;
    }
    const QString binder = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject "
                                          "Version=\"2.0\"><Binder><BinderItem UUID=\"D\" Type=\"DraftFolder\">"
                                          "<Title>Draft</Title><Children>\n")
        + items
        + QStringLiteral("</Children></BinderItem><BinderItem UUID=\"R\" Type=\"ResearchFolder\"/>"
                         "<BinderItem UUID=\"T\" Type=\"TrashFolder\"/></Binder></ScrivenerProject>\n");
    return write(root + QStringLiteral("/Novel.scrivx"), binder.toUtf8())
        && write(root + QStringLiteral("/Files/version.txt"), "23");
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Novel.scriv"));
    if (!makePackage(root)) {
        std::fprintf(stderr, "could not write the package\n");
        return 1;
    }

    constexpr int runs = 3;
    // Each side keeps its fastest of three runs; the start value is far above a real time, so the
    // first run replaces it.
    double ours = 1e9;
    double du = 1e9;
    QString duBytes;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        // Each run gets a new storage object, so nothing held in the previous one can shorten it.
        // waitFor() blocks until the open has finished.
        const ScrivOpenResult r =
            QCoro::waitFor(ScrivPackage::open(std::make_shared<LocalScrivStorage>(root), QStringLiteral("Novel.scriv")));
        ours = std::min(ours, seconds(start));
        // Checked after the time is taken. A package that opened with items missing would make the
        // comparison meaningless, so the program stops with the report.
        if (!r.package || r.package->project().allItems().size() != itemCount) {
            std::fprintf(stderr, "the package did not open whole:\n%s\n", qPrintable(r.report.toString()));
            return 1;
        }
        if (run == 0)
            std::printf("%s\n", qPrintable(r.report.toString()));

        start = std::chrono::steady_clock::now();
        QProcess p;
        // With -b du adds up apparent sizes, so the sparse files count at their full length rather
        // than by the blocks they occupy.
        p.start(QStringLiteral("du"), {QStringLiteral("-sb"), root});
        p.waitForFinished(-1);
        du = std::min(du, seconds(start));
        // du prints the size, a tab and the path; the first section is the size alone.
        duBytes = QString::fromLocal8Bit(p.readAllStandardOutput()).section(u'\t', 0, 0);
    }
    // The peak since the process started, so building the package counts too, while du, a child
    // process, does not.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("open of %d items, %s bytes: ours %.0f ms, du -sb %.0f ms (process included), ours/du %.1fx; "
                "peak memory %.1f MB\n",
                itemCount, qPrintable(duBytes), ours * 1000, du * 1000, ours / du, double(usage.ru_maxrss) / 1024);
    return 0;
}
