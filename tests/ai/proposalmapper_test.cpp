// Proposals mapped on a copy of the novel fixture and applied through the
// real changeset applier; outside tools read what landed on disk.

#include "novelfixture.h"

#include "ai/paraid.h"
#include "ai/proposalmapper.h"
#include "common/errors.h"
#include "data/changesetapplier.h"

#include <QRegularExpression>

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

InsertParagraphsProposal insert(const QString &docId, std::optional<QString> after, QStringList paragraphs)
{
    InsertParagraphsProposal p;
    p.reason = u"The scene needs a beat here."_s;
    p.docId = docId;
    p.after = std::move(after);
    p.paragraphs = std::move(paragraphs);
    return p;
}

CodexEntryProposal codex(CodexOp op, std::optional<QString> entryId, std::optional<QString> name, QString text,
                         QString kind = u"character"_s)
{
    CodexEntryProposal p;
    p.reason = u"Keep track of them."_s;
    p.op = op;
    p.entryId = std::move(entryId);
    p.kind = std::move(kind);
    p.name = std::move(name);
    p.text = std::move(text);
    return p;
}

template<typename T>
const T &as(const data::ChangesetItemPtr &item)
{
    const T *typed = dynamic_cast<const T *>(item.get());
    EXPECT_NE(typed, nullptr);
    return *typed;
}

const QString scenePath = u"text/d656cf22.md"_s;

} // namespace

class Mapper : public NovelProject
{
protected:
    MappedProposals map(QList<AnyProposal> proposals, AiModePolicy mode = AiModePolicy::Full)
    {
        return await(mapper.map(std::move(proposals), mode));
    }
    // Every file of the project folder but the per-device one, with its digest.
    QString digests() const { return run(u"sh"_s, {u"-c"_s, u"find . -path ./.tolvi -prune -o -type f -print | sort | xargs sha256sum"_s}); }

    ProposalMapper mapper{session, plan};
    data::ChangesetApplier applier{db, session, projects, clock};
};

TEST_F(Mapper, MappedChangesetAppliesAndUndoes)
{
    const format::DocumentText scene = folder().readText(scenePath);
    const QStringList texts = aiParagraphs(scene);
    const QString movedAnchor = formatParaId(3, texts[3]);
    const QString keptAnchor = formatParaId(2, texts[2]);
    // The writer edits the target paragraph after the model saw it.
    folder().writeText(scenePath, scene.replaceParagraph(3, scene.paragraphs()[3].withRuns({format::Run(u"Tom said nothing."_s)})));

    const QString before = digests();
    const MappedProposals mapped = map({
        insert(id(NovelIds::scene), movedAnchor, {u"Lost."_s}),
        insert(id(NovelIds::scene), keptAnchor, {u"She set the lantern down."_s, u"Nobody spoke."_s}),
        codex(CodexOp::Create, std::nullopt, u"Wren Hale"_s, u"The new miller."_s),
        codex(CodexOp::Update, u"gone0000"_s, std::nullopt, u"Anything."_s),
    });
    EXPECT_EQ(mapped.skipped, (QStringList{u"New paragraphs for Homecoming (the place to put them changed)"_s,
                                           u"A change to a character or place that is no longer there"_s}));
    ASSERT_EQ(mapped.items.size(), 2);
    const auto &added = as<data::InsertParagraphsItem>(mapped.items[0]);
    EXPECT_EQ(added.id, u"a0"_s);
    EXPECT_EQ(added.after, u"hm0002"_s);
    EXPECT_EQ(added.path, scenePath);
    EXPECT_EQ(added.title, u"Homecoming"_s);
    EXPECT_EQ(added.location, data::ChangeLocation::Manuscript);
    EXPECT_TRUE(added.ai);
    const auto &created = as<data::CodexEntryItem>(mapped.items[1]);
    EXPECT_EQ(created.id, u"a1"_s);
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{8}$"_s).match(created.entryId).hasMatch()) << created.entryId.toStdString();
    EXPECT_EQ(created.op, data::CodexEntryOp::Create);
    EXPECT_EQ(created.entryKind, u"character"_s);
    EXPECT_EQ(created.expected, std::nullopt);
    EXPECT_EQ(created.title, u"Wren Hale"_s);

    data::Changeset changeset;
    changeset.id = u"cs58"_s;
    changeset.request = u"Add a beat"_s;
    changeset.items = mapped.items;
    await(applier.apply(changeset, {u"a0"_s, u"a1"_s}));

    // The new paragraphs sit right after the anchor.
    const QStringList lines = run(u"grep"_s, {u"-n"_s, u"-e"_s, u"Beatrice came up"_s, u"-e"_s, u"She set the lantern"_s,
                                              u"-e"_s, u"Nobody spoke"_s, u"-e"_s, u"Tom said nothing"_s, scenePath})
                                  .split(u'\n');
    ASSERT_EQ(lines.size(), 4) << lines.join(u'|').toStdString();
    QList<int> numbers;
    for (const QString &line : lines)
        numbers.append(line.section(u':', 0, 0).toInt());
    EXPECT_TRUE(lines[0].contains(u"Beatrice"_s));
    EXPECT_TRUE(lines[1].contains(u"lantern down"_s));
    EXPECT_TRUE(lines[2].contains(u"Nobody spoke"_s));
    EXPECT_TRUE(lines[3].contains(u"Tom said nothing"_s));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 2) << "paragraphs are separated by a blank line";

    const QString entryFile = u"codex/"_s + created.entryId + u".md"_s;
    EXPECT_EQ(run(u"grep"_s, {u"-c"_s, u"^name: \"Wren Hale\"$"_s, entryFile}), u"1"_s);
    EXPECT_EQ(run(u"sqlite3"_s, {dir.filePath(u"tolvi.sqlite"_s), u"SELECT id, request FROM changesets"_s}),
              u"cs58|Add a beat"_s);

    ASSERT_TRUE(await(applier.undo(u"cs58"_s)));
    EXPECT_EQ(digests(), before);
}

