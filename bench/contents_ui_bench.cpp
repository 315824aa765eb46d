// The Contents tab and the changeset review against a plain QListView of the
// same texts, in the same run:
//  1. a 1,000-document binder (chapters of 10 to 20 scenes, all expanded):
//     from the binder holder publishing a new state to the painted tree;
//  2. the frame time while scrolling the whole tree by wheel steps;
//  3. a 5,000-item find-and-replace review, from making the screen to its
//     first painted frame.
// Run it under Xvfb (QT_QPA_PLATFORM=xcb xvfb-run ...) for real painting; it
// falls back to the offscreen platform.
#include "../tests/contents/ui/contentsworld.h"

#include "gallery.h"

#include "contents/ui/contentstree.h"
#include "shell/ui/motion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

constexpr int documents = 1000;
constexpr int reviewItems = 5000;
constexpr int rounds = 7;

// Takes its own copy, so sorting leaves the caller's samples in order. The list must not be empty.
// With an even count it gives the upper of the two middle values: 14 samples give index 7, the
// eighth smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads nanoseconds, since whole milliseconds would be too coarse for single frames. The timer
// keeps running, so it can be read again.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Chapters of 10 to 20 scenes until there are 1,000 documents, in one change.
format::Structure bigBinder(const format::Structure &s, QStringList *chapters)
{
    QList<format::BinderNode> folders;
    int made = 0;
    for (int c = 0; made < documents; ++c) {
        format::BinderNode folder;
        folder.id = u"c%1"_s.arg(c, 7, 10, QChar(u'0'));
        folder.kind = format::NodeKind::Folder;
        folder.title = u"Chapter %1"_s.arg(c + 1);
        // The remainder steps through all of 0 to 10 in every 11 chapters: sizes run 10, 17, 13,
        // 20 and so on, 165 scenes a cycle. Six cycles make 990, so chapter 67 gets the last 10
        // scenes.
        const int n = std::min(10 + (c * 7) % 11, documents - made);
        for (int i = 0; i < n; ++i, ++made) {
            format::BinderNode scene;
            scene.id = u"s%1"_s.arg(made, 7, 10, QChar(u'0'));
            scene.kind = format::NodeKind::Text;
            scene.title = u"Scene %1.%2"_s.arg(c + 1).arg(i + 1);
            scene.file = u"text/"_s + scene.id + u".md"_s;
            if (i % 3 == 0)
                scene.synopsis = u"What happens in this scene, in one line that may run long."_s;
            folder.children.append(scene);
        }
        chapters->append(folder.id);
        folders.append(folder);
    }
    // Works on a copy of the roots: the draft's children are replaced by the new chapters, and the
    // other roots stay as they were.
    QList<format::BinderNode> roots = s.roots();
    for (format::BinderNode &r : roots)
        if (r.kind == format::NodeKind::DraftRoot)
            r.children = folders;
    return format::Structure(roots);
}

