/*
 * Checks the narrator row and the sheet it opens, from the tap through to the project file. Most
 * tests place a NarratedBy row on the page, open the sheet by clicking the row, choose an entry
 * and compare the row's text with what was stored. One test calls the picker directly, to cover
 * the inherit entry and the value it returns. Entries are addressed by key, "narrator." followed
 * by "outside", "unset" or a character's id. The voice fakes are shared with the row, so a test
 * changes their fields and then calls changed() to make the row read them again.
 */
#include "mindmapuifixture.h"

#include "fakevoices.h"

#include "plan/ui/narratorpicker.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/voicesubjects.h"

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using plan::NarratedBy;

namespace {

class NarratorTest : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        MindMapUiTest::SetUp();
        // The port is a plain pointer that a test can set to null to take the studio away.
        voices.studioPort = &studio;
        providers.provide<voicelib::VoicesCubitPort>(voices);
        // Replaces the check for built-in voices, so the expected names do not depend on the
        // machine. It is static state, and TearDown resets it.
        voicelib::BuiltinVoices::setHere([] { return true; });
    }
    void TearDown() override
    {
        voicelib::BuiltinVoices::setHere(nullptr);
        MindMapUiTest::TearDown();
    }
    NarratedBy *showRow()
    {
        auto *row = new NarratedBy;
        show(row);
        return row;
    }
    // Goes through the notes cubit, so its state holds the new entry as well; gives the entry's
    // id.
    QString character(const QString &name) { return await(notes.createCodexEntry(u"character"_s, name)); }
    // Writes the project's metadata directly, past the sheet, so a test can store an id that no
    // entry has.
    void narrate(std::optional<QString> id)
    {
        await(session.updateMeta([id](const format::ProjectMeta &m) { return m.withNarratedBy(id); }, u"test"_s));
    }
    QPushButton *entry(const QString &key) const { return find<QPushButton>(key); }
    // The sheet's entries top to bottom: their keys.
    QStringList entries() const
    {
        // Pairs of height and key sort by height first, so the keys come out in the order seen on
        // screen, whatever order the buttons were created in. Without an open sheet the list is
        // empty.
        QList<QPair<int, QString>> at;
        if (QWidget *sheet = find(u"narrator.sheet"_s))
            for (auto *b : sheet->findChildren<QPushButton *>())
                if (b->objectName().startsWith(u"narrator."_s))
                    at.append({b->mapTo(sheet, QPoint()).y(), b->objectName()});
        std::sort(at.begin(), at.end());
        QStringList keys;
        for (const auto &p : at)
            keys << p.second;
        return keys;
    }

    doubles::FakeVoiceStudio studio{store};
    doubles::FakeVoices voices;
};

} // namespace

TEST_F(NarratorTest, AStoredNarratorWhoIsGoneReadsAsOutsideAndChoosingACharacterStoresIt)
{
    const QString mara = character(u"Mara"_s);
    character(u"Ivo"_s);
    // No entry has this id, which stands for a narrator deleted after being chosen.
    narrate(u"deadbeef"_s);
    NarratedBy *row = showRow();
    EXPECT_EQ(row->narratorText(), u"Narrated by: An outside narrator"_s);

    QTest::mouseClick(find(u"plan.narratedBy"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) != nullptr; }));
    // The expected keys come from the cubit's own list, which ties the order on the sheet to that
    // list and not to the order of creation.
    EXPECT_EQ(entries(), (QStringList{u"narrator.outside"_s, u"narrator."_s + notes.state().codexOf(u"character"_s)[0].id,
                                      u"narrator."_s + notes.state().codexOf(u"character"_s)[1].id}))
        << "the characters in the order given, no inherit entry";
    EXPECT_TRUE(entry(u"narrator.outside"_s)->isChecked());
    EXPECT_FALSE(entry(u"narrator."_s + mara)->isChecked());
    QTest::mouseClick(entry(u"narrator."_s + mara), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return row->narratorText() == u"Narrated by: Mara"_s; }, 4000));
    // jq prints a JSON string with its quotes, so the id is wrapped in quotes to match.
    EXPECT_EQ(jq(u".narratedBy"_s, u"project.json"_s), u'"' + mara + u'"');
    EXPECT_EQ(newestSnapshotNote(), u"Narrated by"_s);
    EXPECT_FALSE(row->voiceText()) << "no voice row while a character narrates";
}

TEST_F(NarratorTest, ChoosingTheMarkedEntryDoesNothingAndTakesNoSnapshot)
{
    character(u"Mara"_s);
    NarratedBy *row = showRow();
    // Counted after the character is made, so a snapshot taken for that does not blur the
    // comparison.
    const int snapshots = snapshotCount();
    QTest::mouseClick(find(u"plan.narratedBy"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) != nullptr; }));
    QTest::mouseClick(entry(u"narrator.outside"_s), Qt::LeftButton);
    // There is no change to wait for, so the pending events are run before checking that nothing
    // happened.
    settleEvents();
    EXPECT_TRUE(find(u"narrator.sheet"_s)) << "the sheet stays open";
    EXPECT_TRUE(entry(u"narrator.outside"_s)->isChecked());
    // The key goes to whatever has the focus, as it would from a keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) == nullptr; }));
    // Leaves time for a late write to show up; counting at once could miss it.
    QTest::qWait(50);
    EXPECT_EQ(snapshotCount(), snapshots);
    EXPECT_EQ(row->narratorText(), u"Narrated by: An outside narrator"_s);
    EXPECT_EQ(jq(u".narratedBy"_s, u"project.json"_s), u"null"_s);
}

