// The grammar on hostile input: the mends of case-insensitive search and slot
// matching, huge and empty utterances, and configurations with empty or
// duplicate phrases.
#include "grammartestsupport.h"

#include "dictation/formatter.h"
#include "dictation/grammarconfig.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::dictation;
using namespace tolvi::dictation::testing;

namespace {

QString words(int n, const QString &word)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(word);
    return list.join(u' ');
}

} // namespace

TEST(FlatCommands, CutsExactlyTheCharactersFoundAfterLengthChangingLowerCase)
{
    // U+0130 lower-cases to two code units; a search in a lower-cased copy
    // would find "cat" one place too far right and cut "at d".
    const FlatDoc d = doc(u"İİ cat dog|"_s);
    EXPECT_EQ(show(applyCommand(d, DeletePhrase{u"cat"_s}, {}, u"*").doc).toStdString(), "İİ dog|");
    EXPECT_EQ(show(applyCommand(d, Replace{u"CAT"_s, u"cow"_s}, {}, u"*").doc).toStdString(), "İİ cow dog|");
    EXPECT_EQ(show(applyCommand(d, Select{u"dog"_s}, {}, u"*").doc).toStdString(), "İİ cat [dog|]");
}

TEST(FlatCommands, WordBoundariesSeeLettersOutsideTheBasicPlane)
{
    // 𝐀 is a letter of two code units: "cat" right after it is inside a word.
    EXPECT_EQ(applyCommand(doc(u"𝐀cat|"_s), Select{u"cat"_s}, {}, u"*").status, EditStatus::NotFound);
    EXPECT_EQ(applyCommand(doc(u"😀cat|"_s), Select{u"cat"_s}, {}, u"*").status, EditStatus::Applied);
}

TEST(FlatCommands, OutOfRangeSelectionIsClampedNotTrusted)
{
    const FlatDoc d{u"abc"_s, 1, -5, 50};
    const EditResult r = applyCommand(d, DeleteThat{}, {}, u"*");
    EXPECT_EQ(r.status, EditStatus::Applied);
    EXPECT_EQ(r.doc.text, u""_s);
    EXPECT_EQ(r.doc.caret, 0);
}

TEST(Parser, AdjacentSlotsWithoutTheirLastWordFinishQuickly)
{
    // Five adjacent slots and a plain word the utterance lacks: a search
    // without memory tries every split of 300 words into five.
    const GrammarConfig config = GrammarConfig().copyWith(
        std::nullopt, {{CommandKind::Title, {u"{a} {b} {c} {d} {e} zebra"_s}}});
    const QString utterance = u"edit "_s + words(300, u"word"_s);
    const GrammarResult r = parseUtterance(utterance, config, {}, {});
    ASSERT_EQ(r.actions.size(), 1);
    EXPECT_TRUE(std::holds_alternative<UnmatchedEdit>(r.actions.front())) << show(r).toStdString();
    // With the word at the end, the earlier slots take one word each.
    const GrammarResult hit = parseUtterance(utterance + u" zebra"_s, config, {}, {});
    EXPECT_TRUE(hit == (GrammarResult{{RunCommand{SetTitle{u"word"_s}}}, {}})) << show(hit).toStdString();
}

TEST(Parser, TenThousandWordUtterances)
{
    const GrammarConfig config;
    const QString dictated = words(10000, u"comma"_s);
    const GrammarResult text = parseUtterance(dictated, config, {u"Hi"_s}, {});
    ASSERT_EQ(text.actions.size(), 1);
    const auto *insert = std::get_if<InsertText>(&text.actions.front());
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->text, QString(10000, u','));

    const GrammarResult replace = parseUtterance(u"edit replace "_s + words(5000, u"a with"_s), config, {}, {});
    const auto *run = std::get_if<RunCommand>(&replace.actions.front());
    ASSERT_NE(run, nullptr);
    const auto *cmd = std::get_if<Replace>(&run->command);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->phrase, u"a"_s);
    EXPECT_EQ(cmd->replacement.size(), words(5000, u"a with"_s).size() - 7);
}

TEST(Parser, EmptyAndPunctuationOnlyUtterances)
{
    const GrammarConfig config;
    const GrammarState open{true};
    for (const QString &u : {u""_s, u"   "_s, u"..."_s, u"?! , ;"_s, u"— “ ”"_s}) {
        SCOPED_TRACE(u.toStdString());
        EXPECT_TRUE(parseUtterance(u, config, {u"Text."_s}, open) == (GrammarResult{{}, open}));
    }
}

