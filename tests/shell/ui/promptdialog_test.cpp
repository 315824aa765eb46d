/*
 * Opens the text prompt on a real window, types and clicks in it, and checks what it gives back:
 * the trimmed text when confirmed, nothing when dismissed. The fixture's open() starts a prompt,
 * keeps its pending result and finds the dialog, field and confirm button by name; a test acts on
 * these and waits for done() before it reads value(). The later tests cover focus, very long text,
 * a window that closes under the prompt, and the text fields on their own. Prompts in one test
 * follow each other, each settled before the next opens.
 */
#include "shell/ui/promptdialog.h"

#include "uitest.h"

#include "shell/ui/modalhost.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace tolvi;
using namespace tolvi::shell;
using tolvi::test::Running;

namespace {

class PromptTest : public test::WindowTest
{
public:
    // Replaces the previous result and looks the new dialog up by its object name. An earlier
    // prompt has to be closed and settled by then, since its dialog has the same name and could be
    // found instead. The returned reference is good until the next open().
    Running<std::optional<QString>> &open(PromptOptions options = {})
    {
        running.emplace(promptText(&window, QStringLiteral("Rename project"), QStringLiteral("Title"),
                                   QStringLiteral("Rename"), options));
        dialog = find<PromptDialog>(QStringLiteral("prompt"));
        field = find<SafeTextField>(QStringLiteral("prompt.field"));
        ok = find<QPushButton>(QStringLiteral("prompt.ok"));
        // An ASSERT cannot stand here, because it returns without a value and this function has to
        // return one.
        EXPECT_TRUE(dialog && field && ok);
        return *running;
    }
    // The widget that takes the keys: the line edit or the text edit, depending on the multiline
    // option. Keys are sent here and not to the field around it.
    QWidget *editor() const { return field->editor(); }
    // Waits out 20 ms on a condition that never comes true, so that a closed dialog and its scrim
    // can go.
    void settle() { test::waitUntil([] { return false; }, 20); }

    std::optional<Running<std::optional<QString>>> running;
    // These three point into the open prompt and are stale once it has closed, until open() sets
    // them again.
    PromptDialog *dialog = nullptr;
    SafeTextField *field = nullptr;
    QPushButton *ok = nullptr;
};

} // namespace

TEST_F(PromptTest, SelectedInitialTextIsReplacedAndBlanksGreyTheConfirmButton)
{
    PromptOptions options;
    options.initial = QStringLiteral("Winter Road");
    options.selectAll = true;
    auto &prompt = open(options);
    EXPECT_TRUE(field->hasSelectedAll());
    EXPECT_EQ(field->lineEdit()->selectedText(), QStringLiteral("Winter Road"));
    // The typed text takes the place of the selection. Without selectAll the caret would stand
    // after the old text, and the result would be "Winter RoadSummer".
    QTest::keyClicks(editor(), QStringLiteral("Summer"));
    EXPECT_EQ(field->text(), QStringLiteral("Summer"));
    EXPECT_TRUE(ok->isEnabled());

    // Every keystroke re-decides; the original's white-space set counts.
    const struct
    {
        const char *name;
        QString text;
        bool enabled;
    } cases[] = {
        {"spaces", QStringLiteral("   "), false},
        {"ideographic space", QString(QChar(0x3000)), false},
        {"byte-order mark", QString(QChar(0xFEFF)) + QStringLiteral(" "), false},
        {"tab and line separator", QStringLiteral("\t") + QChar(0x2028), false},
        {"a letter among blanks", QStringLiteral("  x "), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty field, so the button's state comes from this text alone.
        field->lineEdit()->clear();
        test::typeText(editor(), c.text);
        // The byte-order mark is the case to watch: Qt does not class U+FEFF as white space, so a
        // plain trimmed() would keep it and leave the button enabled.
        EXPECT_EQ(ok->isEnabled(), c.enabled);
    }
    // Enter on blanks does nothing.
    field->lineEdit()->clear();
    test::typeText(editor(), QString(QChar(0x3000)));
    QTest::keyClick(editor(), Qt::Key_Return);
    // A wrong confirmation might arrive through the event loop, so that runs before the check that
    // the prompt is still open.
    test::settleEvents();
    EXPECT_FALSE(prompt.done());

    field->lineEdit()->clear();
    // Two spaces in front and a byte-order mark behind: both ends are trimmed by the same set that
    // decides about the button, and the space between the words stays.
    test::typeText(editor(), QStringLiteral("  Summer Road") + QChar(0xFEFF));
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return prompt.done(); }));
    EXPECT_EQ(prompt.value(), QStringLiteral("Summer Road"));
    settle();
    // The result alone is not enough: the dialog and the scrim must be gone too, or the scrim
    // would go on covering the page.
    EXPECT_EQ(find<PromptDialog>(QStringLiteral("prompt")), nullptr);
    EXPECT_EQ(find<QWidget>(QStringLiteral("modal.scrim")), nullptr);
}

