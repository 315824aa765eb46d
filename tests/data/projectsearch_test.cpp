/*
 * Checks searching and replacing across a project, from the pattern for a query up to the
 * changeset that a replacement produces. Table tests cover matching and run styles without a
 * project; the others search a fixture project on disk and compare the hits with the decoded
 * documents. Searching reads files on several threads, so further tests look at the order of the
 * hits, who owns their text, cancelling, and whether threads are left over. For the failure and
 * cancelling cases, special backends make a file vanish or hold its read at a chosen moment.
 */
#include "data/projectsearch.h"

#include "changesetfixture.h"
#include "printers.h"

#include "common/json/json.h"

#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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
    // A fixture that came out empty would let the loop below pass without checking anything.
    ASSERT_GT(cases.toArray().size(), 10);
    for (const json::Value &v : cases.toArray()) {
        const json::Object &c = v.toObject();
        SCOPED_TRACE(c[u"name"].toString().toStdString());
        const SearchOptions options{c[u"matchCase"].toBool(), c[u"wholeWord"].toBool()};
        const QRegularExpression re = ProjectSearch::pattern(c[u"query"].toString(), options);
        // Queries are literal text, so characters that are special in a regular expression must be
        // escaped. An invalid pattern would simply match nothing and look like a count of 0.
        ASSERT_TRUE(re.isValid()) << re.errorString().toStdString();
        const QString text = c[u"text"].toString();
        int count = 0;
        for (auto it = re.globalMatch(text); it.hasNext(); it.next())
            ++count;
        EXPECT_EQ(count, c[u"count"].toInt());
        // The text goes in as a single plain run, and joining the result compares its characters
        // alone. Styles are covered by the next test.
        EXPECT_EQ(joined(ProjectSearch::replaceInRuns({R(text)}, re, c[u"replacement"].toString())),
                  c[u"replaced"].toString());
    }
}

TEST(ProjectSearch, ReplacementKeepsEachCharactersStyle)
{
    const QRegularExpression re = ProjectSearch::pattern(u"cat"_qs, {});
    struct Case { const char *name; QList<R> in; QString replacement; QList<R> out; };
    // The replacement takes the style of the character where the match starts. In "a ca" and "t b"
    // the match begins in the first run, so "dog" gets its style and " b" stays plain. The capital
    // follows the match too: "Cat" becomes "Dog". An empty replacement removes just the match, so
    // the spaces on both sides of "cat" remain.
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
    // Holds on to the fixture's session, so structure changes, and closing it, show in later calls
    // on this same object.
    ProjectSearch search{session};
};

TEST_F(ProjectSearchOnProject, ScopesListTheirDocumentsInOrder)
{
    const QString scene = u"aaaa0002"_qs;
    EXPECT_EQ(ids(SearchScope::Scene, scene), QStringList{scene});
    // Scene and Chapter start from the open document. A note or a codex entry belongs to neither,
    // and the answer is then an empty list, not the whole draft.
    EXPECT_EQ(ids(SearchScope::Scene, u"note:nnnn0001"_qs), QStringList{});
    EXPECT_EQ(ids(SearchScope::Scene, std::nullopt), QStringList{});
    const QStringList chapter{u"aaaa0001"_qs, u"aaaa0002"_qs, u"aaaa0003"_qs};
    EXPECT_EQ(ids(SearchScope::Chapter, scene), chapter);
    EXPECT_EQ(ids(SearchScope::Chapter, u"codex:cccc0001"_qs), QStringList{});
    // Draft and Everything do not need an open document, so they work with none. Everything starts
    // with the draft, followed by rrrr0001, the notes and the codex.
    EXPECT_EQ(ids(SearchScope::Draft, std::nullopt), chapter);
    EXPECT_EQ(ids(SearchScope::Everything, std::nullopt),
              (chapter + QStringList{u"rrrr0001"_qs, u"note:nnnn0001"_qs, u"codex:cccc0001"_qs, u"codex:cccc0002"_qs}));
    const QList<SearchableDocument> all = search.documents(SearchScope::Everything, std::nullopt);
    const SearchableDocument ada{u"codex:cccc0001"_qs, u"codex/cccc0001.md"_qs, u"Ada"_qs, ChangeLocation::Codex};
    // Indexes 0 to 2 are the scenes, 3 is rrrr0001, 4 the note, and 5 the first codex entry. Its
    // title is the entry's name, not its id.
    EXPECT_EQ(all[5], ada);
    EXPECT_EQ(all[4].location, ChangeLocation::Notes);
}

