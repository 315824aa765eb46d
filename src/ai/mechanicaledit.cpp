/*
 * Decides whether one text is only a light correction of another. `isMechanicalEdit` splits both
 * into words, aligns them by their longest common subsequence and gathers the differences into
 * hunks of removed and inserted words. Each inserted word must then pass `acceptable` against the
 * words removed in the same hunk. Words are views into the caller's texts throughout, so nothing
 * here may outlive them.
 */
#include "ai/mechanicaledit.h"

#include "common/text/whitespace.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <vector>

namespace tolvi::ai {

namespace {

// Built once on first use. The entries have no apostrophes because `core` strips them before the
// lookup: "He's" is looked up as "hes".
const QSet<QStringView> &agreementWords()
{
    static const QSet<QStringView> words = [] {
        static constexpr QStringView list[] = {
            u"he", u"she", u"they", u"him", u"her", u"them", u"his", u"hers", u"their", u"theirs", u"himself",
            u"herself", u"themselves", u"themself", u"it", u"its", u"itself", u"xe", u"xem", u"xyr", u"ze", u"zir",
            u"hes", u"shes", u"theyre", u"hed", u"shed", u"theyd", u"hell", u"shell", u"theyll", u"theyve",
            u"theres", u"was", u"were", u"is", u"are", u"has", u"have", u"does", u"do", u"goes", u"go", u"says",
            u"say", u"isnt", u"arent", u"wasnt", u"werent", u"hasnt", u"havent", u"doesnt", u"dont", u"man",
            u"woman", u"men", u"women", u"boy", u"girl", u"boys", u"girls", u"mr", u"mrs", u"ms", u"miss", u"mx",
            u"sir", u"madam", u"maam", u"lord", u"lady", u"king", u"queen", u"prince", u"princess", u"father",
            u"mother", u"son", u"daughter", u"brother", u"sister", u"husband", u"wife", u"uncle", u"aunt",
            u"nephew", u"niece", u"gentleman", u"gentlemen", u"ladies", u"sons", u"daughters", u"brothers",
            u"sisters", u"grandfather", u"grandmother", u"dad", u"mum", u"mom", u"papa", u"mama", u"boyfriend",
            u"girlfriend", u"actor", u"actress", u"waiter", u"waitress", u"monk", u"nun", u"duke", u"duchess",
            u"emperor", u"empress", u"heir", u"heiress", u"hero", u"heroine", u"widow", u"widower", u"fiance",
            u"fiancee", u"master", u"mistress", u"person", u"child", u"sibling", u"parent", u"spouse",
        };
        static_assert(std::size(list) == 128);
        return QSet<QStringView>(std::begin(list), std::end(list));
    }();
    return words;
}

QList<QStringView> words(QStringView text)
{
    QList<QStringView> out;
    qsizetype start = -1;
    // Runs one step past the end so that a word touching the end of the text is closed too; the
    // size test comes first, so `text[i]` is not read there.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text::isRegexSpace(text[i].unicode());
        if (space && start >= 0) {
            out.append(text.sliced(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

// A code point at i, joining a surrogate pair; `width` is its length.
char32_t codePointAt(QStringView s, qsizetype i, int &width)
{
    // A surrogate without its partner comes back as itself with width 1, so callers still move
    // forward.
    const char16_t c = s[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
        width = 2;
        return QChar::surrogateToUcs4(c, s[i + 1].unicode());
    }
    width = 1;
    return c;
}

bool isLetter(char32_t c)
{
    return QChar::isLetter(c);
}

// The word's Unicode letters and numbers, lower-cased.
QString core(QStringView word)
{
    QString kept;
    kept.reserve(word.size());
    for (qsizetype i = 0; i < word.size();) {
        int width = 1;
        const char32_t c = codePointAt(word, i, width);
        // Punctuation inside the word goes as well: "Don't," becomes "dont". The slice copies both
        // halves of a surrogate pair.
        if (QChar::isLetterOrNumber(c))
            kept.append(word.sliced(i, width));
        i += width;
    }
    return kept.toLower();
}

// Levenshtein over UTF-16 code units; lengths more than 2 apart are 3 at once.
int editDistance(QStringView a, QStringView b)
{
    // 3 is above the largest distance `acceptable` allows, so the exact value does not matter.
    if (std::abs(a.size() - b.size()) > 2)
        return 3;
    std::vector<int> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // One row serves the whole table: `diagonal` keeps the previous row's value at j - 1,
        // which the loop has already overwritten.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The tests run from pure punctuation through the same core, a near spelling and an agreement word
// to a capitalised name. "recieve" to "receive" passes with distance 2, as the removed core has
// more than four letters; "form" to "from" is also 2 but only 1 is allowed there.
bool acceptable(QStringView word, const QList<QStringView> &removed)
{
    const QString wordCore = core(word);
    if (wordCore.isEmpty())
        return true;
    for (QStringView r : removed) {
        const QString removedCore = core(r);
        if (removedCore == wordCore)
            return true;
        // Without this test a removed lone dash, whose core is empty, would let a one-letter word
        // such as "a" through at distance 1.
        if (!removedCore.isEmpty()) {
            const int allowed = removedCore.size() <= 4 ? 1 : 2;
            if (editDistance(removedCore, wordCore) <= allowed)
                return true;
        }
    }
    if (isAgreementWord(wordCore))
        return true;
    // A capitalised word after any leading non-letters, "(Mary" as well as
    // "Mary", is taken as a name.
    for (qsizetype i = 0; i < word.size();) {
        int width = 1;
        const char32_t c = codePointAt(word, i, width);
        if (isLetter(c)) {
            const QString first = word.sliced(i, width).toString();
            // The first letter settles it. A letter from a script without case equals its
            // lower-case form and so does not count as a capital.
            return first.toLower() != first;
        }
        i += width;
    }
    return false;
}

struct Hunk
{
    QList<QStringView> removed;
    QList<QStringView> inserted;
};

} // namespace

bool isAgreementWord(QStringView core)
{
    return agreementWords().contains(core);
}

bool isMechanicalEdit(QStringView current, QStringView proposed)
{
    const QList<QStringView> a = words(current);
    const QList<QStringView> b = words(proposed);
    const std::size_t n = std::size_t(a.size());
    const std::size_t m = std::size_t(b.size());
    // No hunk may insert more than it removes, so a longer text would fail in the end; leaving
    // here saves the table.
    if (m > n)
        return false;
    const std::size_t width = m + 1;
    if ((n + 1) * width > mechanicalEditCellLimit)
        return false;

    // Within the limit the shorter side has under 2,000 words, so every
    // count fits in 16 bits and the table stays at 8 MB or less.
    std::vector<quint16> table((n + 1) * width, 0);
    // `at(i, j)` is the number of words that can still be matched between `a` from i and `b` from
    // j. The extra last row and column stay 0, and filling from the end lets the walk below go
    // forwards.
    const auto at = [&](std::size_t i, std::size_t j) -> quint16 & { return table[i * width + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[qsizetype(i)] == b[qsizetype(j)] ? quint16(at(i + 1, j + 1) + 1)
                                                          : std::max(at(i + 1, j), at(i, j + 1));

    QList<Hunk> hunks;
    Hunk open;
    const auto close = [&] {
        if (!open.removed.isEmpty() || !open.inserted.isEmpty())
            hunks.append(std::move(open));
        open = {};
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[qsizetype(i)] == b[qsizetype(j)]) {
            close();
            ++i;
            ++j;
        } else if (j == m || (i < n && at(i, j + 1) < at(i + 1, j))) {
            // Taken when `b` is used up or when dropping this word keeps the longer match; a tie
            // inserts first. For "Tom was here" to "Tim was here" both choices leave 2, so "Tim"
            // is inserted, then "Tom" removed, and "was" closes the hunk.
            open.removed.append(a[qsizetype(i++)]);
        } else {
            open.inserted.append(b[qsizetype(j++)]);
        }
    }
    close();

    std::size_t total = 0;
    for (const Hunk &hunk : hunks) {
        // A bare deletion or a bare insertion is not a correction of anything.
        if (hunk.removed.isEmpty() || hunk.inserted.isEmpty())
            return false;
        if (hunk.inserted.size() > hunk.removed.size())
            return false;
        // Compared with every word removed in the hunk, not just the one at the same position.
        for (QStringView word : hunk.inserted)
            if (!acceptable(word, hunk.removed))
                return false;
        total += std::size_t(hunk.removed.size());
    }
    // Counts removed words only: of 5 words up to 3 may change. Two texts without words give 0 <=
    // 0 and pass.
    return total <= (n + 1) / 2;
}

} // namespace tolvi::ai
