/*
 * Has CMake write its target graph as dot text, turns that text into a map from each target to the
 * targets it links, and searches the map for cycles and for paths between libraries. The first
 * test runs the parser and the cycle search on a small hand-written graph. The second runs them on
 * the graph of the real build directory and then checks which layers may reach which.
 */
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Graph = QMap<QString, QSet<QString>>;

// The link graph of `cmake --graphviz`: target names by their node ids, then
// one edge per "a" -> "b" line.
Graph parseDot(const QString &dot)
{
    static const QRegularExpression node(uR"re(^\s*"(node\d+)" \[ label = "([^"]+)")re"_s,
                                         QRegularExpression::MultilineOption);
    // The pattern stops at the second id, so a trailing `[ style = dotted ]` makes no difference,
    // and MultilineOption lets ^ match at each line instead of only at the start of the text.
    static const QRegularExpression edge(uR"re(^\s*"(node\d+)" -> "(node\d+)")re"_s,
                                         QRegularExpression::MultilineOption);
    // All labels are gathered before any edge is read, so an edge may come before the lines that
    // name its ends.
    QMap<QString, QString> names;
    for (auto it = node.globalMatch(dot); it.hasNext();) {
        const auto m = it.next();
        names.insert(m.captured(1), m.captured(2));
    }
    Graph graph;
    for (auto it = edge.globalMatch(dot); it.hasNext();) {
        const auto m = it.next();
        // Only a target with an outgoing edge becomes a key; one that links nothing appears just
        // in the sets of others.
        graph[names.value(m.captured(1))].insert(names.value(m.captured(2)));
    }
    return graph;
}

bool ours(const QString &name)
{
    return name.startsWith(u"tolvi_"_s);
}

// A cycle among our libraries, as the names along it, or none.
std::optional<QStringList> findCycle(const Graph &graph)
{
    // Open marks a library on the path being walked and Done one whose links have been followed;
    // only meeting an Open one again closes a cycle, while a Done one is merely shared.
    enum Mark { Unseen, Open, Done };
    QMap<QString, Mark> marks;
    QStringList path;
    std::optional<QStringList> found;
    std::function<void(const QString &)> visit = [&](const QString &at) {
        marks[at] = Open;
        path.append(at);
        for (const QString &next : graph.value(at)) {
            if (found || !ours(next))
                continue;
            if (marks.value(next, Unseen) == Open) {
                // The part of the path before the cycle is cut off: from path a, b, c with a link
                // back to b this gives b, c, b.
                found = path.mid(path.indexOf(next)) << next;
                return;
            }
            if (marks.value(next, Unseen) == Unseen)
                visit(next);
        }
        path.removeLast();
        marks[at] = Done;
    };
    // Libraries need not all hang together, so the search starts again from each one still unseen.
    for (auto it = graph.cbegin(); it != graph.cend() && !found; ++it)
        if (ours(it.key()) && marks.value(it.key(), Unseen) == Unseen)
            visit(it.key());
    return found;
}

// Follows links through outside targets too, unlike findCycle, and counts a target as reaching
// itself. The seen set ends the walk even where links form a loop.
bool reaches(const Graph &graph, const QString &from, const QString &to)
{
    QSet<QString> seen;
    QStringList todo{from};
    while (!todo.isEmpty()) {
        const QString at = todo.takeLast();
        if (at == to)
            return true;
        if (seen.contains(at))
            continue;
        seen.insert(at);
        todo += graph.value(at).values();
    }
    return false;
}

} // namespace