TEST_F(ProjectSearchOnProject, FindsCountedHitsInDocumentAndParagraphOrder)
{
    // The options are matchCase off and wholeWord on. "The cat sat. A Cat ran, cats ate."
    // therefore counts 2: "Cat" matches, "cats" does not.
    const QList<SearchHit> hits = search.find(u"cat"_qs, SearchScope::Everything, std::nullopt, {false, true});
    QStringList got;
    for (const SearchHit &h : hits)
        got << h.docId + u'/' + h.paragraph.id() + u'=' + QString::number(h.count);
    EXPECT_EQ(got, (QStringList{u"aaaa0001/a1a1a1=2"_qs, u"aaaa0002/a1a1a1=3"_qs, u"rrrr0001/d4d4d4=1"_qs,
                                u"note:nnnn0001/e5e5e5=1"_qs, u"codex:cccc0001/f6f6f6=1"_qs}));
    EXPECT_EQ(hits.last().title, u"Ada"_qs);

    EXPECT_TRUE(search.find(u""_qs, SearchScope::Everything, std::nullopt, {}).isEmpty());
    // This query begins inside a paragraph's text and runs on past its end. Paragraphs are matched
    // one at a time, so it finds nothing.
    EXPECT_TRUE(search.find(u"cat sat. A Cat ran, cats ate. And more"_qs, SearchScope::Draft, std::nullopt, {}).isEmpty());
    EXPECT_TRUE(search.find(u"cat"_qs, SearchScope::Scene, u"note:nnnn0001"_qs, {}).isEmpty());
}

// The hits' texts are made on the search's threads, many to a shared block;
// each must still be an ordinary string of its own.
TEST_F(ProjectSearchOnProject, HitsAreTheStoredParagraphsAndOwnTheirText)
{
    QList<SearchHit> hits = search.find(u"cat"_qs, SearchScope::Everything, std::nullopt, {});
    ASSERT_EQ(hits.size(), 5);
    // Bold and plain, as the file holds them.
    EXPECT_EQ(hits[0].paragraph, folder().readText(hits[0].path).paragraphs()[0]);
    EXPECT_EQ(hits[0].paragraph.runs().size(), 2);
    EXPECT_EQ(hits[1].paragraph, Paragraph(u"a1a1a1"_qs, {R(u"cat cat CAT"_qs)}));
    for (const SearchHit &h : hits) {
        // Reads the unit just past the end, which has to be the terminating zero that users of
        // utf16() count on. A bare view into a larger block would show the next character there.
        EXPECT_EQ(h.paragraph.id().utf16()[h.paragraph.id().size()], 0) << h.docId.toStdString();
        for (const R &r : h.paragraph.runs())
            EXPECT_EQ(r.text.utf16()[r.text.size()], 0) << h.docId.toStdString();
    }

    QString first = hits[0].paragraph.runs()[0].text;
    const QString second = hits[1].paragraph.runs()[0].text;
    const QString secondId = hits[1].paragraph.id();
    // Drops the list while three of its strings live on. Growing and changing one of them
    // afterwards must neither read freed memory nor write over a neighbour's text, so the other
    // two are compared last.
    hits.clear();
    first.append(u"And the dog ran."_qs);
    first[0] = u'X';
    EXPECT_EQ(first, u"Xhe cat sat.And the dog ran."_qs);
    EXPECT_EQ(second, u"cat cat CAT"_qs);
    EXPECT_EQ(secondId, u"a1a1a1"_qs);
}

