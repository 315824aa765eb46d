/*
 * Pins down the tool list that toolsFor builds for the model: its exact JSON, which tools a mode
 * and the two flags leave in, how prompt overrides change descriptions, and the form of the
 * parameter schemas. Two helpers reduce a list to its names or to one compact JSON array; the
 * golden comparison and the Python schema check both feed on that array. Overrides are set through
 * static calls and outlive a test, so the fixture clears them before and after each one.
 */
#include "ai/values/aicommand.h"
#include "ai/tooldefinitions.h"
#include "common/json/json.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::ai;

namespace {

class ToolsTest : public ::testing::Test
{
protected:
    void SetUp() override { Prompts::replaceOverrides({}); }
    void TearDown() override { Prompts::replaceOverrides({}); }
};

QStringList names(const QList<ToolDefinition> &tools)
{
    QStringList out;
    for (const ToolDefinition &tool : tools)
        out.append(tool.name);
    return out;
}

QString compact(const QList<ToolDefinition> &tools)
{
    json::Array array;
    for (const ToolDefinition &tool : tools)
        array.append(tool.toJson());
    return json::writeCompact(array);
}

TEST_F(ToolsTest, AllDefinitionsEqualTheGoldenFileByteForByte)
{
    const QList<ToolDefinition> tools = toolsFor(AiModePolicy::Full, true, true);
    // Asserted first, so a tool added or dropped shows up as a plain count before the long JSON
    // comparison.
    ASSERT_EQ(tools.size(), 26);
    const QByteArray actual = compact(tools).toUtf8();
    // trimmed() takes off the newline at the end of the fixture file, which the compact writer
    // does not produce.
    const QByteArray golden = test::readFixture(u"ai/tool-definitions.json"_s).trimmed();
    // On a mismatch the actual JSON is left under TOLVI_HOME to be diffed with the golden file. If
    // it cannot be written the test still fails below.
    if (actual != golden) {
        QFile out(qEnvironmentVariable("TOLVI_HOME") + u"/tool-definitions.actual.json"_s);
        if (out.open(QIODevice::WriteOnly))
            out.write(actual);
    }
    EXPECT_EQ(actual, golden);
}

TEST_F(ToolsTest, PicksToolsByModeFuzzerAndPlan)
{
    const QStringList all = names(toolsFor(AiModePolicy::Full, true, true));
    QStringList expectedAll;
    for (const ToolEntry &entry : allTools())
        expectedAll.append(entry.definition.name);
    // List equality also compares order, so toolsFor has to keep the order of allTools().
    EXPECT_EQ(all, expectedAll);
    EXPECT_EQ(all.first(), u"list_binder"_s);
    EXPECT_EQ(all.last(), u"finish"_s);

    const QStringList editing = names(toolsFor(AiModePolicy::Editing, true, true));
    // 26 tools less the three named below. The fuzzer flag is true here, so the mode wins over the
    // flag.
    EXPECT_EQ(editing.size(), 23);
    for (const QString &prose : {u"propose_insert_paragraphs"_s, u"propose_new_document"_s, u"fuzz"_s})
        EXPECT_FALSE(editing.contains(prose)) << prose.toStdString();

    const QStringList manuscript = names(toolsFor(AiModePolicy::Full, false, false));
    // 26 less the eight named below: seven plan tools and the fuzzer.
    EXPECT_EQ(manuscript.size(), 18);
    for (const QString &planTool : {u"list_story_objects"_s, u"read_story_object"_s, u"read_plan_notes"_s,
                                    u"read_mindmap"_s, u"propose_mindmap_edit"_s, u"propose_story_object"_s,
                                    u"propose_plan_note"_s, u"fuzz"_s})
        EXPECT_FALSE(manuscript.contains(planTool)) << planTool.toStdString();

    for (bool fuzzer : {false, true})
        for (bool plan : {false, true})
            EXPECT_TRUE(toolsFor(AiModePolicy::Off, fuzzer, plan).isEmpty());
}

TEST_F(ToolsTest, OverridesReplaceOnlyTheDescription)
{
    const ToolEntry *finish = toolNamed(u"finish");
    ASSERT_NE(finish, nullptr);
    // An override of nothing but whitespace counts as none, so finish goes through the else branch
    // below and keeps its built-in text. The trailing space in the other one must survive.
    Prompts::replaceOverrides({{u"tool.finish"_s, u" \n\t"_s}, {u"tool.answer"_s, u"Answer briefly. "_s}});
    const QList<ToolDefinition> tools = toolsFor(AiModePolicy::Full, true, true);
    for (const ToolDefinition &tool : tools) {
        const ToolEntry *builtIn = toolNamed(tool.name);
        ASSERT_NE(builtIn, nullptr);
        EXPECT_EQ(json::writeCompact(tool.parameters), json::writeCompact(builtIn->definition.parameters));
        if (tool.name == u"answer")
            EXPECT_EQ(tool.description, u"Answer briefly. "_s) << "stored as written";
        else
            EXPECT_EQ(tool.description, builtIn->definition.description) << tool.name.toStdString();
    }
    EXPECT_EQ(toolNamed(u"answer")->definition.description.left(9), u"Give the "_s) << "the built-in stays";
}

TEST_F(ToolsTest, ParameterlessToolsAreEmptyClosedObjects)
{
    for (QStringView name : {u"list_binder", u"get_synopses", u"list_story_objects"}) {
        const ToolEntry *entry = toolNamed(name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(json::writeCompact(entry->definition.parameters),
                  uR"({"type":"object","properties":{},"additionalProperties":false})"_s);
    }
    EXPECT_EQ(toolNamed(u"fuzz")->kind, ProposalKind::RewriteProse);
    EXPECT_EQ(toolNamed(u"propose_mindmap_edit")->kind, ProposalKind::MindMapFromNotes);
    // An unknown name gives a null pointer, so callers must check before they dereference.
    EXPECT_EQ(toolNamed(u"nothing"), nullptr);
}

TEST_F(ToolsTest, EveryParameterSchemaIsValidDraft7)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"tools.json"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(compact(toolsFor(AiModePolicy::Full, true, true)).toUtf8());
    // Closed before Python starts, so that buffered bytes are on disk when it reads the file.
    file.close();

    QProcess python;
    python.start(u"/usr/bin/python3"_s,
                 {u"-c"_s, u"import json, sys\n"
                           u"from jsonschema import Draft7Validator\n"
                           u"tools = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                           u"for tool in tools:\n"
                           u"    Draft7Validator.check_schema(tool['parameters'])\n"
                           u"print(len(tools))\n"_s,
                  path});
    // Also false when the interpreter cannot be started. A missing jsonschema module shows up as a
    // non-zero exit code instead.
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // The printed count proves that the loop saw the whole list; an empty array would pass the
    // schema check without testing anything.
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "26");
}

} // namespace
