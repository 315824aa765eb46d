/*
 * Checks how narratorOf decides who narrates a document: the node itself is asked first, then its
 * ancestors from the nearest up, and the project's narrator answers when none of them decides. One
 * hand-built structure and codex serve a table of cases, each with its own project narrator and
 * document id. A null result stands both for the outside narrator and for nobody.
 */
#include "narration/narrator.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using format::BinderNode;
using format::CodexEntry;
using format::NodeKind;

namespace {

BinderNode node(const QString &id, NodeKind kind, std::optional<QString> narratedBy, QList<BinderNode> children = {})
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.narratedBy = std::move(narratedBy);
    n.children = std::move(children);
    return n;
}

CodexEntry entry(const QString &id, const QString &kind)
{
    CodexEntry e;
    e.id = id;
    e.kind = kind;
    return e;
}

// A null docId asks for the project as a whole; a null projectNarrator leaves nothing to fall back
// on.
struct Case
{
    const char *name;
    std::optional<QString> projectNarrator;
    std::optional<QString> docId;
    std::optional<QString> expected;
};

// draft ─ part (narrated by Ann) ─ chap (outside) ─ s1 (own: none)
//                                                 └ s2 (Bob)
//       └ loose (a character that was deleted) ─ s3 (none)
//       └ placed (a place, not a character) ─ s4 (none)
TEST(NarratorOf, NearestDecidingNodeThenTheProject)
{
    // Node s5 lies directly under part, beside chap, so the "outside" of chap does not reach it
    // and it gets Ann.
    const format::Structure structure({node(u"draft"_s, NodeKind::DraftRoot, std::nullopt, {
        node(u"part"_s, NodeKind::Folder, u"ann"_s, {
            node(u"chap"_s, NodeKind::Folder, u"outside"_s, {
                node(u"s1"_s, NodeKind::Text, std::nullopt),
                node(u"s2"_s, NodeKind::Text, u"bob"_s)}),
            node(u"s5"_s, NodeKind::Text, std::nullopt)}),
        node(u"loose"_s, NodeKind::Folder, u"gone"_s, {node(u"s3"_s, NodeKind::Text, std::nullopt)}),
        node(u"placed"_s, NodeKind::Folder, u"harbour"_s, {node(u"s4"_s, NodeKind::Text, std::nullopt)})})});
    // "gone" has no entry and "harbour" is a place, so neither can decide and the search goes on
    // past them.
    const QList<CodexEntry> codex = {entry(u"ann"_s, u"character"_s), entry(u"bob"_s, u"character"_s),
                                     entry(u"cy"_s, u"character"_s), entry(u"harbour"_s, u"place"_s)};

    // For s3 the way is s3 (none), loose ("gone", passed over), draft (none), then the project's
    // "cy". For s1 it stops at chap: "outside" is a decision, so "cy" is not used.
    const QList<Case> cases = {
        {"a node's own outside", u"cy"_s, u"chap"_s, std::nullopt},
        {"the nearer ancestor (outside) over the farther (Ann)", u"cy"_s, u"s1"_s, std::nullopt},
        {"the node's own character", u"cy"_s, u"s2"_s, u"bob"_s},
        {"an ancestor's character", std::nullopt, u"s5"_s, u"ann"_s},
        {"a deleted character is passed over", u"cy"_s, u"s3"_s, u"cy"_s},
        {"a place is no narrator", u"cy"_s, u"s4"_s, u"cy"_s},
        {"a plan note takes the project's", u"cy"_s, u"note:n1"_s, u"cy"_s},
        {"a codex entry takes the project's", u"cy"_s, u"codex:ann"_s, u"cy"_s},
        {"no id takes the project's", u"cy"_s, std::nullopt, u"cy"_s},
        {"an id the structure lacks is as no id", u"cy"_s, u"nowhere"_s, u"cy"_s},
        {"the project's narrator is no character", u"gone"_s, u"s3"_s, std::nullopt},
        {"the project has no narrator", std::nullopt, u"note:n1"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        format::ProjectMeta meta;
        meta.narratedBy = c.projectNarrator;
        EXPECT_EQ(narration::narratorOf(meta, structure, codex, c.docId), c.expected) << c.name;
    }
}

} // namespace
