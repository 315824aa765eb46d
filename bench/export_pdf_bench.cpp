// The seeded 150,000-word novel to PDF by our writer, with the shipped Literata
// faces embedded and with the standard Times faces, and the same novel with one
// word in twenty in another script (Hebrew, Arabic, Devanagari, Thai, Chinese),
// set in the computer's own faces, against LibreOffice
// converting our DOCX of the same novel to PDF (soffice --headless
// --convert-to pdf) in the same run. Prints both ratios, pages per second and
// the peak memory of our process and of LibreOffice.
#include "export/docxwriter.h"
#include "export/pdfwriter.h"
#include "exportnovel.h"

#include "common/assets/assetreader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include "benchmain.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace tolvi::exporting;

namespace {

using tolvi::bench::novel;
using tolvi::bench::novelWords;

// Seconds of 0 mark a run that was not measured, and main leaves its line out.
struct Run
{
    double seconds = 0;
    int pages = 0;
};
Run literataRun, timesRun, mixedRun, officeRun;
long oursPeakKb = 0;

// Finds the page tree by its exact spelling, so it depends on how our writer orders and spaces
// these keys: "/Type /Pages /Kids [3 0 R 5 0 R] /Count 2" gives 2. Only the last 4 MiB (1 << 22
// bytes) are searched, so the object must lie near the end of the file. Latin-1 turns each byte
// into one character, which lets binary streams pass through. Without a match the result is 0.
int pageCount(const QByteArray &pdf)
{
    static const QRegularExpression count(QStringLiteral("/Type /Pages /Kids \\[[^\\]]*\\] /Count (\\d+)"));
    return count.match(QString::fromLatin1(pdf.right(1 << 22))).captured(1).toInt();
}

// Returns the mean seconds per iteration. Whatever the callback leaves in its captured variables
// comes from the last iteration.
double timeIt(benchmark::State &state, const std::function<void()> &run)
{
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["words/s"] = benchmark::Counter(double(novelWords), benchmark::Counter::kIsIterationInvariantRate);
    return total / double(state.iterations());
}

// The novel with every twentieth word of its paragraphs in another script.
const ExportManuscript &mixedNovel()
{
    // Built once, on the first call, from a copy, so the novel that the other benchmarks share
    // stays unchanged.
    static const ExportManuscript m = [] {
        static const char16_t *const others[] = {u"\u05E9\u05DC\u05D5\u05DD", u"\u0633\u0644\u0627\u0645",
                                                 u"\u0928\u092E\u0938\u094D\u0924\u0947",
                                                 u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", u"\u4F60\u597D"};
        ExportManuscript out = novel();
        // The count runs on across runs, paragraphs and chapters, so short runs do not restart it.
        int n = 0;
        for (ExportDocument &d : out.documents)
            for (ExportBlock &b : d.blocks)
                if (auto *p = std::get_if<ParagraphBlock>(&b))
                    for (ExportRun &r : p->runs) {
                        // Splitting and joining on the same single space keeps the spacing. Two
                        // spaces in a row, or a space at the edge of a run, give an empty piece
                        // that counts as a word too.
                        QStringList words = r.text.split(u' ');
                        for (QString &w : words)
                            if (++n % 20 == 0)
                                w = QString::fromUtf16(others[(n / 20) % std::size(others)]);
                        r.text = words.join(u' ');
                    }
        return out;
    }();
    return m;
}

PdfFonts literataFonts()
{
    const tolvi::AssetReader assets = tolvi::AssetReader::besideProgram();
    PdfFonts fonts;
    fonts.regular = assets.bytes(u"assets/fonts/Literata-Regular.ttf");
    fonts.italic = assets.bytes(u"assets/fonts/Literata-Italic.ttf");
    fonts.bold = assets.bytes(u"assets/fonts/Literata-Bold.ttf");
    fonts.boldItalic = assets.bytes(u"assets/fonts/Literata-BoldItalic.ttf");
    return fonts;
}

// Measures one book with one choice of fonts; no fonts means the standard Times faces. The book
// and the fonts are arguments, so loading or building them is finished before the clock starts.
// The PDF is kept outside the timed callback so that its pages can be counted afterwards, untimed.
// The peak is the whole process's high-water mark, so it also covers the variants measured before
// this one.
void ours(benchmark::State &state, const std::optional<PdfFonts> &fonts, Run &run,
          const ExportManuscript &book = novel())
{
    QByteArray pdf;
    run.seconds = timeIt(state, [&] { pdf = exportPdf(book, fonts); });
    run.pages = pageCount(pdf);
    state.counters["pages"] = run.pages;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    oursPeakKb = usage.ru_maxrss;
}

void BM_PdfLiterata(benchmark::State &state)
{
    ours(state, literataFonts(), literataRun);
}
BENCHMARK(BM_PdfLiterata)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfLiterataFivePercentOtherScripts(benchmark::State &state)
{
    ours(state, literataFonts(), mixedRun, mixedNovel());
}
BENCHMARK(BM_PdfLiterataFivePercentOtherScripts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfTimes(benchmark::State &state)
{
    ours(state, std::nullopt, timesRun);
}
BENCHMARK(BM_PdfTimes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibreOfficeDocxToPdf(benchmark::State &state)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        state.SkipWithError("soffice is missing: run scripts/setup");
        return;
    }
    QTemporaryDir dir;
    const QString docx = dir.filePath(QStringLiteral("novel.docx"));
    QFile f(docx);
    f.open(QIODevice::WriteOnly);
    // The DOCX is made once, outside the timing, so LibreOffice is charged only for its own start,
    // reading and PDF writing. The file must be closed before soffice opens it, or buffered data
    // could be missing.
    f.write(exportDocx(novel()));
    f.close();
    // A profile of its own, made before timing, so that the first start's setup is not measured.
    const QString profile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("profile"))).toString();
    const auto convert = [&] {
        QProcess p;
        // A separate profile also keeps soffice from handing the job to an instance already
        // running under the user's own profile.
        p.start(soffice, {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                          QStringLiteral("--norestore"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                          QStringLiteral("--outdir"), dir.path(), docx});
        p.waitForFinished(-1);
    };
    convert();
    officeRun.seconds = timeIt(state, convert);
    // soffice names its result after the input, so novel.docx becomes novel.pdf in the output
    // folder.
    QFile out(dir.filePath(QStringLiteral("novel.pdf")));
    out.open(QIODevice::ReadOnly);
    QProcess info;
    // pdfinfo does the counting here, because pageCount expects our writer's spelling of the page
    // tree. If it cannot start, its output is empty and the page count is 0.
    info.start(QStringLiteral("pdfinfo"), {out.fileName()});
    info.waitForFinished(-1);
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.readAllStandardOutput()));
    officeRun.pages = m.captured(1).toInt();
    state.counters["pages"] = officeRun.pages;
}
// Two timed conversions, on top of the untimed one that sets up the profile. Real time is needed
// because the work is done in another process.
BENCHMARK(BM_LibreOfficeDocxToPdf)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // the asset reader finds the program's folder through it
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    const auto report = [](const char *name, const Run &r) {
        if (r.seconds > 0)
            std::printf("%-22s %8.1f ms  %5d pages  %7.0f pages/s", name, r.seconds * 1000, r.pages,
                        r.pages / r.seconds);
        // Comparing addresses keeps LibreOffice's own line from showing a ratio against itself. A
        // ratio above 1 means ours was faster: 6 s against 2 s prints 3.0x.
        if (r.seconds > 0 && officeRun.seconds > 0 && &r != &officeRun)
            std::printf("  LibreOffice/ours %.1fx", officeRun.seconds / r.seconds);
        if (r.seconds > 0)
            std::printf("\n");
    };
    report("ours, Literata", literataRun);
    report("ours, Times", timesRun);
    report("ours, 5% other scripts", mixedRun);
    // Shows what the other scripts cost: 3 s for the mixed novel against 2 s for the plain one
    // prints 1.50x.
    if (literataRun.seconds > 0 && mixedRun.seconds > 0)
        std::printf("5%% other scripts / Latin-only, Literata: %.2fx\n", mixedRun.seconds / literataRun.seconds);
    report("LibreOffice DOCX->PDF", officeRun);
    rusage children{};
    // Takes in every child waited for, pdfinfo as well, and reports the largest single process,
    // not their sum.
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("peak memory: our process %.1f MB (novel model included), LibreOffice %.1f MB\n",
                double(oursPeakKb) / 1024, double(children.ru_maxrss) / 1024);
    return allMeasured ? 0 : 1;
}
