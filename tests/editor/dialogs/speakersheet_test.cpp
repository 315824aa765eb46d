// The speaker sheet over the real plan notes holder and codex files: what it
// lists, and the tag each answer leaves.

#include "dialogsfixture.h"

#include "editor/speakermarks.h"
#include "editor/ui/speakersheet.h"
#include "plan/plannotescubit.h"

#include <QDirIterator>
#include <QLineEdit>

using namespace dialogstest;

namespace {

// Drives the speaker sheet from a caret inside a quotation to a pressed button, then reads the tag
// back from the editor. A test calls openQuote, then start, then press or the Escape key, then
// finish, and only after that speaker, which looks at the caret. The sheet runs as a coroutine
// held in task; it sets done when it ends, and finish waits for that flag. Characters are made
// through the project's plan, so the rows come from real codex entries.
class SpeakerSheetTest : public DialogsTest
{
protected:
    void SetUp() override
    {
        DialogsTest::SetUp();
        providers.provide(notes);
    }
    // Returns the id that the row keys and tags are built from. A null colour gives an entry
    // without one, which the sheet still has to list.
    QString character(const QString &name, std::optional<quint32> color)
    {
        const QString id = await(plan.createCodexEntry(u"character"_s, name));
        await(plan.updateCodexEntry(id, [&](const format::CodexEntry &e) { return e.withColor(color); }));
        return id;
    }
    void openQuote(const QString &quote = u"Hi there,"_s)
    {
        write({para(u"aaaa01"_s, u"\u201C"_s + quote + u"\u201D she said."_s)});
        open(docId);
        // Offset 0 is the opening quotation mark, so 2 lies between the "H" and the "i" of the
        // default quote. Without a caret inside the quotation there would be no target.
        caret(u"aaaa01"_s, 2);
    }
    // Starts the sheet and waits until it shows.
    void start()
    {
        done = false;
        // The window and the flag are passed as parameters, not captured: parameters are kept in
        // the coroutine's frame, while captures would die with this temporary lambda at the end of
        // the statement.
        task.emplace([](QWidget *w, bool &finished) -> QCoro::Task<void> {
            auto sheet = showSpeakerSheet(w);
            co_await sheet;
            finished = true;
        }(&window, done));
        waitFor([&] { return find(u"speakerSheet"_s) && find(u"speakerSheet"_s)->isVisible(); });
        ASSERT_TRUE(find(u"speakerSheet"_s) && find(u"speakerSheet"_s)->isVisible());
    }
    void press(const QString &key)
    {
        auto *button = find<QPushButton>(key);
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void finish()
    {
        waitFor([&] { return done; });
        ASSERT_TRUE(done);
        settle();
    }
    // Null means no tag at the caret, which keeps that case apart from a tag with an empty id.
    std::optional<QString> speaker() const
    {
        auto at = SpeakerOps(*bloc->state().ops).speakerAtCaret();
        return at ? std::optional<QString>(at->characterId()) : std::nullopt;
    }
    QStringList rowKeys() const
    {
        QStringList keys;
        for (auto *b : find(u"speakerSheet"_s)->findChildren<QPushButton *>())
            keys << b->objectName() + (find(b->objectName() + u".check"_s) ? u"\u2713"_s : QString());
        return keys;
    }
    // Counts files, not occurrences: a file that holds the name twice adds one.
    int codexFilesNaming(const QString &name) const
    {
        int n = 0;
        for (QDirIterator it(project.path, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            if (fileText(it.next()).contains(name))
                ++n;
        return n;
    }

    plan::PlanNotesCubit notes{plan, session};
    bool done = false;
    std::optional<QCoro::Task<void>> task;
};

TEST_F(SpeakerSheetTest, ListsTheCharactersAndTagsTheChosenOne)
{
    const QString amy = character(u"Amy"_s, 0xFFC0392Bu);
    const QString ben = character(u"Ben"_s, 0xFF2E86C1u);
    const QString cal = character(u"Cal"_s, std::nullopt);
    openQuote();

    start();
    EXPECT_EQ(find<QLabel>(u"speakerSheet.title"_s)->text(), u"Speaker"_s);
    // The target is what a tag would cover, quotation marks included.
    EXPECT_EQ(find<QLabel>(u"speakerSheet.target"_s)->text(), u"\u201CHi there,\u201D"_s);
    // An untagged quotation shows no tick and no remove row; both appear in the second round,
    // after Ben is chosen.
    EXPECT_EQ(rowKeys(), (QStringList{u"speaker."_s + amy, u"speaker."_s + ben, u"speaker."_s + cal, u"speaker.new"_s}));
    EXPECT_EQ(find<QPushButton>(u"speaker.new"_s)->accessibleName(), u"New character\u2026"_s);
    press(u"speaker."_s + ben);
    finish();
    EXPECT_EQ(speaker(), ben);

    start();
    EXPECT_EQ(find<QLabel>(u"speakerSheet.title"_s)->text(), u"Change speaker"_s);
    EXPECT_EQ(rowKeys(), (QStringList{u"speaker."_s + amy, u"speaker."_s + ben + u"\u2713"_s, u"speaker."_s + cal,
                                      u"speaker.new"_s, u"speaker.remove"_s}));
    EXPECT_EQ(find<QPushButton>(u"speaker.remove"_s)->accessibleName(), u"Remove speaker tag"_s);
    press(u"speaker.remove"_s);
    finish();
    EXPECT_EQ(speaker(), std::nullopt);

    // Escape answers nothing and changes nothing.
    start();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
    finish();
    EXPECT_EQ(speaker(), std::nullopt);
}

TEST_F(SpeakerSheetTest, ALongTargetIsCutAfterEightyCharacters)
{
    // The limit counts the text without the ellipsis, so 81 characters become 80 plus the
    // ellipsis.
    EXPECT_EQ(shortTarget(QString(80, u'a')), QString(80, u'a'));
    EXPECT_EQ(shortTarget(QString(81, u'a')), QString(80, u'a') + u"\u2026"_s);
    // 78 characters and the two quotation marks show whole; one more is cut.
    const QString quote = QString(38, u'x') + u' ' + QString(39, u'y');
    openQuote(quote);
    start();
    EXPECT_EQ(find<QLabel>(u"speakerSheet.target"_s)->text(), u"\u201C"_s + quote + u"\u201D"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    finish();
    // The target is now 81 long. Its first 80 characters are the opening mark and the 79 of the
    // quote, so the closing mark is what gives way to the ellipsis.
    openQuote(quote + u'z');
    start();
    EXPECT_EQ(find<QLabel>(u"speakerSheet.target"_s)->text(), u"\u201C"_s + quote + u'z' + u"\u2026"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    finish();
}

TEST_F(SpeakerSheetTest, NewCharacterIsCreatedOnDiskBeforeTheTag)
{
    openQuote();
    // A cancelled prompt creates and tags nothing.
    start();
    press(u"speaker.new"_s);
    waitFor([&] { return find(u"prompt.field"_s) && find(u"prompt.field"_s)->isVisible(); });
    press(u"prompt.cancel"_s);
    finish();
    EXPECT_EQ(speaker(), std::nullopt);
    EXPECT_EQ(codexFilesNaming(u"Marcus"_s), 0);

    start();
    press(u"speaker.new"_s);
    waitFor([&] { return find(u"prompt.field"_s) && find(u"prompt.field"_s)->isVisible(); });
    // The key names a widget around the line edit, so the edit itself is looked up as its child.
    auto *field = find(u"prompt.field"_s)->findChild<QLineEdit *>();
    ASSERT_TRUE(field);
    EXPECT_FALSE(find<QPushButton>(u"prompt.ok"_s)->isEnabled());
    // Blanks alone do not count as a name, so the button has to stay disabled.
    field->setText(u"   "_s);
    EXPECT_FALSE(find<QPushButton>(u"prompt.ok"_s)->isEnabled());
    EXPECT_EQ(find<QPushButton>(u"prompt.ok"_s)->text(), u"Add"_s);
    field->setText(u"Marcus"_s);
    press(u"prompt.ok"_s);
    finish();
    // A new character changes the codex's colours, so the holder reopens the
    // document; the tag waits for that and stays where the caret was.
    ASSERT_TRUE(speaker());
    EXPECT_EQ(codexFilesNaming(u"Marcus"_s), 1);
    const auto codex = notes.state().codexOf(u"character"_s);
    // Checked fatally because first() must not be called on an empty list.
    ASSERT_EQ(codex.size(), 1);
    EXPECT_EQ(codex.first().name, u"Marcus"_s);
    EXPECT_EQ(speaker(), codex.first().id);
}

TEST_F(SpeakerSheetTest, AnotherDocumentOpenedUnderTheSheetChangesNothing)
{
    const QString amy = character(u"Amy"_s, 0xFFC0392Bu);
    openQuote();
    start();
    const QString other = await(binder.createDocument());
    // The sheet was started over the first document and is still open when the editor moves to
    // another one; choosing Amy now must not tag the first document.
    open(other);
    press(u"speaker."_s + amy);
    finish();
    open(docId);
    // Reopening alone does not say where the caret is, and speaker() reads the tag there.
    caret(u"aaaa01"_s, 2);
    EXPECT_EQ(speaker(), std::nullopt);
}

} // namespace