TEST_F(Mapper, CodexItemsAndTheAiFlag)
{
    const QString tomBody = u"Jo's brother. He keeps the mill's accounts."_s;
    const QList<AnyProposal> proposals = {
        codex(CodexOp::Create, std::nullopt, u"Wren Hale"_s, u"The new miller."_s, u"place"_s),
        codex(CodexOp::Update, id(NovelIds::tom), std::nullopt, u"Jo's brother. He keep the mill's accounts."_s),
        codex(CodexOp::Update, id(NovelIds::tom), std::nullopt, u"A wholly different man who sails."_s),
        codex(CodexOp::Update, id(NovelIds::tom), u"Thomas Marsh"_s, u"Renamed."_s),
        codex(CodexOp::Delete, id(NovelIds::jo), std::nullopt, u"ignored"_s),
        codex(CodexOp::Delete, u"gone0000"_s, std::nullopt, QString()),
    };
    const MappedProposals full = map(proposals, AiModePolicy::Full);
    const MappedProposals editing = map(proposals, AiModePolicy::Editing);
    ASSERT_EQ(full.items.size(), 5);
    ASSERT_EQ(editing.items.size(), 5);
    EXPECT_EQ(full.skipped, QStringList{u"A change to a character or place that is no longer there"_s});

    QStringList itemIds;
    for (const data::ChangesetItemPtr &item : editing.items) {
        itemIds.append(item->id);
        EXPECT_FALSE(item->ai) << "AI editing never marks items as AI-written";
        EXPECT_EQ(item->location, data::ChangeLocation::Codex);
    }
    EXPECT_EQ(itemIds, (QStringList{u"a0"_s, u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s})) << "each call counts from a0";

    const auto &created = as<data::CodexEntryItem>(full.items[0]);
    EXPECT_TRUE(created.ai);
    EXPECT_EQ(created.entryKind, u"place"_s);
    EXPECT_NE(created.entryId, as<data::CodexEntryItem>(editing.items[0]).entryId) << "a fresh id per call";

    const auto &spelling = as<data::CodexUpdateItem>(full.items[1]);
    EXPECT_EQ(spelling.expected, tomBody);
    EXPECT_EQ(spelling.title, u"Tom Marsh"_s);
    EXPECT_EQ(spelling.entryId, id(NovelIds::tom));
    EXPECT_FALSE(spelling.ai) << "a spelling fix of the body is not AI-written";
    EXPECT_TRUE(as<data::CodexUpdateItem>(full.items[2]).ai);

    const auto &renamed = as<data::CodexEntryItem>(full.items[3]);
    EXPECT_EQ(renamed.op, data::CodexEntryOp::Update);
    EXPECT_EQ(renamed.name, u"Thomas Marsh"_s);
    EXPECT_EQ(renamed.title, u"Tom Marsh"_s);
    EXPECT_EQ(renamed.expected, tomBody);
    EXPECT_EQ(renamed.entryKind, u"character"_s);
    EXPECT_TRUE(renamed.ai);

    const auto &deleted = as<data::CodexEntryItem>(full.items[4]);
    EXPECT_EQ(deleted.op, data::CodexEntryOp::Delete);
    EXPECT_EQ(deleted.text, std::nullopt);
    EXPECT_EQ(deleted.expected, std::nullopt);
    EXPECT_FALSE(deleted.ai);
}

TEST_F(Mapper, DocumentsNotesAndTheirAddresses)
{
    OtherProposal other;
    other.reason = u"A new chapter."_s;
    other.kind = ProposalKind::Structure;
    const MappedProposals mapped = map({
        insert(u"note:"_s + id(NovelIds::timeline), std::nullopt, {u"May: the auction."_s}),
        insert(u"note:nobody"_s, std::nullopt, {u"x"_s}),
        insert(u"zzzz9999"_s, u"p0"_s, {u"x"_s}),
        insert(id(NovelIds::chapter), std::nullopt, {u"x"_s}), // a folder without text
        insert(id(NovelIds::scene), u"p99"_s, {u"x"_s}),
        insert(id(NovelIds::scene), u"not an address"_s, {u"x"_s}),
        other,
        insert(id(NovelIds::scene), u" p5 "_s, {u"The end."_s}),
    });
    const QString lost = u"New paragraphs for a document (the place to put them changed)"_s;
    EXPECT_EQ(mapped.skipped, (QStringList{lost, lost, lost, u"New paragraphs for Homecoming (the place to put them changed)"_s,
                                           u"New paragraphs for Homecoming (the place to put them changed)"_s}));
    ASSERT_EQ(mapped.items.size(), 2);
    const auto &note = as<data::InsertParagraphsItem>(mapped.items[0]);
    EXPECT_EQ(note.location, data::ChangeLocation::Notes);
    EXPECT_EQ(note.title, u"Timeline"_s);
    EXPECT_EQ(note.path, u"plan/notes/"_s + id(NovelIds::timeline) + u".md"_s);
    EXPECT_EQ(note.after, std::nullopt);
    const auto &end = as<data::InsertParagraphsItem>(mapped.items[1]);
    EXPECT_EQ(end.id, u"a1"_s);
    EXPECT_EQ(end.after, u"hm0005"_s);
}

TEST_F(Mapper, NeedsAnOpenProject)
{
    session.close();
    EXPECT_EQ(awaitError<StateError>(mapper.map({}, AiModePolicy::Full)), u"No project open"_s);
}
