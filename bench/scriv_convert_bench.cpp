// Converting the content files of a generated 500-document, 300,000-word
// Scrivener package (Scrivener's RTF with italics, escapes, annotations and
// footnotes) into documents, against `unrtf --text` over the same files in
// the same run: once file by file (the tool started per file, as a caller
// would use it) and once over the whole novel in one RTF file, which leaves
// the tool's start-up out. Prints the times per 100,000 words and the ratios.
#include "scrivgen.h"

#include "scriv/scrivrtfconverter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace tolvi;
using namespace tolvi::scriv;

namespace {

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool runUnrtf(const QString &dir, const QStringList &files)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setStandardOutputFile(QProcess::nullDevice());
    const QStringList script{QStringLiteral("-c"),
                             QStringLiteral("for f in \"$@\"; do unrtf --text \"$f\" || exit 1; done"),
                             QStringLiteral("sh")};
    p.start(QStringLiteral("sh"), script + files);
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Novel.scriv"));
    const bench::ScrivGenerated made = bench::makeScrivPackage(root);
    if (made.documents != 500) {
        std::fprintf(stderr, "could not write the package\n");
        return 1;
    }
    QList<QByteArray> files;
    for (const QString &path : made.contentFiles)
        files.append(readAll(root + u'/' + path));
    // The whole novel as one file: every scene's paragraphs inside one
    // document group.
    QByteArray whole = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fnil\\fcharset0 Palatino-Roman;}\n";
    for (const QByteArray &f : files) {
        const qsizetype body = f.indexOf("\\pard");
        if (body >= 0)
            whole += f.mid(body, f.size() - body - 1);
    }
    whole += "}";
    const QString wholePath = dir.filePath(QStringLiteral("whole.rtf"));
    if (!bench::writeFile(wholePath, whole))
        return 1;

    constexpr int runs = 3;
    double oursFiles = 1e9, oursWhole = 1e9, unrtfFiles = 1e9, unrtfWhole = 1e9;
    qint64 words = 0, wholeWords = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        qint64 counted = 0;
        for (const QByteArray &f : files)
            counted += ScrivRtfConverter::convert(f, {}).toDocument().wordCount();
        oursFiles = std::min(oursFiles, since(start));
        words = counted;

        start = std::chrono::steady_clock::now();
        wholeWords = ScrivRtfConverter::convert(whole, {}).toDocument().wordCount();
        oursWhole = std::min(oursWhole, since(start));

        start = std::chrono::steady_clock::now();
        if (!runUnrtf(root, made.contentFiles))
            return 1;
        unrtfFiles = std::min(unrtfFiles, since(start));

        start = std::chrono::steady_clock::now();
        if (!runUnrtf(dir.path(), {QStringLiteral("whole.rtf")}))
            return 1;
        unrtfWhole = std::min(unrtfWhole, since(start));
    }
    const double per100k = 100000.0 / double(words);
    std::printf("%lld content files, %lld bytes, %lld words converted (%lld in the one-file novel)\n",
                static_cast<long long>(files.size()), static_cast<long long>(whole.size()),
                static_cast<long long>(words), static_cast<long long>(wholeWords));
    std::printf("file by file: ours %.0f ms (%.0f ms per 100,000 words), unrtf --text %.0f ms; ours/unrtf %.2fx\n",
                oursFiles * 1000, oursFiles * per100k * 1000, unrtfFiles * 1000, oursFiles / unrtfFiles);
    std::printf("one file:     ours %.0f ms (%.0f ms per 100,000 words), unrtf --text %.0f ms; ours/unrtf %.2fx\n",
                oursWhole * 1000, oursWhole * per100k * 1000, unrtfWhole * 1000, oursWhole / unrtfWhole);
    return 0;
}
