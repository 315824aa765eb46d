/*
 * Checks the word counter against a table of short texts, a fixture of counts, the general
 * category of single characters, and a regular expression run beside it on prose. A word starts
 * with a letter or a number and runs on through letters, numbers, apostrophes, right quotes and
 * hyphens. The fixture's texts pass through unescape before they are counted.
 */
#include "format/countwords.h"

#include "printers.h"
#include "testsupport.h"

#include <QList>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tolvi::format::countWords;

namespace {

// The fixture's escapes: "\uXXXX" is one UTF-16 code unit, so lone surrogates
// survive.
QString unescape(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An escape takes six units, the last at i + 5, which must lie inside the text. After a
        // match i moves by five and the loop adds the sixth; a sequence that is cut short or not
        // hexadecimal is copied as it stands.
        if (text[i] == u'\\' && i + 5 < text.size() && text[i + 1] == u'u') {
            bool ok = false;
            const ushort unit = text.mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out.append(QChar(unit));
                i += 5;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

} // namespace

TEST(CountWords, FollowsTheWordRule)
{
    struct Case
    {
        const char *name;
        QString text;
        int words;
    };
    const Case cases[] = {
        {"apostrophe joins, em dash separates", u"Don't stop\u2014now"_s, 3},
        {"hyphens join", u"rock-and-roll"_s, 1},
        {"full stop separates", u"3.14"_s, 2},
        {"leading right quote is not part of the word", u"\u2019tis"_s, 1},
        {"dashes and ellipsis only", u"\u2014 \u2026"_s, 0},
        {"accented letters", u"na\u00efve caf\u00e9"_s, 2},
        {"Cyrillic", u"\u041f\u0440\u0438\u0432\u0435\u0442 \u043a\u0430\u043a \u0434\u0435\u043b\u0430"_s, 3},
        {"Greek", u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03c3\u03b5 \u03cc\u03bb\u03bf\u03c5\u03c2"_s, 3},
        {"underscore separates", u"snake_case"_s, 2},
        {"astral letters", u"\U00010330\U00010331 \U0001D400"_s, 2},
        {"lone surrogate separates", u"a"_s + QChar(0xD800) + u"b"_s, 2},
        {"empty", u""_s, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countWords(c.text), c.words);
    }
}

// Vectors counted by the ECMAScript pattern itself (scripts/gen/countwords-vectors.mjs).
TEST(CountWords, MatchesTheEcmaScriptPatternAcrossScripts)
{
    const QString file = QString::fromUtf8(tolvi::test::readFixture(u"format/countwords.tsv"_s));
    int checked = 0;
    int line = 0;
    for (QStringView row : QStringView(file).split(u'\n')) {
        // Blank and comment rows are counted too, so the number in a failure message is the line
        // in the fixture.
        ++line;
        if (row.isEmpty() || row.startsWith(u'#'))
            continue;
        const qsizetype tab = row.indexOf(u'\t');
        ASSERT_GT(tab, 0) << "line " << line;
        const int expected = row.left(tab).toInt();
        const QString text = unescape(row.mid(tab + 1));
        EXPECT_EQ(countWords(text), expected) << "line " << line << ": " << text.toStdString();
        ++checked;
    }
    // Keeps a fixture that is empty or cut short from passing with little or nothing compared.
    EXPECT_GT(checked, 300);
}

// Each character of the first 256 alone is a word exactly when its general
// category is a letter or a number, ASCII punctuation and symbols included.
TEST(CountWords, CountsALoneCharacterByItsCategory)
{
    for (char16_t c = 0; c < 0x100; ++c) {
        const QChar::Category category = QChar::category(char32_t(c));
        // Both ranges rest on the order of QChar's categories, where the three number and the five
        // letter categories stand side by side. A superscript two, U+00B2, is in Number_Other and
        // counts as 1; a lone hyphen counts as 0.
        const bool word = (category >= QChar::Number_DecimalDigit && category <= QChar::Number_Other)
                          || (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        EXPECT_EQ(countWords(QString(QChar(c))), word ? 1 : 0) << "U+" << std::hex << int(c);
    }
}

// Plain prose is counted eight characters at a time: words, joiners and
// separators at every place within and across those groups, against the
// pattern's own count.
TEST(CountWords, CountsPlainProseAtEveryAlignment)
{
    const QRegularExpression pattern(u"[\\p{L}\\p{N}][\\p{L}\\p{N}'\u2019\\-]*"_s);
    const QStringList pieces = {u"Salt road, gulls over grey water."_s, u"don't-stop rock'n'roll"_s,
                                u"abcdefgh'ijklmnop-qrstuvwx yz"_s,  u" -'lead 'in ' - x-"_s,
                                u"12.5kg; 7th_of_9 A1b2C3d4E5"_s,      u"caf\u00e9 na\u00efve abcdefghijk\u00e9"_s};
    for (const QString &piece : pieces) {
        // Shifts 0 to 8 move the prose through the eight places in a group and on into the next
        // group.
        for (int shift = 0; shift < 9; ++shift) {
            const QString text = QString(shift, u'x') + u' ' + piece + piece;
            SCOPED_TRACE(text.toStdString());
            int expected = 0;
            for (auto it = pattern.globalMatch(text); it.hasNext(); it.next())
                ++expected;
            EXPECT_EQ(countWords(text), expected);
            // The slice starts at the space, so the word made of x's is gone: one word fewer,
            // except at shift 0, where there was none.
            EXPECT_EQ(countWords(QStringView(text).sliced(shift)), expected - (shift > 0 ? 1 : 0));
        }
    }
}
