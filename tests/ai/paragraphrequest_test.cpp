// The paragraph request: messages checked byte for byte against golden
// files, and every reply rule as a table.

#include "novelfixture.h"

#include "ai/values/aicommand.h"
#include "ai/values/llmexception.h"
#include "ai/paragraphrequest.h"
#include "common/json/json.h"

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

// EditingRefusesRewrittenProse expects exactly one finding from these rules, for "tapestry". A
// further banned phrase that also occurs in that test's reply would change its count.
Humaniser rules()
{
    Humaniser h;
    h.common = {u"Vary the length of sentences."_s};
    h.banned = {u"tapestry"_s};
    h.families = {{u"claude"_s, {u"No lists in prose."_s}}};
    return h;
}

// The order counts: the scene writer case inserts its outline by index. Some texts have blanks
// around them, one block holds nothing but blanks and one codex entry only names its subject and
// kind, so the golden files also fix what becomes of those.
QList<ContextBlock> allBlocks()
{
    return {
        {ContextKind::Humanising, u"Writing rules"_s, u"Writing rules:\n- From the block."_s},
        {ContextKind::StyleReference, u"Style reference"_s, u"  Close third person.  "_s},
        {ContextKind::Premise, u"Premise"_s, u"A family fights to keep its mill."_s},
        {ContextKind::Synopses, u"Synopses"_s, u"Chapter One: Spring.\nHomecoming: Tom waits."_s},
        {ContextKind::PlanNotes, u"Timeline"_s, u"March: the flood."_s},
        {ContextKind::PlanNotes, u"Blank"_s, u"   "_s},
        {ContextKind::MindMap, u"Mind map"_s, u"- Root\n  - Idea"_s},
        {ContextKind::Codex, u"Tom Marsh"_s, u" Jo's brother. "_s},
        {ContextKind::Codex, u"Beatrice Vale"_s, u"Beatrice Vale (character)"_s},
        {ContextKind::RecentParagraphs, u"Recent paragraphs"_s, u"Rain fell.\n\nBeatrice came."_s},
        {ContextKind::Target, u"This paragraph"_s, u"Tom said the Mill would not last."_s},
    };
}

// Takes the list by value, so the caller's list stays whole and calls can be nested. Each block of
// the kind goes, which means two for PlanNotes or Codex in allBlocks().
QList<ContextBlock> without(QList<ContextBlock> blocks, ContextKind kind)
{
    blocks.removeIf([kind](const ContextBlock &b) { return b.kind == kind; });
    return blocks;
}

// Flattens a request to one string, so that a golden file fixes both texts and their order. The
// headings are literals and say nothing about the real roles, which is why the roles are checked
// here.
QString messages(const ChatRequest &request)
{
    EXPECT_EQ(request.messages.size(), 2);
    EXPECT_EQ(request.messages[0].role, ChatRole::System);
    EXPECT_EQ(request.messages[1].role, ChatRole::User);
    return u"--- system\n"_s + request.messages[0].content + u"\n--- user\n"_s + request.messages[1].content
        + u"\n--- end\n"_s;
}

// Passed to build() with its prefix; the golden test checks that the request carries it unchanged.
const QString model = u"anthropic:claude-test"_s;

} // namespace

