// Normalises a body of prose sentence by sentence and compares the rate with
// espeak-ng's text front end (`espeak-ng -q -x`, which also turns text into
// phonemes, so a different job: the nearest outside yardstick) on the same
// text in the same run.
//
//   normaliser_bench [folder of *.md files | text file]
//
// Without an argument it reads the committed test corpus. Prints the cold
// start (tables read, patterns compiled, first sentence), p50/p95/max per
// sentence and words per second of both, then runs the Google Benchmark loop
// over the same sentences.
#include "normaliser/normalizer.h"
#include "normaliser/pystring.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "benchmain.h"

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

namespace {

QString sourceRoot()
{
    // bench/normaliser_bench.cpp -> the project folder
    return QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir().absoluteFilePath(u".."_s);
}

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
        return readAll(sourceRoot() + u"/tests/fixtures/normaliser/corpus.txt"_s);
    if (QFileInfo(argument).isDir()) {
        QString text;
        const QDir dir(argument);
        for (const QString &name : dir.entryList({u"*.md"_s}, QDir::Files, QDir::Name))
            text += readAll(dir.filePath(name)) + u'\n';
        return text;
    }
    return readAll(argument);
}

QStringList sentencesOf(const QString &text)
{
    static const QRegularExpression cut(u"(?<=[.!?])\\s+|\\n+"_s);
    return text.split(cut, Qt::SkipEmptyParts);
}

// No lexicon ships with the benchmark: a word of three or more letters with a
// vowel counts as known, which sends about as many words down the lexicon
// paths as real prose does.
bool roughIsWord(const QString &w)
{
    static const QRegularExpression vowel(u"[aeiouy]"_s);
    return w.size() >= 3 && vowel.match(w).hasMatch();
}

std::unique_ptr<Normalizer> makeNormalizer()
{
    QHash<QString, QString> files;
    for (const QString &name : {u"abbreviations.txt"_s, u"units.txt"_s, u"chat.txt"_s, u"endings.txt"_s})
        files.insert(name, readAll(sourceRoot() + u"/assets/normaliser/"_s + name));
    return std::make_unique<Normalizer>(roughIsWord, files);
}

QStringList g_sentences;

void BM_Tokens(benchmark::State &state)
{
    auto n = makeNormalizer();
    qint64 words = 0;
    for (auto _ : state) {
        for (const QString &s : g_sentences) {
            benchmark::DoNotOptimize(n->tokens(s));
            words += pySplit(s).size();
        }
    }
    state.counters["words/s"] = benchmark::Counter(double(words), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tokens)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString argument;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            rest.push_back(argv[i]);
        else
            argument = QString::fromLocal8Bit(argv[i]);
    }
    const QString text = corpusText(argument);
    g_sentences = sentencesOf(text);
    qint64 words = 0;
    for (const QString &s : g_sentences)
        words += pySplit(s).size();

    QElapsedTimer timer;
    timer.start();
    auto n = makeNormalizer();
    n->tokens(g_sentences.value(0));
    const double coldMs = double(timer.nsecsElapsed()) / 1e6;

    std::vector<double> perSentence;
    perSentence.reserve(size_t(g_sentences.size()));
    QElapsedTimer whole;
    whole.start();
    for (const QString &s : g_sentences) {
        timer.start();
        n->tokens(s);
        perSentence.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    const double oursSeconds = double(whole.nsecsElapsed()) / 1e9;
    std::sort(perSentence.begin(), perSentence.end());
    const auto at = [&](double q) { return perSentence[size_t(q * double(perSentence.size() - 1))]; };

    std::printf("corpus: %lld sentences, %lld words\n", qint64(g_sentences.size()), words);
    std::printf("cold start: %.2f ms\n", coldMs);
    std::printf("per sentence: p50 %.1f us, p95 %.1f us, max %.1f us\n", at(0.5), at(0.95), perSentence.back());
    const double ours = double(words) / oursSeconds;
    std::printf("normaliser: %.0f words/s\n", ours);

    QProcess espeak;
    timer.start();
    espeak.start(u"espeak-ng"_s, {u"-q"_s, u"-x"_s, u"--stdin"_s});
    if (espeak.waitForStarted()) {
        espeak.write(g_sentences.join(u'\n').toUtf8());
        espeak.closeWriteChannel();
        espeak.waitForFinished(-1);
        espeak.readAllStandardOutput();
        const double espeakRate = double(words) / (double(timer.nsecsElapsed()) / 1e9);
        std::printf("espeak-ng -q -x: %.0f words/s\n", espeakRate);
        std::printf("ratio (normaliser / espeak-ng): %.2f\n", ours / espeakRate);
    } else {
        std::printf("espeak-ng not found; no ratio (scripts/setup installs it)\n");
    }

    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();
    return allMeasured ? 0 : 1;
}