// Scrolls `view` from top to bottom by wheel steps, painting each frame.
std::vector<double> scrollFrames(QAbstractScrollArea *view)
{
    std::vector<double> frames;
    view->verticalScrollBar()->setValue(0);
    // Lets the jump to the top settle before the first frame is timed.
    QCoreApplication::processEvents();
    QWidget *port = view->viewport();
    // Ends when the bar reaches its maximum. A view whose content fits has nothing to scroll and
    // gives no frames.
    while (view->verticalScrollBar()->value() < view->verticalScrollBar()->maximum()) {
        QElapsedTimer t;
        t.start();
        const QPointF at(port->width() / 2.0, port->height() / 2.0);
        // An angle of -120 is one wheel notch downwards. The pixel delta is left empty, as with an
        // ordinary mouse wheel.
        QWheelEvent wheel(at, port->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(port, &wheel);
        QCoreApplication::processEvents();
        // Paints at once rather than queuing an update, so the painting falls inside the measured
        // time.
        port->repaint();
        frames.push_back(ms(t));
        // Stops the loop if wheel steps no longer bring the view to its end.
        if (frames.size() > 20000)
            break;
    }
    return frames;
}

void report(const char *what, double ours, double plain)
{
    std::printf("%-58s %9.2f %9.2f %8.2fx\n", what, ours, plain, ours / plain);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the application object, which picks its platform plugin while it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::registerShippedFonts();
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));

    test::ContentsWorld w;
    w.open(u"Big"_s);
    QStringList chapters;
    test::await(w.session.mutateStructure([&](const format::Structure &s) { return bigBinder(s, &chapters); },
                                          format::SnapshotReason::Manual, std::nullopt, false));
    w.idle();
    for (const QString &c : chapters)
        w.binder.add(contents::BinderToggleExpanded{c});
    w.idle();
    // Published first to this listener, then to the screen's.
    QElapsedTimer published;
    // Each published state restarts the timer, so a later reading counts from the newest state and
    // leaves out the work done before it was published.
    Subscription first = w.binder.listen([&](const contents::BinderState &) { published.start(); });
    w.show({720, 900});
    auto *tree = w.screen()->tree();
    QStringList texts;
    // Taken while the chapters are unfolded, so the plain list gets the same titles in the same
    // order as the tree.
    for (const format::FlatNode &row : w.binder.state().visibleRows())
        texts << row.node.title;
    std::printf("%lld rows in the tree\n", qlonglong(texts.size()));

    QWidget plainWindow;
    plainWindow.resize(720, 900);
    auto *plain = new QListView(&plainWindow);
    plain->resize(720, 900);
    // The scroll bar then counts pixels instead of rows, so a wheel step need not move by whole
    // rows.
    plain->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    auto *model = new QStringListModel(plain);
    plain->setModel(model);
    plainWindow.show();

    std::vector<double> oursMs, plainMs;
    for (int r = 0; r < rounds; ++r) {
        // A change the tree shows in full: the last chapter folds and unfolds.
        for (int k = 0; k < 2; ++k) {
            // Two toggles per round bring the chapter back to where it began, so each round, and
            // the scrolling afterwards, starts from the same tree.
            w.binder.add(contents::BinderToggleExpanded{chapters.last()});
            test::await(w.binder.idle());
            QCoreApplication::processEvents();
            w.window.repaint();
            oursMs.push_back(ms(published));
        }
        for (int k = 0; k < 2; ++k) {
            QElapsedTimer t;
            t.start();
            // Drops ten rows and then restores them, as many as the last chapter has scenes.
            // Ending on the full list matters, because the scrolling below uses it.
            model->setStringList(k ? texts : texts.mid(0, texts.size() - 10));
            QCoreApplication::processEvents();
            plainWindow.repaint();
            plainMs.push_back(ms(t));
        }
    }
    std::printf("%-58s %9s %9s %9s\n", "median", "ours ms", "plain ms", "ratio");
    report("1,000 documents: published state to painted tree", median(oursMs), median(plainMs));

    const std::vector<double> ourFrames = scrollFrames(tree);
    const std::vector<double> plainFrames = scrollFrames(plain);
    report("scrolling the whole tree: median frame", median(ourFrames), median(plainFrames));
    // The index is rounded down: 200 frames give index 190, the 191st smallest. Like the median,
    // it sorts a copy and needs at least one sample.
    auto p95 = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[size_t(double(v.size()) * 0.95)];
    };
    report("scrolling the whole tree: 95th percentile frame", p95(ourFrames), p95(plainFrames));
    // The two views may need different numbers of steps to reach the end, so the figures above
    // compare single frames, not whole scrolls.
    std::printf("(%zu and %zu wheel steps)\n", ourFrames.size(), plainFrames.size());

    // The review of 5,000 find-and-replace items.
    data::Changeset c;
    c.id = u"big"_s;
    c.source = data::ChangesetSource::FindReplace;
    c.request = u"Replace “cat” with “dog”"_s;
    QStringList lines;
    for (int i = 0; i < reviewItems; ++i) {
        auto item = std::make_shared<data::TextEditItem>();
        item->id = u"i%1"_s.arg(i);
        item->title = u"Scene %1"_s.arg(i);
        // Same padded form as the ids in the binder, so each item names one of its scenes.
        // Wrapping at 1,000 gives every scene five items.
        item->docId = u"s%1"_s.arg(i % documents, 7, 10, QChar(u'0'));
        item->path = u"text/"_s + item->docId + u".md"_s;
        item->para = u"a1a1a1"_s;
        item->expected = u"The cat sat on the mat and looked at the other cat."_s;
        item->newRuns = {format::Run(u"The dog sat on the mat and looked at the other dog."_s)};
        lines << item->title + u" · "_s + item->expected;
        c.items.append(item);
    }
    std::vector<double> reviewMs, listMs;
    for (int r = 0; r < rounds; ++r) {
        // A new host each round means no screen is reused. It owns the screen, which is deleted
        // with it after the time has been taken.
        QWidget host;
        w.providers.attachTo(&host);
        host.resize(720, 900);
        QElapsedTimer t;
        t.start();
        auto *screen = new contents::ui::ChangesetScreen(c, contents::ui::ReviewDeps::from(w.providers), &host);
        screen->resize(720, 900);
        host.show();
        host.repaint();
        reviewMs.push_back(ms(t));

        QListView list;
        list.resize(720, 900);
        // Restarted once the empty list exists, so its figure covers filling the model, showing
        // and the first paint.
        t.restart();
        auto *m = new QStringListModel(lines, &list);
        list.setModel(m);
        list.show();
        list.repaint();
        listMs.push_back(ms(t));
    }
    report("5,000-item review: made to first painted frame", median(reviewMs), median(listMs));
    // The listener refers to the local timer, so its subscription is let go while that timer still
    // exists.
    first = {};
    return 0;
}
