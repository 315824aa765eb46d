/*
 * Checks a regular-expression layer that takes Python patterns, rewrites them for PCRE2 and offers
 * Python-like calls on the result. One test replays recorded Python results; others fix the
 * rewritten text, the known differences, the refused patterns and the match accessors. The last
 * two feed hostile texts and compile the patterns of the rule chains. Offsets are UTF-16 positions
 * in the QString, so a character beyond the basic plane counts as two.
 */
#include "normaliser/pyre.h"

#include "normaliser/pyerrors.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "printers.h"
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

namespace {

// Flattens a match into start and end pairs, whole match first: a pattern with two groups gives
// six numbers. The loop includes groupCount() because group 0 is not part of that count.
std::vector<qsizetype> spansOf(const PyMatch &m)
{
    std::vector<qsizetype> out;
    for (int g = 0; g <= m.groupCount(); ++g) {
        out.push_back(m.start(g));
        out.push_back(m.end(g));
    }
    return out;
}

// Reads the same flat layout from the vectors, so both sides compare directly. A value that is not
// an array gives an empty list.
std::vector<qsizetype> spansOf(const QJsonValue &v)
{
    std::vector<qsizetype> out;
    for (const QJsonValue &x : v.toArray())
        out.push_back(x.toInteger());
    return out;
}

std::string show(const QString &s)
{
    return s.toStdString();
}

} // namespace

// Scan, match at every code-point offset and fullmatch against Python 3.11's re
// (scripts/gen/normaliser_re_vectors.py); split, findall and sub follow the scan.
TEST(PyRe, MatchesPythonOnCommittedVectors)
{
    const QJsonObject root = QJsonDocument::fromJson(tolvi::test::readFixture(u"normaliser/re_vectors.json"_s)).object();
    const QJsonArray cases = root[u"cases"].toArray();
    // An unreadable or broken fixture parses to no cases, and the loop would then pass without
    // checking anything.
    ASSERT_GE(cases.size(), 40);
    for (const QJsonValue &cv : cases) {
        const QJsonObject c = cv.toObject();
        const QString pattern = c[u"pattern"].toString(), flags = c[u"flags"].toString();
        SCOPED_TRACE(c[u"name"].toString().toStdString() + " /" + show(pattern) + "/" + show(flags));
        // Only the letters "a" and "i" of the recorded flags have an effect here.
        const PyRe re(pattern, {.ascii = flags.contains(u'a'), .ignoreCase = flags.contains(u'i')});
        const QJsonArray subjects = c[u"subjects"].toArray(), results = c[u"results"].toArray();
        for (qsizetype k = 0; k < subjects.size(); ++k) {
            const QString s = subjects[k].toString();
            // Subjects and results are parallel arrays, paired by index.
            const QJsonObject want = results[k].toObject();
            SCOPED_TRACE("subject " + show(s));

            std::vector<std::vector<qsizetype>> scan;
            for (const PyMatch &m : re.finditer(s))
                scan.push_back(spansOf(m));
            std::vector<std::vector<qsizetype>> wantScan;
            QStringList wantFindall, wantSplit;
            QString wantSub;
            qsizetype last = 0;
            // The expected findall, split and sub results are built from the recorded spans. For
            // \d on "a1b2" the spans are 1-2 and 3-4, which gives findall "1", "2", split "a",
            // "b", "" and sub "a<1>b<2>".
            for (const QJsonValue &m : want[u"scan"].toArray()) {
                wantScan.push_back(spansOf(m));
                // The first two numbers of a span list are the whole match; groups play no part in
                // the three derived results.
                const qsizetype a = wantScan.back()[0], b = wantScan.back()[1];
                wantFindall.append(s.mid(a, b - a));
                wantSplit.append(s.mid(last, a - last));
                wantSub += s.mid(last, a - last) + u'<' + s.mid(a, b - a) + u'>';
                last = b;
            }
            // The text after the last match is added even when empty, so split has one piece more
            // than there are matches.
            wantSplit.append(s.mid(last));
            wantSub += s.mid(last);
            EXPECT_EQ(scan, wantScan) << "scan";
            EXPECT_EQ(re.findall(s), wantFindall);
            EXPECT_EQ(re.split(s), wantSplit);
            EXPECT_EQ(re.subTemplate(s, u"<\\0>"_s), wantSub);
            EXPECT_EQ(re.hasMatch(s), !wantScan.empty());

            const QJsonArray wantMatch = want[u"match"].toArray();
            // The recorded list has one entry per code point, while match wants a UTF-16 offset,
            // so the two are counted side by side.
            qsizetype offset = 0;
            for (qsizetype cp = 0; cp < wantMatch.size(); ++cp) {
                const std::optional<PyMatch> m = re.match(s, offset);
                if (wantMatch[cp].isNull()) {
                    EXPECT_FALSE(m) << "match at " << offset;
                } else {
                    EXPECT_TRUE(m) << "match at " << offset;
                    // EXPECT_TRUE does not stop the test, so the empty optional must be kept from
                    // being dereferenced.
                    if (m) {
                        EXPECT_EQ(spansOf(*m), spansOf(wantMatch[cp])) << "match at " << offset;
                    }
                }
                // Steps over both halves of a surrogate pair: the offsets in "a\U0001F600b" are 0,
                // 1, 3 and 4. The size check comes first because the offset may stand at the end
                // of the text.
                offset += offset < s.size() && s[offset].isHighSurrogate() ? 2 : 1;
            }
            const std::optional<PyMatch> full = re.fullmatch(s);
            if (want[u"full"].isNull()) {
                EXPECT_FALSE(full) << "fullmatch";
            } else {
                EXPECT_TRUE(full) << "fullmatch";
                if (full) {
                    EXPECT_EQ(spansOf(*full), spansOf(want[u"full"]));
                }
            }
        }
    }
}