TEST_F(PromptTest, EnterConfirmsOneLineAndBreaksMultiLineText)
{
    {
        PromptOptions options;
        options.allowEmpty = true;
        auto &prompt = open(options);
        EXPECT_FALSE(field->isMultiline());
        EXPECT_TRUE(ok->isEnabled()) << "allowEmpty";
        // Enter is stricter than the button. The button is enabled here, yet the key asks for some
        // text.
        QTest::keyClick(editor(), Qt::Key_Return);
        test::settleEvents();
    EXPECT_FALSE(prompt.done()) << "Enter on an empty text does nothing, even with allowEmpty";
        QTest::keyClicks(editor(), QStringLiteral(" A title "));
        // Key_Enter is the one on the number pad and Key_Return the main one. Both have to
        // confirm.
        QTest::keyClick(editor(), Qt::Key_Enter);
        ASSERT_TRUE(test::waitUntil([&] { return prompt.done(); }));
        EXPECT_EQ(prompt.value(), QStringLiteral("A title"));
        settle();
    }
    {
        PromptOptions options;
        options.multiline = true;
        options.allowEmpty = true;
        auto &prompt = open(options);
        ASSERT_TRUE(field->isMultiline());
        EXPECT_TRUE(field->inputHints() & Qt::ImhMultiLine);
        QTest::keyClicks(editor(), QStringLiteral("one"));
        // In a field of several lines Return belongs to the text, so the button is the way to
        // confirm.
        QTest::keyClick(editor(), Qt::Key_Return);
        QTest::keyClicks(editor(), QStringLiteral("two"));
        test::settleEvents();
    EXPECT_FALSE(prompt.done());
        EXPECT_EQ(field->text(), QStringLiteral("one\ntwo"));
        // Five lines high at least, twelve at most.
        const int line = QFontMetrics(field->textEdit()->font()).lineSpacing();
        // Measured with two lines of text, so this height is the minimum and not the text's own.
        const int fiveLines = field->textEdit()->height();
        EXPECT_GE(fiveLines, 5 * line);
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(editor(), Qt::Key_Return);
        EXPECT_GT(field->textEdit()->height(), fiveLines);
        // The two lines and thirty breaks make 32 lines, far more than the box may show. It has to
        // grow and then stop: twelve lines and its frame stay under 13 lines and 40 pixels.
        EXPECT_LT(field->textEdit()->height(), 13 * line + 40);

        field->textEdit()->clear();
        EXPECT_TRUE(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return prompt.done(); }));
        // An empty text that was confirmed is a value, while a dismissed prompt gives no value at
        // all. Callers have to test has_value() and not whether the text is empty.
        ASSERT_TRUE(prompt.value().has_value()) << "allowEmpty confirms the empty text";
        EXPECT_EQ(*prompt.value(), QString());
        settle();
    }
}