// The text is left without its closing brace so that one more edge can be added. Qt6::Core and
// tolvi_data already link each other, which must not count; the extra edge gives tolvi_ai,
// tolvi_data, tolvi_ai.
TEST(LibraryGraph, FindsACycleAmongOurLibrariesOnly)
{
    const QString dot = uR"(digraph "T" {
    "node0" [ label = "tolvi_data", shape = octagon ];
    "node1" [ label = "tolvi_ai", shape = octagon ];
    "node2" [ label = "Qt6::Core", shape = septagon ];
    "node3" [ label = "tolvi_format", shape = octagon ];
    "node0" -> "node3" [ style = dotted ] // tolvi_data -> tolvi_format
    "node0" -> "node2"  // tolvi_data -> Qt6::Core
    "node2" -> "node0"  // an outside edge back is not ours
    "node1" -> "node0"  // tolvi_ai -> tolvi_data
)"_s;
    EXPECT_EQ(findCycle(parseDot(dot + u"}"_s)), std::nullopt);
    const std::optional<QStringList> cycle =
        findCycle(parseDot(dot + uR"(    "node0" -> "node1"  // tolvi_data -> tolvi_ai
})"_s));
    ASSERT_TRUE(cycle.has_value());
    EXPECT_EQ(cycle->first(), cycle->last());
    EXPECT_TRUE(cycle->contains(u"tolvi_ai"_s) && cycle->contains(u"tolvi_data"_s));
}

TEST(LibraryGraph, TheBuildsLibrariesFormNoCycleAndTheDataLayerLinksNoLogicAboveIt)
{
    QTemporaryDir out;
    QProcess cmake;
    cmake.start(QStringLiteral(TOLVI_CMAKE), {u"--graphviz="_s + out.filePath(u"libraries.dot"_s),
                                              QStringLiteral(TOLVI_BUILD_DIR)});
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().toStdString();
    QFile file(out.filePath(u"libraries.dot"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Graph graph = parseDot(QString::fromUtf8(file.readAll()));
    // An empty or unparsed graph would let the checks that something is not reached pass without
    // testing anything.
    ASSERT_TRUE(graph.contains(u"tolvi_data"_s)) << "the graph names our libraries";

    const std::optional<QStringList> cycle = findCycle(graph);
    EXPECT_EQ(cycle, std::nullopt) << cycle.value_or(QStringList()).join(u" -> "_s).toStdString();
    for (const QString &above : {u"tolvi_ai"_s, u"tolvi_plan"_s}) {
        SCOPED_TRACE(above.toStdString());
        EXPECT_FALSE(reaches(graph, u"tolvi_data"_s, above));
        // A renamed or misspelt library would also be unreachable, so the name must be in the
        // graph for the check before it to mean something.
        EXPECT_TRUE(graph.contains(above));
    }
    EXPECT_TRUE(reaches(graph, u"tolvi_data"_s, u"tolvi_ai_values"_s));
    EXPECT_TRUE(reaches(graph, u"tolvi_data"_s, u"tolvi_plan_values"_s));

    // The plan and contents reach their neighbours through header-only ports,
    // so neither links the editor's, the AI's, narration's logic or the root,
    // and only the plan builds on the contents.
    EXPECT_TRUE(reaches(graph, u"tolvi_plan"_s, u"tolvi_contents"_s));
    EXPECT_TRUE(reaches(graph, u"tolvi_plan_ui"_s, u"tolvi_shell_ui"_s));
    EXPECT_TRUE(reaches(graph, u"tolvi_contents_ui"_s, u"tolvi_shell_ui"_s));
    EXPECT_FALSE(reaches(graph, u"tolvi_data"_s, u"tolvi_contents"_s));
    for (const QString &logic : {u"tolvi_plan"_s, u"tolvi_contents"_s}) {
        for (const QString &above : {u"tolvi_editor"_s, u"tolvi_ai"_s, u"tolvi_app"_s, u"tolvi_plan_ui"_s,
                                     u"tolvi_contents_ui"_s}) {
            SCOPED_TRACE((logic + u" -> "_s + above).toStdString());
            EXPECT_FALSE(reaches(graph, logic, above));
        }
    }
    EXPECT_FALSE(reaches(graph, u"tolvi_contents"_s, u"tolvi_plan"_s));
}
