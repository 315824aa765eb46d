// A new writer's first session, walked through the real application root on
// the home named by TOLVI_HOME (empty at the start): onboarding, a new novel,
// its first scene in Write, a paragraph typed with straight quotes and a
// double hyphen, a scene break from the keyboard row, a words-per-day target
// of 500, two seconds, the window closed; then a second start. Checks that
// the scene's file holds the curly quotes, the dash and the scene break, that
// the status line reads the target and that the caret is back where it was,
// and writes a screenshot of each step into the folder given.
//   write_screen_walk <folder>      (run by scripts/screenshots/writescreen.sh)

#include "app/application.h"
#include "app/approot.h"
#include "app/appservices.h"
#include "data/projectsession.h"
#include "editor/editorops.h"
#include "editor/kit/ui/editorview.h"
#include "editor/state/editorbloc.h"
#include "editor/ui/writeeditor.h"
#include "editor/ui/writeheader.h"
#include "editor/ui/writeoverflowmenu.h"
#include "editor/ui/writescreen.h"
#include "format/markdowncodec.h"
#include "shell/ui/router.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace tolvi;
using namespace Qt::StringLiterals;

namespace {

// The picture folder and the number of failed checks, shared by the helpers and both runs. main()
// sets the folder before the first run takes a picture.
QString g_out;
int g_failures = 0;

void settle(int ms = 60)
{
    QTest::qWait(ms);
}

// The condition is tried before any waiting, so one that already holds costs no time. It is tried
// once more after the limit, so a change during the last 20 ms still counts.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

void check(bool ok, const QString &what)
{
    std::printf("%s %s\n", ok ? "ok" : "FAILED", qPrintable(what));
    if (!ok)
        ++g_failures;
}

// Waits a quarter of a second before the grab so that the last step has been painted. A picture
// that cannot be written is reported but not counted as a failure.
void shot(QWidget *window, const QString &name)
{
    settle(250);
    const QString path = g_out + u'/' + name + u".png"_s;
    const bool saved = window->grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
}

// Searches the descendants of root only, never root itself, and passes over hidden widgets that
// share the name.
template<typename T = QWidget>
T *shownChild(QWidget *root, const QString &key)
{
    for (T *w : root->findChildren<T *>(key))
        if (w->isVisible())
            return w;
    return nullptr;
}

// Every top-level widget too: sheets and dialogs may be windows of their own.
template<typename T = QWidget>
T *anywhere(const QString &key)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible()) {
            // The window itself may carry the name, which shownChild() would miss.
            if (top->objectName() == key && qobject_cast<T *>(top))
                return qobject_cast<T *>(top);
            if (T *w = shownChild<T>(top, key))
                return w;
        }
    return nullptr;
}

// False when the button is missing, hidden or disabled, in which case nothing is clicked. Some
// callers check this, while others use it to try one button after another.
bool press(const QString &key)
{
    auto *b = anywhere<QAbstractButton>(key);
    if (!b || !b->isEnabled())
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    settle(150);
    return true;
}

editor::WriteScreen *writeScreen(QWidget *window)
{
    for (auto *s : window->findChildren<editor::WriteScreen *>())
        if (s->isVisible())
            return s;
    return nullptr;
}

// The view and the editor's state become ready separately, and typing needs both. The screen is
// looked up on each call because it may not exist yet while waitFor() is polling.
bool editorReady(app::Application &a)
{
    editor::WriteScreen *screen = writeScreen(a.window());
    return screen && screen->editorView() && screen->editorView()->isReady()
           && a.root()->editor().state().status == editor::EditorStatus::Ready;
}

// The path of the open document, such as <project>/text/<docId>.md, or an empty string when no
// project or no document is open.
QString sceneFile(app::Application &a)
{
    const auto &open = a.services()->session->current();
    const auto docId = a.root()->editor().state().docId;
    return open && docId ? open->summary.path + u"/text/"_s + *docId + u".md"_s : QString();
}

struct Caret
{
    QString node;
    // Stays at -1, with an empty node, when the editor has no document to take a caret from.
    int offset = -1;
};

Caret caretOf(app::Application &a)
{
    const auto &ops = a.root()->editor().state().ops;
    if (!ops)
        return {};
    const auto [node, offset] = ops->caretForResume();
    return {node, offset};
}

// Both runs start through here, so their windows have the same size and the pictures can be
// compared.
bool startApp(app::Application &a)
{
    if (QCoro::waitFor(a.main()) != 0)
        return false;
    a.window()->resize(1100, 760);
    settle(300);
    return true;
}