TEST(PyRe, TranslatesPythonSyntax)
{
    struct Case
    {
        const char *name;
        QString pattern;
        PyReOptions options;
        QString out;
    };
    // What \w becomes without the ascii option, needed four times for the word boundary row.
    const QString w = u"[\\p{L}\\p{N}_]"_s;
    // Ignoring case is written into the pattern itself: "k" becomes a class with both cases and
    // the Kelvin sign U+212A, which the ascii option leaves out. This lets (?-i:k) exempt one
    // group. The dollar row keeps Python's rule that $ also matches before a final newline. In the
    // back-reference row \10 means group 1 followed by a literal 0.
    const Case cases[] = {
        {"dollar", u"a$"_s, {}, u"a(?=\\n?$)"_s},
        {"dot", u"."_s, {}, u"[^\\n]"_s},
        {"open lower bound", u"a{,3}"_s, {}, u"a{0,3}"_s},
        {"vertical tab is one character", u"\\v"_s, {}, u"\\x{0b}"_s},
        {"back-reference takes one digit", u"(a)\\10"_s, {}, u"(a)\\g{1}0"_s},
        {"named group", u"(?P<n>x)(?P=n)"_s, {}, u"(?<n>x)\\k<n>"_s},
        {"scoped flag", u"(?-i:k)k"_s, {.ignoreCase = true}, u"(?:k)[Kk\u212A]"_s},
        {"ascii case class", u"k"_s, {.ascii = true, .ignoreCase = true}, u"[Kk]"_s},
        {"class gains case variants", u"[a-c]"_s, {.ignoreCase = true}, u"[a-cAaBbCc]"_s},
        {"wide range stays as written", u"[a-\u0800]"_s, {.ignoreCase = true}, u"[a-\u0800]"_s},
        {"upper end reads no letter escape", u"[a-\\n]"_s, {}, u"[a-n]"_s},
        {"class with word escape and hyphen", u"[\\w-.]"_s, {}, u"[\\-.\\p{L}\\p{N}_]"_s},
        {"word boundary", u"\\b"_s, {}, u"(?:(?<="_s + w + u")(?!"_s + w + u")|(?<!"_s + w + u")(?="_s + w + u"))"_s},
        {"hex escape is a literal", u"\\x2e"_s, {}, u"\\."_s},
        {"slash is escaped", u"/"_s, {}, u"\\/"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PyRe::translate(c.pattern, c.options.ascii, c.options.ignoreCase), c.out);
        // Comparing text alone would accept a translation that the engine refuses, so each one is
        // compiled too.
        EXPECT_NO_THROW(PyRe(c.pattern, c.options));
    }
}

