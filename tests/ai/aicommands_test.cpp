/*
 * Checks the texts that AI commands send: the hash against stored vectors, requests built by
 * filling {slot} marks in a template, the command catalogue, and the follow-up offered after a
 * continuity check. A template is the command's default unless a non-blank override exists for its
 * id. Overrides are shared by the whole process, so tests that set them use the AiCommandsTest
 * fixture, which clears them on both sides; the others read the catalogue directly.
 */
#include "ai/values/aicommand.h"
#include "ai/values/airequests.h"
#include "ai/values/hash.h"
#include "common/json/json.h"
#include "testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::ai;

namespace {

// Overrides are application-wide; every test starts and ends without any.
class AiCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override { Prompts::replaceOverrides({}); }
    void TearDown() override { Prompts::replaceOverrides({}); }
};

TEST(Fnv1a32Hex, MatchesTheCommittedVectors)
{
    QFile file(test::fixture(u"ai/fnv1a32.json"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const json::Array cases = json::parseUtf8(file.readAll()).toArray();
    // Without a fixed count, a file that is empty or fails to parse would let the loop pass with
    // nothing checked.
    ASSERT_EQ(cases.size(), 8);
    for (const json::Value &c : cases) {
        const json::Object o = c.toObject();
        QString text;
        // The fixture spells texts as numeric UTF-16 units, so a case can hold any unit, even a
        // lone surrogate, free of JSON's escaping.
        for (const json::Value &unit : o.value(u"units").toArray())
            text.append(QChar(char16_t(unit.toInt())));
        EXPECT_EQ(fnv1a32Hex(text), o.value(u"hash").toString()) << o.value(u"name").toString().toStdString();
    }
    EXPECT_EQ(fnv1a32Hex(u""), u"811c9dc5"_s);
}

// One row: the overrides to install, the request to build and the text it must give.
struct TextCase
{
    const char *name;
    PromptOverrides overrides;
    // A function rather than a finished string, because the text has to be built after the loop
    // has installed this row's overrides.
    std::function<QString()> make;
    QString expected;
};

TEST_F(AiCommandsTest, RequestTextsFillTheCurrentText)
{
    // The quotes around a title come with the value, not the template: the override "look over
    // {title} twice" gives “Dawn” in quotes, while the direct fill calls further down give bare
    // text.
    const QList<TextCase> cases = {
        {"flesh out a branch", {}, [] { return AiRequests::fleshOutBranch(u"Storm at sea"_s, u"4f2a"_s); },
         u"flesh out the mind-map branch “Storm at sea” [4f2a] with a few child ideas"_s},
        {"flesh out a codex entry", {}, [] { return AiRequests::fleshOutCodex(u"Mara"_s, u"c1"_s); },
         u"flesh out the description of “Mara” [c1] from what the whole book says"_s},
        {"continuity fix keeps its report slot", {}, [] { return AiRequests::continuityFix(u"Dawn"_s); },
         u"fix the continuity slips in “Dawn” so names are consistent. The check found: {report}"_s},
        {"continuity", {}, [] { return AiRequests::continuity(u"Dawn"_s); },
         u"check that names and details are consistent in “Dawn”"_s},
        {"summarise a chapter", {}, [] { return AiRequests::summarise(u"Part One"_s, true); },
         u"write a synopsis for “Part One”, and synopses for its scenes that have none"_s},
        {"summarise a scene", {}, [] { return AiRequests::summarise(u"Dawn"_s, false); },
         u"write a synopsis for “Dawn” from its own text"_s},
        {"tag speakers", {}, [] { return AiRequests::tagSpeakers(); },
         u"tag every passage of dialogue in this scene with its speaker, every one"_s},
        {"a blank override gives the default", {{u"tagSpeakers"_s, u"  \n "_s}},
         [] { return AiRequests::tagSpeakers(); },
         u"tag every passage of dialogue in this scene with its speaker, every one"_s},
        {"a non-blank override is returned as stored", {{u"tagSpeakers"_s, u"  name who speaks "_s}},
         [] { return AiRequests::tagSpeakers(); }, u"  name who speaks "_s},
        {"an override is filled like the default", {{u"continuity"_s, u"look over {title} twice"_s}},
         [] { return AiRequests::continuity(u"Dawn"_s); }, u"look over “Dawn” twice"_s},
        {"an override of another id has no effect", {{u"noSuchCommand"_s, u"x"_s}},
         [] { return AiRequests::continuity(u"Dawn"_s); }, u"check that names and details are consistent in “Dawn”"_s},
        {"a value holding a later slot is replaced again", {},
         [] {
             // Pairs act one after another on the whole text. Title first turns "in {title} so"
             // into "in {report} so"; report then replaces that mark and the template's own, so
             // Ann is Anna appears twice.
             return aiCommand(u"continuityFix")
                 .fill({{u"title"_s, u"{report}"_s}, {u"report"_s, u"Ann is Anna"_s}});
         },
         u"fix the continuity slips in Ann is Anna so names are consistent. The check found: Ann is Anna"_s},
        {"a value holding an earlier slot stays", {},
         [] {
             // With the pairs the other way round, report first brings in a second {title}, and
             // the title pair then turns both into Dawn. The order of the pairs decides, not the
             // order of the slots in the template.
             return aiCommand(u"continuityFix")
                 .fill({{u"report"_s, u"{title}"_s}, {u"title"_s, u"Dawn"_s}});
         },
         u"fix the continuity slips in Dawn so names are consistent. The check found: Dawn"_s},
        {"values are replaced literally", {},
         [] { return AiRequests::fleshOutCodex(u"$1 \\1 {name} \\\\"_s, u"e"_s); },
         u"flesh out the description of “$1 \\1 {name} \\\\” [e] from what the whole book says"_s},
        {"slots not in the map stay", {},
         [] { return aiCommand(u"autoSynopsis").fill({{u"kind"_s, u"novel"_s}}).section(u':', 0, 0); },
         u"Write the synopsis for a new novel"_s},
    };
    for (const TextCase &c : cases) {
        // Replaces the whole map, so nothing from the row before carries over.
        Prompts::replaceOverrides(c.overrides);
        EXPECT_EQ(c.make(), c.expected) << c.name;
    }
    // The last row compares only the text before the first colon; this looks at the whole text to
    // see that the slot without a value is still there.
    EXPECT_TRUE(aiCommand(u"autoSynopsis").fill({{u"kind"_s, u"novel"_s}}).contains(u"{thoughts}"));
}

TEST_F(AiCommandsTest, OverridesAreReplacedWholeAndReadersKeepTheirCopy)
{
    EXPECT_TRUE(Prompts::overrides()->isEmpty());
    Prompts::replaceOverrides({{u"continuity"_s, u"one"_s}});
    // Kept across the next replacement: the handle must go on showing the old map, so replacing
    // has to install a new one rather than edit the one being read.
    const auto taken = Prompts::overrides();
    Prompts::replaceOverrides({{u"tagSpeakers"_s, u"two"_s}});
    EXPECT_EQ(*taken, (PromptOverrides{{u"continuity"_s, u"one"_s}}));
    // The second map does not name continuity, so its default returns; the two maps are not
    // merged.
    EXPECT_EQ(aiCommand(u"continuity").text(), aiCommand(u"continuity").defaultText);
    EXPECT_EQ(aiCommand(u"tagSpeakers").text(), u"two"_s);
}

TEST(AiCommandCatalogue, HoldsTheSentCommandsAsTabled)
{
    // The list comparison covers order as well as content, so adding, removing or moving a command
    // means changing this list, and also the positions and the count checked in the repository
    // tests.
    QStringList ids;
    for (const AiCommand &c : aiCommandCatalogue())
        ids << c.id;
    EXPECT_EQ(ids, (QStringList{u"tagSpeakers"_s, u"writeScene"_s, u"fuzz"_s, u"summariseScene"_s,
                                u"summariseChapter"_s, u"continuity"_s, u"continuityFix"_s, u"fleshOutBranch"_s,
                                u"fleshOutEntry"_s, u"voiceDescription"_s, u"stepSynopsis"_s, u"autoSynopsis"_s, u"stepOutline"_s, u"stepCast"_s,
                                u"stepChapters"_s, u"stepChaptersRedo"_s, u"checkContinuity"_s, u"checkStyle"_s,
                                u"checkPlan"_s, u"checkThreads"_s}));

    const AiCommand &branch = aiCommand(u"fleshOutBranch");
    EXPECT_EQ(branch.group, AiCommandGroup::Plan);
    EXPECT_EQ(branch.title, u"Flesh out this branch"_s);
    EXPECT_EQ(branch.help, u"Plan ▸ mind map ▸ an idea’s menu."_s);
    EXPECT_EQ(branch.slotDescriptions, (SlotList{{u"branch"_s, u"the idea, in quotes, and its id"_s}}));
    // The two flags are independent: this command needs full AI but writes no prose, whereas
    // writeScene below has both.
    EXPECT_TRUE(branch.needsFullAi);
    EXPECT_FALSE(branch.writesProse);

    const AiCommand &write = aiCommand(u"writeScene");
    EXPECT_EQ(write.group, AiCommandGroup::Write);
    EXPECT_TRUE(write.needsFullAi);
    EXPECT_TRUE(write.writesProse);
    EXPECT_EQ(write.defaultText, u"Write this scene from its synopsis."_s);

    EXPECT_EQ(aiCommand(u"tagSpeakers").title, u"Tag speakers with AI"_s);
    EXPECT_EQ(aiCommand(u"checkPlan").group, AiCommandGroup::Steps);
    EXPECT_FALSE(aiCommand(u"checkPlan").needsFullAi);
    EXPECT_TRUE(aiCommand(u"stepSynopsis").help.isEmpty());
    // Only the opening is checked here; the golden file test in the repository tests compares each
    // default text in full.
    EXPECT_TRUE(aiCommand(u"stepSynopsis").defaultText.startsWith(u"Expand the Plan note \"Synopsis\""));
    EXPECT_EQ(aiCommand(u"autoSynopsis").slotDescriptions.size(), 2);
    // An unknown id throws rather than giving an empty command, so a mistyped id shows up at once.
    EXPECT_THROW(aiCommand(u"noSuchCommand"), std::out_of_range);
    // label gives the wording for people, toString the type and value name.
    EXPECT_EQ(label(AiCommandGroup::Model), u"Instructions to the model"_s);
    EXPECT_EQ(toString(AiCommandGroup::Contents), u"AiCommandGroup.contents"_s);
}

TEST(AiFollowUp, ContinuityCheckOffersAFix)
{
    const AiFollowUp f = AiRequests::continuityFollowUp(u"Dawn"_s);
    EXPECT_EQ(f.label, u"Propose a fix"_s);
    EXPECT_EQ(f.command.id, u"continuityFix"_s);
    // Equality covers label, text and command. The offered text still holds its {report} slot, as
    // continuityFix leaves it for the findings to be filled in later.
    EXPECT_EQ(f, (AiFollowUp{u"Propose a fix"_s, AiRequests::continuityFix(u"Dawn"_s), aiCommand(u"continuityFix")}));
    // Differs from f in the command alone, which must be enough to make the two unequal.
    EXPECT_NE(f, (AiFollowUp{u"Propose a fix"_s, f.text, aiCommand(u"continuity")}));
}

} // namespace