// Fills caret and file only at its end, for secondRun() to compare with. A failed check is counted
// and the walk goes on; false is returned only when there is no application or no Write screen to
// work with. The application is destroyed on return, so the second one starts alone.
bool firstRun(Caret &caret, QString &file)
{
    app::Application a;
    if (!startApp(a))
        return false;
    QWidget *window = a.window();
    shot(window, u"01-onboarding"_s);
    check(press(u"onboarding.newProject"_s), u"Start a new project"_s);
    waitFor([] { return anywhere(u"newProject.title"_s) != nullptr; });
    if (auto *field = anywhere(u"newProject.title"_s)) {
        // The name may belong to the line edit itself or to a widget around it, so both are tried.
        QLineEdit *line = qobject_cast<QLineEdit *>(field);
        if (!line)
            line = field->findChild<QLineEdit *>();
        if (line) {
            line->setFocus();
            QTest::keyClicks(line, u"Winter Road"_s);
        }
    }
    press(u"newProject.type.novel"_s);
    shot(window, u"02-new-project"_s);
    check(press(u"newProject.create"_s), u"Create"_s);
    // The rest of onboarding, as a writer who takes the first offer.
    for (int i = 0; i < 12 && a.root()->router().path() != u"/write"; ++i) {
        settle(300);
        if (!press(u"onboarding.continue"_s))
            press(u"onboarding.finish"_s);
    }
    check(a.root()->router().path() == u"/write", u"onboarding ends on Write"_s);
    check(waitFor([&] { return editorReady(a); }), u"the first scene opens in Write"_s);
    editor::WriteScreen *screen = writeScreen(window);
    if (!screen)
        return false;
    shot(window, u"03-write-empty"_s);

    QWidget *text = screen->editorFocus();
    text->setFocus();
    // Typed with plain ASCII marks on purpose. secondRun() looks in the file for what they should
    // have become: curly double quotes around "Come in,", a dash for the two hyphens and a curly
    // apostrophe in "It's".
    QTest::keyClicks(text, u"\"Come in,\" she said -- and the door closed. It's late."_s);
    settle(200);
    shot(window, u"04-typed"_s);
    check(press(u"kb.sceneBreak"_s), u"scene break from the keyboard row"_s);
    // The focus widget is asked for again here, since the scene break may have moved the focus to
    // another one.
    QTest::keyClicks(screen->editorFocus(), u"Morning."_s);
    shot(window, u"05-scene-break"_s);

    auto *header = screen->findChild<editor::WriteHeader *>();
    if (header && header->overflowMenu()) {
        header->overflowMenu()->choose(u"target"_s);
        waitFor([] { return anywhere(u"prompt.field"_s) != nullptr; });
        QWidget *field = anywhere(u"prompt.field"_s);
        QLineEdit *line = field ? (qobject_cast<QLineEdit *>(field) ? qobject_cast<QLineEdit *>(field)
                                                                     : field->findChild<QLineEdit *>())
                                : nullptr;
        if (line) {
            // Selected first so that 500 replaces a number already in the field: with 300 there,
            // the digits would otherwise run together.
            line->selectAll();
            QTest::keyClicks(line, u"500"_s);
        }
        shot(window, u"06-target-dialog"_s);
        check(press(u"prompt.ok"_s), u"target saved"_s);
    } else {
        check(false, u"the header's menu"_s);
    }
    // The result is not used here: the label is looked up afresh below and checked, so a timeout
    // shows up there with the text that was found.
    waitFor([&] {
        auto *count = shownChild<QLabel>(screen, u"write.wordCount"_s);
        return count && count->text().endsWith(u" of 500 words today"_s);
    });
    auto *count = shownChild<QLabel>(screen, u"write.wordCount"_s);
    // Only the end of the text is compared, so the number of words written today is free: "11 of
    // 500 words today" passes.
    check(count && count->text().endsWith(u" of 500 words today"_s),
          u"status line reads the target: "_s + (count ? count->text() : u"none"_s));
    shot(window, u"07-target"_s);
    QTest::qWait(2000);
    // Read after the pause but before the window closes, while the session and the editor still
    // hold the open document.
    caret = caretOf(a);
    file = sceneFile(a);
    window->close();
    return true;
}

// Starts a new application on the same home, so all that it shows must have come from disk. The
// file is compared with the text typed in firstRun(), the caret with the one noted there.
bool secondRun(const Caret &before, const QString &file)
{
    app::Application a;
    if (!startApp(a))
        return false;
    QWidget *window = a.window();
    check(waitFor([&] { return editorReady(a); }), u"the scene opens again on the next start"_s);
    editor::WriteScreen *screen = writeScreen(window);
    shot(window, u"08-next-start"_s);

    QFile f(file);
    // A file that cannot be opened gives an empty text, so the checks below fail one by one and
    // the walk still reaches its end.
    const QString stored = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    std::printf("the scene's file:\n%s\n", qPrintable(stored));
    check(stored.contains(u"\u201cCome in,\u201d she said"_s), u"curly double quotes in the file"_s);
    check(stored.contains(u"It\u2019s late"_s), u"a curly apostrophe in the file"_s);
    check(stored.contains(u'\u2014'), u"the dash in the file"_s);
    bool sceneBreak = false;
    // The text is decoded and searched for a scene break paragraph, so this check does not depend
    // on how the break is written in Markdown.
    const format::DocumentText decoded = format::MarkdownCodec::decode(stored);
    for (const auto &p : decoded.paragraphs())
        sceneBreak = sceneBreak || p.kind() == format::ParagraphKind::SceneBreak;
    check(sceneBreak, u"the scene break in the file"_s);
    auto *count = screen ? shownChild<QLabel>(screen, u"write.wordCount"_s) : nullptr;
    check(count && count->text().endsWith(u" of 500 words today"_s),
          u"status line still reads the target: "_s + (count ? count->text() : u"none"_s));
    const Caret after = caretOf(a);
    // Paragraph and offset must both match: the right paragraph with offset 0 in place of 8 is a
    // failure.
    check(after.node == before.node && after.offset == before.offset,
          u"caret back at %1:%2 (was %3:%4)"_s.arg(after.node).arg(after.offset).arg(before.node).arg(before.offset));
    window->close();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_screen_walk <folder>\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    Caret caret;
    QString file;
    // The second run needs the caret and the file from the first, so it is skipped when the first
    // returns false. A run that could not go on counts as a failure even if no single check
    // failed, which keeps the exit code from being 0.
    if (!firstRun(caret, file) || !secondRun(caret, file))
        ++g_failures;
    std::printf("%s\n", g_failures ? "the walk FAILED" : "the walk passed");
    return g_failures ? 1 : 0;
}
