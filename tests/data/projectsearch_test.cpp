#include "data/projectsearch.h"

#include "changesetfixture.h"
#include "printers.h"

#include "common/json/json.h"

using namespace tolvi;
using namespace tolvi::data;
using format::Paragraph;
using R = format::Run;
using tolvi::test::await;

namespace {

QString joined(const QList<R> &runs)
{
    QString out;
    for (const R &r : runs)
        out += r.text;
    return out;
}

// Expected counts and replacements come from ECMAScript's own regular
// expressions (fixtures/data/search-cases.js).
TEST(ProjectSearch, MatchesAndReplacesAsEcmaScriptDoes)
{
    const json::Value cases = json::parseUtf8(test::readFixture(QStringLiteral("data/search-cases.json")));
    ASSERT_GT(cases.toArray().size(), 10);
    for (const json::Value &v : cases.toArray()) {
        const json::Object &c = v.toObject();
        SCOPED_TRACE(c[u"name"].toString().toStdString());
        const SearchOptions options{c[u"matchCase"].toBool(), c[u"wholeWord"].toBool()};
        const QRegularExpression re = ProjectSearch::pattern(c[u"query"].toString(), options);
        ASSERT_TRUE(re.isValid()) << re.errorString().toStdString();
        const QString text = c[u"text"].toString();
        int count = 0;
        for (auto it = re.globalMatch(text); it.hasNext(); it.next())
            ++count;
        EXPECT_EQ(count, c[u"count"].toInt());
        EXPECT_EQ(joined(ProjectSearch::replaceInRuns({R(text)}, re, c[u"replacement"].toString())),
                  c[u"replaced"].toString());
    }
}

TEST(ProjectSearch, ReplacementKeepsEachCharactersStyle)
{
    const QRegularExpression re = ProjectSearch::pattern(u"cat"_qs, {});
    struct Case { const char *name; QList<R> in; QString replacement; QList<R> out; };
    const Case cases[] = {
        {"match starting in bold takes bold", {R(u"a ca"_qs, false, true), R(u"t b"_qs)}, u"dog"_qs,
         {R(u"a dog"_qs, false, true), R(u" b"_qs)}},
        {"match starting plain stays plain", {R(u"c"_qs), R(u"at"_qs, true)}, u"dog"_qs, {R(u"dog"_qs)}},
        {"neighbours keep their flags", {R(u"x"_qs, true), R(u"Cat"_qs), R(u"y"_qs, false, true)}, u"dog"_qs,
         {R(u"x"_qs, true), R(u"Dog"_qs), R(u"y"_qs, false, true)}},
        {"empty replacement removes the match", {R(u"a cat b"_qs, true)}, u""_qs, {R(u"a  b"_qs, true)}},
        {"no match leaves the runs", {R(u"dog"_qs, true), R(u"s"_qs)}, u"x"_qs, {R(u"dog"_qs, true), R(u"s"_qs)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProjectSearch::replaceInRuns(c.in, re, c.replacement), c.out);
    }
}

class ProjectSearchOnProject : public test::ChangesetProject
{
protected:
    QStringList ids(SearchScope scope, const std::optional<QString> &open) const
    {
        QStringList out;
        for (const SearchableDocument &d : search.documents(scope, open))
            out << d.docId;
        return out;
    }
    ProjectSearch search{session};
};

TEST_F(ProjectSearchOnProject, ScopesListTheirDocumentsInOrder)
{
    const QString scene = u"aaaa0002"_qs;
    EXPECT_EQ(ids(SearchScope::Scene, scene), QStringList{scene});
    EXPECT_EQ(ids(SearchScope::Scene, u"note:nnnn0001"_qs), QStringList{});
    EXPECT_EQ(ids(SearchScope::Scene, std::nullopt), QStringList{});
    const QStringList chapter{u"aaaa0001"_qs, u"aaaa0002"_qs, u"aaaa0003"_qs};
    EXPECT_EQ(ids(SearchScope::Chapter, scene), chapter);
    EXPECT_EQ(ids(SearchScope::Chapter, u"codex:cccc0001"_qs), QStringList{});
    EXPECT_EQ(ids(SearchScope::Draft, std::nullopt), chapter);
    EXPECT_EQ(ids(SearchScope::Everything, std::nullopt),
              (chapter + QStringList{u"rrrr0001"_qs, u"note:nnnn0001"_qs, u"codex:cccc0001"_qs, u"codex:cccc0002"_qs}));
    const QList<SearchableDocument> all = search.documents(SearchScope::Everything, std::nullopt);
    const SearchableDocument ada{u"codex:cccc0001"_qs, u"codex/cccc0001.md"_qs, u"Ada"_qs, ChangeLocation::Codex};
    EXPECT_EQ(all[5], ada);
    EXPECT_EQ(all[4].location, ChangeLocation::Notes);
}

TEST_F(ProjectSearchOnProject, FindsCountedHitsInDocumentAndParagraphOrder)
{
    const QList<SearchHit> hits = search.find(u"cat"_qs, SearchScope::Everything, std::nullopt, {false, true});
    QStringList got;
    for (const SearchHit &h : hits)
        got << h.docId + u'/' + h.paragraph.id() + u'=' + QString::number(h.count);
    EXPECT_EQ(got, (QStringList{u"aaaa0001/a1a1a1=2"_qs, u"aaaa0002/a1a1a1=3"_qs, u"rrrr0001/d4d4d4=1"_qs,
                                u"note:nnnn0001/e5e5e5=1"_qs, u"codex:cccc0001/f6f6f6=1"_qs}));
    EXPECT_EQ(hits.last().title, u"Ada"_qs);

    EXPECT_TRUE(search.find(u""_qs, SearchScope::Everything, std::nullopt, {}).isEmpty());
    EXPECT_TRUE(search.find(u"cat sat. A Cat ran, cats ate. And more"_qs, SearchScope::Draft, std::nullopt, {}).isEmpty());
    EXPECT_TRUE(search.find(u"cat"_qs, SearchScope::Scene, u"note:nnnn0001"_qs, {}).isEmpty());
}

TEST_F(ProjectSearchOnProject, VanishedFilesReadEmptyButAVanishedCodexEntryFails)
{
    ASSERT_TRUE(QFile::remove(path + u"/text/aaaa0002.md"_qs));
    EXPECT_EQ(search.find(u"cat"_qs, SearchScope::Draft, std::nullopt, {}).size(), 1);

    // Listed by documents(), gone before it is read.
    class VanishingBackend : public format::LocalFsBackend
    {
    public:
        using LocalFsBackend::LocalFsBackend;
        std::optional<QByteArray> read(const QString &p) const override
        {
            if (p == u"codex/cccc0001.md" && reads >= 0 && ++reads > 1)
                return std::nullopt;
            return LocalFsBackend::read(p);
        }
        mutable int reads = -1;   // counting starts once armed
    };
    backend = nullptr;
    auto vanishing = std::make_shared<VanishingBackend>(path);
    ProjectSession other(projects, [&](const QString &) { return vanishing; }, clock);
    await(other.open(await(projects.registerFolder(path))));
    vanishing->reads = 0;
    try {
        ProjectSearch(other).find(u"cat"_qs, SearchScope::Everything, std::nullopt, {});
        ADD_FAILURE() << "expected an error";
    } catch (const UserError &e) {
        EXPECT_TRUE(e.message().contains(u"Ada"_qs)) << e.message().toStdString();
    }
}

TEST_F(ProjectSearchOnProject, NoProjectOpenIsAStateError)
{
    session.close();
    EXPECT_THROW(search.documents(SearchScope::Draft, std::nullopt), StateError);
    EXPECT_THROW(search.find(u"x"_qs, SearchScope::Draft, std::nullopt, {}), StateError);
    EXPECT_TRUE(search.find(u""_qs, SearchScope::Draft, std::nullopt, {}).isEmpty());
}

TEST_F(ProjectSearchOnProject, HitsBecomeAFindAndReplaceChangeset)
{
    const SearchOptions options{false, true};
    // The Markdown codec keeps the space after the bold run outside it.
    const QList<SearchHit> hits = search.find(u"cat"_qs, SearchScope::Draft, std::nullopt, options);
    const Changeset cs = ProjectSearch::changeset(hits, u"cs1"_qs, options, u"cat"_qs, u"dog"_qs, SearchScope::Draft);
    EXPECT_EQ(json::writeCompact(cs.toJson()),
              QString::fromUtf8(
                  R"({"id":"cs1","source":"findReplace","request":"Replace 'cat' with 'dog'","scope":"draft","items":[)"
                  R"({"kind":"textEdit","id":"i0","location":"manuscript","title":"Scene 1","reason":"2 matches","docId":"aaaa0001","path":"text/aaaa0001.md","para":"a1a1a1","expected":"The cat sat. A Cat ran, cats ate.","new":[{"t":"The dog sat.","b":true},{"t":" A Dog ran, cats ate."}]},)"
                  R"({"kind":"textEdit","id":"i1","location":"manuscript","title":"Scene 2","reason":"3 matches","docId":"aaaa0002","path":"text/aaaa0002.md","para":"a1a1a1","expected":"cat cat CAT","new":[{"t":"dog dog Dog"}]}]})"));
}

} // namespace
