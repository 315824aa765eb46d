// The word diff on two 10,000-word versions of a scene (one word changed in
// the middle; edits near both ends, which leaves a middle of almost the whole
// text and takes the one-removal-one-addition branch) and on the worst case
// that still builds the table, middles of 2,000 x 2,000 tokens. Each against
// git's word diff and GNU wdiff on the same texts in the same run; their times
// include starting the process and reading the files. Peak memory of the
// worst case is the growth of the process's high-water mark.

#include "contents/worddiff.h"

#include <QCoreApplication>
#include "benchwords.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

const QStringList &vocabulary = bench::wordVocabulary();

using bench::perCall;

long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Seconds per run of the program over the two files, or -1 when it is missing.
double toolSeconds(const QString &program, const QStringList &args, int repeats)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return -1;
    return perCall(repeats, [&] {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(-1);
    });
}

struct Pair
{
    const char *name;
    QString before;
    QString after;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString a = dir.filePath(u"a.txt"_s);
    const QString b = dir.filePath(u"b.txt"_s);
    QRandomGenerator random(42);

    // Worst case first, so the high-water mark grows by its table.
    QStringList left, right;
    for (int i = 0; i < 1000; ++i) {
        left << u"a%1"_s.arg(i);
        right << u"b%1"_s.arg(i);
    }
    const Pair worst{"2,000 x 2,000 tokens", left.join(u' ') + u" "_s, right.join(u' ') + u"\t"_s};
    const long peakBefore = peakKb();
    contents::diffWords(worst.before, worst.after);
    const long peakAfter = peakKb();

    const QStringList scene = bench::randomWords(random, 10000);
    QStringList middle = scene;
    middle[5000] = u"changed"_s;
    QStringList ends = scene;
    ends[3] = u"opening"_s;
    ends[9996] = u"closing"_s;
    const Pair pairs[] = {
        {"10,000 words, one changed in the middle", scene.join(u' '), middle.join(u' ')},
        {"10,000 words, edits near both ends", scene.join(u' '), ends.join(u' ')},
        worst,
    };

    std::printf("%-42s %12s %12s %8s %12s %8s\n", "case", "diffWords", "git", "ratio", "wdiff", "ratio");
    for (const Pair &pair : pairs) {
        for (const auto &[path, text] : {std::pair{a, pair.before}, std::pair{b, pair.after}}) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(text.toUtf8());
        }
        const double ours = perCall(5, [&] { contents::diffWords(pair.before, pair.after); });
        const double git = toolSeconds(u"git"_s,
                                       {u"diff"_s, u"--no-index"_s, u"--no-color"_s, u"--word-diff=porcelain"_s, a, b}, 5);
        const double wdiff = toolSeconds(u"wdiff"_s, {a, b}, 5);
        if (git <= 0 || wdiff <= 0) {
            std::fprintf(stderr, "git or wdiff is missing: run scripts/setup\n");
            return 1;
        }
        std::printf("%-42s %10.3f ms %10.3f ms %7.1fx %10.3f ms %7.1fx\n", pair.name, ours * 1e3, git * 1e3,
                    git / ours, wdiff * 1e3, wdiff / ours);
    }
    std::printf("git and wdiff times include starting the process and reading the files.\n");
    std::printf("peak memory growth of the 2,000 x 2,000 case: %ld KiB (the table alone is %lld KiB)\n",
                peakAfter - peakBefore, (2001LL * 2001 * 2) / 1024);
    return 0;
}
