/*
 * Checks which differences count as inequality for the editor's state and events. Two default
 * states must stay equal when one of them gets an EditorOps and a DocumentMapping, while each
 * change in the list must make a copy unequal to the default. Events compare by content, down to
 * the cursor offset nested inside an open request.
 */
#include "editor/state/editorevents.h"
#include "editor/state/editorstate.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::editor;

TEST(EditorState, EqualityIgnoresOnlyTheEditorAndItsMapping)
{
    EditorState a;
    EditorState b;
    b.ops = std::make_shared<EditorOps>(EditorOps::createEditor(kit::Document{}), u"*"_s);
    b.mapping = std::make_shared<DocumentMapping>(u"*"_s);
    EXPECT_EQ(a, b);

    // A new field of EditorState needs an entry here, or an equality that leaves it out would pass
    // unnoticed. The 0 for sessionTarget shows that a target of zero is not the same as the
    // default.
    const std::vector<std::function<void(EditorState &)>> changes = {
        [](EditorState &s) { s.status = EditorStatus::Ready; },
        [](EditorState &s) { s.docId = u"abc"_s; },
        [](EditorState &s) { s.docRevision = 1; },
        [](EditorState &s) { s.saveStatus = SaveStatus::Dirty; },
        [](EditorState &s) { s.recovery = tolvi::format::DocumentText{}; },
        [](EditorState &s) { s.initialScroll = 0.5; },
        [](EditorState &s) { s.notice = u""_s; },
        [](EditorState &s) { s.aiMarks = {u"aaaaaa"_s}; },
        [](EditorState &s) { s.unknownSpeakers = {u"Amy"_s}; },
        [](EditorState &s) { s.sessionTarget = 0; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        EditorState c = a;
        changes[i](c);
        EXPECT_NE(a, c) << "change " << i;
    }
}

TEST(EditorEvents, CompareByValue)
{
    EditorEvent a = EditorOpenRequested{u"d1"_s, true, tolvi::data::CursorPosition{u"aaaaaa"_s, 3}, 1.5};
    EditorEvent b = EditorOpenRequested{u"d1"_s, true, tolvi::data::CursorPosition{u"aaaaaa"_s, 3}, 1.5};
    EditorEvent c = EditorOpenRequested{u"d1"_s, true, tolvi::data::CursorPosition{u"aaaaaa"_s, 4}, 1.5};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(EditorEvent(EditorFlushRequested{false}), EditorEvent(EditorFlushRequested{true}));
}
