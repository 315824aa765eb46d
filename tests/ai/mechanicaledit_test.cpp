/*
 * Checks which rewrites of a paragraph count as mechanical, first with a table of small sentence
 * pairs and then with paragraphs large enough to reach the limit on the comparison table. The size
 * test also runs the same calls in a forked child, which sends its memory growth back through a
 * pipe and its verdict through its exit status. Two short tests pin the AI mode mapping and the
 * word set behind the pronoun rule.
 */
#include "ai/aimodepolicy.h"
#include "ai/mechanicaledit.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::isMechanicalEdit;

namespace {

struct EditCase
{
    // Shown by SCOPED_TRACE when a row fails, so it should state the rule the row stands for.
    const char *why;
    QString current;
    QString proposed;
    bool mechanical;
};

TEST(MechanicalEdit, JudgesEachKindOfChange)
{
    // Several rows sit on either side of one limit. "He went to Rome" to "She went to Paris"
    // changes 2 of 4 words and passes, while "She goes to Paris" changes 3 of 4 and fails. A
    // single replaced word is exempt from the half rule, as John to Mary changes 1 of 1. For
    // spelling, "cot" to "cut" is distance 1 and passes, "bag" to "dog" is distance 2 and too far
    // for three letters, yet "recieve" to "receive" is also distance 2 and passes because the word
    // is longer.
    const EditCase cases[] = {
        {"identical", u"He went home."_s, u"He went home."_s, true},
        {"both empty", u""_s, u"  \n"_s, true},
        {"a capitalised new word is a name", u"John went home."_s, u"Mary went home."_s, true},
        {"pronoun in the agreement set", u"He said no."_s, u"She said no."_s, true},
        {"spelling fix at distance 2 in a long core", u"I recieve it."_s, u"I receive it."_s, true},
        {"lower-case word at distance 3", u"The cat sat."_s, u"The dog sat."_s, false},
        {"one hunk of 3 over half of 3", u"He was here"_s, u"She is there"_s, false},
        {"punctuation only changes the core", u"Hello world"_s, u"Hello, world"_s, true},
        {"pure deletion", u"a very old man"_s, u"a old man"_s, false},
        {"longer proposal", u"a old man"_s, u"a very old man"_s, false},
        {"one-word paragraph replaced", u"John"_s, u"Mary"_s, true},
        {"name after an opening bracket", u"(John)"_s, u"(Mary"_s, true},
        {"letters outside ASCII stay in the core", u"a na\u00efve man"_s, u"a naive man"_s, true},
        {"empty current against one word", u""_s, u"Word"_s, false},
        {"short core allows only distance 1", u"the cot sat"_s, u"the cut sat"_s, true},
        {"short core refuses distance 2", u"a bag sat"_s, u"a dog sat"_s, false},
        {"punctuation-only word is acceptable", u"one two - three four"_s, u"one two \u2014 three four"_s, true},
        {"bracket then lower case is no name", u"the (cat) sat"_s, u"the (dog) sat"_s, false},
        {"two changes within half of four", u"He went to Rome"_s, u"She went to Paris"_s, true},
        {"three changes over half of four", u"He went to Rome"_s, u"She goes to Paris"_s, false},
        {"whitespace runs of any kind cut words", u"John\u00a0went\u3000home"_s, u"Mary went home"_s, true},
        {"agreement words are lower-cased first", u"the man left"_s, u"the WOMAN left"_s, true},
        {"two replaced by two within half", u"the cat sat down"_s, u"the Tom Cat down"_s, true},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isMechanicalEdit(c.current, c.proposed), c.mechanical);
    }
}

// Builds "w0 w1 w2 ..." with at most one word swapped for "Changed"; wordsText(3, 1) gives "w0
// Changed w2". The default of -1 matches no index and leaves the text plain. The capital matters,
// since a capitalised new word is accepted as a name and only the size can then make the answer
// false.
QString wordsText(int count, int changedAt = -1)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words.append(i == changedAt ? u"Changed"_s : u"w%1"_s.arg(i));
    return words.join(u' ');
}

// One "VmRSS"/"VmHWM" figure of this process, in KB.
long statusKb(const char *field)
{
    FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(field);
    // The colon after the field keeps a longer field name with the same beginning from matching.
    // strtol skips the blanks before the figure and stops at the unit after it. If no line
    // matches, kb stays -1.
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            kb = std::strtol(line + length + 1, nullptr, 10);
    std::fclose(status);
    return kb;
}

