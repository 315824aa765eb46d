/*
 * Checks the built-in AI texts and how rewordings of them are loaded and saved. CatalogueTest
 * compares the defaults with a golden file and covers slots and overrides;
 * AiCommandsRepositoryTest adds a preferences file in a temporary folder and runs the repository
 * against it. Rewordings sit in the "aiCommands" member as a string that itself holds JSON, so
 * there are two layers to parse. Results are read from the shared overrides, from the file through
 * the jq program, and from the repository's change count.
 */
#include "ai/values/aicommand.h"
#include "ai/aicommandsrepository.h"
#include "common/errors.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::ai;
using data::PreferencesStore;

namespace {

// Overrides outlive a test, so they are cleared before and after each one; the repository tests
// inherit this.
class CatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override { Prompts::replaceOverrides({}); }
    void TearDown() override { Prompts::replaceOverrides({}); }
};

TEST_F(CatalogueTest, EveryDefaultTextEqualsTheGoldenFile)
{
    const json::Object golden = json::parseUtf8(test::readFixture(u"ai/default-texts.json"_s)).toObject();
    // Compares ids and texts pair by pair, so order counts too. A failed ASSERT leaves only this
    // lambda: it prevents reading past the shorter list, and the other lists are still checked.
    const auto check = [](const json::Array &expected, const QList<std::pair<QString, QString>> &actual) {
        ASSERT_EQ(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].first, expected[i].toArray()[0].toString());
            EXPECT_EQ(actual[i].second, expected[i].toArray()[1].toString()) << actual[i].first.toStdString();
        }
    };
    QList<std::pair<QString, QString>> commands, prompts, fixed;
    for (const AiCommand &c : aiCommandCatalogue())
        commands.append({c.id, c.defaultText});
    for (const PromptText &p : promptTexts())
        prompts.append({p.id, p.defaultText});
    for (const PromptText &p : fixedPromptTexts())
        fixed.append({p.id, p.defaultText});
    check(golden.value(u"commands").toArray(), commands);
    check(golden.value(u"prompts").toArray(), prompts);
    check(golden.value(u"fixed").toArray(), fixed);
    EXPECT_FALSE(promptText(u"loop.howTo").defaultText.endsWith(u'\n'));
    // Eight line breaks and none at the end make nine lines.
    EXPECT_EQ(promptText(u"loop.howTo").defaultText.count(u'\n'), 8);
}

TEST_F(CatalogueTest, SlotsAndFlags)
{
    // A default that lacked one of its own slots would make the slot check complain about the
    // unchanged text.
    for (const AiCommand &c : aiCommandCatalogue())
        EXPECT_TRUE(c.missingSlots(c.defaultText).isEmpty()) << c.id.toStdString();
    const AiCommand &autoSynopsis = aiCommand(u"autoSynopsis");
    // Missing slots come back with their braces: this text has {kind}, so only {thoughts} is
    // reported, while an empty text lacks both.
    EXPECT_EQ(autoSynopsis.missingSlots(u"a new {kind}, invented"_s), QStringList{u"{thoughts}"_s});
    EXPECT_EQ(autoSynopsis.missingSlots(u""_s), (QStringList{u"{kind}"_s, u"{thoughts}"_s}));
    EXPECT_TRUE(aiCommand(u"fuzz").missingSlots(u""_s).isEmpty());

    const AiCommand &fix = aiCommand(u"continuityFix");
    // The title's value brings in a second {report}, which the following pair fills as well, so
    // Ann/Anne lands in both places and the quotes around the first stay.
    EXPECT_EQ(fix.fill({{u"title"_s, u"“{report}”"_s}, {u"report"_s, u"Ann/Anne"_s}}),
              u"fix the continuity slips in “Ann/Anne” so names are consistent. The check found: Ann/Anne"_s);

    EXPECT_EQ(aiCommand(u"fuzz").group, AiCommandGroup::Write);
    EXPECT_EQ(aiCommand(u"voiceDescription").group, AiCommandGroup::Plan);
    EXPECT_EQ(aiCommandCatalogue()[2].id, u"fuzz"_s);
    EXPECT_EQ(aiCommandCatalogue()[9].id, u"voiceDescription"_s);
    EXPECT_EQ(aiCommandCatalogue().size(), 20);
}

