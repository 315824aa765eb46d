// The context of a paragraph request, read from a real project folder: the
// committed novel fixture, copied and opened in a session over a real
// library database.

#include "novelfixture.h"

#include "ai/appcontextsource.h"
#include "ai/contextassembly.h"
#include "ai/stylenotes.h"
#include "common/errors.h"
#include "common/json/json.h"
#include "format/codexentry.h"
#include "format/mindmapnode.h"

#include <QFile>

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

// Rules small enough to read in a golden file. Only "claude" and "gpt" have entries, so a test
// that asks for "other" gets a block without any family lines defined here.
std::shared_ptr<const Humaniser> smallRules()
{
    auto rules = std::make_shared<Humaniser>();
    rules->common = {u"Vary the length of sentences."_s};
    rules->banned = {u"tapestry"_s};
    rules->families = {{u"claude"_s, {u"No lists in prose."_s}}, {u"gpt"_s, {u"No headings."_s}}};
    return rules;
}

// Turns blocks into stable text for the golden comparison. Kinds are written by name, so
// renumbering the enum changes nothing, and the final newline is part of the compared text. A new
// field of ContextBlock stays out of the comparison until it is added here.
QString blocksJson(const QList<ContextBlock> &blocks)
{
    json::Array list;
    for (const ContextBlock &b : blocks)
        list.append(json::Object{{u"kind"_s, toString(b.kind)}, {u"label"_s, b.label}, {u"text"_s, b.text}});
    return json::writeIndented(list) + u'\n';
}

QList<ContextBlock> assemble(ProjectContextSource &source, const QString &docId, const QString &family,
                             const QString &paragraphId, int recent)
{
    // The assembler is a local that works on the caller's source. Waiting for the result before
    // returning keeps both alive until the assembly has finished.
    DefaultContextAssembler assembler(source);
    return await(assembler.assemble(docId, family, paragraphId, recent));
}

// Gives one entry per block in block order, so an index found in this list can be used on the
// blocks themselves. Several tests below rely on that.
QList<ContextKind> kinds(const QList<ContextBlock> &blocks)
{
    QList<ContextKind> out;
    for (const ContextBlock &b : blocks)
        out.append(b.kind);
    return out;
}

// Keeps the order of the blocks, so comparing the result also checks which entry comes first.
QStringList labels(const QList<ContextBlock> &blocks, ContextKind kind)
{
    QStringList out;
    for (const ContextBlock &b : blocks)
        if (b.kind == kind)
            out.append(b.label);
    return out;
}

} // namespace

using Context = NovelProject;

TEST_F(Context, TargetAtPositionThreeGivesTheGoldenBlocks)
{
    AppContextSource src = source(smallRules());
    const QList<ContextBlock> blocks = assemble(src, id(NovelIds::scene), u"claude"_s, id(NovelIds::target), 6);
    expectGolden(u"ai/context-target-3.json"_s, blocksJson(blocks));
    // The broken codex file was passed over, and named.
    ASSERT_EQ(plan.codexProblems().size(), 1);
    // The problem count is asserted above because first() must not be called on an empty list.
    EXPECT_TRUE(plan.codexProblems().first().contains(u"broken.md"_s));
}

TEST_F(Context, CodexBlocksFollowTheFirstMention)
{
    AppContextSource src = source();
    const QList<ContextBlock> blocks = assemble(src, id(NovelIds::scene), u"gpt"_s, id(NovelIds::target), 6);
    // Tom by his capitalised first name in the scene's synopsis, Beatrice by
    // hers, the Mill by its alias; never the kept-out Silas, and neither
    // Marsh by the shared word. Beatrice's empty body names her kind.
    EXPECT_EQ(labels(blocks, ContextKind::Codex), (QStringList{u"Tom Marsh"_s, u"Beatrice Vale"_s, u"The Mill"_s}));
    // indexOf finds Tom's block, the first codex one, and + 1 reaches Beatrice's. This holds only
    // while codex blocks stand next to each other in the order checked above.
    EXPECT_EQ(blocks[kinds(blocks).indexOf(ContextKind::Codex) + 1].text, u"Beatrice Vale (character)"_s);
    // No writing rules without rules loaded.
    EXPECT_FALSE(kinds(blocks).contains(ContextKind::Humanising));
}