// A Markdown file is searched block by block, without decoding the whole
// document; its hits must be what decoding it and matching every paragraph
// gives. Ids the file does not hold are fresh and random on each reading, so
// they are compared only as fresh.
TEST_F(ProjectSearchOnProject, ReadingBlockByBlockFindsWhatTheDecodedDocumentHolds)
{
    // Each text stresses a place where reading by blocks could part from decoding: a word split by
    // style marks, escapes or line ends, \r\n endings, headings and scene breaks, ids that are
    // missing, repeated or malformed, letters outside ASCII beside their plain spellings, marker
    // characters inside the prose, files without content, and a last line without a newline.
    const char *files[] = {
        "The harbour lights. <!-- p:aaaa1111 -->\n\nNo match. <!-- p:bbbb2222 -->\n\nHARBOUR, Harbour. <!-- p:cccc3333 -->\n",
        "The har*bour* and **harbour** and _harb_our. <!-- p:aaaa1111 -->\n\nsnake_harbour_case <!-- p:bbbb2222 -->\n",
        "harb\\our \\*harbour\\* \\# harbour<br>harbour <!-- p:aaaa1111 -->\n\n\\***harbour** <!-- p:bbbb2222 -->\n",
        "Line one harb\r\nour, line two. <!-- p:aaaa1111 -->\r\n\r\nharbour\r\n <!-- p:bbbb2222 -->\r\n",
        "harb\nour and a\nb o <!-- p:aaaa1111 -->\n \t\n\n  harbour at the edges   <!-- p:bbbb2222 -->\n",
        "# Harbour <!-- p:aaaa1111 -->\n\n## The harbour <!-- p:bbbb2222 -->\n\n#harbour <!-- p:cccc3333 -->\n\n"
        "*** <!-- p:dddd4444 -->\n\n* * *\n\n--- <!-- p:eeee5555 -->\n\n# <!-- p:ffff6666 -->\n",
        "harbour without an id\n\nharbour <!-- p:aaaa1111 -->\n",
        "harbour <!-- p:aaaa1111 -->\n\nharbour again <!-- p:aaaa1111 -->\n\nharbour <!-- p:bbbb2222 -->\n",
        "harbour <!-- p:abc -->\n\nharbour <!-- p:ABCD1234 -->\n\nharbour<!-- p:cccc3333 -->\n\nharbour <!-- p:dddd4444 --> x\n",
        "\xE2\x84\xAA" "elp and kelp, \xC5\xBF" "ea sea, stra\xC3\x9F" "e STRASSE <!-- p:aaaa1111 -->\n",
        "p:aaaa the -- marker --> p:x <!-- p:aaaa1111 -->\n\n<!-- p:bbbb2222 -->\n",
        "",
        " \n\n \n",
        "harbour <!-- p:aaaa1111 -->",
    };
    struct Query { QString text; SearchOptions options; };
    // Some queries, such as "p:a", "-->", "*" and "#", also occur in the markup around a
    // paragraph. A search over the raw bytes would report them where the decoded text has none.
    const Query queries[] = {
        {u"harbour"_qs, {}}, {u"Harbour"_qs, {.matchCase = true}}, {u"harbour"_qs, {.wholeWord = true}},
        {u"b o"_qs, {}}, {u"*"_qs, {}}, {u"p:a"_qs, {}}, {u"-->"_qs, {}}, {u"k"_qs, {}}, {u"sea"_qs, {}},
        {u"stra\u00DFe"_qs, {}}, {u"#"_qs, {}}, {u"our h"_qs, {}},
    };
    const QString file = path + u"/text/aaaa0001.md"_qs;
    const auto shown = [](const QByteArray &raw, const QString &id, const QList<R> &runs, format::ParagraphKind kind,
                          int count) {
        // An id counts as held if the raw file contains it in a marker, as in "p:aaaa1111 -->".
        // For "harbour without an id" both readings make up an id of their own, and both are shown
        // as "(fresh)", so the random part drops out of the comparison.
        const bool held = raw.contains(QByteArray("p:") + id.toUtf8() + " -->");
        return (held ? id : u"(fresh)"_qs) + u' ' + format::debugText(runs) + u' '
            + QString::number(int(kind)) + u" x"_qs + QString::number(count);
    };
    for (const char *text : files) {
        const QByteArray raw(text);
        {
            // The inner scope closes the file, and so writes it out, before the searches below
            // read it from disk.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(raw);
        }
        // The reference is decoded from the bytes in memory and matched paragraph by paragraph, so
        // it shares the pattern with the search but not its way of reading.
        const format::DocumentText decoded =
            format::ProjectFolder::decodeText(u"text/aaaa0001.md"_qs, QString::fromUtf8(raw));
        for (const Query &q : queries) {
            SCOPED_TRACE(raw.toStdString() + " / " + q.text.toStdString());
            const QRegularExpression re = ProjectSearch::pattern(q.text, q.options);
            QStringList want;
            for (const Paragraph &p : decoded.paragraphs()) {
                int count = 0;
                for (auto it = re.globalMatch(p.plainText()); it.hasNext(); it.next())
                    ++count;
                if (count > 0)
                    want << shown(raw, p.id(), p.runs(), p.kind(), count);
            }
            QStringList got;
            for (const SearchHit &h : search.find(q.text, SearchScope::Scene, u"aaaa0001"_qs, q.options))
                got << shown(raw, h.paragraph.id(), h.paragraph.runs(), h.paragraph.kind(), h.count);
            EXPECT_EQ(got, want);
        }
    }

    // A file that is not UTF-8 fails the search as it fails a reading.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("harbour \xFF <!-- p:aaaa1111 -->\n");
    }
    // The byte 0xFF cannot occur in UTF-8. The word and the marker beside it are readable, yet the
    // search must not return a hit from such a file; it raises the same error type as a full
    // reading.
    EXPECT_THROW(folder().readText(u"text/aaaa0001.md"_qs), ParseError);
    EXPECT_THROW(search.find(u"harbour"_qs, SearchScope::Scene, u"aaaa0001"_qs, {}), ParseError);
}