TEST_F(CatalogueTest, PromptTextsTakeNonBlankOverridesButFixedOnesNever)
{
    // One override with outer spaces, which is used exactly as stored; one that is only white
    // space, which falls back to the default; and one for a loop text, whose defaultText must not
    // change.
    Prompts::replaceOverrides({{u"paragraph"_s, u"  Be brief. "_s}, {u"sceneWriter"_s, u" \n "_s},
                               {u"loop.fuzzOn"_s, u"Ignored"_s}});
    EXPECT_EQ(promptText(u"paragraph").text(), u"  Be brief. "_s);
    EXPECT_EQ(promptText(u"sceneWriter").text(), promptText(u"sceneWriter").defaultText);
    EXPECT_EQ(promptText(u"loop.fuzzOn").defaultText,
              u"- When the author asks to fuzz text, call fuzz on it; fuzz writes the edits itself."_s);
    EXPECT_THROW(promptText(u"nothing"), std::out_of_range);
}

// Reads the file with a separate program, so the checks see what reached the disk and not what the
// store holds in memory. With -r a string is printed unescaped, which turns the member into its
// inner JSON. The program must be installed, or the tests using it fail.
QByteArray jq(const QString &filter, const QString &file)
{
    QProcess process;
    process.start(u"jq"_s, {u"-r"_s, filter, file});
    EXPECT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Trimmed because jq ends its output with a line break.
    return process.readAllStandardOutput().trimmed();
}

class AiCommandsRepositoryTest : public CatalogueTest
{
protected:
    // Must stay above path, which is built from it: members are initialised in the order they are
    // declared.
    QTemporaryDir dir;
    QString path = dir.filePath(u"preferences.json"_s);