TEST_F(Context, RecentParagraphsTargetAndFirstParagraph)
{
    AppContextSource src = source();
    struct Case
    {
        const char16_t *paragraph;
        int recent;
        // nullopt means that no recent-paragraphs block may exist at all, which is stricter than a
        // block with empty text.
        std::optional<QString> recentText;
        QString target;
    };
    // The count is applied before blank paragraphs are dropped. For hm0002 with a count of 1 the
    // window holds only the blank paragraph at position 1, so there is no block, although position
    // 0 has text. For hm0003 with a count of 1 the window is position 2, Beatrice's paragraph.
    // hm0000 has nothing before it, and an unknown id gives neither recent text nor target text.
    const Case cases[] = {
        // Positions 0..2 are candidates, the blank one at 1 is left out.
        {u"hm0003", 6, u"Rain had fallen for a week, and the Marsh farm was mud to the gate.\n\nBeatrice came up the lane with a lantern, asking for Silas."_s,
         u"Tom said the Mill would not last another flood, annex and all."_s},
        {u"hm0003", 1, u"Beatrice came up the lane with a lantern, asking for Silas."_s,
         u"Tom said the Mill would not last another flood, annex and all."_s},
        {u"hm0002", 1, std::nullopt, u"Beatrice came up the lane with a lantern, asking for Silas."_s},
        {u"hm0000", 6, std::nullopt, u"Rain had fallen for a week, and the Marsh farm was mud to the gate."_s},
        {u"nothere", 6, std::nullopt, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.paragraph).toStdString() + " " + std::to_string(c.recent));
        const QList<ContextBlock> blocks = assemble(src, id(NovelIds::scene), u"other"_s, id(c.paragraph), c.recent);
        const qsizetype recent = kinds(blocks).indexOf(ContextKind::RecentParagraphs);
        EXPECT_EQ(recent >= 0, c.recentText.has_value());
        // EXPECT_EQ above does not stop the test, so this guard prevents an index of -1 or a read
        // of an empty optional when the two disagree.
        if (recent >= 0 && c.recentText) {
            EXPECT_EQ(blocks[recent].text, *c.recentText);
        }
        // The target block comes last and is present even when the paragraph is not found. It is
        // asserted because the next lines read it.
        ASSERT_EQ(blocks.last().kind, ContextKind::Target);
        EXPECT_EQ(blocks.last().label, u"This paragraph"_s);
        EXPECT_EQ(blocks.last().text, c.target);
    }
}

TEST_F(Context, DocumentIdsThatNameNothingGiveOnlyTheProjectBlocks)
{
    AppContextSource src = source();
    // An unknown plain id, unknown ids behind the note: and codex: prefixes, and an empty id must
    // all end the same way, without an error.
    for (const QString &docId : {u"zzzz9999"_s, u"note:zzzz"_s, u"codex:zzzz"_s, QString()}) {
        SCOPED_TRACE(docId.toStdString());
        const QList<ContextBlock> blocks = assemble(src, docId, u"claude"_s, id(NovelIds::target), 6);
        // PlanNotes appears twice because each note is a block of its own. Synopses, codex entries
        // and recent paragraphs are gone because they depend on the document.
        EXPECT_EQ(kinds(blocks),
                  (QList<ContextKind>{ContextKind::StyleReference, ContextKind::Premise, ContextKind::PlanNotes,
                                      ContextKind::PlanNotes, ContextKind::MindMap, ContextKind::Target}));
        // The paragraph id is a real one, but without its document there is nowhere to look it up,
        // so the text is empty.
        EXPECT_EQ(blocks.last().text, QString());
    }
}