TEST_F(NarratorTest, TheVoiceRowNamesTheNarratorsVoiceOnlyForAnOutsideNarratorWithAStudio)
{
    NarratedBy *row = showRow();
    EXPECT_EQ(row->voiceText(), u"Ultralight male"_s) << "no voice stored, built-in voices present";
    voicelib::BuiltinVoices::setHere([] { return false; });
    // Swapping the check tells nobody, so the fake has to announce a change before the row's text
    // can be compared.
    voices.changed();
    EXPECT_EQ(row->voiceText(), u"The system voice"_s);
    // The voice is listed before the metadata names it, so the id "v1" can be resolved when the
    // row updates. This time changed() is not called: the metadata update alone has to refresh the
    // row.
    voices.saved.append(voicelib::SavedVoice{});
    voices.saved.last().id = u"v1"_s;
    voices.saved.last().name = u"Warm reader"_s;
    await(session.updateMeta([](const format::ProjectMeta &m) { return m.withNarratorVoice(u"v1"_s); }, u"test"_s));
    EXPECT_EQ(row->voiceText(), u"Warm reader"_s) << "follows the project's value at once";

    QTest::mouseClick(find(u"plan.narratorVoice"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return voicePushes.size() == 1; }));
    // The pushed extra is a variant inside a std::any, so it is unwrapped in two steps; the cast
    // needs the variant type, not the alternative it holds.
    EXPECT_TRUE(std::holds_alternative<voicelib::NarratorVoice>(std::any_cast<voicelib::VoiceSubject>(voicePushes[0])));

    voices.studioPort = nullptr;
    voices.changed();
    EXPECT_FALSE(row->voiceText()) << "no voice studio";
}

TEST_F(NarratorTest, ThePickerOffersTheInheritEntryFirstOnlyWhenAskedAndWorksWithoutCharacters)
{
    QWidget *view = new QWidget;
    show(view);
    // Each case gives the current value and the optional inherit label, then the keys expected
    // from top to bottom and the one expected to be marked.
    struct Case
    {
        const char *name;
        std::optional<QString> inherit;
        QString current;
        QStringList entries;
        QString marked;
    };
    const Case cases[] = {
        {"no characters, no inherit", std::nullopt, u"(outside)"_s, {u"narrator.outside"_s}, u"narrator.outside"_s},
        {"no characters, inherit", u"Same as the chapter"_s, u"(unset)"_s,
         {u"narrator.unset"_s, u"narrator.outside"_s}, u"narrator.unset"_s},
    };
    for (const Case &c : cases) {
        // The picker finishes only after a choice or a dismissal, so its result is held as pending
        // while the test goes on to click.
        Running<std::optional<QString>> picking(plan::showNarratorPicker(view, {}, c.current, c.inherit));
        ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) != nullptr; })) << c.name;
        EXPECT_EQ(entries(), c.entries) << c.name;
        EXPECT_TRUE(entry(c.marked)->isChecked()) << c.name;
        if (c.inherit) {
            EXPECT_EQ(entry(u"narrator.unset"_s)->accessibleName(), *c.inherit);
        }
        // In the first case this entry is already marked, so the click leaves the sheet open and
        // Escape then closes it with no value. In the second case "(unset)" is marked, so the same
        // click is a real choice and gives "(outside)".
        QTest::mouseClick(entry(u"narrator.outside"_s), Qt::LeftButton);
        if (c.current == u"(outside)"_s)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return picking.done(); })) << c.name;
        if (c.current == u"(outside)"_s)
            EXPECT_FALSE(picking.value()) << "dismissed: nothing";
        else
            EXPECT_EQ(picking.value(), u"(outside)"_s);
        // The next case looks up the same key, so the old sheet has to be gone or it would be
        // found instead.
        ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) == nullptr; }));
    }
}

TEST_F(NarratorTest, NamesInRightToLeftScriptsAndEmojiReachTheRowAndTheSheet)
{
    // The last character lies beyond U+FFFF and takes two UTF-16 units in a QString, so cutting
    // the name by units could split it.
    const QString name = u"\u05DE\u05E8\u05D9\u05DD \U0001F98A"_s;
    const QString id = character(name);
    narrate(id);
    NarratedBy *row = showRow();
    EXPECT_EQ(row->narratorText(), u"Narrated by: "_s + name);
    QTest::mouseClick(find(u"plan.narratedBy"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) != nullptr; }));
    EXPECT_EQ(entry(u"narrator."_s + id)->accessibleName(), name);
    EXPECT_TRUE(entry(u"narrator."_s + id)->isChecked());
}

TEST_F(NarratorTest, AChoiceThatCannotBeStoredSaysWhyAndChangesNothing)
{
    const QString mara = character(u"Mara"_s);
    showRow();
    const QByteArray before = readRaw(u"project.json"_s);
    // The path is noted while the project is open, because the file is read again after the
    // session has closed.
    const QString where = path();
    QTest::mouseClick(find(u"plan.narratedBy"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) != nullptr; }));
    // Closing the session under the open sheet makes the choice fail at the moment of storing it.
    session.close();
    QTest::mouseClick(entry(u"narrator."_s + mara), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return snack().key == u"plan.failure"_s; }));
    EXPECT_EQ(snack().text, u"No project open"_s);
    QFile file(where + u"/project.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares bytes, so even a rewrite with the same meaning but another layout would fail.
    EXPECT_EQ(file.readAll(), before);
}