    void writeFile(const QByteArray &bytes)
    {
        // The QFile closes when this function returns, so a store opened afterwards finds the
        // bytes on disk.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
};

TEST_F(AiCommandsRepositoryTest, AbsentNumberOrUnreadableTextLoadsNoOverrides)
{
    // In turn: no member, a number, a string that is not JSON, and a string whose JSON is an array
    // instead of an object.
    for (const QByteArray &stored :
         {QByteArray("{}"), QByteArray(R"({"aiCommands": 5})"), QByteArray(R"({"aiCommands": "{not json"})"),
          QByteArray(R"({"aiCommands": "[1]"})")}) {
        SCOPED_TRACE(stored.toStdString());
        // Starting from a leftover override shows that load really empties the map, rather than
        // finding it empty.
        Prompts::replaceOverrides({{u"stale"_s, u"x"_s}});
        writeFile(stored);
        PreferencesStore store(path);
        AiCommandsRepository repository(store);
        repository.load();
        EXPECT_TRUE(Prompts::overrides()->isEmpty());
        EXPECT_EQ(repository.changes(), 1);
    }
    PreferencesStore store(path);
    EXPECT_EQ(store.getString(u"aiCommands"_s), u"[1]"_s) << "unreadable text stays until the next save";
}

TEST_F(AiCommandsRepositoryTest, MembersThatAreNotTextBecomeText)
{
    // Unknown ids such as "gone" are kept. Values that are not text become their JSON spelling: 2
    // gives "2", true gives "true", and the object its compact form.
    writeFile(R"({"aiCommands": "{\"fuzz\":\"Shout\",\"gone\":\"kept\",\"n\":2,\"b\":true,\"o\":{\"a\":[1]}}"})");
    PreferencesStore store(path);
    AiCommandsRepository repository(store);
    repository.load();
    const PromptOverrides expected{{u"fuzz"_s, u"Shout"_s},
                                   {u"gone"_s, u"kept"_s},
                                   {u"n"_s, u"2"_s},
                                   {u"b"_s, u"true"_s},
                                   {u"o"_s, uR"({"a":[1]})"_s}};
    EXPECT_EQ(*Prompts::overrides(), expected);
    EXPECT_EQ(aiCommand(u"fuzz").text(), u"Shout"_s);
}

TEST_F(AiCommandsRepositoryTest, FuzzingTextIsCarriedOverOnce)
{
    {
        PreferencesStore store(path);
        AiCommandsRepository repository(store);
        // The text passed to load becomes the fuzz rewording, trimmed and written to the file at
        // once, because no "aiCommands" member exists yet.
        repository.load(u"  Make it lively  "_s);
        EXPECT_EQ(aiCommand(u"fuzz").text(), u"Make it lively"_s);
        EXPECT_EQ(jq(u".aiCommands"_s, path), R"({"fuzz":"Make it lively"})");
    }
    {
        // A new store in its own scope has to read the file, as a later start would; the member
        // found there wins over the text passed in.
        PreferencesStore store(path);
        AiCommandsRepository repository(store);
        repository.load(u"Something else"_s);
        EXPECT_EQ(aiCommand(u"fuzz").text(), u"Make it lively"_s) << "a later start leaves the member";
    }
    for (const QString &notCarried : {u"Capitalize the text"_s, u" \t"_s}) {
        // Without the file there is no member, so only the text itself can be the reason that
        // nothing is carried over.
        QFile::remove(path);
        PreferencesStore store(path);
        AiCommandsRepository repository(store);
        repository.load(notCarried);
        EXPECT_TRUE(Prompts::overrides()->isEmpty());
        EXPECT_FALSE(store.contains(u"aiCommands"_s));
    }
}

TEST_F(AiCommandsRepositoryTest, SavingStoresTrimmedRewordingsAndRemovesDefaults)
{
    PreferencesStore store(path);
    AiCommandsRepository repository(store);
    repository.load();
    int heard = 0;
    const Subscription subscription = repository.listenChanges([&](const int &) { ++heard; });

    repository.save(aiCommand(u"continuity"), u"  check {title} for slips \n"_s);
    repository.save(aiCommand(u"fuzz"), u"Shout"_s);
    EXPECT_EQ(aiCommand(u"continuity").text(), u"check {title} for slips"_s);
    const QByteArray expected = R"({"continuity":"check {title} for slips","fuzz":"Shout"})";
    EXPECT_EQ(jq(u".aiCommands"_s, path), expected);
    // Compares the stored string byte for byte, so added spaces or another key order would fail.
    EXPECT_EQ(store.getString(u"aiCommands"_s)->toUtf8(), expected) << "compact, in the map's order";
    EXPECT_EQ(jq(u".aiCommands | fromjson | keys_unsorted | join(\",\")"_s, path), "continuity,fuzz");

    // After trimming this equals the default, so the rewording is removed instead of stored; the
    // blank text below removes the other one. The member then remains as an empty object.
    repository.save(aiCommand(u"continuity"), u"  "_s + aiCommand(u"continuity").defaultText + u"\t"_s);
    repository.save(aiCommand(u"fuzz"), u"   "_s);
    EXPECT_TRUE(Prompts::overrides()->isEmpty());
    EXPECT_EQ(jq(u".aiCommands"_s, path), "{}");
    // One change from load and four from the saves make five; the listener was added after load
    // and hears four.
    EXPECT_EQ(repository.changes(), 5);
    EXPECT_EQ(heard, 4);
}

TEST_F(AiCommandsRepositoryTest, AFailedWriteLeavesTheOverridesAsTheyWere)
{
    QTemporaryDir other;
    const QString folder = other.filePath(u"gone"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    PreferencesStore store(folder + u"/preferences.json"_s);
    AiCommandsRepository repository(store);
    repository.load();
    // This save must succeed: it creates the value that has to survive the failed one.
    repository.save(aiCommand(u"fuzz"), u"Shout"_s);
    // With its folder gone, the store has nowhere to write, so the next save fails.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_THROW(repository.save(aiCommand(u"fuzz"), u"Whisper"_s), UserError);
    EXPECT_EQ(aiCommand(u"fuzz").text(), u"Shout"_s);
    // Load and the first save make two; the failed save is not counted, and the override above
    // still says Shout.
    EXPECT_EQ(repository.changes(), 2);
}

} // namespace