TEST(ParagraphRequestBuild, MessagesEqualTheGoldenFiles)
{
    // The overrides outlive a single test, so they are cleared first. One left in place would
    // change the prompt text and with it the comparison with the golden files.
    Prompts::replaceOverrides({});
    const Humaniser h = rules();
    struct Case
    {
        // Only the middle of the file name: "editing" becomes ai/paragraph-request-editing.txt in
        // the loop.
        const char16_t *golden;
        QList<ContextBlock> blocks;
        // Null when the case has no rules. Otherwise it points to h, which must live until the
        // loop is done.
        const Humaniser *rules;
        AiModePolicy mode;
        bool scene;
    };
    // The filled block is taken out and one of only whitespace goes to the front, where the other
    // stood. This case therefore differs from "full-with-rules" in nothing but that block's text.
    QList<ContextBlock> blankHumanising = without(allBlocks(), ContextKind::Humanising);
    blankHumanising.prepend({ContextKind::Humanising, u"Writing rules"_s, u"  \n "_s});
    QList<ContextBlock> sceneBlocks = without(without(allBlocks(), ContextKind::RecentParagraphs), ContextKind::Target);
    // Nine blocks are left once the recent paragraphs and the target are gone: humanising 0, style
    // 1, premise 2, synopses 3, plan notes 4 and 5, mind map 6, codex 7 and 8. Index 7 puts the
    // outline between the mind map and the first codex entry, so a block added earlier in
    // allBlocks() means changing this number.
    sceneBlocks.insert(7, {ContextKind::Outline, u"Outline"_s, u"Chapter One\n  \u2192 Homecoming"_s});
    const Case cases[] = {
        {u"full-with-rules", allBlocks(), &h, AiModePolicy::Full, false},
        {u"editing", allBlocks(), &h, AiModePolicy::Editing, false},
        {u"blank-humanising", blankHumanising, &h, AiModePolicy::Full, false},
        {u"rules-off", without(allBlocks(), ContextKind::Humanising), nullptr, AiModePolicy::Full, false},
        {u"scene-writer", sceneBlocks, &h, AiModePolicy::Editing, true},
        {u"no-blocks", {}, nullptr, AiModePolicy::Full, false},
    };
    for (const Case &c : cases) {
        const QString name = QString::fromUtf16(c.golden);
        SCOPED_TRACE(name.toStdString());
        // The request text has blanks on both sides on purpose, so the golden files also fix how
        // build() treats them.
        const ChatRequest request = ParagraphRequest::build(c.blocks, ModelFamily::Claude, c.rules,
                                                            u"  tighten this  "_s, 900, c.mode, model, c.scene);
        EXPECT_EQ(request.model, model);
        EXPECT_EQ(request.maxTokens, 900);
        // A paragraph request offers no tools, and none of its messages may carry a tool call
        // either. The golden text would not show one, so both are checked apart from it.
        EXPECT_TRUE(request.tools.isEmpty());
        for (const ChatMessage &m : request.messages)
            EXPECT_TRUE(m.toolCalls.isEmpty());
        expectGolden(u"ai/paragraph-request-"_s + name + u".txt"_s, messages(request));
    }
}

TEST(ParagraphRequestBuild, TheWritersPromptTextsAreUsedTrimmed)
{
    Prompts::replaceOverrides({{u"paragraph"_s, u"  My own prompt.  \n"_s}});
    const ChatRequest request =
        ParagraphRequest::build({}, ModelFamily::Other, nullptr, u"fix it"_s, 10, AiModePolicy::Full, model);
    // The request already holds its own text, so the override can go before the checks. Left in
    // place, it would reach the tests that run later.
    Prompts::replaceOverrides({});
    // The override loses its outer blanks and its final newline, then the text beginning "Keep
    // every" follows after a single newline. The writer's prompt thus stands in front of that text
    // and does not replace it.
    EXPECT_TRUE(request.messages[0].content.startsWith(u"My own prompt.\nKeep every"_s));
    // With no blocks there is no target text, yet its heading stays, which leaves two empty lines
    // before the request.
    EXPECT_EQ(request.messages[1].content, u"Target paragraph:\n\n\nRequest: fix it"_s);
}

TEST(ParagraphRequestBuild, ModeChecks)
{
    // Caught by hand because the wording matters too, which EXPECT_THROW cannot check. FAIL()
    // covers the case where build() returns.
    try {
        // The request opens with "edit" and must still be refused, so a mild first word does not
        // let a rewrite through.
        ParagraphRequest::build(allBlocks(), ModelFamily::Claude, nullptr, u"edit rewrite this more tightly"_s, 10,
                                AiModePolicy::Editing, model);
        FAIL() << "no exception";
    } catch (const NeedsFullAiException &e) {
        EXPECT_EQ(e.message(), u"That needs Full AI. Switch in Manage?"_s);
    }
    // The scene writer too.
    EXPECT_THROW(ParagraphRequest::build({}, ModelFamily::Claude, nullptr, u"continue the scene"_s, 10,
                                         AiModePolicy::Editing, model, true),
                 NeedsFullAiException);
    try {
        // The same words are accepted under Editing at the end of this test, so the refusal here
        // comes from the mode and not from the request.
        ParagraphRequest::build(allBlocks(), ModelFamily::Claude, nullptr, u"fix the spelling"_s, 10,
                                AiModePolicy::Off, model);
        FAIL() << "no exception";
    } catch (const NeedsFullAiException &) {
        // Handlers are tried in order, so this one stands ahead of LlmException to tell the offer
        // to switch to Full AI apart from the plain message that AI is off.
        FAIL() << "the wrong failure";
    } catch (const LlmException &e) {
        EXPECT_EQ(e.message(), u"AI is off."_s);
    }
    // A mechanical request in AI editing is built.
    EXPECT_NO_THROW(ParagraphRequest::build(allBlocks(), ModelFamily::Claude, nullptr, u"fix the spelling"_s, 10,
                                            AiModePolicy::Editing, model));
}

