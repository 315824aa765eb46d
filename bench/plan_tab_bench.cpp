// Switching to the Plan tab (Notes segment) of a project with 100 plan notes
// and 300 codex entries, from the click on the tab's destination in the home
// shell to the painted list, against a plain QListView of the same rows
// brought forward in a stacked widget in the same run, and against the
// 16.7 ms frame. The first switch builds the screen and loads the plan; the
// later ones show the screen already made. Run it under Xvfb for real X
// painting:
//   QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/plan_tab_bench
#include "plan/mindmapcubit.h"
#include "plan/plannotescubit.h"
#include "plan/ui/planscreen.h"

#include "common/providers.h"
#include "common/state/cubit.h"
#include "data/appdatabase.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "dictation/dictationblocport.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

constexpr int noteCount = 100;
constexpr int codexCount = 300;
// An odd number, so the median is one of the measured times. The "median of 15" label at the end
// of main is fixed text and has to follow a change here.
constexpr int rounds = 15;
// One frame at 60 Hz, about 16.67 ms.
constexpr double frameMs = 1000.0 / 60.0;

// Takes its own copy, so sorting leaves the caller's order alone. With 15 values it returns index
// 7, the eighth smallest; with an even count it would return the upper of the two middle values.
// The list must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double elapsedMs(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// Runs the event loop until the task has finished, which lets main call the coroutine repositories
// in straight-line order. The task is handed over by move because QCoro tasks cannot be copied.
template<typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}
void await(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

// Gives the home shell the dictation port it asks for, holding one default state. Subscribers go
// through the ordinary Cubit listener list, and nothing in this benchmark emits a new state, so
// dictation adds no redraws to the timings.
class QuietDictation : public dictation::DictationBlocPort, public Cubit<dictation::DictationState>
{
public:
    QuietDictation() : Cubit(dictation::DictationState{}) {}
    const dictation::DictationState &dictationState() const override { return state(); }
    Subscription listenDictation(std::function<void(const dictation::DictationState &)> l) override
    {
        return listen(std::move(l));
    }
};

// Sends a press and a release to the widget's centre. sendEvent delivers directly, so the widget's
// handlers have run by the time this returns and their cost lies inside the timed stretch. The
// release carries NoButton as its held buttons because Qt reports the state after the event.
void click(QWidget *w)
{
    const QPointF at = QRectF(w->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

// Finds the button by branch number, which is the position in main's list of paths: 1 is /plan and
// 3 is /write. Hidden buttons are passed over; with no visible match the result is null.
QWidget *destination(QWidget *window, int branch)
{
    for (auto *b : window->findChildren<shell::DestinationButton *>())
        if (b->branch() == branch && b->isVisible())
            return b;
    return nullptr;
}

// The widths match the heading printed in main: 52 for the label, then four columns of nine, the
// ratios being eight digits plus the "x". For example 8.35 ms against 1.67 ms prints 5.00x, and
// 0.50x of a frame.
void report(const char *what, double ours, double plain)
{
    std::printf("%-52s %9.2f %9.2f %8.2fx %8.2fx\n", what, ours, plain, ours / plain, ours / frameMs);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before QApplication, whose constructor picks the platform plugin. A value
    // already set in the environment wins, which is how the xcb run gets real painting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));

    // Each object below refers to ones declared above it, and they are destroyed in reverse, so
    // the folder is removed only after the database and the repositories that use it are gone.
    QTemporaryDir dir;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s)};
    data::ProjectSession session{projects};
    data::PlanRepository plan{session, projects};
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    data::SettingsRepository settingsRepo{prefs, false};
    shell::SettingsCubit settings{settingsRepo};
    shell::AppShellCubit appShell{projects, session};
    QuietDictation dictation;
    plan::PlanNotesCubit notes{plan, session};
    plan::MindMapCubit mindMap{plan, session};

    // The project is opened before the loops because the notes and codex entries are written
    // through the session's open project.
    const data::ProjectSummary made = await(projects.create(u"Big plan"_s, format::ProjectType::Novel));
    await(appShell.openProject(made));
    QElapsedTimer setup;
    setup.start();
    // Collects the titles and names as they are made, 400 in all, so the plain list shows the same
    // texts as the plan. It is filled before any timing starts.
    QStringList rows;
    for (int i = 0; i < noteCount; ++i) {
        const QString title = u"Note %1: the harbour, the letter and the lamp"_s.arg(i + 1);
        await(plan.createNote(title));
        rows << title;
    }
    for (int i = 0; i < codexCount; ++i) {
        // Every third entry is a place: i = 0 gives "Harbour town 1", i = 1 gives the character
        // "Mara Lind 2". That makes 100 places and 200 characters, and the number keeps each name
        // distinct.
        const QString name = u"%1 %2"_s.arg(i % 3 == 0 ? u"Harbour town"_s : u"Mara Lind"_s).arg(i + 1);
        await(plan.createCodexEntry(i % 3 == 0 ? u"place"_s : u"character"_s, name));
        rows << name;
    }
    std::printf("%d notes and %d codex entries made in %.1f s\n", noteCount, codexCount, elapsedMs(setup) / 1000);

    // makePlanPage takes no arguments, so the page has to reach its cubits through the window.
    // They are provided and attached before the router exists.
    Providers providers;
    providers.provide(notes);
    providers.provide(mindMap);
    providers.provide(settings);
    providers.provide(session);
    providers.provide(appShell);

    QWidget window;
    providers.attachTo(&window);
    std::vector<shell::Route> branches;
    // The order fixes the branch numbers that destination() is called with. Only /plan gets a real
    // screen; the others are bare labels, so they add little to a switch.
    for (const char *path : {"/manage", "/plan", "/contents", "/write"}) {
        const QString p = QString::fromUtf8(path);
        // The path is captured by value because the router calls this builder after the loop
        // variable is gone.
        branches.push_back({p, [p](const shell::RouteState &) -> QWidget * {
                                if (p == u"/plan"_s)
                                    return plan::makePlanPage();
                                return new QLabel(p);
                            }});
    }
    shell::Router router(
        std::move(branches),
        [&](shell::NavigationShell &nav) { return new shell::HomeShell(nav, settings, appShell, dictation); }, {},
        u"/write"_s);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    window.resize(720, 900);
    window.show();
    // Lets the first layout and paint of the /write page happen now, outside the timed stretch.
    QCoreApplication::processEvents();

    // The plain floor: the same rows in a list brought forward in a stack.
    QWidget plainWindow;
    plainWindow.resize(720, 900);
    auto *stack = new QStackedWidget(&plainWindow);
    stack->resize(720, 900);
    stack->addWidget(new QLabel(u"/write"_s));
    auto *list = new QListView;
    stack->addWidget(list);
    plainWindow.show();
    QCoreApplication::processEvents();

    // The first switch builds the screen and loads the plan until the list holds it.
    auto listed = [&] {
        auto *screen = window.findChild<plan::PlanScreen *>(u"plan.screen"_s);
        // A full cubit state is not enough: the row widget of the last note must exist too, which
        // shows that the list was built from it. The size test comes first, so last() is not
        // called on an empty list.
        return screen && notes.state().notes.size() == noteCount && !screen->isEmptyPlan()
               && window.findChild<QWidget *>(u"note."_s + notes.state().notes.last().id);
    };
    QElapsedTimer t;
    t.start();
    click(destination(&window, 1));
    // The load moves on through the event loop, so events are pumped, for up to 1 ms at a time,
    // until the rows exist.
    while (!listed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // repaint() paints at once, where update() would only queue it, so the painting counts in the
    // time read next.
    window.repaint();
    const double firstOurs = elapsedMs(t);
    t.restart();
    // Building the model and filling the view is timed as the counterpart of the first load. The
    // list owns the model.
    auto *model = new QStringListModel(rows, list);
    list->setModel(model);
    stack->setCurrentIndex(1);
    QCoreApplication::processEvents();
    plainWindow.repaint();
    const double firstPlain = elapsedMs(t);

    std::vector<double> ours, plainMs;
    for (int r = 0; r < rounds; ++r) {
        // Puts both windows back on their /write page and paints them before the timer restarts,
        // so the way back is not measured.
        click(destination(&window, 3));
        stack->setCurrentIndex(0);
        QCoreApplication::processEvents();
        window.repaint();
        plainWindow.repaint();

        t.restart();
        click(destination(&window, 1));
        // One pass over the pending events, with no wait on listed(): the notes were loaded by the
        // first switch.
        QCoreApplication::processEvents();
        window.repaint();
        ours.push_back(elapsedMs(t));

        t.restart();
        stack->setCurrentIndex(1);
        QCoreApplication::processEvents();
        plainWindow.repaint();
        plainMs.push_back(elapsedMs(t));
    }
    // Every round ends on the Plan tab, so the router must still be there. Another location means
    // the clicks did not switch pages and the times below do not describe the Plan tab.
    if (router.location() != u"/plan"_s)
        std::printf("the switch did not reach the Plan tab (%s)\n", qPrintable(router.location()));
    std::printf("%-52s %9s %9s %9s %9s\n", "", "ours ms", "plain ms", "ratio", "/ frame");
    report("first switch: screen built, plan loaded, painted", firstOurs, firstPlain);
    report("later switch (median of 15): click to painted list", median(ours), median(plainMs));
    return 0;
}