TEST_F(Context, KeptOutChapterLosesItsLineAndItsScenes)
{
    AppContextSource src = source();
    // The scene lies in a kept-out chapter, and neither the chapter's line nor the scene's own may
    // show.
    EXPECT_EQ(await(src.synopses(id(NovelIds::hiddenScene))), QStringList());
    // Outermost first: the chapter's line and then the scene's, each as title, colon, synopsis.
    EXPECT_EQ(await(src.synopses(id(NovelIds::scene))),
              (QStringList{u"Chapter One: Spring comes late to the valley."_s, u"Homecoming: Tom waits for news at the farm."_s}));
    // A research document has no synopsis and no chain to the draft.
    EXPECT_EQ(await(src.synopses(id(NovelIds::research))), QStringList());
}

TEST_F(Context, WritingRulesFollowTheSwitchAndTheFamily)
{
    const auto rules = smallRules();
    // A block needs both the switch and loaded rules. This source has rules but is switched off,
    // and the unloaded one below is switched on without rules; both must give nullopt.
    AppContextSource off = source(rules, false);
    EXPECT_EQ(await(off.humanisingBlock(u"claude"_s)), std::nullopt);
    AppContextSource on = source(rules, true);
    EXPECT_EQ(await(on.humanisingBlock(u"claude"_s)), rules->systemBlock(u"claude"));
    // A name of no family reads as "other".
    EXPECT_EQ(await(on.humanisingBlock(u"llama"_s)), rules->systemBlock(u"other"));
    AppContextSource unloaded = source({}, true);
    EXPECT_EQ(await(unloaded.humanisingBlock(u"claude"_s)), std::nullopt);
}

