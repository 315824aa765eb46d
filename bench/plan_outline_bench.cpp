// The mind map outline of 2,000 ideas: from a published state to painted
// rows, against a plain QListView showing the same texts, in the same run;
// the same for a republished state with one idea edited (the rows kept);
// and how long the UI thread is blocked at a stretch while an idea typed
// with Enter is saved into a real project holding that map, against the
// 16.7 ms frame. Run it under Xvfb for real X painting:
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/plan_outline_bench
#include "plan/mindmapcubit.h"
#include "plan/ui/mindmaplist.h"

#include "common/providers.h"
#include "data/appdatabase.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <QRandomGenerator>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tolvi;
using format::MindMapNode;

namespace {

constexpr int ideas = 2000;
constexpr int rounds = 7;
constexpr int enters = 20;
constexpr double frameMs = 1000.0 / 60.0;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double elapsedMs(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// A plan-shaped tree: branches of up to 6 children, four levels deep.
MindMapNode makeTree()
{
    QRandomGenerator random(47);
    static const QStringList words = {QStringLiteral("storm"),   QStringLiteral("harbour"), QStringLiteral("Mara"),
                                      QStringLiteral("letter"),  QStringLiteral("lamp"),    QStringLiteral("keeper"),
                                      QStringLiteral("returns"), QStringLiteral("the old mast"), QStringLiteral("at dawn")};
    int made = 1;
    auto text = [&] {
        QStringList t;
        for (int i = 0, n = 2 + random.bounded(5); i < n; ++i)
            t << words.at(random.bounded(words.size()));
        return t.join(u' ');
    };
    std::function<MindMapNode(int)> grow = [&](int depth) {
        MindMapNode node;
        node.id = QStringLiteral("%1").arg(made, 8, 16, QLatin1Char('0'));
        node.text = text();
        QList<MindMapNode> children;
        const int want = depth == 0 ? 12 : (depth < 4 ? 6 : 0);
        for (int i = 0; i < want && made < ideas; ++i) {
            ++made;
            children.append(grow(depth + 1));
        }
        node.children = children;
        return node;
    };
    MindMapNode root = grow(0);
    // Top up to exactly 2,000 under the root.
    QList<MindMapNode> children = root.children;
    while (made < ideas) {
        ++made;
        MindMapNode leaf;
        leaf.id = QStringLiteral("%1").arg(made, 8, 16, QLatin1Char('0'));
        leaf.text = text();
        children.append(leaf);
    }
    root.children = children;
    return root;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

template<typename T>
T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    const MindMapNode tree = makeTree();

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(900, 800);
    window.show();
    settle();

    plan::MindMapState state;
    state.loading = false;
    state.root = tree;
    const auto rows = state.visibleRows();
    std::printf("outline of %lld ideas, %d rounds (median)\n", static_cast<long long>(rows.size()), rounds);

    // Ours: a new outline built from the state and painted.
    std::vector<double> built, rebuilt, plain;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        auto *list = new plan::MindMapList(&window);
        layout->addWidget(list);
        list->setState(state);
        list->show();
        list->widget()->layout()->activate();
        list->repaint();
        settle();
        built.push_back(elapsedMs(t));

        plan::MindMapState edited = state.copyWith(
            std::function<std::optional<MindMapNode>()>([&] {
                return tree.update(tree.children.at(3).id, [](const MindMapNode &n) {
                    MindMapNode next = n;
                    next.text += QStringLiteral(" (edited)");
                    return next;
                });
            }));
        t.restart();
        list->setState(edited);
        list->widget()->layout()->activate();
        list->repaint();
        settle();
        rebuilt.push_back(elapsedMs(t));
        delete list;
        settle();

        // The floor: a plain list view of the same texts, indented by depth.
        t.restart();
        QStringList texts;
        texts.reserve(rows.size());
        for (const auto &[node, depth] : rows)
            texts << QString(depth * 4, u' ') + node.text;
        auto *model = new QStringListModel(texts);
        auto *view = new QListView(&window);
        view->setModel(model);
        layout->addWidget(view);
        view->show();
        view->repaint();
        settle();
        plain.push_back(elapsedMs(t));
        delete view;
        delete model;
        settle();
    }
    const double ours = median(built), again = median(rebuilt), floor = median(plain);
    std::printf("state to painted rows: outline %.1f ms, plain QListView %.1f ms, ratio %.1fx\n", ours, floor,
                ours / floor);
    std::printf("republished with one idea edited: outline %.1f ms, ratio to the plain view's first paint %.1fx\n",
                again, again / floor);

    // Enter in a real project holding the 2,000-idea map: the longest stretch
    // the UI thread is blocked between two turns of the event loop.
    QTemporaryDir dir;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects"))};
    data::ProjectSession session{projects};
    data::PlanRepository planRepo{session, projects};
    plan::MindMapCubit mindMap{planRepo, session};
    const data::ProjectSummary summary = wait(projects.create(QStringLiteral("Bench"), format::ProjectType::Novel));
    wait(session.open(summary));
    wait(planRepo.saveMindMap(tree, QStringLiteral("Start mind map")));
    wait(mindMap.load());
    Providers providers;
    providers.provide(mindMap);
    providers.attachTo(&window);
    auto *panel = new plan::MindMapPanel(&window);
    layout->addWidget(panel);
    panel->setState(mindMap.state(), false);
    panel->show();
    Subscription follow = mindMap.listen([panel](const plan::MindMapState &s) { panel->setState(s, false); });
    settle();
    plan::MindMapList *list = panel->outline();
    list->beginPending({tree.id, std::nullopt, true});
    settle();

    std::vector<double> gaps, saves, handlers;
    for (int i = 0; i < enters; ++i) {
        list->field()->setText(QStringLiteral("Idea typed in the benchmark %1").arg(i));
        double worst = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            worst = std::max(worst, elapsedMs(sinceTick));
            sinceTick.restart();
        });
        QElapsedTimer whole;
        whole.start();
        sinceTick.start();
        ticker.start();
        QElapsedTimer handler;
        handler.start();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(list->field(), &enter);
        handlers.push_back(elapsedMs(handler));
        worst = std::max(worst, elapsedMs(sinceTick));
        sinceTick.restart();
        while (list->unsavedEdits() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
        ticker.stop();
        saves.push_back(elapsedMs(whole));
        gaps.push_back(worst);
    }
    // What of that is the data layer's: the part of one save of the same tree
    // that runs before its first wait (snapshot, encoding, verified write).
    std::vector<double> direct;
    for (int i = 0; i < 5; ++i) {
        const MindMapNode saved = *mindMap.state().root;
        QElapsedTimer t;
        t.start();
        auto saving = planRepo.saveMindMap(saved, QStringLiteral("Edit node"));
        direct.push_back(elapsedMs(t));
        wait(std::move(saving));
    }
    std::printf("the data layer's own part of one save, before its first wait: %.1f ms\n", median(direct));
    const double blocked = *std::max_element(gaps.begin(), gaps.end());
    std::printf("Enter with %d ideas saved (%d Enters): the key's own handling %.1f ms; save and redraw %.1f ms in all; "
                "longest block of the UI thread %.1f ms (median of the worst per Enter %.1f ms), ratio to the "
                "16.7 ms frame %.1fx\n",
                ideas, enters, median(handlers), median(saves), blocked, median(gaps), median(gaps) / frameMs);
    follow = {};
    mindMap.close();
    return 0;
}