// Runs `body` in a child process and returns how far its resident size rose
// above where it started, in KB. The child starts with every page of this
// test program resident, which grows with the tests run before it, so the
// peak alone would measure the program rather than the body.
template <typename Body>
long childPeakKb(Body body)
{
    // The child works on its own copy of memory, so the figure has to come back through a pipe.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        const long start = statusKb("VmRSS");
        // Resets the peak to the resident size now.
        if (FILE *clear = std::fopen("/proc/self/clear_refs", "w")) {
            // fputs only fills the stdio buffer. The close passes the byte to the kernel, so it
            // has to happen before the body runs.
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const bool right = body();
        const long rise = statusKb("VmHWM") - start;
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &rise, sizeof rise);
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent, so test output isn't printed twice.
        _exit(right ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    long rise = -1;
    // A child that dies before writing leaves the pipe at end of file. The short read then gives
    // -1, which the check on rise below reports.
    if (::read(pipeEnds[0], &rise, sizeof rise) != ssize_t(sizeof rise))
        rise = -1;
    ::close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the answers in the child were wrong";
    EXPECT_GE(rise, 0) << "the child's resident size could not be read";
    return rise;
}

TEST(MechanicalEdit, RefusesTablesAboveTheCellLimitWithoutBuildingThem)
{
    // 2,000 x 2,000 words (exactly 4,000,000 cells) is answered; one more
    // word each way is false even though the change is a single name.
    const QString atLimitCurrent = wordsText(1999);
    // The table has one row and one column more than there are words: 1,999 words each way make
    // 2,000 x 2,000 cells, and 2,000 words make 2,001 x 2,001, which is 4,004,001.
    const QString atLimitProposed = wordsText(1999, 1000);
    EXPECT_TRUE(isMechanicalEdit(atLimitCurrent, atLimitProposed));
    EXPECT_FALSE(isMechanicalEdit(wordsText(2000), wordsText(2000, 1000)));
    EXPECT_FALSE(isMechanicalEdit(wordsText(200000), wordsText(200000, 5)))
        << "a whole-chapter paragraph must not allocate gigabytes";

#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps shadow memory and holds back freed blocks, which would distort the
    // resident size, hence the guard.
    const long peakKb = childPeakKb([&] {
        return isMechanicalEdit(atLimitCurrent, atLimitProposed) &&
               !isMechanicalEdit(wordsText(2000), wordsText(2000, 1000));
    });
    // The figures are in KB, so the bound is 64 MB. Spread over 4,000,000 cells that is under 17
    // bytes a cell, with the texts and word lists built in the child counted too.
    EXPECT_LT(peakKb, 64 * 1024);
#endif
}

TEST(AiModePolicy, MapsTheSettingMemberForMember)
{
    EXPECT_EQ(ai::policyFor(ai::AiMode::Off), ai::AiModePolicy::Off);
    EXPECT_EQ(ai::policyFor(ai::AiMode::Editing), ai::AiModePolicy::Editing);
    EXPECT_EQ(ai::policyFor(ai::AiMode::Full), ai::AiModePolicy::Full);
    EXPECT_EQ(ai::toString(ai::AiModePolicy::Editing), u"AiModePolicy.editing"_s);
    // The lookup is case-sensitive, and a name it doesn't know gives Off, so a damaged setting
    // can't switch AI on.
    EXPECT_EQ(ai::aiModeFromName(u"Full"), ai::AiMode::Off);
    EXPECT_EQ(ai::aiModeFromName(u""), ai::AiMode::Off);
}

TEST(MechanicalEdit, AgreementSetHoldsContractionsWithoutApostrophes)
{
    for (const QString &word : {u"theyre"_s, u"maam"_s, u"fiancee"_s, u"spouse"_s, u"he"_s})
        EXPECT_TRUE(ai::isAgreementWord(word)) << word.toStdString();
    // The lookup itself neither lower-cases nor strips apostrophes, so "She" and "they're" miss.
    // Callers have to normalise first, as isMechanicalEdit does for the WOMAN row in the table
    // above.
    for (const QString &word : {u"they're"_s, u"She"_s, u"cat"_s})
        EXPECT_FALSE(ai::isAgreementWord(word)) << word.toStdString();
}

} // namespace
