/*
 * Checks the conversion between stored paragraphs, which hold runs of styled text, and the
 * editor's nodes, which hold attributed text and a block type. The tests send a text through
 * toEditor and back through fromEditor, or build nodes by hand and convert them one way. A mapping
 * object has state: it remembers the paragraph ids it has given to nodes, so the order of calls on
 * one mapping matters. Two tests replace its id source with a scripted list to force collisions.
 */
#include "editortesting.h"

#include "editor/documentmapping.h"

using namespace Qt::StringLiterals;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;
namespace fmt = tolvi::format;
using fmt::ParagraphKind;
using R = fmt::Run;

namespace {

const QString sep = u"\u2042"_s;

fmt::Paragraph p(const QString &id, const QList<R> &runs, ParagraphKind kind = ParagraphKind::Body)
{
    return fmt::Paragraph(id, runs, kind);
}

// Every kind, a line break between styled runs, an empty heading and a scene
// break whose stored runs hold blanks.
fmt::DocumentText fixture()
{
    QList<fmt::Paragraph> ps{
        p(u"a1a1"_s, {R(u"Title"_s)}, ParagraphKind::Heading1),
        p(u"a2a2"_s, {}, ParagraphKind::Heading2),
        p(u"a3a3"_s, {R(u"Sub"_s)}, ParagraphKind::Heading3),
        p(u"b1b1"_s, {R(u"Plain "_s), R(u"it\u2028al"_s, true), R(u"bold"_s, false, true), R(u" both"_s, true, true)}),
        p(u"c1c1"_s, {R(u"  "_s)}, ParagraphKind::SceneBreak),
    };
    const ParagraphKind script[] = {ParagraphKind::SceneHeading, ParagraphKind::Action, ParagraphKind::Character,
                                    ParagraphKind::Dialogue, ParagraphKind::Parenthetical, ParagraphKind::Transition,
                                    ParagraphKind::Shot};
    int n = 0;
    // The single arg call fills both %1 markers, so the ids run d0d0, d1d1 and so on. The text is
    // the kind's wire name, which makes a failed comparison show the kind it concerns.
    for (ParagraphKind k : script)
        ps.append(p(u"d%1d%1"_s.arg(n++), {R(fmt::wireName(k).toString())}, k));
    return fmt::DocumentText(ps);
}

TEST(DocumentMapping, FixtureRoundTripsExceptTheSceneBreakRuns)
{
    DocumentMapping mapping(sep);
    const fmt::DocumentText text = fixture();
    const tolvi::editor::kit::Document d = mapping.toEditor(text);
    ASSERT_EQ(d.nodeCount(), text.paragraphs().size());

    // The line break shows as a line feed, one for one; the styles sit on it.
    const kit::Node &body = d.nodeAt(3);
    EXPECT_EQ(body.text.text(), u"Plain it\nalbold both"_s);
    EXPECT_FALSE(body.blockType().has_value());
    // Span ends are inclusive. "Plain " fills offsets 0 to 5, and the italic run of five
    // characters, with its line break counted as one, fills 6 to 10.
    EXPECT_TRUE(body.text.hasAttributionThroughout(kit::attributions::italics(), 6, 10));
    EXPECT_EQ(d.nodeAt(0).blockType()->name(), u"header1"_s);
    // The five paragraphs listed by hand take nodes 0 to 4, so the script kinds start at 5 with
    // the scene heading, and the action is node 6.
    EXPECT_EQ(d.nodeAt(6).blockType()->name(), u"action"_s);
    // The scene break shows the separator, not its runs.
    EXPECT_EQ(d.nodeAt(4).text, kit::AttributedText(sep));
    EXPECT_EQ(d.nodeAt(4).blockType()->name(), u"sceneBreak"_s);

    QList<fmt::Paragraph> expected = text.paragraphs();
    // The stored run of two blanks is the one thing lost on the way: a scene break comes back with
    // its id and kind but without runs.
    expected[4] = p(u"c1c1"_s, {}, ParagraphKind::SceneBreak);
    EXPECT_EQ(mapping.fromEditor(d), fmt::DocumentText(expected));
}

TEST(DocumentMapping, EmptyTextsAndEmptyHeadings)
{
    DocumentMapping mapping(sep);
    const kit::Document d = mapping.toEditor(fmt::DocumentText());
    // An empty text still needs a place for the caret, so it becomes one empty node with a valid
    // new id. That lone node must turn back into no paragraphs at all, while an empty heading,
    // tested below, survives.
    ASSERT_EQ(d.nodeCount(), 1);
    EXPECT_TRUE(DocumentMapping::isValidParagraphId(d.nodeAt(0).id));
    EXPECT_TRUE(mapping.fromEditor(d).isEmpty());

    const fmt::DocumentText heading({p(u"h1h1"_s, {}, ParagraphKind::Heading1)});
    EXPECT_EQ(mapping.fromEditor(mapping.toEditor(heading)), heading);
}

TEST(DocumentMapping, BlockTypesAndTheSeparatorDecideTheKind)
{
    struct Case
    {
        const char *name;
        std::optional<kit::MetadataValue> block;
        QString text;
        ParagraphKind kind;
    };
    // Wraps the name in an Attribution. A block type given as plain text is another kind of value,
    // and the "text value" case shows that it is ignored even when it spells a known name.
    const auto named = [](const char *n) { return std::optional<kit::MetadataValue>(kit::Attribution::named(QString::fromLatin1(n))); };
    // Names decide most kinds, and unlisted block types fall back to Body. For scene breaks the
    // text decides: the separator alone, with blanks or a no-break space around it, is one even
    // without a block type, while a node still marked sceneBreak stops being one once an "x"
    // follows the separator.
    const Case cases[] = {
        {"none", std::nullopt, u"x"_s, ParagraphKind::Body},
        {"paragraph", named("paragraph"), u"x"_s, ParagraphKind::Body},
        {"blockquote", named("blockquote"), u"x"_s, ParagraphKind::Body},
        {"listItem", named("listItem"), u"x"_s, ParagraphKind::Body},
        {"heading2 wire name", named("heading2"), u"x"_s, ParagraphKind::Heading2},
        {"header3", named("header3"), u"x"_s, ParagraphKind::Heading3},
        {"text value", kit::MetadataValue(u"dialogue"_s), u"x"_s, ParagraphKind::Body},
        {"separator with blanks", std::nullopt, u" \u00a0"_s + sep + u" "_s, ParagraphKind::SceneBreak},
        {"edited scene break", named("sceneBreak"), sep + u"x"_s, ParagraphKind::Body},
        {"dialogue", named("dialogue"), u"x"_s, ParagraphKind::Dialogue},
    };
    DocumentMapping mapping(sep);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kit::Node n = para(u"p1p1"_s, c.text);
        if (c.block)
            n.metadata.insert(kit::blockTypeKey, *c.block);
        const fmt::DocumentText t = mapping.fromEditor(doc({n, para(u"p2p2"_s, u"y"_s)}));
        EXPECT_EQ(t.paragraphs().first().kind(), c.kind);
        if (c.kind == ParagraphKind::SceneBreak)
            EXPECT_TRUE(t.paragraphs().first().runs().isEmpty());
        else
            EXPECT_EQ(t.paragraphs().first().plainText(), c.text);
    }
}

