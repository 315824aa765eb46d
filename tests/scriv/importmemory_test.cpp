// Memory of a whole import: a large document is converted and written in a
// bounded multiple of its own size, measured in a child process so that
// nothing else this program did counts towards the peak.
#include "scriv/localscrivstorage.h"
#include "scriv/scrivimporter.h"
#include "scriv/zipscrivstorage.h"
#include "packagebuilder.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace tolvi::scriv::test;
using namespace Qt::StringLiterals;

namespace {

QString uuid(int n) { return u"AAAAAAAA-0000-0000-0000-%1"_s.arg(n, 12, 10, QChar(u'0')); }

// A Scrivener-like document of about `bytes` bytes: paragraphs of prose with
// bold and italic groups and an accented letter.
QByteArray bookRtf(qsizetype bytes)
{
    const QByteArray block = "\\pard\\tx560\\fi360 The road ran {\\i west} past the salt flats, caf\\'e9 and all, "
                             "and {\\b nobody} came back the same way twice.\\par\n";
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\froman\\fcharset0 Times;}\n\\f0\\fs24 ";
    out.reserve(bytes + block.size() + 2);
    while (out.size() < bytes)
        out += block;
    out += '}';
    return out;
}

long ownPeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Seen
{
    long peakRiseKilobytes = -1;
    qint64 words = 0;
    char error[300] = {};
};

// Opens and imports the package in a child; what the child saw comes back through a pipe.
template <typename OpenStorage>
Seen importInChild(OpenStorage openStorage, const QString &destination)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        Seen seen;
        const long before = ownPeakKilobytes();
        try {
            const std::shared_ptr<const ScrivStorage> storage = openStorage();
            const ScrivOpenResult opened = QCoro::waitFor(ScrivPackage::open(storage, u"Novel.scriv"_s));
            if (!opened.package)
                throw UserError(opened.report.toString());
            const ScrivImporter importer;
            const ScrivImportResult result = QCoro::waitFor(importer.importPackage(
                opened.package, std::make_shared<FreshFolderBackend>(destination), {}, u"Novel.scriv"_s,
                PreflightReport(), u"Novel.scriv"_s, u"Salt Road"_s));
            seen.words = result.report.words;
        } catch (const UserError &e) {
            qstrncpy(seen.error, e.message().toUtf8().constData(), sizeof seen.error);
        }
        seen.peakRiseKilobytes = ownPeakKilobytes() - before;
        (void)!write(pipeFds[1], &seen, sizeof seen);
        _exit(0);
    }
    close(pipeFds[1]);
    Seen seen;
    const ssize_t got = read(pipeFds[0], &seen, sizeof seen);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(got, ssize_t(sizeof seen));
    return seen;
}

} // namespace

// Each document is written before the next is read: sixteen documents take
// about the peak of one, where holding every converted text until the end
// took the peak of one plus all sixteen texts. Measured: one 17 MB, sixteen
// 18 MB (19 MB from a zip); holding the texts took 3.4 times the peak of one.
TEST(ScrivImportMemory, ThePeakIsThatOfOneDocumentNotOfAllOfThem)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory makes the peak meaningless";
#endif
    constexpr qsizetype size = 3LL << 20;
    constexpr int documents = 16;
    const QByteArray document = bookRtf(size);
    auto package = [&](int count) {
        auto b = std::make_unique<PackageBuilder>();
        QString items;
        for (int i = 1; i <= count; ++i)
            items += binderItem(uuid(i), u"Text"_s, u"Scene %1"_s.arg(i));
        b->binder(scrivx(standardItems(items))).file(u"Files/version.txt"_s, "23");
        for (int i = 1; i <= count; ++i)
            b->file(u"Files/Data/"_s + uuid(i) + u"/content.rtf"_s, document);
        return b;
    };
    const auto one = package(1);
    const auto many = package(documents);
    const QByteArray manyZip = many->zip();

    QTemporaryDir oneDest, manyDest, manyZipDest;
    const Seen fromOne =
        importInChild([&] { return std::make_shared<LocalScrivStorage>(one->root()); }, oneDest.path());
    const Seen fromMany =
        importInChild([&] { return std::make_shared<LocalScrivStorage>(many->root()); }, manyDest.path());
    const Seen fromManyZip =
        importInChild([&] { return ZipScrivStorage::open(manyZip, u"Novel.scriv.zip"_s); }, manyZipDest.path());
    for (const Seen *seen : {&fromOne, &fromMany, &fromManyZip}) {
        EXPECT_STREQ(seen->error, "");
        ASSERT_GT(seen->peakRiseKilobytes, 0);
    }
    EXPECT_EQ(fromMany.words, documents * fromOne.words);
    EXPECT_EQ(fromManyZip.words, documents * fromOne.words);
    for (const Seen *seen : {&fromMany, &fromManyZip})
        EXPECT_LT(seen->peakRiseKilobytes, 5 * fromOne.peakRiseKilobytes / 2)
            << seen->peakRiseKilobytes / 1024 << " MB against " << fromOne.peakRiseKilobytes / 1024 << " MB";
    std::printf("peak rise: one document %ld MB, %d of them %ld MB, in a zip %ld MB\n",
                fromOne.peakRiseKilobytes / 1024, documents, fromMany.peakRiseKilobytes / 1024,
                fromManyZip.peakRiseKilobytes / 1024);
}

TEST(ScrivImportMemory, ALargeDocumentImportsInABoundedMultipleOfItsSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory makes the peak meaningless";
#endif
    constexpr qsizetype size = 40LL << 20;
    PackageBuilder b;
    b.binder(scrivx(standardItems(binderItem(uuid(1), u"Text"_s, u"Scene"_s))))
        .file(u"Files/version.txt"_s, "23")
        .file(u"Files/Data/"_s + uuid(1) + u"/content.rtf"_s, bookRtf(size));
    const QByteArray zip = b.zip();

    QTemporaryDir folderDest, zipDest;
    const Seen fromFolder =
        importInChild([&] { return std::make_shared<LocalScrivStorage>(b.root()); }, folderDest.path());
    const Seen fromZip =
        importInChild([&] { return ZipScrivStorage::open(zip, u"Novel.scriv.zip"_s); }, zipDest.path());
    for (const Seen *seen : {&fromFolder, &fromZip}) {
        EXPECT_STREQ(seen->error, "");
        EXPECT_GT(seen->words, 5'000'000);
        // Measured: 56 MB, under 1.5 times the document, nearly all of it
        // the file's own bytes while its text is converted and written a
        // stretch at a time (and later the written text, read back whole
        // for the first snapshot). Holding
        // the converted text whole in paragraphs of runs took 7 times the
        // document (280 MB); the RTF reader holding every character with
        // its byte range and style, and every token, took 19 times.
        EXPECT_LT(seen->peakRiseKilobytes, 160L << 10)
            << seen->peakRiseKilobytes / 1024 << " MB for a " << (size >> 20) << " MB document";
        std::printf("peak rise %ld MB for a %lld MB document\n", seen->peakRiseKilobytes / 1024,
                    (long long)(size >> 20));
    }
}
