/*
 * Executes the editor's own marking requests on a real kit editor and compares text, spans and
 * change events with exact values. Each test builds a Fixture from a few paragraphs, sends
 * requests through its editor and reads the paragraphs back by index. Requests that take a range
 * leave out its end, while spans include theirs, so 5 to 11 comes back as 5 to 10. Ends past the
 * text are cut to it, and the tests also pin which marks undo brings back.
 */
#include "editortesting.h"

#include "editor/systemrequests.h"

using namespace Qt::StringLiterals;
using namespace tolvi::editor;
using namespace tolvi::editor::testing;
using kit::AttributionSpan;

namespace {

// The listener keeps this pointer, so a Fixture must stay where it was built: a copy would share
// the editor, yet its events would still go to the first one's list.
struct Fixture
{
    std::shared_ptr<kit::Editor> editor;
    QList<QList<kit::ChangeEvent>> heard;

    explicit Fixture(const QList<kit::Node> &nodes) : editor(EditorOps::createEditor(doc(nodes)))
    {
        editor->addListener([this](const QList<kit::ChangeEvent> &c) { heard.append(c); });
    }
    const kit::AttributedText &text(int i) const { return editor->document().nodeAt(i).text; }
};

// A and B differ in id and colour, so their spans can't be taken for one another.
const kit::Attribution A = SpeakerAttribution::make(u"ca"_s, 0xff112233);
const kit::Attribution B = SpeakerAttribution::make(u"cb"_s, 0xff445566);

TEST(SetPartialRequest, KeepsOneStretchOfLiveText)
{
    Fixture f({para(u"p1aa"_s, u"Hello"_s), para(u"p2bb"_s, u"x"_s)});
    f.editor->execute(std::make_shared<const SetPartialRequest>(u"p1aa"_s, 5, u" wo"_s));
    // The old live text goes first, which leaves "Hello"; offset 99 is then cut to 5 and the six
    // new characters cover 5 to 10.
    f.editor->execute(std::make_shared<const SetPartialRequest>(u"p1aa"_s, 99, u" world"_s));
    EXPECT_EQ(f.text(0), kit::AttributedText(u"Hello world"_s, {{partialAttribution(), 5, 10}}));
    ASSERT_EQ(f.heard.size(), 2);
    EXPECT_EQ(f.heard[1], (QList<kit::ChangeEvent>{kit::ChangeEvent::textDeleted(u"p1aa"_s, 5, u" wo"_s),
                                                   kit::ChangeEvent::textInserted(u"p1aa"_s, 5, u" world"_s)}));
    // A gone node: the old text still goes, nothing new comes.
    f.editor->execute(std::make_shared<const SetPartialRequest>(u"gone"_s, 0, u"zz"_s));
    EXPECT_EQ(f.text(0), kit::AttributedText(u"Hello"_s));
    EXPECT_EQ(f.text(1), kit::AttributedText(u"x"_s));
}

TEST(SetSpeakerRequest, ReplacesTheSpeakerOfTheRangeOnly)
{
    Fixture f({para(u"p1aa"_s, u"abcdefghijklmnopqrstu"_s, {{A, 0, 20}})});
    f.editor->execute(std::make_shared<const SetSpeakerRequest>(u"p1aa"_s, 5, 11, B));
    EXPECT_EQ(f.text(0).spans(), (QList<AttributionSpan>{{A, 0, 4}, {B, 5, 10}, {A, 11, 20}}));
    // An empty range still acts on one character; null clears.
    f.editor->execute(std::make_shared<const SetSpeakerRequest>(u"p1aa"_s, 0, 0, kit::Attribution()));
    EXPECT_EQ(f.text(0).spans().first(), (AttributionSpan{A, 1, 4}));
    // Each speaker change is an undo step of its own, so two undos restore the one unbroken span.
    f.editor->undo();
    f.editor->undo();
    EXPECT_EQ(f.text(0).spans(), (QList<AttributionSpan>{{A, 0, 20}}));
}

TEST(SetSpokenRequest, RemovesEveryMarkItTouchesWhole)
{
    const kit::Attribution old = SpokenAttribution::make(u"old"_s, {});
    Fixture f({para(u"p1aa"_s, u"abcdefghijklmnopqrstu"_s, {{old, 0, 20}})});
    // The old mark goes whole although only 5 to 11 touches it, and the new instruction is stored
    // trimmed.
    f.editor->execute(std::make_shared<const SetSpokenRequest>(u"p1aa"_s, tolvi::voices::SpeechStyle{}, 5, 11, u"  new "_s));
    EXPECT_EQ(f.text(0).spans(), (QList<AttributionSpan>{{SpokenAttribution::make(u"new"_s, {}), 5, 10}}));
    // A blank instruction still removes what the range touches, here the mark at 5, and puts
    // nothing in its place.
    f.editor->execute(std::make_shared<const SetSpokenRequest>(u"p1aa"_s, tolvi::voices::SpeechStyle{}, 0, 6, u"   "_s));
    EXPECT_TRUE(f.text(0).spans().isEmpty());
    f.editor->execute(std::make_shared<const SetSpokenRequest>(u"p1aa"_s, tolvi::voices::SpeechStyle{}, 6, 6, u"x"_s));
    EXPECT_TRUE(f.text(0).spans().isEmpty());
}

TEST(SetReadingRequest, MovesTheOneMark)
{
    Fixture f({para(u"p1aa"_s, u"First."_s), para(u"p2bb"_s, u"Second."_s), para(u"p3cc"_s, u""_s)});
    f.editor->execute(std::make_shared<const SetReadingRequest>(u"p1aa"_s, 0, 6));
    f.editor->execute(std::make_shared<const SetReadingRequest>(u"p2bb"_s, 0, 99));
    EXPECT_TRUE(f.text(0).spans().isEmpty());
    EXPECT_EQ(f.text(1).spans(), (QList<AttributionSpan>{{readingAttribution(), 0, 6}}));
    f.editor->execute(std::make_shared<const SetReadingRequest>(std::nullopt, 0, 0));
    EXPECT_TRUE(f.text(1).spans().isEmpty());
    // The mark is the system's, not the writer's: no undo brings it back.
    f.editor->undo();
    EXPECT_TRUE(f.text(1).spans().isEmpty());
}

TEST(SetRenderedRequest, ReplacesAllRenderedMarks)
{
    Fixture f({para(u"p1aa"_s, u"abcdef"_s), para(u"p2bb"_s, u"ghij"_s)});
    // The empty span 2 to 2 leaves no mark, and index 2 gives the same mark as index 0.
    f.editor->execute(std::make_shared<const SetRenderedRequest>(
        QList<RenderedSpan>{{u"p1aa"_s, 0, 3, 0}, {u"p1aa"_s, 3, 6, 1}, {u"p2bb"_s, 2, 2, 0}, {u"p2bb"_s, 0, 2, 2}}));
    EXPECT_EQ(f.text(0).spans(),
              (QList<AttributionSpan>{{renderedAttribution(0), 0, 2}, {renderedAttribution(1), 3, 5}}));
    EXPECT_EQ(f.text(1).spans(), (QList<AttributionSpan>{{renderedAttribution(0), 0, 1}}));
    f.editor->execute(std::make_shared<const SetRenderedRequest>(QList<RenderedSpan>{}));
    EXPECT_TRUE(f.text(0).spans().isEmpty());
    EXPECT_TRUE(f.text(1).spans().isEmpty());
}

TEST(SystemRequests, DoNothingOnEmptyOrMissingParagraphs)
{
    Fixture f({para(u"p1aa"_s, u""_s)});
    // Taken by value, so the comparison below is with the state before the four requests.
    const kit::Document before = f.editor->document();
    f.editor->execute({std::make_shared<const SetSpeakerRequest>(u"p1aa"_s, 0, 3, A),
                       std::make_shared<const SetSpokenRequest>(u"nope"_s, tolvi::voices::SpeechStyle{}, 0, 3, u"x"_s),
                       std::make_shared<const SetReadingRequest>(u"p1aa"_s, 0, 3),
                       std::make_shared<const SetRenderedRequest>(QList<RenderedSpan>{{u"p1aa"_s, 0, 3, 0}})});
    EXPECT_EQ(f.editor->document(), before);
}

} // namespace