TEST(DocumentMapping, PartialTextIsDroppedAndItsNeighboursMerge)
{
    kit::AttributedText text(u"abPARTcd"_s, {{partialAttribution(), 2, 5}});
    EXPECT_EQ(DocumentMapping::runsFromAttributed(text), (QList<R>{R(u"ab"_s), R(u"cd"_s)}));
    DocumentMapping mapping(sep);
    const fmt::DocumentText t = mapping.fromEditor(doc({kit::Node::paragraph(u"p1p1"_s, text)}));
    // The partial span 2 to 5 covers "PART". The bare conversion leaves two runs beside the gap;
    // the finished paragraph holds one, because neighbours of equal style are joined.
    EXPECT_EQ(t.paragraphs().first().runs(), QList<R>{R(u"abcd"_s)});
}

TEST(DocumentMapping, GeneratedNodesKeepOneNewIdThatNoOtherParagraphHas)
{
    DocumentMapping mapping(sep);
    const kit::Document d = doc({para(u"p1p1"_s, u"a"_s), para(u"node-7"_s, u"b"_s), para(u"z9z9"_s, u"c"_s)});
    const fmt::DocumentText first = mapping.fromEditor(d);
    const QString id = first.paragraphs()[1].id();
    EXPECT_EQ(id.size(), 6);
    EXPECT_TRUE(DocumentMapping::isValidParagraphId(id));
    // Converting again must reuse the remembered id, or each save would rename the paragraph.
    EXPECT_EQ(mapping.fromEditor(d).paragraphs()[1].id(), id);
    EXPECT_EQ(mapping.nodeIdForParagraph(id), u"node-7"_s);
    EXPECT_EQ(mapping.paragraphIdOfNode(u"node-7"_s), id);
    // A node without a remembered id is answered with its own id, whether or not that would be
    // valid in a file.
    EXPECT_EQ(mapping.paragraphIdOfNode(u"node-8"_s), u"node-8"_s);
    EXPECT_EQ(mapping.paragraphIdOfNode(u"abcd"_s), u"abcd"_s);

    // A second generated node never gets an id given out before, even when
    // the caller's set does not hold it.
    const QString other = mapping.paragraphIdFor(u"node-9"_s, {});
    EXPECT_NE(other, id);
    EXPECT_EQ(mapping.paragraphIdFor(u"node-9"_s, {}), other);
}