// Where this layer deliberately matches differently from Python's re.
TEST(PyRe, KnownDifferencesFromPython)
{
    // Python ignores case in back-references; the engine compares exactly.
    EXPECT_FALSE(PyRe(u"(a)\\1"_s, {.ignoreCase = true}).fullmatch(u"aA"_s));
    // Shows that only the back-reference is exact: the group itself still matches "A".
    EXPECT_TRUE(PyRe(u"(a)\\1"_s, {.ignoreCase = true}).fullmatch(u"AA"_s));
    EXPECT_FALSE(PyRe(u"(?P<x>a)(?P=x)"_s, {.ignoreCase = true}).fullmatch(u"Aa"_s));
    // Python reads a{,} as a*; here it is the literal text.
    EXPECT_TRUE(PyRe(u"a{,}"_s).fullmatch(u"a{,}"_s));
    EXPECT_FALSE(PyRe(u"a{,}"_s).fullmatch(u"aa"_s));
    // Ranges wider than 1,024 code points are not case-expanded.
    EXPECT_FALSE(PyRe(u"[a-\u0800]"_s, {.ignoreCase = true}).hasMatch(u"A"_s));
    // From U+0061 to U+0400 there are 928 code points, under the limit; up to U+0800 there are
    // 1952.
    EXPECT_TRUE(PyRe(u"[a-\u0400]"_s, {.ignoreCase = true}).hasMatch(u"A"_s));
    // Lone surrogates never match, not even a dot or a negated class.
    const QString lone = u"a"_s + QChar(0xD800) + u"b"_s;
    EXPECT_FALSE(PyRe(u"a.b"_s).hasMatch(lone));
    EXPECT_FALSE(PyRe(u"[^x]"_s).hasMatch(QString(QChar(0xDC00))));
    // The search goes on past the lone surrogate and finds the letters on both sides.
    EXPECT_EQ(PyRe(u"[^x]"_s).findall(lone), (QStringList{u"a"_s, u"b"_s}));
    // An empty match is not followed by a non-empty one at the same offset.
    EXPECT_EQ(PyRe(u"|a"_s).findall(u"a"_s), (QStringList{QString(), QString()}));
}

TEST(PyRe, RefusesPatternsItCannotTranslate)
{
    struct Case
    {
        const char *name;
        QString pattern;
        QString message; // empty: the engine's own compile error
    };
    // Rows with a message are refused with the layer's own wording. Possessive and atomic forms,
    // which PCRE2 itself would take, are among them because Python 3.10 and older do not know
    // them.
    const Case cases[] = {
        {"open group", u"(a"_s, u"unbalanced parenthesis"_s},
        {"inline flag", u"(?i)a"_s, u"unsupported group (?i)a"_s},
        {"atomic group", u"(?>a)"_s, u"unsupported group (?>a)"_s},
        {"open class", u"[ab"_s, u"unterminated class"_s},
        {"negated escape in class", u"[\\W]"_s, u"unsupported class escape \\W"_s},
        {"unknown escape", u"\\z"_s, u"unsupported escape \\z"_s},
        {"trailing backslash", u"a\\"_s, u"bad escape at end"_s},
        {"possessive", u"a*+"_s, u"multiple repeat"_s},
        {"double brace repeat", u"a{2}{3}"_s, u"multiple repeat"_s},
        {"repeat at the start", u"*a"_s, u"nothing to repeat"_s},
        {"engine verb", u"(*ACCEPT)a"_s, u"nothing to repeat"_s},
        {"repeat after a bar", u"a|{2}"_s, u"nothing to repeat"_s},
        {"repeated anchor", u"a$*"_s, u"nothing to repeat"_s},
        {"repeated boundary", u"\\b+"_s, u"nothing to repeat"_s},
        {"bad hex", u"\\xzz"_s, u"invalid hexadecimal number zz"_s},
        {"stray close", u"a)"_s, QString()},
        {"reversed range", u"[b-a]"_s, QString()},
        {"reference to a missing group", u"(a)\\2"_s, QString()},
        {"variable look-behind", u"(?<=a+)b"_s, QString()},
        {"unclosed name", u"(?P<x"_s, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PyRe re(c.pattern);
            ADD_FAILURE() << "compiled";
        } catch (const FormatError &e) {
            // Where the engine reports the error its wording is left open, and only the type and
            // source are checked.
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
            // The error carries the pattern as it was passed in, not its translation.
            EXPECT_EQ(e.source(), c.pattern);
        }
    }
    // These break off inside an escape, name or class, and reading past the end gives RangeError
    // where the table above expects FormatError.
    for (const QString &p : {u"\\x4"_s, u"\\u12"_s, u"(?P=x"_s, u"[a\\"_s})
        EXPECT_THROW(PyRe{p}, RangeError) << show(p);
}

