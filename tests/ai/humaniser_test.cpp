/*
 * Checks how the writing rules are read from JSON and written back, and how stored setting names
 * turn into enum values. Reading forgives wrong items inside the rules but refuses wrong outer
 * shapes, with a different exception from the one for text that is not JSON. Setting names do not
 * throw; an unknown one gives that type's own fallback.
 */
#include "ai/values/aimode.h"
#include "ai/values/aireplylength.h"
#include "ai/values/humaniser.h"
#include "ai/values/reasoningeffort.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::Humaniser;

TEST(Humaniser, ReadsForgivingShapes)
{
    const Humaniser h = Humaniser::fromJson(uR"({
        "version": 2.9, "common": ["a", 1, null, "b"], "banned": "x",
        "families": {"gpt": ["g", false], "claude": "c", "other": []},
        "fuzzing": 7, "extra": true})"_s);
    // Items that are not strings are dropped from a list, and a string where a list belongs reads
    // as an empty list.
    EXPECT_EQ(h.version, 2) << "cut towards zero";
    EXPECT_EQ(h.common, (QStringList{u"a"_s, u"b"_s}));
    EXPECT_TRUE(h.banned.isEmpty());
    ASSERT_EQ(h.families.size(), 3);
    EXPECT_EQ(h.families[0].first, u"gpt"_s) << "families keep their order";
    EXPECT_EQ(h.family(u"gpt"), QStringList{u"g"_s});
    EXPECT_TRUE(h.family(u"claude").isEmpty());
    EXPECT_EQ(h.fuzzing, u"Capitalize the text"_s);

    const Humaniser empty = Humaniser::fromJson(u"{}"_s);
    EXPECT_EQ(empty.version, 1);
    EXPECT_TRUE(empty.common.isEmpty() && empty.banned.isEmpty() && empty.families.isEmpty());
    EXPECT_EQ(empty.fuzzing, u"Capitalize the text"_s);
}

TEST(Humaniser, RefusesTextThatIsNotJsonApartFromWrongShapes)
{
    EXPECT_THROW(Humaniser::fromJson(u"{"_s), ParseError);
    // A version in quotes is refused although 2.9 was accepted, and families must be an object
    // although a wrong banned was let through.
    for (const QString &shape : {u"[]"_s, u"\"rules\""_s, uR"({"version": "1"})"_s, uR"({"families": []})"_s}) {
        SCOPED_TRACE(shape.toStdString());
        try {
            Humaniser::fromJson(shape);
            ADD_FAILURE() << "accepted";
        } catch (const ParseError &) {
            ADD_FAILURE() << "a wrong shape must not pass for text that is not JSON";
        } catch (const ai::WritingRulesShapeError &e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
}

TEST(Humaniser, WritesItsKeysInOrderAndReadsThemBack)
{
    Humaniser h;
    h.version = 3;
    h.common = {u"Say \"said\"."_s};
    // Deliberately not alphabetical, to show that the written order is the stored one.
    h.families = {{u"other"_s, {u"o"_s}}, {u"claude"_s, {}}};
    h.fuzzing = u"Fuzz"_s;
    const QString expected = uR"({
  "version": 3,
  "common": [
    "Say \"said\"."
  ],
  "banned": [],
  "families": {
    "other": [
      "o"
    ],
    "claude": []
  },
  "fuzzing": "Fuzz"
})"_s;
    EXPECT_EQ(h.toJson(), expected);
    EXPECT_EQ(Humaniser::fromJson(expected).toJson(), expected);
}

TEST(AiSettingValues, FromNameFallsBackPerType)
{
    EXPECT_EQ(ai::aiModeFromName(u"editing"), ai::AiMode::Editing);
    EXPECT_EQ(ai::aiModeFromName(u"Full"), ai::AiMode::Off);
    EXPECT_EQ(ai::aiModeFromName({}), ai::AiMode::Off);
    EXPECT_EQ(ai::reasoningEffortFromName(u"none"), ai::ReasoningEffort::None);
    EXPECT_EQ(ai::reasoningEffortFromName(u""), ai::ReasoningEffort::Low);
    EXPECT_EQ(ai::aiReplyLengthFromName(u"veryLong"), ai::AiReplyLength::VeryLong);
    // Names are matched with their case: "verylong" is unknown and gives Maximum.
    EXPECT_EQ(ai::aiReplyLengthFromName(u"verylong"), ai::AiReplyLength::Maximum);
    EXPECT_EQ(ai::label(ai::AiReplyLength::Maximum), u"Model maximum"_s);
    EXPECT_EQ(ai::reasoningExtraTokens(ai::ReasoningEffort::High), 16384);
}