TEST(DocumentMapping, ANewIdAvoidsParagraphsLaterInTheDocument)
{
    QStringList draws{u"c0ffee"_s, u"beef01"_s, u"c0ffee"_s, u"beef02"_s};
    // The generator reads draws by reference, so assigning a new list further down changes what
    // the same mapping draws next.
    DocumentMapping mapping(sep, [&] { return draws.takeFirst(); });
    const kit::Document d = doc({para(u"node-1"_s, u"a"_s), para(u"c0ffee"_s, u"b"_s)});
    const fmt::DocumentText t = mapping.fromEditor(d);
    // c0ffee is drawn first but belongs to the second paragraph, so the mapping has to know every
    // id in the document before it names the first node. It draws again and gets beef01.
    EXPECT_EQ(t.paragraphs()[0].id(), u"beef01"_s);
    EXPECT_EQ(t.ids().size(), 2);
    // Nor is an id given out before handed out again.
    draws = QStringList{u"beef01"_s, u"beef03"_s};
    EXPECT_EQ(mapping.paragraphIdFor(u"node-2"_s, {}), u"beef03"_s);
}

TEST(DocumentMapping, ANewNodeIdAvoidsNodesGivenOutIdsAndItself)
{
    // The draws are used up in order: beef01 for x-1; node01 refused and c0ffee taken; beef02
    // taken; then c0ffee and beef02 refused and beef03 taken for x-2.
    QStringList draws{u"beef01"_s, u"node01"_s, u"c0ffee"_s, u"beef02"_s, u"c0ffee"_s, u"beef02"_s, u"beef03"_s};
    DocumentMapping mapping(sep, [&] { return draws.takeFirst(); });
    const kit::Document d = doc({para(u"node01"_s, u"a"_s), para(u"x-1"_s, u"b"_s)});
    // The generated node "x-1" is given beef01 on its way to the file.
    EXPECT_EQ(mapping.paragraphIdInDocument(u"x-1"_s, d), u"beef01"_s);
    // Neither beef01 (given out) nor node01 (a node) comes back.
    EXPECT_EQ(mapping.newNodeId(d), u"c0ffee"_s);
    // Nor an id this gave out before, though no node holds it yet; and the
    // mapping itself never gives one of them out.
    EXPECT_EQ(mapping.newNodeId(d), u"beef02"_s);
    EXPECT_EQ(mapping.paragraphIdInDocument(u"x-2"_s, d), u"beef03"_s);
}

} // namespace