TEST(CleanReply, Table)
{
    struct Case
    {
        QString reply;
        // The paragraph the reply would replace, or nullopt when there is none. In this table it
        // decides only whether quotes around the whole reply are kept.
        std::optional<QString> target;
        QString expected;
    };
    // A fence goes together with its language word, even when the closing marks share a line with
    // the text. Preamble and fence may be nested either way round, and both are cut. Outer quotes
    // go unless the target is wrapped in the same pair, or the mark occurs again inside: the
    // apostrophe in "Tom’s" equals the closing quote, so that reply keeps both. A single quote
    // mark is no pair and stays, while an empty pair leaves an empty string.
    const Case cases[] = {
        {u"```markdown\nShe ran.\n```"_s, {}, u"She ran."_s},
        {u"  ```\nShe ran.```  "_s, {}, u"She ran."_s},
        {u"```my-lang   \n  She ran.\n\n```"_s, {}, u"She ran."_s},
        {u"Sure! Here it is:\n\nShe ran."_s, {}, u"She ran."_s},
        {u"HERE'S the new version:\nShe ran."_s, {}, u"She ran."_s},
        {u"Okay:   \n\n\nShe ran."_s, {}, u"She ran."_s},
        {u"Here is the text:\n```\nShe ran.\n```"_s, {}, u"She ran."_s},
        // A fence that is only part of the reply stays.
        {u"```\nShe ran.\n```\nMore."_s, {}, u"```\nShe ran.\n```\nMore."_s},
        // "Surely" is not "sure", and the first line needs its colon.
        {u"Surely: not.\nShe ran."_s, {}, u"Surely: not.\nShe ran."_s},
        {u"Sure thing\nShe ran."_s, {}, u"Sure thing\nShe ran."_s},
        // The fence found first, then a preamble inside it is still cut.
        {u"```\nHere is it:\nShe ran.\n```"_s, {}, u"She ran."_s},
        // Quotes.
        {u"\u201CShe ran.\u201D"_s, u"She walked."_s, u"She ran."_s},
        {u"\u201CShe ran.\u201D"_s, u" \u201CShe walked.\u201D "_s, u"\u201CShe ran.\u201D"_s},
        {u"\u201CShe ran.\u201D"_s, {}, u"She ran."_s},
        {u"\"Go,\" she said. \"Now.\""_s, {}, u"\"Go,\" she said. \"Now.\""_s},
        {u"\" She ran. \""_s, {}, u"She ran."_s},
        {u"'She ran.'"_s, {}, u"She ran."_s},
        {u"\u2018She ran.\u2019"_s, {}, u"She ran."_s},
        {u"\u2018Tom\u2019s boat.\u2019"_s, {}, u"\u2018Tom\u2019s boat.\u2019"_s},
        // The target's straight quotes keep the reply's; the curly pair is
        // then tried and does not apply.
        {u"\"She ran.\""_s, u"\"She walked.\""_s, u"\"She ran.\""_s},
        {u"\""_s, {}, u"\""_s},
        {u"\"\""_s, {}, QString()},
        {u"\u201C"_s, {}, u"\u201C"_s},
        // Blank lines collapse.
        {u"One.\n  \n\t\nTwo.\nThree."_s, {}, u"One.\nTwo.\nThree."_s},
        {u"   "_s, {}, QString()},
        // Lone surrogates stay where they were.
        {u"```\nShe \xD800 ran.\n```"_s, {}, u"She \xD800 ran."_s},
    };
    for (const Case &c : cases) {
        // The trace is UTF-8 and cannot show a lone surrogate exactly. The check below compares
        // the QStrings themselves.
        SCOPED_TRACE(c.reply.toStdString());
        EXPECT_EQ(ParagraphRequest::cleanReply(c.reply, c.target), c.expected);
    }
}

