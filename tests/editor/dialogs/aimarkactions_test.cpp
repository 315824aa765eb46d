// The AI-mark menu entries and what they do, over the real editor holder.

#include "dialogsfixture.h"

#include "editor/ui/aimarkactions.h"

#include <QLineEdit>

using namespace dialogstest;

namespace {

// Writes a small document, puts marks into the fake store and opens it in the real editor holder,
// so the tests can move the caret, run menu values through `AiMarkActions::handle` and compare the
// editor's state, the store and the snack bar.
class AiMarkActionsTest : public DialogsTest
{
protected:
    // Five paragraphs; b, d and a gone paragraph are marked.
    void openMarked(QSet<QString> marks = {u"bbbb02"_s, u"dddd04"_s, u"zzzz99"_s})
    {
        write({para(u"aaaa01"_s, u"One."_s), para(u"bbbb02"_s, u"Two."_s), para(u"cccc03"_s, u"Three."_s),
               para(u"dddd04"_s, u"Four."_s), para(u"eeee05"_s, u"Five."_s)});
        // Set before the document is opened, because opening is what brings the marks into the
        // state. The id without a paragraph is kept there too.
        aiMarks.marks[docId] = marks;
        open(docId);
        ASSERT_EQ(bloc->state().aiMarks, marks);
    }
    QStringList labels(const QList<AiMarkEntry> &entries) const
    {
        QStringList out;
        // Puts text, value and key into one string, so a single comparison covers all three and
        // the order of the entries.
        for (const auto &e : entries)
            out << e.text + u" = "_s + e.value + u" @"_s + e.key;
        return out;
    }
};

TEST_F(AiMarkActionsTest, EntriesFollowTheSettingsTheCaretAndTheClickedParagraph)
{
    openMarked();
    const QString next = u"Next AI paragraph (3 left) = aiMark.next @aiMark.next"_s;
    // The value carries the paragraph id after the colon, which tells `handle` which mark to
    // remove; the key stays the same for every paragraph.
    const QString done = u"Done revising: remove AI mark = aiMark.done:bbbb02 @aiMark.done"_s;

    // The caret on an unmarked paragraph: only "next", counting the gone mark too.
    caret(u"cccc03"_s, 0);
    EXPECT_EQ(labels(AiMarkActions::entries(&window, bloc->state())), QStringList{next});
    EXPECT_EQ(AiMarkActions::markedAtCaret(bloc->state()), std::nullopt);
    caret(u"bbbb02"_s, 2);
    EXPECT_EQ(labels(AiMarkActions::entries(&window, bloc->state())), (QStringList{done, next}));
    // The paragraph menu's clicked node wins over the caret.
    EXPECT_EQ(labels(AiMarkActions::entries(&window, bloc->state(), u"eeee05"_s)), QStringList{next});
    // Only marks with a paragraph are listed, so two here, although the label counts three.
    EXPECT_EQ(AiMarkActions::markedNodes(bloc->state()), (QList<QString>{u"bbbb02"_s, u"dddd04"_s}));

    // Hidden marks offer nothing, with either setting off.
    settings.setAiMarks(false);
    EXPECT_FALSE(AiMarkActions::visible(&window));
    EXPECT_TRUE(AiMarkActions::entries(&window, bloc->state()).isEmpty());
    settings.setAiMarks(true);
    settings.setAiMode(ai::AiMode::Off);
    EXPECT_TRUE(AiMarkActions::entries(&window, bloc->state()).isEmpty());
    settings.setAiMode(ai::AiMode::Editing);
    EXPECT_TRUE(AiMarkActions::visible(&window));
    EXPECT_EQ(AiMarkActions::nextLabel(1), u"Next AI paragraph (1 left)"_s);
}

TEST_F(AiMarkActionsTest, NextWrapsToTheFirstMarkAndSkipsAGoneParagraph)
{
    // The mark on "zzzz99" has no paragraph to go to, so from "dddd04", the last one present, the
    // search wraps to "bbbb02". A caret already on a marked paragraph moves on to the next one.
    openMarked();
    const struct
    {
        QString from;
        QString to;
    } cases[] = {{u"aaaa01"_s, u"bbbb02"_s}, {u"bbbb02"_s, u"dddd04"_s}, {u"cccc03"_s, u"dddd04"_s},
                 {u"dddd04"_s, u"bbbb02"_s}, {u"eeee05"_s, u"bbbb02"_s}};
    for (const auto &c : cases) {
        // Starts at offset 1, so that ending at offset 0 shows a real move to the start of the
        // paragraph.
        caret(c.from, 1);
        EXPECT_TRUE(AiMarkActions::handle(&window, u"aiMark.next"_s));
        EXPECT_EQ(caretNode(), c.to) << c.from.toStdString();
        EXPECT_EQ(bloc->state().ops->caret().position.offset, 0);
    }
    // False means that the value is not one of these entries and nothing was done.
    EXPECT_FALSE(AiMarkActions::handle(&window, u"speaker"_s));
    EXPECT_EQ(bloc->state().aiMarks.size(), 3);
}

TEST_F(AiMarkActionsTest, RemovingMarksCountsDownToNone)
{
    openMarked({u"bbbb02"_s, u"dddd04"_s});
    // Stands in for the widget that should get the focus back after the jump.
    QLineEdit focusTarget(&window);
    focusTarget.show();
    caret(u"aaaa01"_s, 0);
    EXPECT_TRUE(AiMarkActions::handle(&window, u"aiMark.done:bbbb02"_s, &focusTarget));
    // Removing a mark ends through the event loop, so state and store are looked at only after it
    // has turned.
    settle();
    EXPECT_EQ(bloc->state().aiMarks, QSet<QString>{u"dddd04"_s});
    EXPECT_EQ(aiMarks.marks.value(docId), QSet<QString>{u"dddd04"_s});
    waitFor([&] { return !snack().first.isEmpty(); });
    EXPECT_EQ(snack(), std::make_pair(u"1 AI-marked paragraph left here."_s, u"Next"_s));

    // "Next" goes by the state at the time it is pressed.
    QPushButton *action = nullptr;
    // Searches by role and visibility, since the window may hold other buttons or hidden ones.
    for (auto *b : window.findChildren<QPushButton *>())
        if (b->property("tolviRole").toString() == u"snackAction"_s && b->isVisible())
            action = b;
    ASSERT_TRUE(action);
    // One mark is left, so the jump has a single target, and the focus goes to the widget that was
    // given to `handle` earlier.
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(caretNode(), u"dddd04"_s);
    EXPECT_TRUE(focusTarget.hasFocus());

    // Clears the first message; otherwise the wait below would be met at once by the old text.
    shell::SnackBarArea::of(&window).hideAll();
    EXPECT_TRUE(AiMarkActions::handle(&window, u"aiMark.done:dddd04"_s));
    settle();
    EXPECT_TRUE(bloc->state().aiMarks.isEmpty());
    waitFor([&] { return !snack().first.isEmpty(); });
    // With no mark left there is nowhere to go, so the message has no action.
    EXPECT_EQ(snack(), std::make_pair(u"No AI-marked paragraphs left here."_s, QString()));
    EXPECT_TRUE(AiMarkActions::entries(&window, bloc->state()).isEmpty());
}

TEST_F(AiMarkActionsTest, RemovingOneOfThreeSaysPlural)
{
    openMarked();
    // A mark whose paragraph is gone can still be removed by its id, and it counts: three less one
    // leaves two, hence the plural.
    EXPECT_TRUE(AiMarkActions::handle(&window, u"aiMark.done:zzzz99"_s));
    waitFor([&] { return !snack().first.isEmpty(); });
    EXPECT_EQ(snack(), std::make_pair(u"2 AI-marked paragraphs left here."_s, u"Next"_s));
}

} // namespace