TEST(PyRe, MatchAccessors)
{
    const PyRe re(u"(?P<a>x)|(?P<b>y)"_s);
    // Only the second alternative matches, so group 1 stays unset and group 2 holds "y".
    const PyMatch m = *re.search(u"-y"_s);
    EXPECT_EQ(m.group(), u"y"_s);
    EXPECT_EQ(m.group(1), std::nullopt);
    EXPECT_EQ(m[2], u"y"_s);
    // The index operator demands a group that took part; group(1) reports the same state as
    // nullopt.
    EXPECT_THROW(m[1], RangeError);
    EXPECT_THROW(m.group(3), RangeError);
    EXPECT_EQ(m.groups(), (QList<std::optional<QString>>{std::nullopt, u"y"_s}));
    EXPECT_EQ(m.named(u"b"), u"y"_s);
    EXPECT_EQ(m.named(u"a"), std::nullopt);
    // An unknown name looks just like an unset group, so a misspelt name raises no error.
    EXPECT_EQ(m.named(u"zz"), std::nullopt);
    EXPECT_EQ(m.start(), 1);
    EXPECT_EQ(m.end(), 2);
    // An unset group expands to nothing, and a backslash without a digit after it stays as it is.
    EXPECT_EQ(m.expand(u"[\\1|\\2|\\0|\\x|\\]"_s), u"[|y|y|\\x|\\]"_s);
    EXPECT_THROW(m.expand(u"\\3"_s), RangeError);
    EXPECT_TRUE(PyRe(u"a"_s).search(u"a"_s)->groups().isEmpty());

    // The text has length 2, so an offset of 3 lies beyond even the empty position at its end.
    EXPECT_THROW(re.match(u"ab"_s, 3), RangeError);
    EXPECT_THROW(re.match(u"ab"_s, -1), RangeError);
    // A look-behind sees the text before the offset; ^ matches only at 0.
    EXPECT_FALSE(PyRe(u"(?<![\\w.])\\d"_s).match(u"a1"_s, 1));
    EXPECT_TRUE(PyRe(u"(?<![\\w.])\\d"_s).match(u" 1"_s, 1));
    EXPECT_FALSE(PyRe(u"^1"_s).match(u"a1"_s, 1));

    const QString untouched = QString::fromLatin1("no digits here");
    // Equal data pointers show that a text without a match comes back shared and not copied.
    EXPECT_EQ(PyRe(u"\\d"_s).sub(untouched, [](const PyMatch &) { return u"#"_s; }).constData(),
              untouched.constData());
    EXPECT_EQ(PyRe(u"\\d"_s).split(untouched), QStringList{untouched});
    // Returns whole matches even with groups, where Python would give tuples of the groups.
    EXPECT_EQ(PyRe(u"(\\d)(\\d)"_s).findall(u"12 34"_s), (QStringList{u"12"_s, u"34"_s}));
    // Python would keep the captured "-" as a piece of its own; here separators are dropped.
    EXPECT_EQ(PyRe(u"(-)"_s).split(u"a-b"_s), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(PyRe(u"\\d+"_s).sub(u"a1b22"_s, [](const PyMatch &x) { return u"<"_s + x[0] + u">"_s; }),
              u"a<1>b<22>"_s);
}

TEST(PyRe, EscapesPatternSpecials)
{
    const QString specials = u"()[]{}?*+-|^$\\.&~# \t\n\r\v\f"_s;
    QString escaped;
    for (QChar c : specials)
        escaped += u'\\' + QString(c);
    EXPECT_EQ(pyEscape(specials), escaped);
    // Characters to be left alone. The slash is one of them, although translate escapes it later.
    const QString plain = u"aZ09_/'\",:;<>=!é\U0001F600"_s;
    EXPECT_EQ(pyEscape(plain), plain);
    // An escaped text matches itself.
    EXPECT_TRUE(PyRe(pyEscape(specials + plain)).fullmatch(specials + plain));
}

namespace {
// Lives outside the test because a Qt message handler is a plain function pointer and cannot
// capture.
int warnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg)
        ++warnings;
}
} // namespace