TEST_F(ProjectSearchOnProject, VanishedFilesReadEmptyButAVanishedCodexEntryFails)
{
    ASSERT_TRUE(QFile::remove(path + u"/text/aaaa0002.md"_qs));
    // Two scenes of the draft contain "cat". With one file gone the other still gives its hit, and
    // the search does not fail.
    EXPECT_EQ(search.find(u"cat"_qs, SearchScope::Draft, std::nullopt, {}).size(), 1);

    // Listed by documents(), gone before it is read.
    class VanishingBackend : public format::LocalFsBackend
    {
    public:
        using LocalFsBackend::LocalFsBackend;
        std::optional<QByteArray> read(const QString &p) const override
        {
            // Nothing is counted while reads is negative. Once it is set to 0, the first read of
            // the entry makes it 1 and succeeds, which lets documents() list it; the second makes
            // it 2 and finds no file.
            if (p == u"codex/cccc0001.md" && reads >= 0 && ++reads > 1)
                return std::nullopt;
            return LocalFsBackend::read(p);
        }
        // The counting works only if batch reads pass through read() too, so this takes the
        // general version of the base class instead of LocalFsBackend's. HeldBackend below does
        // the same.
        QList<std::optional<QByteArray>> readMany(const QStringList &paths) const override
        {
            return StorageBackend::readMany(paths);
        }
        mutable int reads = -1;   // counting starts once armed
    };
    backend = nullptr;
    auto vanishing = std::make_shared<VanishingBackend>(path);
    ProjectSession other(projects, [&](const QString &) { return vanishing; }, clock);
    await(other.open(await(projects.registerFolder(path))));
    // Armed after the project is open, so that reads made while registering and opening do not use
    // up the one that succeeds.
    vanishing->reads = 0;
    try {
        ProjectSearch(other).find(u"cat"_qs, SearchScope::Everything, std::nullopt, {});
        ADD_FAILURE() << "expected an error";
    } catch (const UserError &e) {
        // The message must name the entry by its title, which was known from the listing before
        // the file vanished.
        EXPECT_TRUE(e.message().contains(u"Ada"_qs)) << e.message().toStdString();
    }
}

TEST_F(ProjectSearchOnProject, NoProjectOpenIsAStateError)
{
    session.close();
    EXPECT_THROW(search.documents(SearchScope::Draft, std::nullopt), StateError);
    EXPECT_THROW(search.find(u"x"_qs, SearchScope::Draft, std::nullopt, {}), StateError);
    // An empty query is answered before the session is looked at, so it gives no hits even here,
    // where the same call with "x" throws.
    EXPECT_TRUE(search.find(u""_qs, SearchScope::Draft, std::nullopt, {}).isEmpty());
}

