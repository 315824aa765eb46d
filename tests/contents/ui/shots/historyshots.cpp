// Screenshots of the snapshot history and of find and replace, per theme: the
// project's history with its size line, a document's history with the
// comparison sheet open on a changed scene, and find results with the count
// line and snippets.
//   history_shots <folder>

#include "../contentsworld.h"
#include "gallery.h"

#include "format/ids.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

// Renders the project history, one document's history with its comparison sheet, and find results,
// and writes each as a PNG in the given folder, once per theme. For each theme main builds a fresh
// world, story fills it with scenes, snapshots and clock steps, and save lets the window settle
// before grabbing it. The screens share one window, so each is pushed on the router and popped
// before the next. A failed write does not stop the later shots; it is carried to the exit code.
bool save(QWidget &window, const QString &folder, const QString &name)
{
    settle(10);
    // Events keep running during this wait, so timers and repaints that come late still reach the
    // picture.
    QTest::qWait(200);
    const QString file = QDir(folder).filePath(name + u".png"_s);
    // The .png suffix picks the image format. The folder is not created here, so a missing one
    // makes the save fail.
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

format::DocumentText text(const QStringList &paragraphs)
{
    QList<format::Paragraph> list;
    // Each paragraph gets a new id on every call, so writing the same words again does not keep
    // the earlier id.
    for (const QString &p : paragraphs)
        list << format::Paragraph(format::newParagraphId(), {format::Run(p)});
    return format::DocumentText(list);
}

// A short novel with a few days of history.
QStringList story(test::ContentsWorld &w)
{
    w.open(u"Winter Road"_s);
    const auto [folder, first] = await(w.binderRepo.createFolderWithScene(w.draftId(), u"The Pass"_s));
    await(w.binderRepo.rename(first, u"Arrival"_s));
    // A braced list is evaluated from left to right, so the two documents are created in the order
    // shown and scenes[0] is the scene that came with the folder.
    const QStringList scenes{first, await(w.binderRepo.createDocument(std::nullopt, folder, u"The bus driver"_s)),
                             await(w.binderRepo.createDocument(std::nullopt, folder, u"Chains"_s))};
    // Both the node and its file are dereferenced without a check, so this is only for indexes 0
    // to 2 of scenes that have a file.
    const auto file = [&](int i) { return *w.structure().find(scenes[i])->file; };
    w.session.folder().writeText(file(0), text({u"The bus climbed slowly up the long white road towards the pass, "
                                               u"and Marta counted the salt bins by the roadside."_s,
                                               u"Nobody spoke."_s}));
    w.session.folder().writeText(file(1), text({u"The driver kept a bag of salt under his seat, for luck, he said."_s}));
    w.session.folder().writeText(file(2), text({u"They fitted the chains at the last village before the snow, where "
                                               u"an old man sold coffee from a van and the council's lorry had left "
                                               u"a long grey ridge of salt and grit along the verge, higher than the "
                                               u"children who climbed it, and nobody thought to stop them."_s}));
    // The clock sets the ages in the history. The first snapshot falls 26 hours in and the second
    // 3 hours later; after the final 40 minutes they are 3 hours 40 minutes and 40 minutes old.
    w.clock.advance(std::chrono::hours(26));
    w.session.folder().snapshots().create(format::SnapshotReason::Session);
    w.session.folder().writeText(file(0), text({u"The bus climbed the white road to the pass, and Marta counted "
                                               u"the salt bins."_s,
                                               u"Nobody spoke. The salt on the glass had frozen."_s}));
    w.clock.advance(std::chrono::hours(3));
    w.session.folder().snapshots().create(format::SnapshotReason::Manual, u"Before the big edit"_s);
    // Written after the last snapshot, so the first scene's current text differs from both
    // snapshots. The other two scenes stay as first written.
    w.session.folder().writeText(file(0), text({u"The bus climbed the white road to the pass."_s,
                                               u"Nobody spoke. Salt crusted the windows."_s}));
    w.clock.advance(std::chrono::minutes(40));
    return scenes;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The exit code is 2 for a missing argument, 1 for missing fonts or a failed shot, and 0 when
    // every save succeeded.
    if (argc < 2) {
        std::fprintf(stderr, "usage: history_shots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!test::registerShippedFonts()) {
        std::fprintf(stderr, "the shipped fonts are missing; build tolvi_assets\n");
        return 1;
    }
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    bool ok = true;
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        const QString theme = kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s;
        shell::applyTheme(app, shell::buildTheme(kind));
        // The theme is applied before the world is built, and a new world per pass keeps the typed
        // search and open screens of one theme out of the next.
        auto w = std::make_unique<test::ContentsWorld>();
        w->realFind = true;
        const QStringList scenes = story(*w);
        w->idle();
        w->show({720, 900});

        // The project's history.
        w->router->push(u"/history"_s);
        // The first entry shows that the list has been filled, so the grab waits for it.
        waitFor([&] { return w->find(u"history.entry.0"_s) != nullptr; });
        w->window.setWindowTitle(u"History"_s);
        // save() stands before ok on purpose: the other way round, one failure would short-circuit
        // every later shot.
        ok = save(w->window, folder, u"history-"_s + theme) && ok;
        w->router->pop();
        settle();

        // A document's history with the comparison open.
        w->router->push(u"/history?doc="_s + scenes[0]);
        waitFor([&] { return w->find(u"history.entry.0"_s) != nullptr; });
        QTest::mouseClick(w->find<QAbstractButton>(u"history.entry.0"_s), Qt::LeftButton);
        waitFor([&] { return w->window.findChild<shell::BottomSheet *>(u"history.sheet"_s) != nullptr; });
        ok = save(w->window, folder, u"history-compare-"_s + theme) && ok;
        // The sheet is dismissed before the route under it is popped.
        if (auto *sheet = w->window.findChild<shell::BottomSheet *>(u"history.sheet"_s))
            sheet->reject();
        settle();
        w->router->pop();
        settle();

        // Find results.
        w->router->push(u"/find"_s);
        waitFor([&] { return w->find(u"find.screen"_s) != nullptr; });
        settle();
        auto *query = w->find<shell::SafeTextField>(u"find.query"_s)->lineEdit();
        // The word occurs in all three scenes, but in the first one's current text only as "Salt"
        // with a capital, so a hit there depends on case being ignored.
        QTest::keyClicks(query, u"salt"_s);
        QTest::keyClicks(w->find<shell::SafeTextField>(u"find.replacement"_s)->lineEdit(), u"sand"_s);
        // Return goes to the query field, after the replacement has been typed, so both fields are
        // filled in the picture.
        QTest::keyClick(query, Qt::Key_Return);
        // The results widget can exist while still hidden, so being found is not enough.
        waitFor([&] { return w->find(u"find.results"_s) && w->find(u"find.results"_s)->isVisible(); });
        ok = save(w->window, folder, u"find-"_s + theme) && ok;
        w->router->pop();
        settle();
        shell::SnackBarArea::of(&w->window).hideAll();
    }
    return ok ? 0 : 1;
}
