/*
 * Checks the rules behind the contents screen with plain values: no widget is made and no project
 * is opened. Most tests are tables that give an input and the exact outcome. The tests about the
 * binder share one small tree, which node() and tree() build; rows() flattens it into the visible
 * order that the indices of the drag table refer to. The remaining tests cover wording, the
 * segments of a change, and the HTML and spoken form of a diff.
 */
#include "contents/ui/contentsrules.h"
#include "contents/ui/difftext.h"

#include "data/typeprofile.h"
#include "format/structure.h"
#include "common/theme/tolvicolors.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::contents;
using namespace tolvi::contents::ui;
using format::BinderNode;
using format::NodeKind;

namespace {

// The title is the same as the id, so expected texts such as "New scene in A" or "trash (2)" can
// be read straight from the tree.
BinderNode node(const QString &id, NodeKind kind, QList<BinderNode> children = {})
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = id;
    if (kind == NodeKind::Text)
        n.file = u"text/"_s + id + u".md"_s;
    n.children = std::move(children);
    return n;
}

// Draft: folder A (a1, a2, a3), folder B (b1), d1. Research: r1. Trash: folder T (t1), t2.
format::Structure tree()
{
    return format::Structure(
        {node(u"draft"_s, NodeKind::DraftRoot,
              {node(u"A"_s, NodeKind::Folder,
                    {node(u"a1"_s, NodeKind::Text), node(u"a2"_s, NodeKind::Text), node(u"a3"_s, NodeKind::Text)}),
               node(u"B"_s, NodeKind::Folder, {node(u"b1"_s, NodeKind::Text)}), node(u"d1"_s, NodeKind::Text)}),
         node(u"research"_s, NodeKind::ResearchRoot, {node(u"r1"_s, NodeKind::Text)}),
         node(u"trash"_s, NodeKind::TrashRoot,
              {node(u"T"_s, NodeKind::Folder, {node(u"t1"_s, NodeKind::Text)}), node(u"t2"_s, NodeKind::Text)})});
}

QList<format::FlatNode> rows()
{
    BinderState s;
    s.structure = tree();
    // Research and trash stay collapsed, so r1, T, t1 and t2 get no row. That leaves ten rows,
    // numbered 0 to 9.
    s.expanded = {u"draft"_s, u"A"_s, u"B"_s};
    return s.visibleRows(); // draft, A, a1, a2, a3, B, b1, d1, research, trash
}

// Turns an outcome into a short string, so a table row can state it and a failure is readable.
// Whatever is neither a reorder nor a drag across folders reads as "nothing".
std::string text(const DragOutcome &o)
{
    if (const auto *r = std::get_if<BinderReorderRequested>(&o))
        return "reorder " + r->id.toStdString() + " " + std::to_string(r->index);
    return std::holds_alternative<DragAcrossFolders>(o) ? "hint" : "nothing";
}