TEST_F(ProjectSearchOnProject, HitsBecomeAFindAndReplaceChangeset)
{
    const SearchOptions options{false, true};
    // The Markdown codec keeps the space after the bold run outside it.
    const QList<SearchHit> hits = search.find(u"cat"_qs, SearchScope::Draft, std::nullopt, options);
    // The changeset is built from the hits alone, without searching again, so it needs the same
    // options and query that found them.
    const Changeset cs = ProjectSearch::changeset(hits, u"cs1"_qs, options, u"cat"_qs, u"dog"_qs, SearchScope::Draft);
    // "expected" keeps the old plain text beside the new runs, so the edit says what it was made
    // for. The options leave "cats" alone, and "CAT" turns into "Dog", since the replacement takes
    // over no more than the capital at the start.
    EXPECT_EQ(json::writeCompact(cs.toJson()),
              QString::fromUtf8(
                  R"({"id":"cs1","source":"findReplace","request":"Replace 'cat' with 'dog'","scope":"draft","items":[)"
                  R"({"kind":"textEdit","id":"i0","location":"manuscript","title":"Scene 1","reason":"2 matches","docId":"aaaa0001","path":"text/aaaa0001.md","para":"a1a1a1","expected":"The cat sat. A Cat ran, cats ate.","new":[{"t":"The dog sat.","b":true},{"t":" A Dog ran, cats ate."}]},)"
                  R"({"kind":"textEdit","id":"i1","location":"manuscript","title":"Scene 2","reason":"3 matches","docId":"aaaa0002","path":"text/aaaa0002.md","para":"a1a1a1","expected":"cat cat CAT","new":[{"t":"dog dog Dog"}]}]})"));
}

} // namespace

namespace {

// Holds every read of a text file until it is let go, and counts the reads
// that got through.
class HeldBackend : public format::LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    std::optional<QByteArray> read(const QString &p) const override
    {
        if (p.startsWith(u"text/")) {
            std::unique_lock lock(mutex);
            ++waiting;
            arrived.notify_all();
            // The condition is checked before sleeping and after each wake-up, so a read that
            // comes when the gate is already open passes straight through, and a stray wake-up
            // does not let one slip by.
            released.wait(lock, [&] { return open; });
            ++passed;
        }
        return LocalFsBackend::read(p);
    }
    QList<std::optional<QByteArray>> readMany(const QStringList &paths) const override
    {
        return StorageBackend::readMany(paths);
    }
    // The reading side is const, so what it changes is mutable. The gate itself is changed by the
    // test, which holds the mutex for it while readers may be waiting.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived, released;
    mutable int waiting = 0;
    mutable int passed = 0;
    bool open = false;
};