// A resource limit is no match, logged once per pattern; long hostile texts
// neither crash nor hang.
TEST(PyRe, SurvivesHostileTexts)
{
    // Forty letters can be cut into pieces of one and two in over a hundred million ways, and each
    // fails at the final "b". Trying them all runs into the engine's limit.
    const PyRe catastrophic(u"(a|aa)+$"_s);
    const QString as = QString(40, u'a') + u'b';
    warnings = 0;
    // The counter may already stand above zero, so only the difference is compared.
    const qint64 limitsBefore = patternLimitCount();
    const QtMessageHandler old = qInstallMessageHandler(countWarnings);
    EXPECT_FALSE(catastrophic.hasMatch(as));
    EXPECT_FALSE(catastrophic.search(as));
    // Put back before the checks, so that later messages go to the earlier handler again.
    qInstallMessageHandler(old);
    // Two searches hit the limit, but the same pattern object warns once.
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(patternLimitCount() - limitsBefore, 2);
    // Hitting the limit does not spoil the pattern for later texts.
    EXPECT_TRUE(catastrophic.hasMatch(u"aaaa"_s));

    QString hostile;
    // Every seventh unit is a surrogate without a partner, other multiples of five are private-use
    // characters and the rest are letters: i = 7 gives U+D807, i = 5 gives U+E005 and i = 1 gives
    // "b".
    for (int i = 0; i < 10000; ++i)
        hostile += QChar(char16_t(i % 7 == 0 ? 0xD800 + i % 0x800 : i % 5 == 0 ? 0xE000 + i % 0x1000 : u'a' + i % 26));
    const PyRe word(u"\\b\\w+\\b"_s, {.ignoreCase = true});
    EXPECT_FALSE(word.findall(hostile).isEmpty());
    const QStringList pieces = PyRe(u""_s).split(hostile);
    // An empty pattern matches at each of the 10001 positions, which makes 10002 pieces.
    EXPECT_EQ(pieces.size(), hostile.size() + 2); // empty matches at both ends
    // Nothing is lost in splitting, not even the lone surrogates.
    EXPECT_EQ(pieces.join(QString()), hostile);
    // Ten thousand rounds of one group must fit within the engine's limits.
    EXPECT_TRUE(PyRe(u"(?:[a-z]|[^a-z])*"_s).match(QString(10000, u'q')));
}

// PCRE2 takes only fixed-length look-behind and refuses a few things Python
// allows; every pattern of the rule chains must still compile in both modes.
TEST(PyRe, CompilesTheRuleChainPatterns)
{
    const QByteArray text = tolvi::test::readFixture(u"normaliser/rule_patterns.txt"_s);
    int count = 0;
    const QString sentence = u"On 25/12/2024 at 3pm EST, v2.10.3-4 cost $1,250.50 (x > 5)."_s;
    for (const QByteArray &line : text.split('\n')) {
        // One pattern per line; the newline at the end of the file leaves an empty last entry.
        if (line.isEmpty())
            continue;
        ++count;
        const QString pattern = QString::fromUtf8(line);
        for (bool ignoreCase : {false, true}) {
            SCOPED_TRACE(line.toStdString() + (ignoreCase ? " (ignore case)" : ""));
            try {
                const PyRe re(pattern, {.ignoreCase = ignoreCase});
                // The matches do not matter, only that running the pattern throws nothing.
                re.findall(sentence);
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    // Keeps an empty or cut-off fixture from passing.
    EXPECT_GE(count, 100);
}
