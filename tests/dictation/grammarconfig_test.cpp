/*
 * Pins down GrammarConfig as a value: the JSON it writes, how it reads JSON back, and how copying,
 * equality and hashing behave. Texts go in through fromText for well-formed and oddly typed input
 * alike, and many results are compared with a default-constructed config, so a changed default
 * shows up in several tests at once. The last test moves on to grammarConfigFrom, where the stored
 * JSON supplies the words and AppSettings supplies the two switches. The tests share no state and
 * can run in any order.
 */
#include "dictation/grammarconfig.h"

#include "data/appsettings.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tolvi;
using dictation::CommandKind;
using dictation::GrammarConfig;
using dictation::ShortcutKind;

namespace {

GrammarConfig fromText(const QString &text)
{
    return GrammarConfig::fromJson(json::parse(text).toObject());
}

} // namespace

TEST(GrammarConfig, DefaultCommandWordsAreTheFixedList)
{
    // Kind name and phrases, in enumeration order, as the writer first sees them.
    const QString expected = uR"({"prefix":"edit","commandWords":{"newParagraph":["new paragraph","new para"],)"
        uR"("newLine":["new line"],"sceneBreak":["scene break"],"newScene":["new scene"],)"
        uR"("deleteWord":["delete word"],"deleteSentence":["delete sentence"],)"
        uR"("deleteParagraph":["delete paragraph"],"deleteThat":["delete that"],"scratchThat":["scratch that"],)"
        uR"("deletePhrase":["delete {phrase}"],"replace":["replace {x} with {y}"],)"
        uR"("insertBefore":["insert {x} before {y}"],"insertAfter":["insert {x} after {y}"],)"
        uR"("selectLastSentence":["select last sentence"],"select":["select {phrase}"],"capThat":["cap that"],)"
        uR"("capitalise":["capitalise {phrase}","capitalize {phrase}"],"allCapsThat":["all caps that"],)"
        uR"("undo":["undo"],"redo":["redo"],"goToEnd":["go to end"],"goToStart":["go to start"],)"
        uR"("goToSynopsis":["go to synopsis"],"goToNotes":["go to notes"],"goBack":["go back"],)"
        uR"("title":["title {words}"],"readThatBack":["read that back"],"addThatToNames":["add that to names"],)"
        uR"("addToNames":["add {word} to names"],"pause":["pause"],"whatCanISay":["what can i say"],)"
        uR"("speaker":["speaker {name}"],"sceneHeading":["scene heading {text}"],"character":["character {name}"],)"
        uR"("action":["action"],"dialogue":["dialogue"],"parenthetical":["parenthetical"],)"
        uR"("transition":["transition"],"accept":["accept"],"tryAgain":["try again"],"reject":["reject"],)"
        uR"("send":["send"],"cancel":["cancel"]},"shortcutWords":{"scratchThat":["scratch that"],)"
        uR"("deleteThat":["delete that"],"newParagraph":["new paragraph"],"newLine":["new line"]},)"
        uR"("verbatimWord":"verbatim","automaticPunctuation":true,"aiEnabled":false})"_s;
    // The whole text is compared, so key order and spacing count as much as the words, and a new
    // or moved command kind changes it.
    EXPECT_EQ(GrammarConfig().toJsonText(), expected);

    int ai = 0;
    // isAi gives a bool, which adds 1 to the total for an AI kind and 0 for the rest.
    for (const auto &info : dictation::commandKinds)
        ai += dictation::isAi(info.kind);
    // The total catches a kind flagged by mistake, which the two spot checks below could miss.
    EXPECT_EQ(ai, 5);
    EXPECT_TRUE(dictation::isAi(CommandKind::TryAgain));
    EXPECT_FALSE(dictation::isAi(CommandKind::Transition));
}