int threadsOfThisProcess()
{
    // Linux keeps one directory here for each thread of the process.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A joined thread can still be listed for a moment: the join returns once
// the thread has let go of its stack, and the system lists it until it is
// reaped. One left running stays listed.
bool threadsBackTo(int count)
{
    QElapsedTimer waited;
    waited.start();
    // Polls every 5 ms for at most 10 s. The count is taken again after the loop, so the answer is
    // right whether the threads ended or the time ran out.
    while (threadsOfThisProcess() > count && waited.elapsed() < 10'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return threadsOfThisProcess() <= count;
}

} // namespace

// Many documents read at once still give their hits in binder order, the
// same as one document after another.
TEST_F(ProjectSearchOnProject, HitsOfManyDocumentsComeInBinderOrder)
{
    QList<format::BinderNode> nodes;
    for (int i = 0; i < 60; ++i) {
        format::BinderNode n;
        n.id = u"bbbb%1"_qs.arg(i, 4, 10, QChar(u'0'));
        n.kind = format::NodeKind::Text;
        n.title = u"Scene %1"_qs.arg(i);
        n.file = u"text/"_qs + n.id + u".md"_qs;
        QList<Paragraph> ps;
        // Scenes get 1 to 4 paragraphs with 1 to 3 cats each, so neighbours differ and swapped
        // hits would show. Scene 5 has two paragraphs: the first holds 1 + 5 % 3 = 3 cats, the
        // second 1 + 6 % 3 = 1.
        for (int p = 0; p < 1 + i % 4; ++p)
            ps.append(Paragraph(u"p%1x%2"_qs.arg(i).arg(p), {R(QString(u"cat "_qs).repeated(1 + (i + p) % 3))}));
        // The files are written before the structure names them, so the binder does not point at a
        // document that is not there yet.
        folder().writeText(*n.file, format::DocumentText(ps));
        nodes.append(n);
    }
    await(session.mutateStructure(
        [nodes](const format::Structure &s) {
            format::Structure next = s;
            for (const format::BinderNode &n : nodes)
                next = next.insert(n, s.draft().id);
            return next;
        },
        format::SnapshotReason::Structure, u"More scenes"_qs));
    QStringList expected;
    // The expected list is made on this thread by reading one document after another, in the order
    // documents() gives, and counts without regard to case, as the default options do.
    for (const SearchableDocument &d : search.documents(SearchScope::Draft, std::nullopt)) {
        const format::DocumentText text = folder().readText(d.path);
        for (const Paragraph &p : text.paragraphs()) {
            const int n = int(p.plainText().count(u"cat"_qs, Qt::CaseInsensitive));
            if (n > 0)
                expected << d.docId + u'/' + p.id() + u'=' + QString::number(n);
        }
    }
    QStringList got;
    // Counted right before the search, so threads that were already running, whatever they serve,
    // belong to the baseline.
    const int threadsBefore = threadsOfThisProcess();
    for (const SearchHit &h : search.find(u"cat"_qs, SearchScope::Draft, std::nullopt, {}))
        got << h.docId + u'/' + h.paragraph.id() + u'=' + QString::number(h.count);
    EXPECT_EQ(got, expected);
    // Guards against two short lists that happen to agree: 60 scenes with at least one paragraph
    // each give far more than 60 hits together with the fixture's own.
    EXPECT_GT(got.size(), 60);
    // Every thread the search started, and those they started, has ended.
    EXPECT_TRUE(threadsBackTo(threadsBefore)) << threadsOfThisProcess() << " threads, " << threadsBefore << " before";
}

TEST_F(ProjectSearchOnProject, ACancelledSearchGivesNothingAndLeavesNoThreadBehind)
{
    backend = nullptr;
    auto held = std::make_shared<HeldBackend>(path);
    ProjectSession other(projects, [&](const QString &) { return held; }, clock);
    // The gate is open while the project is registered and opened. A text file read during that
    // would otherwise wait with nobody left to let it go.
    held->open = true;
    await(other.open(await(projects.registerFolder(path))));
    held->open = false;
    const int threadsBefore = threadsOfThisProcess();

    std::atomic<bool> cancelled{false};
    // Starts with one entry, so the empty list at the end must have come from find() and is not
    // just the untouched starting value.
    QList<SearchHit> hits{SearchHit{}};
    std::thread searching([&] { hits = ProjectSearch(other).find(u"cat"_qs, SearchScope::Everything, std::nullopt, {}, &cancelled); });
    {
        std::unique_lock lock(held->mutex);
        // Cancelling has to hit a search that is under way, so this waits until a read is stuck in
        // the backend. The condition also covers a read that arrived before the wait began.
        held->arrived.wait(lock, [&] { return held->waiting > 0; });
    }
    // Set while the reads are still held. When they go on, the flag is already there, so the
    // search cannot finish normally first.
    cancelled = true;
    {
        // Opening under the mutex keeps a reader from checking the gate, missing the change and
        // then sleeping through the notification below.
        std::lock_guard lock(held->mutex);
        held->open = true;
    }
    held->released.notify_all();
    // hits is written on the other thread and may be read here only after the join.
    searching.join();
    EXPECT_TRUE(hits.isEmpty());
    EXPECT_TRUE(threadsBackTo(threadsBefore)) << threadsOfThisProcess() << " threads, " << threadsBefore << " before";
}
