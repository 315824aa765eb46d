// The mechanical-edit guard on paragraphs of 50, 500 and 1,900 words with one
// word changed, against the floor of splitting both texts into words and
// comparing the lists once, and against Python's difflib.SequenceMatcher on
// the same word lists (the nearest outside yardstick; it is run with
// /usr/bin/python3 and timed inside Python). Then the writing-rule check of a
// 5,000-word chapter under 40 banned phrases, against the floor of one
// case-insensitive plain search per phrase.

#include "ai/values/humaniser.h"
#include "ai/mechanicaledit.h"

#include "benchwords.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

const QStringList &vocabulary = bench::wordVocabulary();

using bench::perCall;

// Seconds per SequenceMatcher run, or a negative number without Python.
double difflibSeconds(const QStringList &a, const QStringList &b, int repeats)
{
    QTemporaryFile file;
    if (!file.open())
        return -1;
    file.write((a.join(u' ') + u'\n' + b.join(u' ') + u'\n').toUtf8());
    file.flush();
    QProcess python;
    python.start(u"/usr/bin/python3"_s,
                 {u"-c"_s, u"import difflib, sys, time\n"
                           u"a, b = [l.split() for l in open(sys.argv[1]).read().splitlines()]\n"
                           u"n = int(sys.argv[2])\n"
                           u"t = time.perf_counter()\n"
                           u"for _ in range(n):\n"
                           u"    difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes()\n"
                           u"print((time.perf_counter() - t) / n)\n"_s,
                  file.fileName(), QString::number(repeats)});
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main()
{
    QRandomGenerator random(57);
    std::printf("isMechanicalEdit, one word renamed\n");
    for (const int count : {50, 500, 1900}) {
        const QStringList current = bench::randomWords(random, count);
        QStringList proposed = current;
        proposed[count / 2] = u"Marianne"_s;
        const QString a = current.join(u' ');
        const QString b = proposed.join(u' ');
        const int repeats = count < 100 ? 20000 : count < 1000 ? 200 : 20;

        bool answer = false;
        const double ours = perCall(repeats, [&] { answer = ai::isMechanicalEdit(a, b) || answer; });
        bool same = false;
        const double floor = perCall(repeats * 10, [&] {
            const QStringList x = a.split(u' ', Qt::SkipEmptyParts);
            const QStringList y = b.split(u' ', Qt::SkipEmptyParts);
            same = same || x == y;
        });
        const double difflib = difflibSeconds(current, proposed, repeats);
        std::printf("  %4d words: %10.1f us (answer %s); floor %8.2f us, ratio %.1f", count, ours * 1e6,
                    answer ? "true" : "false", floor * 1e6, ours / floor);
        if (difflib > 0)
            std::printf("; difflib %10.1f us, ratio %.2f\n", difflib * 1e6, ours / difflib);
        else
            std::printf("; /usr/bin/python3 not found, no difflib ratio\n");
    }

    ai::Humaniser rules;
    for (int i = 0; i < 40; ++i)
        rules.banned.append(u"%1 it's %2 %3"_s.arg(vocabulary[i % 24], vocabulary[(i * 7) % 24]).arg(i));
    QStringList chapterWords = bench::randomWords(random, 5000);
    for (int i = 0; i < 5000; i += 97)
        chapterWords[i] += u" \u2014"_s;
    for (int i = 40; i < 5000; i += 500)
        chapterWords[i] = u"was not the salt, it was"_s;
    const QString chapter = chapterWords.join(u' ');
    qsizetype issues = 0;
    rules.lint(chapter); // the banned-phrase patterns are built on the first call
    const double lint = perCall(20, [&] { issues = rules.lint(chapter).size(); });
    qsizetype found = 0;
    const double search = perCall(20, [&] {
        for (const QString &phrase : rules.banned)
            found += chapter.indexOf(phrase, 0, Qt::CaseInsensitive);
    });
    std::printf("lint, 5,000 words under 40 banned phrases: %.2f ms (%lld issues); plain search floor %.2f ms, "
                "ratio %.1f\n",
                lint * 1e3, qlonglong(issues), search * 1e3, lint / search);
    return found == -2 ? 1 : 0;
}