TEST_F(PromptTest, CancelEscapeAndTheScrimGiveNothing)
{
    const struct
    {
        const char *name;
        // Each way gets the fixture, because the widgets it needs exist only once the loop has
        // opened a prompt.
        std::function<void(PromptTest &)> dismiss;
    } ways[] = {
        {"Cancel", [](PromptTest &t) { QTest::mouseClick(t.find<QPushButton>(QStringLiteral("prompt.cancel")), Qt::LeftButton); }},
        {"Escape", [](PromptTest &t) { QTest::keyClick(t.editor(), Qt::Key_Escape); }},
        {"scrim", [](PromptTest &t) { QTest::mouseClick(t.find<QWidget>(QStringLiteral("modal.scrim")), Qt::LeftButton, {}, QPoint(10, 10)); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        PromptOptions options;
        // The field is not empty, so a result without a value shows that the text in it is not
        // handed over on a dismissal.
        options.initial = QStringLiteral("kept?");
        auto &prompt = open(options);
        // A click on the dialog itself is not outside it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, dialog->height() / 2));
        // Lets a mistaken dismissal by that click come through before the check.
        test::settleEvents();
    EXPECT_FALSE(prompt.done());
        way.dismiss(*this);
        ASSERT_TRUE(test::waitUntil([&] { return prompt.done(); }));
        EXPECT_FALSE(prompt.value().has_value());
        settle();
    }
}

TEST_F(PromptTest, FieldHasTheFocusAndTabGoesCancelThenConfirm)
{
    auto *before = new QLineEdit(&window);
    before->setObjectName(QStringLiteral("page.field"));
    before->show();
    // Something on the page has to hold the focus first, or there would be nothing for the prompt
    // to give it back to.
    before->setFocus();
    PromptOptions options;
    options.initial = QStringLiteral("x");
    open(options);
    EXPECT_EQ(QApplication::focusWidget(), editor());
    // The text "x" has one character, so position 1 is behind it.
    EXPECT_EQ(field->lineEdit()->cursorPosition(), 1) << "caret at the end without selectAll";
    EXPECT_FALSE(field->lineEdit()->hasSelectedText());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QPushButton>(QStringLiteral("prompt.cancel")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    // The ring has three stops: field, Cancel, confirm. From the last one Tab returns to the
    // field, and Backtab goes from the field to the confirm button, so neither direction leads out
    // to the page behind.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), editor()) << "Tab stays inside the dialog";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), ok);

    // The title is in the dialog-title face.
    const QFont title = dialog->titleLabel()->font();
    // QFontInfo tells which font is really in use. QFont would repeat the family asked for even if
    // it were not installed.
    EXPECT_EQ(QFontInfo(title).family(), QStringLiteral("Literata"));
    EXPECT_EQ(title.pixelSize(), 22);
    EXPECT_EQ(title.weight(), QFont::Bold);

    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), before) << "the focus goes back where it was";
    settle();
}

TEST_F(PromptTest, LongAndBrokenTextsDoNotBreakIt)
{
    PromptOptions options;
    // The two blanks at the end matter for the length below: they are trimmed only if nothing is
    // kept after them.
    options.initial = QString(100000, QLatin1Char('a')) + QStringLiteral("  ");
    auto &prompt = open(options);
    // A lone surrogate typed after it is taken or dropped, never a crash.
    test::typeText(editor(), QString(QChar(0xD800)));
    QTest::keyClick(editor(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return prompt.done(); }));
    ASSERT_TRUE(prompt.value().has_value());
    EXPECT_TRUE(prompt.value()->startsWith(QString(100000, QLatin1Char('a')))) << "nothing cut short";
    // If the surrogate is kept, the blanks are inside the text and stay: 100000 + 2 + 1. If it is
    // dropped, they are trimmed and 100000 remain.
    EXPECT_LE(prompt.value()->size(), 100000 + 3);
    settle();

    // A window that closes under an open prompt ends it with nothing.
    auto *other = new QWidget;
    other->show();
    Running<std::optional<QString>> orphan(promptText(other, QStringLiteral("T"), QStringLiteral("L"), QStringLiteral("OK")));
    delete other;
    // Deleting the window takes the dialog with it, with no button pressed. The result still has
    // to arrive, or code waiting for it would never go on.
    ASSERT_TRUE(test::waitUntil([&] { return orphan.done(); }));
    EXPECT_FALSE(orphan.value().has_value());
}

TEST_F(PromptTest, ObscuredFieldsShowBulletsAndTurnTheSmartFlagsOff)
{
    TextFieldOptions secret;
    secret.obscureText = true;
    auto *hidden = safeTextField({QStringLiteral("Key"), {}}, QStringLiteral("ai.key"), secret, &window);
    auto *plain = safeTextField({QStringLiteral("Title"), {}}, QStringLiteral("title"), {}, &window);
    hidden->show();
    // The second argument becomes the object name, by which tests and callers can find the field.
    EXPECT_EQ(hidden->objectName(), QStringLiteral("ai.key"));
    // The flags are properties of the field and follow obscureText: off for the hidden one, on for
    // the plain one with default options.
    EXPECT_FALSE(hidden->property("smartDashes").toBool());
    EXPECT_FALSE(hidden->property("smartQuotes").toBool());
    EXPECT_TRUE(plain->property("smartDashes").toBool());
    EXPECT_TRUE(plain->property("smartQuotes").toBool());
    QTest::keyClicks(hidden->editor(), QStringLiteral("abc"));
    EXPECT_EQ(hidden->text(), QStringLiteral("abc"));
    // The bullets are display only; text() gives the real characters.
    EXPECT_EQ(hidden->displayText(), QStringLiteral("•••"));
    EXPECT_TRUE(hidden->inputHints() & Qt::ImhHiddenText);
    // A physical keyboard types what it types: no quote is curled.
    QTest::keyClicks(plain->editor(), QStringLiteral("\"a\" -- b"));
    EXPECT_EQ(plain->text(), QStringLiteral("\"a\" -- b"));

    // The form field starts with its value and reports only the writer's changes.
    QStringList changes;
    auto *form = safeTextFormField({QStringLiteral("Author"), {}}, QStringLiteral("Ada"), QStringLiteral("author"),
                                   [&](const QString &t) { changes << t; }, {}, &window);
    EXPECT_EQ(form->text(), QStringLiteral("Ada"));
    // Setting the first value must not count as a change, or merely opening a form would report an
    // edit.
    EXPECT_TRUE(changes.isEmpty());
    QTest::keyClicks(form->editor(), QStringLiteral("m"));
    // The caret starts behind "Ada", so one key gives "Adam". The report carries the whole new
    // text and not the typed letter.
    EXPECT_EQ(changes, QStringList{QStringLiteral("Adam")});
}
