/*
 * Checks the cards that tell a writer which phrases to say under their own dictation settings.
 * Each test builds a GrammarConfig or AppSettings, has cheatSheet or cheatSheetCards make the
 * cards, and compares them with expected text or line counts. Single phrases are looked up by card
 * and meaning, so the meaning text acts as a key: rewording one in the cheat sheet makes its
 * lookup fail here. cheatSheetCards is checked against cheatSheet, to which it adds the AI card
 * when the AI mode is on.
 */
#include "dictation/cheatsheet.h"

#include "data/appsettings.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

// Points into the caller's list, which must outlive the result. Null means the card is absent, as
// the AI card is when the mode is off.
const CheatSheetEntry *card(const QList<CheatSheetEntry> &cards, CheatCard which)
{
    for (const CheatSheetEntry &entry : cards)
        if (entry.card == which)
            return &entry;
    return nullptr;
}

// A missing line gives "<no line>" and not an empty string, because a line that exists but has no
// phrases is empty, as the Undo case expects.
QString spoken(const QList<CheatSheetEntry> &cards, CheatCard which, const QString &meaning)
{
    if (const CheatSheetEntry *entry = card(cards, which))
        for (const CheatLine &line : entry->lines)
            if (line.meaning == meaning)
                return line.spoken;
    return u"<no line>"_s;
}

// One joined string checks both which cards there are and their order.
QString cardNames(const QList<CheatSheetEntry> &cards)
{
    QStringList names;
    for (const CheatSheetEntry &entry : cards)
        names << name(entry.card).toString();
    return names.join(u' ');
}

} // namespace

TEST(CheatSheet, ShowsTheConfiguredPhrases)
{
    const GrammarConfig defaults;
    // Mixes untidy input with emptied lists: "Go  To END" must come out as "go to end", while
    // kinds not named here, such as deleting a word, keep their default phrases.
    const GrammarConfig changed = GrammarConfig({.prefix = u" Hey Pen "_s,
                                                 .commandWords = {{CommandKind::GoToEnd, {u"Go  To END"_s}},
                                                                  {CommandKind::Undo, {}}},
                                                 .shortcutWords = {{ShortcutKind::NewParagraph, {}}},
                                                 .verbatimWord = u" Literally "_s});
    struct Case
    {
        const char *name;
        // A reference, so both configurations must be declared before the table and outlive it.
        const GrammarConfig &config;
        CheatCard card;
        QString meaning;
        QString spoken;
    };
    // Alternatives are joined by a middle dot, shortcuts first and without the prefix. For a
    // paragraph break the defaults give the bare "new paragraph", then two phrases after "edit";
    // with the shortcut list emptied, only the two prefixed ones remain.
    const Case cases[] = {
        {"paragraph break: shortcut first", defaults, CheatCard::Write, u"Paragraph break"_s,
         u"new paragraph \u00b7 edit new paragraph \u00b7 edit new para"_s},
        {"scene break", defaults, CheatCard::Write, u"Scene break"_s, u"edit scene break"_s},
        {"verbatim", defaults, CheatCard::Write, u"Types the next word as a word"_s, u"verbatim \u2039word\u203a"_s},
        {"replace's slots", defaults, CheatCard::Change, u"Replaces the nearest match"_s,
         u"edit replace \u2039x\u203a with \u2039y\u203a"_s},
        {"insert: before, then after", defaults, CheatCard::Change, u"Inserts words next to others"_s,
         u"edit insert \u2039x\u203a before \u2039y\u203a \u00b7 edit insert \u2039x\u203a after \u2039y\u203a"_s},
        {"two shortcut-less defaults", defaults, CheatCard::Fix, u"Removes what you just said"_s,
         u"scratch that \u00b7 edit scratch that"_s},
        {"prefix trimmed and lowered", changed, CheatCard::Control, u"Cursor to the end"_s, u"hey pen go to end"_s},
        {"prefix on every command", changed, CheatCard::Fix, u"Deletes the last word"_s, u"hey pen delete word"_s},
        {"empty shortcut list", changed, CheatCard::Write, u"Paragraph break"_s,
         u"hey pen new paragraph \u00b7 hey pen new para"_s},
        {"kind without phrases keeps its line", changed, CheatCard::Fix, u"Undo"_s, u""_s},
        {"verbatim word shown as a phrase", changed, CheatCard::Write, u"Types the next word as a word"_s,
         u"literally \u2039word\u203a"_s},
        {"fixed punctuation", changed, CheatCard::Write, u"Curly quotes and brackets"_s,
         u"quote \u00b7 unquote \u00b7 open bracket \u00b7 close bracket"_s},
        {"fixed punctuation, first line", changed, CheatCard::Write, u"Punctuation, wherever you say it"_s,
         u"comma \u00b7 period \u00b7 question mark \u00b7 exclamation mark \u00b7 colon \u00b7 semicolon \u00b7 "
         u"dash \u00b7 hyphen \u00b7 ellipsis \u00b7 apostrophe"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spoken(cheatSheet(c.config, false), c.card, c.meaning), c.spoken);
    }
}