TEST(ContentsRules, DragEndTable)
{
    const auto r = rows();
    // The table below uses bare row numbers. If the tree changes, the test stops here instead of
    // failing case by case for a misleading reason.
    ASSERT_EQ(r.size(), 10);
    ASSERT_EQ(r[2].node.id, u"a1"_s);
    // The wanted index is a place among the siblings, not a row, and still counts the dragged
    // node. Dragging a1 (row 2) onto a3 (row 4, child 2 of A) gives 2 + 1 = 3, the end of A.
    // Dragging A onto d1 (row 7, child 2 of the draft) also gives 3.
    struct Case
    {
        int from, to;
        std::string want;
    } cases[] = {
        {2, 4, "reorder a1 3"},    // down past a3: the target's index plus one
        {4, 2, "reorder a3 0"},    // up onto a1: the target's index
        {3, 3, "nothing"},         // its own place
        {2, 6, "hint"},            // onto b1, another folder
        {2, 5, "hint"},            // onto folder B, whose parent is the draft
        {1, 7, "reorder A 3"},     // folder A below d1 among the draft's children
        {7, 99, "hint"},           // past the end: clamped to the trash root
        {-1, 2, "nothing"},        // no row
        {12, 2, "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(dragEnd(r, c.from, c.to)), c.want) << c.from << " -> " << c.to;
    // With no rows even index 0 is out of range, so the empty list must be handled before
    // clamping.
    EXPECT_EQ(text(dragEnd({}, 0, 0)), "nothing");
}

TEST(ContentsRules, StaggerOfTwoActions)
{
    // The higher index starts first: action 1 runs from 0 to 0.6, action 0 from 1/3 to about 0.93,
    // so the two overlap.
    const auto upper = staggerInterval(0, 2);
    const auto lower = staggerInterval(1, 2);
    EXPECT_DOUBLE_EQ(upper.first, 1.0 / 3);
    EXPECT_DOUBLE_EQ(upper.second, 1.0 / 3 + 0.6);
    EXPECT_DOUBLE_EQ(lower.first, 0.0);
    EXPECT_DOUBLE_EQ(lower.second, 0.6);
    // Never past the end.
    EXPECT_DOUBLE_EQ(staggerInterval(0, 6).second, 1.0);
}

TEST(ContentsRules, AudioMarkTable)
{
    narration::AudioPrerendererState s;
    s.sceneId = u"now"_s;
    // "now" is being rendered, is queued and is complete with 3 of 3, all at once. Its expected
    // mark shows that rendering wins over the other two.
    s.queued = {u"next"_s, u"now"_s};
    // Each pair is the number done and the total. "empty" has 0 of 0: the numbers are equal, yet
    // it must not count as rendered.
    s.scenes = {{u"now"_s, {3, 3}}, {u"done"_s, {4, 4}}, {u"part"_s, {1, 3}}, {u"zero"_s, {0, 3}},
                {u"empty"_s, {0, 0}}};
    struct Case
    {
        QString id;
        AudioMarkKind kind;
        QString tooltip;
    } cases[] = {
        {u"now"_s, AudioMarkKind::Rendering, u"Rendering its audio now"_s},
        {u"next"_s, AudioMarkKind::Queued, u"Its audio is next"_s},
        {u"done"_s, AudioMarkKind::Rendered, u"Audio rendered"_s},
        {u"part"_s, AudioMarkKind::Partial, u"Audio 1 of 3 rendered"_s},
        {u"zero"_s, AudioMarkKind::None, QString()},
        {u"empty"_s, AudioMarkKind::None, QString()},
        {u"unknown"_s, AudioMarkKind::None, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(audioMark(s, c.id), (AudioMarkView{c.kind, c.tooltip})) << c.id.toStdString();
}

TEST(ContentsRules, PlacementTable)
{
    BinderState s;
    s.structure = tree();
    // The first field names the document to follow, the second the parent to go into. The third is
    // filled only when a focused folder decides, and newSceneLabel then names that folder.
    const auto after = [](const char *id) { return Placement{QString::fromUtf8(id), std::nullopt, std::nullopt}; };
    const auto into = [](const char *id) { return Placement{std::nullopt, QString::fromUtf8(id), std::nullopt}; };
    // No focus, nothing open: the last folder of the draft.
    EXPECT_EQ(placement(s, std::nullopt), into("B"));
    // A document of the draft open: right after it; research or a note: as before.
    EXPECT_EQ(placement(s, u"a2"_s), after("a2"));
    EXPECT_EQ(placement(s, u"r1"_s), into("B"));
    // This id is not in the tree at all, and is handled like a document outside the draft.
    EXPECT_EQ(placement(s, u"note:n1"_s), into("B"));
    // A focused folder wins and names itself.
    s.focusFolderId = u"A"_s;
    // The first field stays empty although a2 is open inside A: the focus replaces the open
    // document instead of combining with it.
    EXPECT_EQ(placement(s, u"a2"_s), (Placement{std::nullopt, u"A"_s, u"A"_s}));
    EXPECT_EQ(newSceneLabel({u"chapter"_s, u"scene"_s}, placement(s, u"a2"_s)), u"New scene in A"_s);
    // A focused folder in the trash or gone does not count.
    s.focusFolderId = u"T"_s;
    // T is found in the structure, so being present is not enough; with the focus ignored, the
    // open document decides again.
    EXPECT_EQ(placement(s, u"a2"_s), after("a2"));
    EXPECT_EQ(newSceneLabel({u"chapter"_s, u"scene"_s}, placement(s, u"a2"_s)), u"New scene"_s);
    s.focusFolderId = u"gone"_s;
    EXPECT_EQ(placement(s, std::nullopt), into("B"));
    // A draft without folders takes the scene itself.
    s.structure = format::Structure({node(u"draft"_s, NodeKind::DraftRoot, {node(u"d1"_s, NodeKind::Text)}),
                                     node(u"trash"_s, NodeKind::TrashRoot)});
    // The last fallback is the draft root's own id as the parent.
    EXPECT_EQ(placement(s, std::nullopt), into("draft"));
}

TEST(ContentsRules, WordsOfEachType)
{
    using format::ProjectType;
    struct Case
    {
        ProjectType type;
        QString folder, leaf;
    } cases[] = {{ProjectType::Novel, u"chapter"_s, u"scene"_s},
                 {ProjectType::Screenplay, u"sequence"_s, u"scene"_s},
                 {ProjectType::Nonfiction, u"chapter"_s, u"section"_s}};
    for (const Case &c : cases) {
        format::ProjectMeta meta;
        meta.type = c.type;
        const ProjectWords w = projectWords(meta);
        EXPECT_EQ(w.folder, c.folder);
        EXPECT_EQ(w.leaf, c.leaf);
    }
    // Without project data the words are those of a novel.
    EXPECT_EQ(projectWords(std::nullopt).folder, u"chapter"_s);
}

TEST(ContentsRules, MoveToCandidatesLeaveOutTrashAndSelection)
{
    QStringList ids;
    // B is left out because it is selected. The documents a1, b1 and r1 are never targets,
    // selected or not, while the roots of draft and research are.
    for (const format::FlatNode &n : moveToCandidates(tree(), {u"B"_s, u"a1"_s}))
        ids << n.node.id;
    EXPECT_EQ(ids, (QStringList{u"draft"_s, u"A"_s, u"research"_s}));
}

TEST(ContentsRules, TrashTexts)
{
    // Only direct children count: T and t2 make 2, although T holds t1 as well.
    EXPECT_EQ(rowTitle(tree().trash()), u"trash (2)"_s);
    // An empty trash shows its bare title, not "(0)".
    EXPECT_EQ(rowTitle(node(u"Trash"_s, NodeKind::TrashRoot)), u"Trash"_s);
    EXPECT_EQ(emptyTrashQuestion(1), u"1 item will be removed from the project. A snapshot is taken first, so you "
                                     u"can still get them back from History."_s);
    EXPECT_TRUE(emptyTrashQuestion(3).startsWith(u"3 items will be removed"_s));
}

TEST(ContentsRules, ItemSegments)
{
    auto edit = std::make_shared<data::TextEditItem>();
    edit->expected = u"The cat sat."_s;
    edit->newRuns = {format::Run(u"The cat sat."_s)};
    EXPECT_EQ(itemSegments(*edit), (QList<DiffSegment>{{DiffOp::Same, u"The cat sat."_s}}));
    edit->newRuns = {format::Run(u"The dog sat."_s)};
    // The four segments are the kept start, "cat" removed, "dog" added and the kept end.
    EXPECT_EQ(itemSegments(*edit).size(), 4);

    data::InsertParagraphsItem insert;
    insert.paragraphs = {u"One."_s, u"Two."_s};
    // The paragraphs become one added segment, joined by a line break.
    EXPECT_EQ(itemSegments(insert), (QList<DiffSegment>{{DiffOp::Added, u"One.\nTwo."_s}}));
    insert.paragraphs = {u" "_s, QString()};
    // Blank paragraphs leave nothing to show, not even a segment with the line break between them.
    EXPECT_TRUE(itemSegments(insert).isEmpty());

    data::LabelStatusItem status;
    EXPECT_TRUE(itemSegments(status).isEmpty());
    data::CodexEntryItem created;
    created.text = u"A miller."_s;
    EXPECT_EQ(itemSegments(created), (QList<DiffSegment>{{DiffOp::Added, u"A miller."_s}}));
}

TEST(ContentsRules, ReviewTexts)
{
    EXPECT_EQ(applyLabel(1, false), u"Apply 1 change"_s);
    // Zero takes the plural.
    EXPECT_EQ(applyLabel(0, false), u"Apply 0 changes"_s);
    EXPECT_EQ(applyLabel(3, true), u"Applying…"_s);
    EXPECT_EQ(appliedNotice(1), u"Applied 1 change"_s);
    EXPECT_EQ(appliedNotice(2), u"Applied 2 changes"_s);
}

TEST(DiffTextView, SpansAndSpokenForm)
{
    const QList<DiffSegment> segments = diffWords(u"the cat sat"_s, u"the dog sat"_s);
    const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
    const QString html = DiffText::html(segments, c);
    // The searched text runs from the style into the word and its closing tag, which ties the
    // decoration to that word. The colours before it are not checked.
    EXPECT_TRUE(html.contains(u"text-decoration:line-through\">cat</span>"_s)) << html.toStdString();
    EXPECT_TRUE(html.contains(u"text-decoration:underline\">dog</span>"_s));
    // Kept text is spoken without a label; only changed words get "removed:" or "added:" in front.
    EXPECT_EQ(DiffText::spoken(segments), u"the removed: cat added: dog sat"_s);
    // Markup in the text stays text.
    EXPECT_TRUE(DiffText::html({{DiffOp::Same, u"<b>&"_s}}, c).contains(u"&lt;b&gt;&amp;"_s));
    EXPECT_EQ(DiffText::spoken({}), QString());
}

} // namespace
