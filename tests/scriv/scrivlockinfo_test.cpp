/*
 * Feeds short texts to ScrivLockInfo::parse and compares the result with plain strings. The first
 * test looks at the parsed pairs and the host, the second at the project path and the name cut
 * from it. Both walk a table and put the case name in the trace.
 */
#include "scriv/scrivlockinfo.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// Keeps an absent value apart from an empty one, which would print as nothing.
std::string str(const std::optional<QString> &s) { return s ? s->toStdString() : std::string("<absent>"); }

// Joins the pairs in stored order, so a comparison also pins the place of a repeated key.
std::string entries(const ScrivLockInfo &info)
{
    std::string out;
    for (const auto &[k, v] : info.values().entries())
        out += k.toStdString() + "=" + v.toStdString() + ";";
    return out;
}

TEST(ScrivLockInfo, ReadsKeyValueLines)
{
    struct Case { const char *name; QString text; const char *entries; const char *host; };
    // A line splits at its first equals sign: a=b=c gives key a and value b=c. An empty key is
    // dropped, while host= stays as an entry whose empty value host() reports as absent.
    const Case cases[] = {
        {"heads, comments, =x and host=", u"[Lock]\r\n; comment\n# other\r=x\nhost=\n"_s, "host=;", "<absent>"},
        {"a=b=c", u"a=b=c"_s, "a=b=c;", "<absent>"},
        {"trimmed", u"  host \t=  desk.local \u00A0\r\n"_s, "host=desk.local;", "desk.local"},
        {"repeated key keeps its place", u"host=a\npid=1\nhost=b"_s, "host=b;pid=1;", "b"},
        {"no equals", u"host\nx y"_s, "", "<absent>"},
        {"lone CR lines", u"a=1\rb=2\r\rc=3"_s, "a=1;b=2;c=3;", "<absent>"},
        {"keys exact", u"Host=x"_s, "Host=x;", "<absent>"},
        {"empty", u""_s, "", "<absent>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScrivLockInfo info = ScrivLockInfo::parse(c.text);
        EXPECT_EQ(entries(info), c.entries);
        EXPECT_EQ(str(info.host()), c.host);
    }
}

TEST(ScrivLockInfo, ProjectNameIsTheLastPieceOfThePath)
{
    struct Case { const char *name; QString path; const char *projectPath; const char *projectName; };
    // Slash and backslash both separate, and empty pieces are passed over, so Novel.scriv/ still
    // ends in Novel.scriv.
    const Case cases[] = {
        {"windows", u"project_path=C:\\Users\\ana\\Novel.scriv"_s, "C:\\Users\\ana\\Novel.scriv", "Novel.scriv"},
        {"trailing slash", u"project_path=/Users/ana/Novel.scriv/"_s, "/Users/ana/Novel.scriv/", "Novel.scriv"},
        {"mixed runs", u"project_path=a\\\\//b/\\c"_s, "a\\\\//b/\\c", "c"},
        {"only slashes", u"project_path=/\\//"_s, "/\\//", "<absent>"},
        {"empty", u"project_path="_s, "<absent>", "<absent>"},
        {"missing", u"host=x"_s, "<absent>", "<absent>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ScrivLockInfo info = ScrivLockInfo::parse(c.path);
        EXPECT_EQ(str(info.projectPath()), c.projectPath);
        EXPECT_EQ(str(info.projectName()), c.projectName);
    }
}

} // namespace