TEST(CheatSheet, CardsAndLinesFollowTheScriptAndTheAiMode)
{
    struct Case
    {
        const char *name;
        ai::AiMode mode;
        bool isScript;
        QString cards;
        qsizetype writeLines;
        // Written as a sum because the card has two groups: requests, whose number depends on the
        // mode, then five more lines. Full mode gives 8 + 5 = 13, editing 6 + 5 = 11.
        qsizetype aiLines;
    };
    const Case cases[] = {
        {"prose, AI off", ai::AiMode::Off, false, u"write fix change control"_s, 7, 0},
        {"script, AI off", ai::AiMode::Off, true, u"write fix change control"_s, 13, 0},
        {"editing", ai::AiMode::Editing, false, u"write fix change control ai"_s, 7, 6 + 5},
        {"full, script", ai::AiMode::Full, true, u"write fix change control ai"_s, 13, 8 + 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        data::AppSettings settings;
        settings.aiMode = c.mode;
        const QList<CheatSheetEntry> cards = cheatSheetCards(settings, c.isScript);
        EXPECT_EQ(cardNames(cards), c.cards);
        EXPECT_EQ(card(cards, CheatCard::Write)->lines.size(), c.writeLines);
        const CheatSheetEntry *ai = card(cards, CheatCard::Ai);
        // With the AI off there is no card to ask, and its absence counts as zero lines.
        EXPECT_EQ(ai ? ai->lines.size() : 0, c.aiLines);
        // The other cards are the configuration's own.
        EXPECT_EQ(cards.mid(0, 4), cheatSheet(GrammarConfig().withAiEnabled(c.mode != ai::AiMode::Off), c.isScript)
                                       .mid(0, 4));
    }

    data::AppSettings full;
    full.aiMode = ai::AiMode::Full;
    full.grammarConfigJson = uR"({"prefix":"Okay"})"_s;
    // The list is a temporary that lasts until the end of this statement, so the entry is copied
    // out instead of kept as a pointer.
    const CheatSheetEntry ai = *card(cheatSheetCards(full, false), CheatCard::Ai);
    EXPECT_EQ(ai.title, u"AI"_s);
    EXPECT_EQ(ai.lines.first(), (CheatLine{u"okay split this chapter into two at the fountain scene"_s,
                                           u"Splits a chapter; you review it first"_s}));
    // Index 7 is the last of the eight requests and index 8 the first of the five lines after
    // them, so the two checks pin the border between the groups.
    EXPECT_EQ(ai.lines.at(7), (CheatLine{u"okay revise this paragraph to active voice"_s,
                                         u"Suggests a rewrite to accept or reject"_s}));
    EXPECT_EQ(ai.lines.at(8), (CheatLine{u"okay accept"_s, u"Accepts the AI suggestion"_s}));
}

TEST(CheatSheet, WithoutAPrefixCommandsAreTheirPhrases)
{
    // A prefix of blanks trims to nothing, and the phrase must then have no leading space.
    const QList<CheatSheetEntry> cards = cheatSheet(GrammarConfig({.prefix = u"  "_s}), false);
    EXPECT_EQ(spoken(cards, CheatCard::Write, u"Scene break"_s), u"scene break"_s);
}
