/*
 * Checks that ecmaRegex turns a JavaScript pattern and its flags into a QRegularExpression that
 * matches as JavaScript does. Most of the evidence is a fixture of patterns and inputs, for which
 * matches, groups and replaced text are all compared. The other tests cover replaceLiteral on its
 * own and the UserError raised for patterns and flags that cannot be used.
 */
#include "common/text/ecmaregex.h"

#include "common/errors.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tolvi::text;

namespace {

QString quoted(const QString &s)
{
    QString out;
    for (const QChar c : s)
        out += (c.unicode() < 0x20 || c.unicode() > 0x7E) ? u"\\u%1"_qs.arg(uint(c.unicode()), 4, 16, QChar(u'0')) : QString(c);
    return out;
}

} // namespace

// Each case ran through JavaScript's RegExp (scripts/gen/ecmascript_vectors.js):
// every match with its offset and groups, and a replace-all with a literal
// replacement, must come out the same here.
TEST(EcmaRegex, MatchesLikeJavaScriptOnTheGeneratedVectors)
{
    const QJsonArray cases = QJsonDocument::fromJson(tolvi::test::readFixture(u"common/ecmascript_regex.json"_qs)).array();
    // A fixture that did not parse gives an empty array, and the loop would then pass without
    // checking anything.
    ASSERT_GT(cases.size(), 40);
    for (const QJsonValue &value : cases) {
        const QJsonObject c = value.toObject();
        const QString pattern = c.value(u"pattern").toString();
        const QString flags = c.value(u"flags").toString();
        const QString input = c.value(u"input").toString();
        SCOPED_TRACE(("/" + quoted(pattern) + "/" + flags + " on \"" + quoted(input) + "\"").toStdString());

        QRegularExpression re;
        try {
            re = ecmaRegex(pattern, flags);
        } catch (const tolvi::UserError &e) {
            ADD_FAILURE() << e.what() << " translated: " << quoted(translateEcmaPattern(pattern, EcmaFlags::parse(flags))).toStdString();
            // One pattern that fails to translate must not hide the results of the remaining
            // cases.
            continue;
        }
        QJsonArray actual;
        auto it = re.globalMatch(input);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            QJsonArray groups;
            // A group that took no part in the match has a negative start and is recorded as null,
            // which keeps it apart from a group that matched the empty string.
            for (int g = 1; g <= re.captureCount(); ++g)
                groups.append(m.capturedStart(g) < 0 ? QJsonValue() : QJsonValue(m.captured(g)));
            actual.append(QJsonObject{{u"index"_qs, int(m.capturedStart())}, {u"text"_qs, m.captured()},
                                      {u"groups"_qs, groups}});
        }
        // QJsonObject keeps its keys sorted, so both sides print alike whatever order the fixture
        // was written in.
        EXPECT_EQ(QJsonDocument(actual).toJson(QJsonDocument::Compact).toStdString(),
                  QJsonDocument(c.value(u"matches").toArray()).toJson(QJsonDocument::Compact).toStdString())
            << "translated: " << quoted(re.pattern()).toStdString();
        // In a JavaScript replacement template $1 and $& would be expanded; here they have to
        // appear in the result as typed.
        EXPECT_EQ(replaceLiteral(input, re, u"[$1$&]"), c.value(u"replaced").toString());
    }
}

TEST(EcmaRegex, ReplaceFirstOnlyAndEmptyMatches)
{
    const QRegularExpression re = ecmaRegex(u"o");
    // The final false limits the replacement to the first match, so the other three letters stay.
    EXPECT_EQ(replaceLiteral(u"foo boo"_qs, re, u"$&0", false), u"f$&0o boo"_qs);
    // The pattern matches emptily before a, before b and at the end, which gives three dashes.
    EXPECT_EQ(replaceLiteral(u"ab"_qs, ecmaRegex(u"x*"), u"-"), u"-a-b-"_qs);
}

TEST(EcmaRegex, BadPatternsAndFlagsAreUserErrors)
{
    struct Case
    {
        const char *name;
        QString pattern;
        QString flags;
    };
    const Case cases[] = {
        {"unclosed class", u"[abc"_qs, u""_qs},
        {"lone backslash", u"ab\\"_qs, u""_qs},
        {"lone surrogate", u"\\uD800x"_qs, u""_qs},
        {"unbalanced group", u"(ab"_qs, u""_qs},
        {"unknown flag", u"a"_qs, u"x"_qs},
        {"repeated flag", u"a"_qs, u"gg"_qs},
        {"unicode sets", u"a"_qs, u"v"_qs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ecmaRegex(c.pattern, c.flags);
            ADD_FAILURE() << "expected a UserError";
        } catch (const tolvi::UserError &e) {
            // Only the full stop is checked, so the wording of the messages stays free.
            EXPECT_TRUE(e.message().endsWith(u'.')) << e.what();
        }
    }
}
