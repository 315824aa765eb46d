// The bubble view of a 2,000-idea mind map: its radial layout against a plain
// pre-order walk of the same tree (the floor of visiting every idea once);
// building the canvas from a published state against adding the same number
// of plain rectangles with a line of text each and lines to a scene; and one
// pan-and-zoom frame of the map against one frame of those plain items in the same view
// size, in the same run, with the 16.7 ms frame budget beside it: zooming back
// and forth, panning only, and zooming to a new scale each frame (nothing kept
// for a zoom helps then). Run it under Xvfb for real X painting:
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/mindmap_bench
#include "plan/mindmaplayout.h"
#include "plan/ui/mindmapbubbles.h"

#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tolvi;
using format::MindMapNode;

namespace {

constexpr int ideas = 2000;
constexpr int rounds = 15;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double millis(const std::function<void()> &work, int n = rounds)
{
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

// A plan-shaped tree: 12 branches, each idea taking up to 6 children, four
// levels deep, with short texts of plan notes.
MindMapNode makeTree()
{
    QRandomGenerator random(46);
    static const QStringList words = {QStringLiteral("storm"), QStringLiteral("harbour"), QStringLiteral("Mara"),
                                      QStringLiteral("letter"), QStringLiteral("lamp"), QStringLiteral("keeper"),
                                      QStringLiteral("returns"), QStringLiteral("the old mast"), QStringLiteral("at dawn")};
    int made = 0;
    const auto text = [&] {
        QStringList parts;
        for (int i = 0, n = 2 + int(random.bounded(4)); i < n; ++i)
            parts << words[random.bounded(int(words.size()))];
        return parts.join(u' ');
    };
    std::function<MindMapNode(int)> grow = [&](int depth) {
        MindMapNode n;
        n.id = QStringLiteral("%1").arg(made++, 8, 16, QChar(u'0'));
        n.text = text();
        const int kids = depth == 0 ? 12 : depth >= 4 ? 0 : 1 + int(random.bounded(6));
        for (int i = 0; i < kids && made < ideas; ++i)
            n.children.append(grow(depth + 1));
        return n;
    };
    MindMapNode root = grow(0);
    // Top up the branches until the map holds exactly `ideas`.
    for (int b = 0; made < ideas; b = (b + 1) % 12) {
        MindMapNode leaf;
        leaf.id = QStringLiteral("%1").arg(made++, 8, 16, QChar(u'0'));
        leaf.text = text();
        root.children[b].children.append(leaf);
    }
    return root;
}

int walk(const MindMapNode &n)
{
    int count = 1;
    for (const MindMapNode &c : n.children)
        count += walk(c);
    return count;
}

// One frame: a small pan and zoom about the middle of the drawing, then the
// viewport painted at once. The zoom goes back and forth between two steps;
// with `fresh` it grows a little each frame instead, so that no frame finds
// anything drawn for its zoom before (a pinch in progress).
double frameMillis(QGraphicsView *view, QPointF middle, bool zoom = true, bool fresh = false)
{
    view->setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    view->centerOn(middle);
    int i = 0;
    return millis(
        [&] {
            const double f = fresh ? 1.004 : (i % 2) ? 1.0 / 1.05 : 1.05;
            ++i;
            if (zoom)
                view->scale(f, f);
            view->centerOn(middle + QPointF(i % 2 ? 7 : -7, 3));
            view->viewport()->repaint();
        },
        41);
}

// The items that meet the viewport: what a frame has to consider.
int itemsInView(QGraphicsView *view)
{
    return int(view->items(view->viewport()->rect()).size());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    const MindMapNode tree = makeTree();
    const int count = walk(tree);

    int sink = 0;
    const double layoutMs = millis([&] { sink += int(plan::bubbles::layout(tree).centres.size()); });
    const double walkMs = millis([&] { sink += walk(tree); });
    const plan::bubbles::Layout layout = plan::bubbles::layout(tree);

    plan::MindMapState state;
    state.loading = false;
    state.root = tree;
    plan::MindMapBubbles bubbles;
    bubbles.resize(1000, 800);
    bubbles.show();
    QApplication::processEvents();
    int flip = 0;
    const double buildMs = millis([&] {
        // A new tree object each round, so every round builds the canvas.
        plan::MindMapState s = state;
        s.root = tree.withText(QStringLiteral("Root %1").arg(flip++));
        bubbles.setState(s);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    bubbles.setState(state);
    QApplication::processEvents();
    const QTransform fitted = bubbles.viewer()->transform();
    const double fittedZoom = bubbles.viewer()->zoom();
    const int bubblesInView = itemsInView(bubbles.viewer());
    const double bubbleFrameMs = frameMillis(bubbles.viewer(), layout.content.center());
    const double bubblePanMs = frameMillis(bubbles.viewer(), layout.content.center(), false);
    const double bubbleFreshMs = frameMillis(bubbles.viewer(), layout.content.center(), true, true);

    // The same number of plain rectangles, each with its idea's text on one
    // line, and lines, at the same places, in a view of the same size.
    QGraphicsScene plain;
    plain.setItemIndexMethod(QGraphicsScene::NoIndex);
    QHash<QString, QString> texts;
    for (const auto &[node, depth] : tree.flatten())
        texts.insert(node.id, node.text);
    const QFont textFont = QApplication::font();
    const auto fill = [&] {
        plain.clear();
        for (const QLineF &e : layout.edges)
            plain.addLine(e);
        for (auto it = layout.centres.cbegin(); it != layout.centres.cend(); ++it) {
            const QRectF box(it.value().x() - 70, it.value().y() - 28, 140, 56);
            plain.addRect(box);
            QGraphicsSimpleTextItem *label = plain.addSimpleText(texts.value(it.key()), textFont);
            label->setPos(box.topLeft() + QPointF(12, 10));
        }
    };
    const double plainBuildMs = millis(fill);
    QGraphicsView plainView(&plain);
    plainView.resize(1000, 800);
    plainView.setRenderHint(QPainter::Antialiasing);
    // The zoom both views start their frames at.
    plainView.setTransform(fitted);
    plainView.centerOn(layout.content.center());
    plainView.show();
    QApplication::processEvents();
    const int plainInView = itemsInView(&plainView);
    const double plainFrameMs = frameMillis(&plainView, layout.content.center());
    const double plainPanMs = frameMillis(&plainView, layout.content.center(), false);
    const double plainFreshMs = frameMillis(&plainView, layout.content.center(), true, true);

    std::printf("platform                              %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("ideas                                 %8d\n", count);
    std::printf("zoom of the fitted view               %8.2f\n", fittedZoom);
    std::printf("layout                                %8.3f ms\n", layoutMs);
    std::printf("pre-order walk of the tree            %8.3f ms\n", walkMs);
    std::printf("ratio layout / walk                   %8.2fx\n", layoutMs / walkMs);
    std::printf("canvas built from a state             %8.2f ms\n", buildMs);
    std::printf("plain rectangles and lines added      %8.2f ms\n", plainBuildMs);
    std::printf("ratio canvas / plain                  %8.2fx\n", buildMs / plainBuildMs);
    std::printf("pan-and-zoom frame, bubbles           %8.2f ms\n", bubbleFrameMs);
    std::printf("pan-and-zoom frame, plain items       %8.2f ms\n", plainFrameMs);
    std::printf("ratio bubbles / plain                 %8.2fx\n", bubbleFrameMs / plainFrameMs);
    std::printf("pan-only frame, bubbles               %8.2f ms\n", bubblePanMs);
    std::printf("pan-only frame, plain items           %8.2f ms\n", plainPanMs);
    std::printf("ratio bubbles / plain (pan only)      %8.2fx\n", bubblePanMs / plainPanMs);
    std::printf("pan, zoom never seen before, bubbles  %8.2f ms\n", bubbleFreshMs);
    std::printf("the same, plain items                 %8.2f ms\n", plainFreshMs);
    std::printf("ratio bubbles / plain (new zooms)     %8.2fx\n", bubbleFreshMs / plainFreshMs);
    std::printf("items in view, bubbles and lines       %8d\n", bubblesInView);
    std::printf("items in view, plain (rects, texts, lines) %5d\n", plainInView);
    std::printf("pan-and-zoom frame / 16.7 ms budget   %8.2fx\n", bubbleFrameMs / 16.7);
    return sink == 0 ? 1 : 0;
}
