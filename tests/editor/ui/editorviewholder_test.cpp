// The view over the real holder and project folder: what the keys and a
// paste make is what the saved file holds.

#include "../state/editorblocfixture.h"
#include "randomscript.h"

#include "editor/kit/ui/editorview.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>
#include <QVBoxLayout>

namespace {

void typeInto(QWidget *target, const QString &text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
    }
}

class EditorViewHolderTest : public EditorBlocTest
{
protected:
    void show(bool script)
    {
        ASSERT_TRUE(test::registerEditorFonts());
        const shell::TolviColors &c = shell::TolviColors::of(shell::TolviThemeKind::Paper);
        auto *layout = new QVBoxLayout(&window);
        view = new EditorView(&window);
        layout->addWidget(view);
        view->setStylesheet(buildEditorStylesheet(c, script, true, 1.0), shell::tolviColor(c.primary, 0.22),
                            shell::tolviColor(c.accent), shell::tolviColor(c.background));
        view->setScript(script);
        view->setEditor(bloc->state().ops);
        view->setUndoRedo([this] { bloc->add(EditorUndoRequested{}); }, [this] { bloc->add(EditorRedoRequested{}); });
        window.resize(800, 600);
        window.show();
        view->setFocus();
    }
    QStringList stored(const QString &id)
    {
        data::DocumentRepository fresh{db, session, projects, clock};
        const data::LoadedDocument loaded = await(fresh.load(id));
        QStringList out;
        for (const auto &p : loaded.text.paragraphs())
            out << p.plainText();
        return out;
    }
    QWidget window;
    EditorView *view = nullptr;
};

TEST_F(EditorViewHolderTest, ScriptLineBreaksAreParagraphsAndTheSaveSucceeds)
{
    const data::ProjectSummary script = await(projects.create(u"Play"_s, format::ProjectType::Screenplay));
    await(session.open(script));
    const QString id = *script.lastDocId;
    await(documents.save(id, format::DocumentText({format::Paragraph(u"act001"_s, {format::Run(u"AB"_s)},
                                                                     format::ParagraphKind::Action)})));
    open(id);
    ASSERT_TRUE(bloc->state().isScript);
    show(true);
    bloc->state().ops->restoreCaret(u"act001"_s, 1);
    QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(u" C\u2028D"_s);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    settle();
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_EQ(stored(id), (QStringList{u"A"_s, u"B C"_s, u"D"_s}));
}

TEST_F(EditorViewHolderTest, ProseLineBreakStaysInTheParagraphAndPreeditIsNeverSaved)
{
    open(docId);
    show(false);
    const QString first = bloc->state().ops->document().nodeAt(0).id;
    bloc->state().ops->restoreCaret(first, 0);
    typeInto(view, u"One"_s);
    QTest::keyClick(view, Qt::Key_Return, Qt::ShiftModifier);
    typeInto(view, u"two"_s);
    // Composing while an autosave runs: none of it reaches the file.
    QInputMethodEvent pre(u"にほ"_s, {});
    QApplication::sendEvent(view, &pre);
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    // The stored model writes a line break inside a paragraph as U+2028.
    EXPECT_EQ(stored(docId).first(), u"One\u2028two"_s);
    EXPECT_FALSE(plain(*bloc->current()).contains(u"に"_s));
    EXPECT_TRUE(fileText(docPath).contains(u"One"_s));
    EXPECT_FALSE(fileText(docPath).contains(u"に"_s));
    clock.advance(1s); // past the typing merge, so the commit is a step of its own
    QInputMethodEvent commit;
    commit.setCommitString(u"日本"_s);
    QApplication::sendEvent(view, &commit);
    await(bloc->flushNow());
    EXPECT_EQ(stored(docId).first(), u"One\u2028two日本"_s);
    // Undo through the holder takes the commit back whole.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(bloc->current()->paragraphs().first().plainText(), u"One\u2028two"_s);
}

// The random script over the holder: undo and redo go through it, its
// clock runs (typing merges end, journal and autosave runs happen between
// actions), and at the end the saved file holds what the mirror shows.
TEST_F(EditorViewHolderTest, RandomActionsThroughTheHolderKeepTheMirrorAndTheFileEqual)
{
    QList<format::Paragraph> paragraphs;
    for (int i = 0; i < 12; ++i)
        paragraphs.append(format::Paragraph(u"para%1"_s.arg(i, 2, 10, QChar(u'0')),
                                            {format::Run(u"Line %1 with \"words\" here."_s.arg(i))}));
    await(documents.save(docId, format::DocumentText(paragraphs)));
    open(docId);
    show(false);
    test::RandomScript script;
    script.view = view;
    script.ops = bloc->state().ops;
    script.undoRedo = [this](bool redo) {
        QTest::keyClick(view, Qt::Key_Z, redo ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
    };
    script.between = [this](int step) {
        if (step % 7 == 0)
            clock.advance(150ms); // past the typing merge
        if (step % 500 == 499) {
            clock.advance(2s); // the journal and the autosave
            idle();
        }
    };
    script.run();
    ASSERT_EQ(bloc->state().ops, script.ops) << "the document was reopened";
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    QStringList shown;
    for (QTextBlock b = view->document()->firstBlock(); b.isValid(); b = b.next())
        shown << b.text();
    EXPECT_EQ(stored(docId), shown);
}

} // namespace
