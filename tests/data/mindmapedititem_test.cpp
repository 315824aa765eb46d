/*
 * Checks MindMapEditItem, the change that adds an idea with nested ideas to a mind map. A shared
 * sample item is read through its kind, names and description, then written as JSON and compared
 * with altered copies of itself.
 */
#include "data/changeset.h"

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;

namespace {

// Leaves reason, op, place and afterId unset, so the JSON test below also pins their defaults: "",
// "add", "last" and null.
std::shared_ptr<MindMapEditItem> addItem()
{
    auto item = std::make_shared<MindMapEditItem>();
    item->id = QStringLiteral("m1");
    item->title = QStringLiteral("Mind map");
    item->parentId = QStringLiteral("4f2a");
    item->text = QStringLiteral("A leak below deck");
    item->children = {MindMapIdea{QStringLiteral("The pumps fail"), {MindMapIdea{QStringLiteral("Bailing"), {}}}}};
    return item;
}

} // namespace

TEST(MindMapEditItem, IsAMindMapAddWithItsOwnKindAndDescription)
{
    const auto item = addItem();
    EXPECT_EQ(item->kind(), ChangeKind::MindMapEdit);
    EXPECT_EQ(item->location, ChangeLocation::MindMap);
    EXPECT_EQ(wireName(item->kind()), QStringLiteral("mindMapEdit"));
    EXPECT_EQ(textForm(MindMapOp::Add), QStringLiteral("MindMapOp.add"));
    EXPECT_EQ(item->describe(), QStringLiteral("Add the idea \u201CA leak below deck\u201D to the mind map"));
}

TEST(MindMapEditItem, StoresItsPlaceAndNestedIdeasInOrder)
{
    auto item = addItem();
    // The whole text is compared, so a changed key order or a dropped null fails here.
    EXPECT_EQ(json::writeCompact(item->toJson()),
              QStringLiteral(R"({"kind":"mindMapEdit","id":"m1","location":"mindMap","title":"Mind map","reason":"",)"
                             R"("op":"add","parentId":"4f2a","text":"A leak below deck","place":"last","after":null,)"
                             R"("children":[{"text":"The pumps fail","children":[{"text":"Bailing","children":[]}]}]})"));
    // A copy is altered, as `item` must still equal a fresh sample below.
    auto after = std::make_shared<MindMapEditItem>(*item);
    after->place = MindMapPlace::After;
    after->afterId = QStringLiteral("77aa");
    EXPECT_TRUE(json::writeCompact(after->toJson()).contains(QStringLiteral(R"("place":"after","after":"77aa")")));

    // Equality reads the nested ideas too.
    EXPECT_EQ(*item, *addItem());
    auto deeper = addItem();
    // The change sits two levels down, so comparing just the first level would miss it.
    deeper->children[0].children[0].text = QStringLiteral("Bailing out");
    EXPECT_FALSE(*item == *deeper);
    EXPECT_FALSE(*item == *after);
}
