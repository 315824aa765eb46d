// The sound-tag insertion of the say-it-as field, and which selections the
// say-it-as and pronounce-as commands are offered for.

#include "dialogsfixture.h"

#include "editor/kit/requests.h"
#include "editor/ui/spokentargets.h"

#include <QLineEdit>

using namespace dialogstest;
using voices::SpeechSound;

namespace {

// Checks sound-tag insertion first on plain strings and then on a real line edit, where the
// selection comes from the widget. The later tests select text in an open document and ask,
// through the window, whether each command is offered, and end with the pattern that decides what
// one word is.
TEST(InsertSound, PutsTheTagWithTheBlanksItNeeds)
{
    const struct
    {
        QString text;
        int start;
        int end;
        QString expected;
        // Expected after the tag and any blank that follows it through the insertion: splitting
        // "Helloworld" at 5 adds two blanks, so 5 + 1 + 7 + 1 = 14. A start of -1 or an end past
        // the text puts the tag at the end and removes nothing; a reversed range works like a
        // forward one.
        int caret;
    } cases[] = {
        {u"Hello"_s, 5, 5, u"Hello [laugh]"_s, 13},
        {u"Hello world"_s, 5, 5, u"Hello [laugh] world"_s, 13},
        {u"Helloworld"_s, 5, 5, u"Hello [laugh] world"_s, 14},
        {u""_s, 0, 0, u"[laugh]"_s, 7},
        {u"Hello big world"_s, 6, 9, u"Hello [laugh] world"_s, 13},
        {u"Hello big world"_s, 9, 6, u"Hello [laugh] world"_s, 13},
        {u"Hello "_s, 6, 6, u"Hello [laugh]"_s, 13},
        {u"Hello"_s, -1, -1, u"Hello [laugh]"_s, 13},
        {u"Hello"_s, 0, 0, u"[laugh] Hello"_s, 8},
        {u"Hello"_s, 2, 40, u"Hello [laugh]"_s, 13},
    };
    for (const auto &c : cases)
        EXPECT_EQ(insertSound(c.text, c.start, c.end, SpeechSound::Laugh), (FieldEdit{c.expected, c.caret}))
            << c.text.toStdString() << " " << c.start << "-" << c.end;
    EXPECT_EQ(insertSound(u"Oh"_s, 2, 2, SpeechSound::Cough).text, u"Oh [cough]"_s);

    QLineEdit field(u"Hello world"_s);
    // The second argument is a length, so this selects "world", which the tag replaces.
    field.setSelection(6, 5);
    insertSound(field, SpeechSound::Sigh);
    EXPECT_EQ(field.text(), u"Hello [sigh]"_s);
    EXPECT_EQ(field.cursorPosition(), 12);
}

class SpokenTargetsTest : public DialogsTest
{
protected:
    void select(const QString &node, int from, int to, const QString &extentNode = {})
    {
        const kit::DocumentSelection selection{kit::DocumentPosition::text(node, from),
                                               kit::DocumentPosition::text(extentNode.isEmpty() ? node : extentNode, to)};
        bloc->state().ops->editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
            selection, kit::SelectionChangeType::ExpandSelection, kit::SelectionReason::UserInteraction));
    }
};

TEST_F(SpokenTargetsTest, PronounceAsIsForOneWordOnly)
{
    const QString text = u"I don\u2019t e-mail 3D art in New York. Julio's"_s;
    write({para(u"aaaa01"_s, text), para(u"bbbb02"_s, u"Second."_s)});
    open(docId);
    // Apostrophes, hyphens and digits may be part of a word and blanks may surround it, but an
    // inner blank or a full stop rules it out.
    const struct
    {
        QString word;
        bool offered;
    } cases[] = {
        {u"don\u2019t"_s, true}, {u"e-mail"_s, true},    {u"3D"_s, true},       {u"Julio's"_s, true},
        {u" art "_s, true},      {u"New York"_s, false}, {u"York."_s, false},   {u"art in"_s, false},
    };
    for (const auto &c : cases) {
        const int at = int(text.indexOf(c.word));
        ASSERT_GE(at, 0) << c.word.toStdString();
        select(u"aaaa01"_s, at, at + int(c.word.size()));
        EXPECT_TRUE(canSayItAs(&window)) << c.word.toStdString();
        EXPECT_EQ(canPronounceAs(&window), c.offered) << c.word.toStdString();
        if (c.offered) {
            // The target keeps the selection as it is, so " art " comes back with both blanks.
            EXPECT_EQ(pronounceTarget(&window)->text, c.word);
        }
    }
    // Across paragraphs the target is the extent's mark, and there is none here.
    select(u"aaaa01"_s, 2, 3, u"bbbb02"_s);
    EXPECT_FALSE(canSayItAs(&window));
    EXPECT_FALSE(canPronounceAs(&window));
    // A caret outside any spoken mark has no target either.
    caret(u"aaaa01"_s, 3);
    EXPECT_FALSE(canSayItAs(&window));
}

TEST(OneWord, IsCompiledOnceAndCaseSensitiveOverUnicode)
{
    // Equal addresses show that both calls return the same object.
    EXPECT_EQ(&oneWord(), &oneWord());
    EXPECT_TRUE(oneWord().match(u"Ærøskøbing"_s).hasMatch());
    // The escape takes four hex digits, so the string ends in a final sigma followed by the digits
    // 42.
    EXPECT_TRUE(oneWord().match(u"\u03BB\u03CC\u03B3\u03BF\u03C242"_s).hasMatch());
    EXPECT_FALSE(oneWord().match(u"a_b"_s).hasMatch());
    EXPECT_FALSE(oneWord().match(u""_s).hasMatch());
}

} // namespace