TEST_F(Context, StyleNotesByStepsFlagOrTitle)
{
    // The steps name "Voice", so " Style " is an ordinary note.
    QStringList titles;
    for (const format::PlanNoteRef &n : styleNotes(folder()))
        titles.append(n.title);
    EXPECT_EQ(titles, (QStringList{u"Voice"_s, u"Tone guide"_s}));
    // The texts follow the order of the titles above and are joined by one blank line.
    EXPECT_EQ(styleText(folder()),
              u"Close third person, past tense.\nKeep Tom's point of view.\n\nDry humour, short sentences."_s);

    // Without a style note id the title rule holds: any case, blanks around.
    struct Case
    {
        // nullptr stands for a project without a steps file, which the loop below sets up by
        // deleting it.
        const char *steps;
        QStringList expected;
    };
    // What counts is whether the steps hold a string id. The number 7 is no id, so the title rule
    // applies and " Style " is a style note. "nobody" is an id, though it matches no note, so the
    // title rule stays off and " Style " drops out. "Tone guide" is in every list, whatever the
    // steps say.
    const Case cases[] = {
        {nullptr, {u" Style "_s, u"Tone guide"_s}},
        {R"({"notes": "not an object"})", {u" Style "_s, u"Tone guide"_s}},
        {R"({"notes": {"style": 7}})", {u" Style "_s, u"Tone guide"_s}},
        {R"({"notes": {}})", {u" Style "_s, u"Tone guide"_s}},
        {R"({"notes": {"style": "nobody"}})", {u"Tone guide"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps ? c.steps : "no steps");
        // Each case writes or deletes the whole steps file, so none depends on what the one before
        // it left.
        if (c.steps)
            folder().writeMetaJson(u"steps"_s, json::parse(QString::fromUtf8(c.steps)).toObject());
        else
            folder().deleteFile(u"meta/steps.json"_s);
        // The list is shared with the check above and between cases, so it has to be emptied
        // before it is filled again.
        titles.clear();
        for (const format::PlanNoteRef &n : styleNotes(folder()))
            titles.append(n.title);
        EXPECT_EQ(titles, c.expected);
        // Style notes never come back as plan notes.
        AppContextSource src = source();
        QStringList planTitles;
        for (const auto &[title, text] : await(src.planNotes()))
            planTitles.append(title);
        for (const QString &t : c.expected)
            EXPECT_FALSE(planTitles.contains(t)) << t.toStdString();
    }
}

TEST_F(Context, MissingNoteFilesAndEmptyNotesAreLeftOut)
{
    // The files are removed directly on disk, behind the open session, so the source has to cope
    // with notes whose text is no longer there.
    ASSERT_TRUE(QFile::remove(path + u"/plan/notes/"_s + id(NovelIds::timeline) + u".md"_s));
    ASSERT_TRUE(QFile::remove(path + u"/plan/notes/"_s + id(NovelIds::toneNote) + u".md"_s));
    AppContextSource src = source();
    QStringList titles;
    for (const auto &[title, text] : await(src.planNotes()))
        titles.append(title);
    // The title keeps its blanks, since trimming is only for matching. It is an ordinary note here
    // because the fixture's steps name "Voice".
    EXPECT_EQ(titles, QStringList{u" Style "_s});
    // With the Tone guide file gone only the text of "Voice" is left, and no blank separator
    // trails behind it.
    EXPECT_EQ(await(src.styleReference()), u"Close third person, past tense.\nKeep Tom's point of view."_s);
}

TEST_F(Context, PremiseAndMindMap)
{
    AppContextSource src = source();
    // The draft has no synopsis yet, so the premise is the text of the mind map's root, the same
    // line that opens the map below.
    EXPECT_EQ(await(src.premise()), u"A family fights to keep its mill."_s);
    EXPECT_EQ(await(src.mindMap()),
              u"- A family fights to keep its mill.\n  - The spring flood\n  - Ann's letter\n  - Tom's debt"_s);

    // A draft synopsis wins over the map.
    await(session.mutateStructure(
        [](const format::Structure &s) {
            // Stored with blanks around it and expected trimmed, so premise() has to do the
            // trimming.
            return s.updateNode(s.draft().id, [](const format::BinderNode &n) { return n.withSynopsis(u"  A flood.  "_s); });
        },
        format::SnapshotReason::Structure));
    EXPECT_EQ(await(src.premise()), u"A flood."_s);

    // A map of only a root gives a premise elsewhere but no mind map block.
    format::MindMapNode root;
    root.id = u"r"_s;
    root.text = u"Only the root"_s;
    folder().writeMindMap(root);
    EXPECT_EQ(await(src.mindMap()), std::nullopt);
    // Having no map gives the same answer as a map with only a root.
    folder().writeMindMap(std::nullopt);
    EXPECT_EQ(await(src.mindMap()), std::nullopt);
}

TEST(IndentedMindMap, BlankIdeasSkippedAndTheDeepestMapWalked)
{
    format::MindMapNode root;
    root.text = u" Root "_s;
    format::MindMapNode blank;
    blank.text = u"   "_s;
    format::MindMapNode child;
    child.text = u"Child"_s;
    // Puts the child at depth 2 under an idea that prints no line. With two spaces per level the
    // child is expected after four spaces, not two.
    blank.children = {child};
    root.children = {blank};
    // A blank idea keeps its depth for its children.
    EXPECT_EQ(AppContextSource::indentedMindMap(root), u"- Root\n    - Child"_s);

    // A chain as deep as the JSON reader allows, read from its file form.
    QString text;
    // The leaf adds an object and its own empty lists, two levels more, hence the - 1. With an
    // even limit of 10, for example, depth is 4 and the nesting is 4 * 2 + 2 = 10, exactly the
    // limit.
    const int depth = json::defaultMaxDepth / 2 - 1; // each level is an object and a list
    for (int i = 0; i < depth; ++i)
        text += uR"({"id":"n","text":"x","links":[],"children":[)"_s;
    text += uR"({"id":"n","text":"leaf","links":[],"children":[]})"_s;
    for (int i = 0; i < depth; ++i)
        text += u"]}"_s;
    const format::MindMapNode deep = format::MindMapNode::fromJson(json::parse(text));
    const std::optional<QString> out = AppContextSource::indentedMindMap(deep);
    ASSERT_TRUE(out);
    // depth ideas and the leaf make depth + 1 lines, which are joined by depth newlines with none
    // at the end.
    EXPECT_EQ(out->count(u'\n'), depth);
    EXPECT_TRUE(out->endsWith(QString(2 * depth, u' ') + u"- leaf"_s));
}

TEST_F(Context, ManyCodexEntries)
{
    // 5,000 entries on disk (written as files, as a sync tool would leave
    // them): only the mentioned ones become blocks.
    for (int i = 0; i < 5000; ++i) {
        format::CodexEntry e;
        // Padding to four digits gives ids from bulk0000 to bulk4999, so every entry gets its own
        // file.
        e.id = u"bulk"_s + QString::number(i).rightJustified(4, u'0');
        e.kind = i % 2 ? u"place"_s : u"character"_s;
        e.name = u"Name"_s + QString::number(i);
        e.aliases = {u"Alias "_s + QString::number(i)};
        // The file object ends with each round of the loop, which flushes and closes it. All
        // entries are therefore on disk before the source reads them.
        QFile file(path + u"/codex/"_s + e.id + u".md"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(e.encode().toUtf8());
    }
    AppContextSource src = source();
    const QList<ContextBlock> blocks = assemble(src, id(NovelIds::scene), u"claude"_s, id(NovelIds::target), 6);
    // The same three labels in the same order as without the bulk entries.
    EXPECT_EQ(labels(blocks, ContextKind::Codex), (QStringList{u"Tom Marsh"_s, u"Beatrice Vale"_s, u"The Mill"_s}));
}

TEST_F(Context, EverySourceOperationNeedsAnOpenProject)
{
    // Closed before the source is built, so building one must not need an open project; only its
    // operations fail.
    session.close();
    AppContextSource src = source(smallRules());
    const QString none = u"No project open"_s;
    EXPECT_EQ(awaitError<StateError>(src.styleReference()), none);
    EXPECT_EQ(awaitError<StateError>(src.premise()), none);
    EXPECT_EQ(awaitError<StateError>(src.synopses(id(NovelIds::scene))), none);
    EXPECT_EQ(awaitError<StateError>(src.planNotes()), none);
    EXPECT_EQ(awaitError<StateError>(src.mindMap()), none);
    EXPECT_EQ(awaitError<StateError>(src.codex()), none);
    EXPECT_EQ(awaitError<StateError>(src.codexText(id(NovelIds::tom))), none);
    DefaultContextAssembler assembler(src);
    // The assembler must pass the source's error on, not return a context with parts left out.
    EXPECT_EQ(awaitError<StateError>(assembler.assemble(id(NovelIds::scene), u"claude"_s, id(NovelIds::target), 6)), none);
}

TEST_F(Context, CodexText)
{
    AppContextSource src = source();
    EXPECT_EQ(await(src.codexText(id(NovelIds::tom))), u"Jo's brother. He keeps the mill's accounts."_s);
    // An unknown id gives empty text and not an error.
    EXPECT_EQ(await(src.codexText(u"nobody"_s)), QString());
    const QList<NamedEntry> entries = await(src.codex());
    // Sorted by lower-cased name, kinds and flags carried.
    QStringList names;
    for (const NamedEntry &e : entries)
        names.append(e.name);
    // The article counts in sorting: "the mill" comes before "tom marsh" because h sorts before o.
    EXPECT_EQ(names, (QStringList{u"Ann"_s, u"Beatrice Vale"_s, u"Jo Marsh"_s, u"Silas Crane"_s, u"The Mill"_s, u"Tom Marsh"_s}));
    // Indexes 4 and 3 below rely on the sorted order just checked: The Mill and Silas Crane.
    const NamedEntry mill = entries[4];
    EXPECT_FALSE(mill.isCharacter);
    // The name itself comes first, then the aliases.
    EXPECT_EQ(mill.allNames(), (QStringList{u"The Mill"_s, u"Mill"_s}));
    EXPECT_TRUE(entries[3].keepOutOfAi);
}