TEST(GrammarConfig, JsonRoundTripsByteForByte)
{
    // Each field differs from its default, so a field lost in writing or reading cannot hide
    // behind the fallback. The empty undo list, and the capital and double blank in "Replace  X",
    // must survive as they stand.
    const GrammarConfig changed = GrammarConfig({
        .prefix = u"okay Tolvi"_s,
        .commandWords = {{CommandKind::Undo, {}}, {CommandKind::Replace, {u"swap {a} for {b}"_s, u"Replace  X"_s}}},
        .shortcutWords = {{ShortcutKind::NewLine, {u"line"_s}}},
        .verbatimWord = u"literally"_s,
        .automaticPunctuation = false,
        .aiEnabled = true,
    });
    const QString text = changed.toJsonText();
    const GrammarConfig back = fromText(text);
    EXPECT_EQ(back, changed);
    // Equality ignores the order of map entries, so the second writing is compared as text as
    // well.
    EXPECT_EQ(back.toJsonText(), text);
    EXPECT_EQ(fromText(GrammarConfig().toJsonText()), GrammarConfig());
}

TEST(GrammarConfig, FromJsonTakesDefaultsForMissingOrMistypedValues)
{
    struct Case
    {
        const char *name;
        QString json;
        std::function<void(const GrammarConfig &)> check;
    };
    // Declared before the table because the lambdas in it capture this config by reference.
    const GrammarConfig d;
    const Case cases[] = {
        {"empty undo list is kept", uR"({"commandWords": {"undo": []}})"_s,
         [&](const GrammarConfig &g) {
             // A list that is present but empty means no phrases at all, which differs from a
             // missing list, where the default applies.
             EXPECT_TRUE(g.commandWords(CommandKind::Undo).isEmpty());
             EXPECT_EQ(g.copyWith(std::nullopt, {{CommandKind::Undo, d.commandWords(CommandKind::Undo)}}), d)
                 << "every other kind keeps its default";
         }},
        {"undo as text", uR"({"commandWords": {"undo": "undo it"}})"_s,
         [&](const GrammarConfig &g) { EXPECT_EQ(g, d); }},
        {"commandWords as array", uR"({"commandWords": [["undo"]]})"_s, [&](const GrammarConfig &g) { EXPECT_EQ(g, d); }},
        {"unknown kind", uR"({"commandWords": {"fly": ["fly"]}, "shortcutWords": {"zap": []}})"_s,
         [&](const GrammarConfig &g) { EXPECT_EQ(g, d); }},
        {"non-text phrases", uR"({"commandWords": {"redo": [5, null, true, 2.0, "again", [1, "a"]]}})"_s,
         [&](const GrammarConfig &g) {
             // Entries that are not text are turned into text and not dropped: 5 gives "5", 2.0
             // keeps its decimal, and the nested array reads "[1, a]" without quotes.
             EXPECT_EQ(g.commandWords(CommandKind::Redo),
                       (QStringList{u"5"_s, u"null"_s, u"true"_s, u"2.0"_s, u"again"_s, u"[1, a]"_s}));
         }},
        {"number prefix", uR"({"prefix": 3, "verbatimWord": false})"_s,
         [&](const GrammarConfig &g) {
             // Single values are stricter than phrase lists: the number 3 does not become "3", so
             // the default prefix stays.
             EXPECT_EQ(g.prefix(), u"edit"_s);
             EXPECT_EQ(g.verbatimWord(), u"verbatim"_s);
         }},
        {"empty prefix", uR"({"prefix": ""})"_s, [&](const GrammarConfig &g) { EXPECT_EQ(g.prefix(), u""_s); }},
        {"switches mistyped", uR"({"automaticPunctuation": "no", "aiEnabled": 1})"_s,
         [&](const GrammarConfig &g) {
             // Neither "no" nor 1 is taken as a switch value, so the defaults stand: true for
             // punctuation, false for AI.
             EXPECT_TRUE(g.automaticPunctuation());
             EXPECT_FALSE(g.aiEnabled());
         }},
        {"shortcut", uR"({"shortcutWords": {"deleteThat": ["bin it"]}})"_s,
         [&](const GrammarConfig &g) {
             EXPECT_EQ(g.shortcutWords(ShortcutKind::DeleteThat), QStringList{u"bin it"_s});
             EXPECT_EQ(g.shortcutWords(ShortcutKind::ScratchThat), QStringList{u"scratch that"_s});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.check(fromText(c.json));
    }
}

TEST(GrammarConfig, CopyWithAndEquality)
{
    const GrammarConfig base = GrammarConfig({.verbatimWord = u"literal"_s, .aiEnabled = true});
    // nullopt keeps the prefix, and the map is laid over the existing words kind by kind instead
    // of replacing them all.
    const GrammarConfig changed = base.copyWith(std::nullopt, {{CommandKind::Undo, {u"oops"_s}}});
    EXPECT_EQ(changed.commandWords(CommandKind::Undo), QStringList{u"oops"_s});
    EXPECT_EQ(changed.copyWith(std::nullopt, {{CommandKind::Undo, {u"undo"_s}}}), base) << "only undo changed";
    EXPECT_EQ(changed.verbatimWord(), u"literal"_s);
    EXPECT_TRUE(changed.aiEnabled());
    EXPECT_EQ(base.copyWith(u"hey"_s).prefix(), u"hey"_s);

    // The order of map entries does not matter; the order of phrases does.
    const GrammarConfig ab = GrammarConfig({.commandWords = {{CommandKind::Redo, {u"a"_s}}, {CommandKind::Undo, {u"b"_s}}}});
    const GrammarConfig ba = fromText(uR"({"commandWords": {"undo": ["b"], "redo": ["a"]}})"_s);
    EXPECT_EQ(ab, ba);
    // Equal configs must hash alike, or a hashed container would treat them as different keys.
    EXPECT_EQ(qHash(ab), qHash(ba));
    EXPECT_NE(GrammarConfig({.commandWords = {{CommandKind::Undo, {u"a"_s, u"b"_s}}}}),
              GrammarConfig({.commandWords = {{CommandKind::Undo, {u"b"_s, u"a"_s}}}}));
}

TEST(GrammarConfig, ConfigFromSettingsTakesTheSwitchesFromTheSettings)
{
    data::AppSettings s;
    // The JSON asks for both switches on while the settings say otherwise, which shows that the
    // settings win.
    s.grammarConfigJson = uR"({"prefix": "go", "aiEnabled": true, "automaticPunctuation": true})"_s;
    s.automaticPunctuation = false;
    EXPECT_EQ(dictation::grammarConfigFrom(s).prefix(), u"go"_s);
    EXPECT_FALSE(dictation::grammarConfigFrom(s).aiEnabled()) << "AI off";
    EXPECT_FALSE(dictation::grammarConfigFrom(s).automaticPunctuation());
    // The mode stays at Full after the loop, and the last comparison of this test relies on that.
    for (ai::AiMode mode : {ai::AiMode::Editing, ai::AiMode::Full}) {
        s.aiMode = mode;
        EXPECT_TRUE(dictation::grammarConfigFrom(s).aiEnabled());
    }

    // An unfinished object, an array and a bare string: none of them is an object with grammar
    // fields, so the default prefix is used.
    for (const QString &broken : {u"{"_s, u"[1]"_s, u"\"text\""_s}) {
        s.grammarConfigJson = broken;
        EXPECT_EQ(dictation::grammarConfigFrom(s).prefix(), u"edit"_s) << broken.toStdString();
    }
    // With no stored grammar the default words apply, still with punctuation off and AI on from
    // the settings above.
    s.grammarConfigJson.reset();
    EXPECT_EQ(dictation::grammarConfigFrom(s), GrammarConfig().withAutomaticPunctuation(false).withAiEnabled(true));
}
