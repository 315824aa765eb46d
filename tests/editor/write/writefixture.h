#pragma once

// The Write editor's context: the spoken dialogs' window (real project,
// editor holder, settings, plan repository and session, the pre-renderer,
// reading-aloud and voices doubles) with the real plan notes holder, the
// fake clock and the performances double in its Providers, and helpers that
// mount a WriteEditor the way the Write screen does and use its menu.

#include "spokenfixture.h"

#include "editor/kit/ui/editorview.h"
#include "editor/speakermarks.h"
#include "editor/ui/writeeditor.h"
#include "plan/plannotescubit.h"

#include <QMenu>

// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[' << l.join(u", ").toStdString() << ']';
}

namespace writetest {

using namespace dialogstest;

class WriteTest : public SpokenDialogsTest
{
protected:
    void SetUp() override
    {
        SpokenDialogsTest::SetUp();
        providers.provide(notes);
        providers.provide<Clock>(clock);
        providers.provide(performances.entry);
    }
    void TearDown() override
    {
        delete editor.data();
        SpokenDialogsTest::TearDown();
    }

    // A WriteEditor for the holder's current document revision, filling the
    // window, after its first frame.
    WriteEditor *mount(bool takeFocus = true)
    {
        delete editor.data();
        editor = new WriteEditor(bloc->state(), takeFocus, &window);
        editor->setGeometry(0, 0, window.width(), window.height());
        editor->show();
        waitFor([&] { return editor->isReady(); });
        EXPECT_TRUE(editor->isReady());
        return editor;
    }
    EditorView *view() const { return editor->view(); }

    // A new character; the holder reopens an open document for the new
    // codex colours, which this waits for (at most a second).
    QString character(const QString &name)
    {
        const int revision = bloc->state().docRevision;
        const QString id = await(plan.createCodexEntry(u"character"_s, name));
        await(notes.load());
        if (bloc->state().docId)
            waitFor([&] { return bloc->state().docRevision != revision && bloc->state().status == EditorStatus::Ready; },
                    100);
        settle();
        return id;
    }
    // Tags the quotation that holds (node, offset) as spoken by `id`.
    void tag(const QString &node, int offset, const QString &id)
    {
        caret(node, offset);
        ASSERT_TRUE(SpeakerOps(*bloc->state().ops).tagSpeakerAtCaret(id, 0xff2255aa));
    }

    QPoint pointAt(const QString &node, int offset) const
    {
        const auto rect = view()->rectFor(kit::DocumentPosition::text(node, offset));
        EXPECT_TRUE(rect) << node.toStdString();
        return rect ? rect->center() + QPoint(1, 0) : QPoint();
    }
    // A press of the right button at a viewport point; the menu that opens,
    // or null when none does.
    QMenu *rightClickAt(QPoint viewportPoint)
    {
        QTest::mousePress(view()->viewport(), Qt::RightButton, {}, viewportPoint);
        QTest::mouseRelease(view()->viewport(), Qt::RightButton, {}, viewportPoint);
        waitFor([&] { return editor->openMenu() && editor->openMenu()->isVisible(); }, 40);
        return editor->openMenu();
    }
    QMenu *rightClick(const QString &node, int offset) { return rightClickAt(pointAt(node, offset)); }

    // "text [key]", "(disabled)" after a disabled one, "—" for a divider.
    static QStringList rows(const QMenu *menu)
    {
        QStringList out;
        for (const QAction *a : menu->actions()) {
            if (a->isSeparator())
                out << u"\u2014"_s;
            else
                out << a->text() + u" ["_s + a->objectName() + u"]"_s + (a->isEnabled() ? u""_s : u" (disabled)"_s);
        }
        return out;
    }
    // Clicks the entry with that key, as the writer does.
    void choose(QMenu *menu, const QString &key)
    {
        ASSERT_TRUE(menu) << "no menu for " << key.toStdString();
        QAction *action = nullptr;
        for (QAction *a : menu->actions())
            if (a->objectName() == key)
                action = a;
        ASSERT_TRUE(action) << key.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        settle();
    }
    static void waitFor(const std::function<bool()> &done, int rounds = 300)
    {
        for (int i = 0; i < rounds && !done(); ++i)
            settle(10);
    }

    plan::PlanNotesCubit notes{plan, session};
    doubles::FakePerformances performances;
    QPointer<WriteEditor> editor;
};

inline narration::SegmentAt segmentOf(const QString &node, int start, int end, int takes)
{
    return narration::SegmentAt{node, start, end, takes};
}

} // namespace writetest