TEST(Parser, ConfigurationsWithEmptyOrDuplicatePhrases)
{
    // Empty and punctuation-only phrases can never be said; of duplicates the
    // first kind in order wins; a shortcut duplicating a command only counts
    // without the prefix.
    const GrammarConfig config = GrammarConfig().copyWith(
        u"  "_s,
        {{CommandKind::Undo, {u""_s, u"  "_s, u"?!"_s, u"go"_s}}, {CommandKind::Redo, {u"go"_s}},
         {CommandKind::DeletePhrase, {u"{x}"_s}}},
        {{ShortcutKind::NewLine, {u""_s, u"go"_s}}});
    EXPECT_TRUE(parseUtterance(u"go"_s, config, {}, {}) == (GrammarResult{{RunCommand{NewLine{}}}, {}}));
    EXPECT_TRUE(parseUtterance(u"edit go"_s, config, {}, {}) == (GrammarResult{{InsertText{u"Edit go"_s, 0}}, {}}));

    const GrammarConfig prefixed = GrammarConfig().copyWith(
        u"Hey, Tolvi!"_s, {{CommandKind::Undo, {u"go"_s}}, {CommandKind::Redo, {u"go"_s}}});
    EXPECT_TRUE(parseUtterance(u"hey tolvi go"_s, prefixed, {}, {}) == (GrammarResult{{RunCommand{Undo{}}}, {}}));
    // The display prefix is the configured text, trimmed and lower-cased.
    const GrammarResult near = parseUtterance(u"hey tolvi scene brake"_s, prefixed, {}, {});
    EXPECT_TRUE(near == (GrammarResult{{NearMiss{u"Hey tolvi scene brake"_s, u"hey, tolvi! scene break"_s, SceneBreak{}}}, {}}))
        << show(near).toStdString();
}

TEST(Parser, MissingSlotsGiveEmptyArguments)
{
    // A replace phrase without slots leaves both texts empty; a slot in a
    // kind without arguments takes words that are then ignored.
    const GrammarConfig config = GrammarConfig().copyWith(
        std::nullopt, {{CommandKind::Replace, {u"swap it"_s}}, {CommandKind::Undo, {u"undo {n} times"_s}}});
    EXPECT_TRUE(parseUtterance(u"edit swap it"_s, config, {}, {}) == (GrammarResult{{RunCommand{Replace{}}}, {}}));
    EXPECT_TRUE(parseUtterance(u"edit undo three more times"_s, config, {}, {})
                == (GrammarResult{{RunCommand{Undo{}}}, {}}));
}

TEST(Parser, ArgumentTextKeepsPunctuationBetweenItsWords)
{
    const GrammarResult r = parseUtterance(u"edit delete Hello, world. "_s, GrammarConfig(), {}, {});
    EXPECT_TRUE(r == (GrammarResult{{RunCommand{DeletePhrase{u"Hello, world"_s}}}, {}})) << show(r).toStdString();
}

TEST(Parser, CompiledTablesFollowTheConfiguration)
{
    // The cache must not hand one configuration's tables to another.
    const GrammarConfig a = GrammarConfig().copyWith(std::nullopt, {{CommandKind::Undo, {u"oops"_s}}});
    const GrammarConfig b = GrammarConfig().copyWith(std::nullopt, {{CommandKind::Redo, {u"oops"_s}}});
    EXPECT_TRUE(parseUtterance(u"edit oops"_s, a, {}, {}) == (GrammarResult{{RunCommand{Undo{}}}, {}}));
    EXPECT_TRUE(parseUtterance(u"edit oops"_s, b, {}, {}) == (GrammarResult{{RunCommand{Redo{}}}, {}}));
    EXPECT_TRUE(parseUtterance(u"edit oops"_s, a, {}, {}) == (GrammarResult{{RunCommand{Undo{}}}, {}}));
}

TEST(Formatter, OnlyPlainCapitalisedWordsLoseTheirCapital)
{
    struct Case { QString utterance; QString out; };
    const Case cases[] = {
        {u"Then left"_s, u" then left"_s},
        {u"Mara left"_s, u" Mara left"_s}, // a known name
        {u"NASA called"_s, u" NASA called"_s},
        {u"McKay called"_s, u" McKay called"_s},
        {u"I’d go"_s, u" I’d go"_s},
        {u"Élan, then"_s, u" élan, then"_s},
    };
    const QSet<QString> names{u"mara"_s};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utterance.toStdString());
        EXPECT_EQ(formatTokens(lex(c.utterance), true, names, u"He waited,", false, {}).text.toStdString(),
                  c.out.toStdString());
    }
}
