// The pronunciation engine over a body of prose, sentence by sentence, against
// espeak-ng's text-to-phoneme pass (`espeak-ng -q -x`) on the same text in the
// same run.
//
//   pronunciation_bench [folder of *.md / *.txt files | text file]
//
// Without an argument it reads the normaliser's committed corpus. Prints the
// engine's load on the assembled voice data (the worker's start-up cost),
// words per second on a fresh engine's first pass (cold) and its second
// (warm), p50/p95/max per sentence, and the ratios to espeak-ng.
#include "pronunciation/dizione.h"

#include "normaliser/pystring.h"
#include "shippedvoice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;

namespace {

QString readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Could not read %s: %s\n", qPrintable(path), qPrintable(f.errorString()));
        std::exit(1);
    }
    return QString::fromUtf8(f.readAll());
}

QString corpusText(const QString &argument)
{
    if (argument.isEmpty())
        return readAll(QStringLiteral(TOLVI_SOURCE_ROOT) + u"/tests/fixtures/normaliser/corpus.txt"_s);
    if (QFileInfo(argument).isDir()) {
        QString text;
        const QDir dir(argument);
        for (const QString &name : dir.entryList({u"*.md"_s, u"*.txt"_s}, QDir::Files, QDir::Name))
            text += readAll(dir.filePath(name)) + u'\n';
        return text;
    }
    return readAll(argument);
}

QStringList sentencesOf(const QString &text)
{
    static const QRegularExpression cut(u"(?<=[.!?])\\s+|\\n+"_s);
    QStringList out;
    for (const QString &s : text.split(cut, Qt::SkipEmptyParts)) {
        if (!tolvi::normaliser::pyStrip(s).isEmpty())
            out.append(s);
    }
    return out;
}

// Seconds for the whole pass; per-sentence microseconds appended to `times`.
double pass(Dizione &engine, const QStringList &sentences, std::vector<double> &times)
{
    QElapsedTimer whole;
    whole.start();
    QElapsedTimer one;
    for (const QString &s : sentences) {
        one.start();
        try {
            engine.phonemize(s);
        } catch (const tolvi::normaliser::PhonemizeError &) {
        }
        times.push_back(double(one.nsecsElapsed()) / 1e3);
    }
    return double(whole.nsecsElapsed()) / 1e9;
}

void printSpread(const char *name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) { return times[size_t(q * double(times.size() - 1))]; };
    std::printf("%s per sentence: p50 %.1f us, p95 %.1f us, max %.1f us\n", name, at(0.5), at(0.95), times.back());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QStringList sentences = sentencesOf(corpusText(argument));
    qint64 words = 0;
    for (const QString &s : sentences)
        words += tolvi::normaliser::pySplit(s).size();
    if (words == 0) {
        std::fprintf(stderr, "No words to read.\n");
        return 1;
    }

    const DizioneData data = test::voiceData(QStringLiteral(TOLVI_VOICE_ASSETS));
    QElapsedTimer timer;
    timer.start();
    auto engine = Dizione::load(data);
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;

    std::vector<double> coldTimes, warmTimes;
    const double cold = double(words) / pass(*engine, sentences, coldTimes);
    const double warm = double(words) / pass(*engine, sentences, warmTimes);

    std::printf("corpus: %lld sentences, %lld words\n", qint64(sentences.size()), words);
    std::printf("load: %.1f ms\n", loadMs);
    printSpread("cold", coldTimes);
    printSpread("warm", warmTimes);
    std::printf("engine: cold %.0f words/s, warm %.0f words/s\n", cold, warm);

    QProcess espeak;
    timer.start();
    espeak.start(u"espeak-ng"_s, {u"-q"_s, u"-x"_s, u"--stdin"_s});
    if (!espeak.waitForStarted()) {
        std::printf("espeak-ng not found; no ratio (scripts/setup installs it)\n");
        return 0;
    }
    espeak.write(sentences.join(u'\n').toUtf8());
    espeak.closeWriteChannel();
    espeak.waitForFinished(-1);
    espeak.readAllStandardOutput();
    const double espeakRate = double(words) / (double(timer.nsecsElapsed()) / 1e9);
    std::printf("espeak-ng -q -x: %.0f words/s\n", espeakRate);
    std::printf("ratio cold / espeak-ng: %.2f, warm / espeak-ng: %.2f\n", cold / espeakRate, warm / espeakRate);
    return 0;
}