TEST(CollapseBlankLines, Table)
{
    // A line break followed by lines of only blanks or tabs shrinks to one newline, and blanks
    // before that break go too: "a  \n\nb" gives "a\nb". At the start or end of the text one
    // newline remains. In the CRLF row a carriage return stands between the newlines, so no line
    // counts as blank and the text is unchanged.
    const std::pair<QString, QString> cases[] = {
        {u"a\n   \n\t\nb"_s, u"a\nb"_s},
        {u"a\nb"_s, u"a\nb"_s},
        {u"a  \n\nb"_s, u"a\nb"_s},
        {u"a\n\n\n\n"_s, u"a\n"_s},
        {u"\n\na"_s, u"\na"_s},
        {u"a\n\u00A0\nb"_s, u"a\n\u00A0\nb"_s}, // only blanks and tabs count
        {u"a\r\n\r\nb"_s, u"a\r\n\r\nb"_s},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(collapseBlankLines(in), out) << in.toStdString();
}

TEST(SplitParagraphs, LinesTrimmedBlanksDropped)
{
    // One entry may hold several lines: the first gives two paragraphs, the empty one none and the
    // last one, three in all. The parentheses around the expected list keep the macro from
    // splitting it at its commas.
    EXPECT_EQ(splitParagraphs({u" One.\n\n  Two. \n"_s, QString(), u"Three."_s}),
              (QStringList{u"One."_s, u"Two."_s, u"Three."_s}));
}

TEST(ParseReply, EditingRefusesRewrittenProse)
{
    const Humaniser h = rules();
    const QString target = u"Tom walked to the mill."_s;
    // The outer quotes are gone from the text, and one letter missing from "walked" is a change
    // small enough for AI editing.
    const ParagraphReply ok = ParagraphRequest::parseReply(u"\"Tom walkd to the mill.\""_s, &h,
                                                           AiModePolicy::Editing, target);
    EXPECT_EQ(ok.text, u"Tom walkd to the mill."_s);
    EXPECT_FALSE(ok.error);
    const ParagraphReply rewritten = ParagraphRequest::parseReply(
        u"A rich tapestry of feeling rose in him as he ran."_s, &h, AiModePolicy::Editing, target);
    // A refusal is reported in the reply and not thrown. Text and findings are filled in all the
    // same, so a caller has to look at the error and cannot take a filled text as a sign of
    // success.
    EXPECT_EQ(rewritten.error, u"The suggestion rewrites prose, which AI editing does not allow. That needs Full AI. Switch in Manage?"_s);
    EXPECT_EQ(rewritten.text, u"A rich tapestry of feeling rose in him as he ran."_s);
    // Has to be ASSERT, because the next line reads the first element.
    ASSERT_EQ(rewritten.issues.size(), 1);
    EXPECT_EQ(rewritten.issues[0].kind, LintKind::BannedPhrase);
    // Full AI offers it; without rules there are no findings.
    const ParagraphReply full = ParagraphRequest::parseReply(u"A rich tapestry."_s, nullptr, AiModePolicy::Full, target);
    // This text is as far from the target as the refused one, but the mode is Full. It also
    // contains "tapestry", which goes unnoticed because the rules are null.
    EXPECT_FALSE(full.error);
    EXPECT_TRUE(full.issues.isEmpty());
    // Without a target nothing is compared.
    EXPECT_FALSE(ParagraphRequest::parseReply(u"Anything at all."_s, nullptr, AiModePolicy::Editing, std::nullopt).error);
}

TEST(SplitSceneNotes, Table)
{
    struct Case
    {
        const char *name;
        QString reply;
        QString prose;
        // Each note is written as name, kind, text, in the order of the fields.
        QList<SceneNote> notes;
    };
    const QString marker = u"---NOTES---"_s;
    // The prose is what stands before the first marker, with its final newline kept. An item needs
    // a name and a text, else it is skipped. Names and texts are trimmed, and kinds are put in
    // lower case, with "character" for a missing, null or unknown one. Cy has both texts and gets
    // the details; Ann and Bo have one each and get that. Null counts as absent, so Di falls back
    // to 2.5, while other values that are not strings become compact JSON.
    const Case cases[] = {
        {"three items, two skipped",
         u"He left.\n---NOTES---\n[{\"new\": true, \"kind\": \"Place\", \"name\": \"  Mill \", \"description\": \"Old.\"}, 5, {\"name\": \"Nameless\"}]"_s,
         u"He left.\n"_s, {{u"Mill"_s, u"place"_s, u"Old."_s}}},
        {"no marker", u"He left. [1]"_s, u"He left. [1]"_s, {}},
        {"no bracket after the marker", u"He [left].\n---NOTES---\nnothing"_s, u"He [left].\n"_s, {}},
        {"closing before opening", u"A---NOTES---] then ["_s, u"A"_s, {}},
        {"not JSON", u"A---NOTES---[{name: x}]"_s, u"A"_s, {}},
        {"not an array", u"A---NOTES---[1] and [2]"_s, u"A"_s, {}},
        {"details of a known one, with prose around the array",
         u"A\n---NOTES---\nHere: [{\"name\": \"Tom\", \"details\": \" Limps. \"}] done"_s, u"A\n"_s,
         {{u"Tom"_s, u"character"_s, u"Limps."_s}}},
        {"fallbacks between description and details",
         u"A---NOTES---[{\"new\": true, \"name\": \"Ann\", \"details\": \"Writes.\"}, {\"name\": \"Bo\", \"description\": \"Tall.\", \"kind\": \"dragon\"}, {\"new\": \"true\", \"name\": \"Cy\", \"description\": \"D\", \"details\": \"E\"}]"_s,
         u"A"_s,
         {{u"Ann"_s, u"character"_s, u"Writes."_s}, {u"Bo"_s, u"character"_s, u"Tall."_s}, {u"Cy"_s, u"character"_s, u"E"_s}}},
        {"values that are numbers, lists or null",
         u"A---NOTES---[{\"name\": 7, \"details\": [1, 2], \"kind\": null}, {\"name\": null, \"details\": \"x\"}, {\"name\": \"Di\", \"details\": null, \"description\": 2.5}, {\"name\": \"Ed\", \"details\": {}}]"_s,
         u"A"_s, {{u"7"_s, u"character"_s, u"[1,2]"_s}, {u"Di"_s, u"character"_s, u"2.5"_s}, {u"Ed"_s, u"character"_s, u"{}"_s}}},
        {"second marker is part of the rest", u"A---NOTES---[]---NOTES---"_s, u"A"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [prose, notes] = ParagraphRequest::splitSceneNotes(c.reply);
        EXPECT_EQ(prose, c.prose);
        EXPECT_EQ(notes, c.notes);
    }
}

TEST(SplitSceneNotes, HostileNotesNeverFail)
{
    // Nesting past the parser's depth cap: the prose, no notes.
    const QString deep = u"Prose.---NOTES---"_s + QString(json::defaultMaxDepth + 10, u'[')
        + QString(json::defaultMaxDepth + 10, u']');
    // These bindings are not const because the second half of the test assigns to them again
    // through std::tie.
    auto [prose, notes] = ParagraphRequest::splitSceneNotes(deep);
    EXPECT_EQ(prose, u"Prose."_s);
    EXPECT_TRUE(notes.isEmpty());

    // 100,000 items, every tenth usable.
    QString many = u"Prose.---NOTES---["_s;
    for (int i = 0; i < 100000; ++i) {
        // The comma goes before each item but the first, since JSON allows none after the last.
        if (i)
            many += u',';
        // The sums bind tighter than the conditional, so the whole object text is its second
        // branch. It is chosen for 0, 10, 20 and so on up to 99990, which makes 100000 / 10 =
        // 10000 usable items.
        many += i % 10 ? u"null"_s : u"{\"name\":\"N"_s + QString::number(i) + u"\",\"details\":\"d\"}"_s;
    }
    many += u']';
    std::tie(prose, notes) = ParagraphRequest::splitSceneNotes(many);
    EXPECT_EQ(prose, u"Prose."_s);
    EXPECT_EQ(notes.size(), 10000);
    // The last index divisible by ten is 99990, so this also shows that the notes keep the order
    // of the array.
    EXPECT_EQ(notes.last().name, u"N99990"_s);
}
