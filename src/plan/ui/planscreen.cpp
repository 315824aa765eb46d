/*
 * Builds the Plan tab: an app bar, a segment switch, summary cards, a stack of four pages and a
 * floating note button. The holders gathered in PlanDeps own the data. The screen listens to them
 * and answers a change with refresh(), which works out again from their current states which parts
 * are visible. User actions go the other way, through coroutines that ask for text, write to a
 * holder and then switch the segment or open the editor. The notes, the map and the voices are
 * loaded on the first show, not at construction.
 */
#include "planscreen.h"

#include "mindmaplist.h"
#include "mindmapui_p.h"
#include "narratorpicker.h"
#include "noteslist.h"
#include "stepsscreen.h"
#include "workflowsscreen.h"

#include "plan/codexlabels.h"
#include "plan/stepscubit.h"
#include "plan/ai/workflowcubit.h"

#include "ai/airequestcubitport.h"
#include "common/providers.h"
#include "data/projectsession.h"
#include "data/typeprofile.h"
#include "editor/state/editorbloc.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/lazypage.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/segmentedbutton.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/voicescubitport.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvi::plan {

using namespace plan::ui;

namespace {

constexpr char16_t assistantGlyph = 0xe0b7; // chat bubble
constexpr char16_t bubblesGlyph = 0xe3e7;   // bubble chart
constexpr char16_t listGlyph = 0xe241;      // list
constexpr char16_t mapGlyph = 0xe97a;       // account tree
constexpr char16_t personGlyph = 0xe7fd;
constexpr char16_t sourceGlyph = 0xe865; // book

// An app-bar action: one glyph of the icon font with its tooltip.
class ActionButton : public QToolButton
{
public:
    ActionButton(const QString &key, char16_t glyph, const QString &tip, QWidget *parent)
        : QToolButton(parent)
    {
        // The key becomes the object name, by which the button can be found in the widget tree.
        setObjectName(key);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
        setGlyph(glyph, tip);
    }
    // Called on each refresh of the screen, so it repaints only when the glyph differs. m_glyph
    // starts at 0, so the constructor's own call stores the first glyph.
    void setGlyph(char16_t glyph, const QString &tip)
    {
        setToolTip(tip);
        setAccessibleName(tip);
        if (glyph != m_glyph) {
            m_glyph = glyph;
            update();
        }
    }

protected:
    // Paints the whole button itself and leaves out the base class, so no style frame, text or
    // icon appears behind the glyph.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const shell::TolviColors &colors = shell::TolviThemeX::colors(this);
        // Hover and keyboard focus share the faint 0.06 wash and a press doubles it to 0.12. The
        // 40-pixel square, inset by 2 on each side, gives a circle 36 pixels wide.
        if (underMouse() || isDown() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(shell::tolviColor(colors.ink, isDown() ? 0.12 : 0.06));
            painter.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
        }
        QFont font(shell::materialIconFamily());
        font.setPixelSize(22);
        painter.setFont(font);
        painter.setPen(shell::tolviColor(colors.ink));
        painter.drawText(rect(), Qt::AlignCenter, QString(QChar(m_glyph)));
    }

private:
    char16_t m_glyph = 0;
};

// A tappable card of the empty plan: an icon, a title and a line below it.
class PlanCard : public QFrame
{
public:
    // `key` names the card, and its two labels take the same key with ".title" and ".line" added.
    // The title is also kept as the accessible name, which title() reads back.
    PlanCard(const QString &key, char16_t glyph, const QString &title, const QString &line,
             std::function<void()> onTap, QWidget *parent)
        : QFrame(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(key);
        setProperty("tolviRole", QStringLiteral("card"));
        setAccessibleName(title);
        // Lets the card be reached by Tab as well as by click, which keyPressEvent() needs in
        // order to act.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(16);
        row->addWidget(iconLabel(glyph, &shell::TolviColors::primary, this, 26), 0, Qt::AlignVCenter);
        auto *words = new QVBoxLayout;
        words->setSpacing(2);
        auto *heading = new QLabel(title, this);
        heading->setObjectName(key + QStringLiteral(".title"));
        heading->setFont(shell::interFont(16, QFont::DemiBold));
        auto *second = new QLabel(line, this);
        second->setObjectName(key + QStringLiteral(".line"));
        second->setProperty("tolviRole", QStringLiteral("muted"));
        second->setWordWrap(true);
        words->addWidget(heading);
        words->addWidget(second);
        row->addLayout(words, 1);
    }

    QString title() const { return accessibleName(); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QFrame::mouseReleaseEvent(event);
        // Only a release inside the card runs the action, so a press can be cancelled by dragging
        // off it.
        if (rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
            tap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return, Enter and Space act like a tap. Other keys go on to the base class, so a parent
        // can still handle them.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            tap();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    // Calls a copy held on the stack, so the callable and its captures outlive the card if it is
    // deleted during the call. No member may be touched after that call.
    void tap()
    {
        // The card may go with the rebuild its own action causes.
        auto run = m_onTap;
        if (run)
            run();
    }
    std::function<void()> m_onTap;
};

// The window's flag goes after the current frame, so the shell relays out
// outside this screen's own layout pass.
void setFullWidthLater(QWidget *screen, std::function<bool()> wanted, bool *pending)
{
    // One queued update is enough: `wanted` is asked when the timer fires, so requests made in
    // between are covered by it.
    if (*pending)
        return;
    *pending = true;
    // `screen` is the timer's context object, so the callback is dropped when the screen is
    // destroyed. That matters because `pending` points at a flag the screen owns.
    QTimer::singleShot(0, screen, [wanted = std::move(wanted), pending] {
        *pending = false;
        const bool want = wanted();
        // Sets the flag only on a real change, so its listeners are not woken for nothing.
        if (shell::HomeShell::planWantsFullWidth().value() != want)
            shell::HomeShell::planWantsFullWidth().set(want);
    });
}

} // namespace

// The first three holders are required and fetched with get(); makePlanPage() checks that they
// exist before calling this. The others are optional pointers that may be null and are tested
// before use.
PlanDeps PlanDeps::from(const Providers &providers)
{
    PlanDeps deps{providers.get<PlanNotesCubit>(), providers.get<MindMapCubit>(), providers.get<shell::SettingsCubit>()};
    deps.shell = providers.find<shell::AppShellCubit>();
    deps.session = providers.find<data::ProjectSession>();
    deps.voices = providers.find<voicelib::VoicesCubitPort>();
    deps.ai = providers.find<ai::AiRequestCubitPort>();
    deps.editor = providers.find<editor::EditorBloc>();
    deps.workflows = providers.find<WorkflowCubit>();
    deps.steps = providers.find<StepsCubit>();
    return deps;
}

// Builds all the widgets first, then subscribes, then refreshes once. refresh() touches nearly
// every widget made here, so it must not run earlier.
PlanScreen::PlanScreen(PlanDeps deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(deps)
{
    setObjectName(QStringLiteral("plan.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar: the project over the word "Plan", the ask and view actions.
    auto *appBar = new QWidget(this);
    appBar->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *bar = new QHBoxLayout(appBar);
    bar->setContentsMargins(16, 8, 8, 8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(new shell::ProjectTitleButton(false, appBar), 0, Qt::AlignLeft);
    auto *title = new QLabel(QStringLiteral("Plan"), appBar);
    title->setObjectName(QStringLiteral("plan.title"));
    title->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    titles->addWidget(title);
    bar->addLayout(titles, 1);
    auto *ask = new ActionButton(QStringLiteral("plan.ai"), assistantGlyph,
                                 QStringLiteral("Ask the assistant about the book"), appBar);
    // refresh() hides the button when there is no assistant holder, and the handler still checks
    // the pointer before using it.
    connect(ask, &QToolButton::clicked, this, [this] {
        if (!m_deps.ai)
            return;
        ai::AiStart start;
        start.scope = ai::ScopeKind::Book;
        start.projectWide = true;
        start.send = false;
        m_deps.ai->start(std::move(start));
    });
    m_ai = ask;
    auto *toggle = new ActionButton(QStringLiteral("plan.toggleView"), bubblesGlyph,
                                    QStringLiteral("Show as bubbles"), appBar);
    connect(toggle, &QToolButton::clicked, this, [this] {
        // Stores the opposite of what is shown now, even if that came from the window's width. On
        // a wide window with no stored choice bubbles are showing, so the first click stores List,
        // and the width no longer decides.
        m_deps.settings.setMindMapView(showsBubbles() ? MindMapView::List : MindMapView::Bubbles);
    });
    m_toggle = toggle;
    bar->addWidget(ask, 0, Qt::AlignVCenter);
    bar->addWidget(toggle, 0, Qt::AlignVCenter);
    layout->addWidget(appBar);

    // The segments.
    m_segmentsRow = new QWidget(this);
    auto *segmentsLayout = new QHBoxLayout(m_segmentsRow);
    segmentsLayout->setContentsMargins(16, 4, 16, 8);
    // The order of the labels matters: refresh() compares the selected index with int(m_segment),
    // so Notes must be 0 and the map 1.
    m_segments = new shell::SegmentedButton(
        {{QStringLiteral("Notes"), QStringLiteral("plan.segments.notes")},
         {QStringLiteral("Mind map"), QStringLiteral("plan.segments.map")}},
        0, m_segmentsRow);
    m_segments->setObjectName(QStringLiteral("plan.segments"));
    connect(m_segments, &shell::SegmentedButton::selectedChanged, this,
            [this](int index) { setSegment(index == 1 ? MindMap : Notes); });
    segmentsLayout->addWidget(m_segments, 1);
    layout->addWidget(m_segmentsRow);

    // The summary cards of Full AI.
    m_cards = new QWidget(this);
    m_cards->setObjectName(QStringLiteral("plan.cards"));
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(16, 4, 16, 8);
    m_cardsLayout->setSpacing(8);
    layout->addWidget(m_cards);

    // The content.
    m_content = new QStackedWidget(this);
    m_empty = new QScrollArea(m_content);
    {
        auto *scroll = static_cast<QScrollArea *>(m_empty);
        scroll->setObjectName(QStringLiteral("plan.empty"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *inner = new QWidget;
        // rebuildEmptyPlan() looks this widget up by its name to use as the parent of the cards,
        // so the two strings must stay the same.
        inner->setObjectName(QStringLiteral("plan.empty.column"));
        auto *column = new QVBoxLayout(inner);
        column->setContentsMargins(16, 8, 16, 24);
        column->setSpacing(12);
        // The cards have a layout of their own, so they can be cleared and made again without
        // touching the skip line and the narrator row below.
        m_emptyCards = new QVBoxLayout;
        m_emptyCards->setSpacing(12);
        column->addLayout(m_emptyCards);
        auto *skip = new QLabel(QStringLiteral("Or skip planning; it's optional."), inner);
        skip->setObjectName(QStringLiteral("plan.empty.skip"));
        skip->setProperty("tolviRole", QStringLiteral("muted"));
        skip->setAlignment(Qt::AlignCenter);
        column->addSpacing(8);
        column->addWidget(skip);
        column->addWidget(new NarratedBy(inner));
        column->addStretch(1);
        // The scroll area takes ownership of the column, which was created without a parent.
        scroll->setWidget(inner);
    }
    m_content->addWidget(m_empty);
    m_notesList = new NotesList(m_content);
    m_content->addWidget(m_notesList);
    m_panel = new MindMapPanel(m_content);
    m_panel->setObjectName(QStringLiteral("plan.mindMap"));
    m_content->addWidget(m_panel);
    m_startPage = new QWidget(m_content);
    {
        auto *centre = new QVBoxLayout(m_startPage);
        centre->addStretch(1);
        auto *start = new QPushButton(QStringLiteral("Map your story: start with one sentence"), m_startPage);
        start->setObjectName(QStringLiteral("plan.startMap"));
        start->setProperty("tolviRole", QStringLiteral("filled"));
        connect(start, &QPushButton::clicked, this, [this] { runAction(this, [this] { return startMap(); }); });
        centre->addWidget(start, 0, Qt::AlignCenter);
        centre->addStretch(1);
    }
    m_content->addWidget(m_startPage);
    layout->addWidget(m_content, 1);

    // The floating "Note" button over the Notes segment.
    m_fab = new QPushButton(QStringLiteral("+  Note"), this);
    m_fab->setObjectName(QStringLiteral("plan.newNote"));
    m_fab->setAccessibleName(QStringLiteral("Note"));
    m_fab->setProperty("tolviRole", QStringLiteral("fab"));
    m_fab->setFont(shell::interFont(15, QFont::DemiBold));
    m_fab->setCursor(Qt::PointingHandCursor);
    connect(m_fab, &QPushButton::clicked, this, [this] { runAction(this, [this] { return newNote(); }); });

    m_notesSub = m_deps.notes.listen([this](const PlanNotesState &) { refresh(); });
    m_mapSub = m_deps.mindMap.listen([this](const MindMapState &) { refresh(); });
    m_settingsSub = m_deps.settings.listen([this](const data::AppSettings &) { refresh(); });
    // Only one source of project changes is followed: the shell when there is one, otherwise the
    // session. projectType() prefers them in the same order.
    if (m_deps.shell)
        m_shellSub = m_deps.shell->listen([this](const shell::AppShellState &) { refresh(); });
    else if (m_deps.session)
        m_projectSub = m_deps.session->projectChanges().listen([this](const std::optional<data::OpenProject> &) {
            refresh();
        });
    refresh();
}

PlanScreen::~PlanScreen() = default;

// With a shell, its state alone decides: when it has no project the answer is Novel and the
// session is not asked. Novel is also the answer when neither holder is there or the session has
// no open project.
format::ProjectType PlanScreen::projectType() const
{
    if (m_deps.shell) {
        const auto &project = m_deps.shell->state().project;
        return project ? project->meta.type : format::ProjectType::Novel;
    }
    if (m_deps.session && m_deps.session->current())
        return m_deps.session->current()->meta.type;
    return format::ProjectType::Novel;
}

// False while either part is loading, so the empty page does not flash up before the data arrives.
// A map error also counts as not empty, which leaves the segments visible and lets the panel show
// the error.
bool PlanScreen::isEmptyPlan() const
{
    const PlanNotesState &notes = m_deps.notes.state();
    const MindMapState &map = m_deps.mindMap.state();
    return !notes.loading && !map.loading && notes.isEmpty() && !map.root && !map.error;
}

// A stored choice wins. Without one, bubbles appear once the window, not this screen, is at least
// `bubblesFrom` wide.
bool PlanScreen::showsBubbles() const
{
    if (const auto stored = m_deps.settings.state().mindMapView)
        return *stored == MindMapView::Bubbles;
    const QWidget *w = window();
    return w && w->width() >= bubblesFrom;
}

// Full width is asked for only while bubbles are really on screen: the map segment, a plan that
// isn't empty, the bubble view and a root to draw.
bool PlanScreen::wantsFullWidth() const
{
    return m_segment == MindMap && !isEmptyPlan() && showsBubbles() && m_deps.mindMap.state().root.has_value();
}

// Does nothing when the segment is already selected; otherwise refresh() moves the switch and the
// page along with it.
void PlanScreen::setSegment(Segment segment)
{
    if (m_segment == segment)
        return;
    m_segment = segment;
    refresh();
}

void PlanScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The screen may be shown again inside another window, so the resize filter moves from the old
    // window to the new one.
    if (QWidget *w = window(); w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        w->installEventFilter(this);
    }
    // The flag is set before the loads start, so a later show does not start them again. Each load
    // is its own action, so the map does not wait for the notes.
    if (!m_loaded) {
        m_loaded = true;
        runAction(this, [this]() -> QCoro::Task<void> {
            auto notes = m_deps.notes.load();
            co_await notes;
        });
        runAction(this, [this]() -> QCoro::Task<void> {
            auto map = m_deps.mindMap.load();
            co_await map;
        });
        if (m_deps.voices)
            runAction(this, [voices = m_deps.voices]() -> QCoro::Task<void> {
                auto loaded = voices->load();
                co_await loaded;
            });
    }
    refresh();
}

void PlanScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFab();
}

// A stored view choice makes the width irrelevant, so the refresh is skipped then. Otherwise it is
// queued to run once the resize has been dealt with. The event itself is always passed on.
bool PlanScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The automatic view follows the window's width.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize && !m_deps.settings.state().mindMapView)
        QTimer::singleShot(0, this, [this] { refresh(); });
    return QWidget::eventFilter(watched, event);
}

// The one place that turns the holders' states into what is visible. It may run at any time and
// often, so the costly parts (cards, empty page, notes list, map panel) each check whether their
// input changed before they rebuild.
void PlanScreen::refresh()
{
    const bool empty = isEmptyPlan();
    const bool bubbles = showsBubbles();
    const data::AppSettings &settings = m_deps.settings.state();
    const MindMapState &map = m_deps.mindMap.state();

    m_ai->setVisible(settings.aiMode != ai::AiMode::Off && m_deps.ai != nullptr);
    const bool onMap = !empty && m_segment == MindMap;
    m_toggle->setVisible(onMap && map.root.has_value());
    static_cast<ActionButton *>(m_toggle)->setGlyph(bubbles ? listGlyph : bubblesGlyph,
                                                    bubbles ? QStringLiteral("Show as list")
                                                            : QStringLiteral("Show as bubbles"));
    m_segmentsRow->setVisible(!empty);
    if (m_segments->selected() != int(m_segment)) {
        // Without the blocker, moving the switch from code would send selectedChanged back into
        // setSegment().
        const QSignalBlocker block(m_segments);
        m_segments->setSelected(int(m_segment));
    }

    // Must come before the visibility line below, which counts the cards in the layout.
    rebuildCards();
    m_cards->setVisible((empty || m_segment == Notes) && settings.aiMode == ai::AiMode::Full
                        && m_cardsLayout->count() > 0);

    // The first match wins: the empty plan, the notes segment, a map with a root or an error, then
    // the start page. With no notes but a map root, the plan is not empty, so the Notes segment
    // shows its list rather than the empty page.
    if (empty) {
        rebuildEmptyPlan();
        m_content->setCurrentWidget(m_empty);
    } else if (m_segment == Notes) {
        // Compared first, so a change elsewhere, such as a setting, does not hand the list the
        // same state again.
        if (m_notesList->state() != m_deps.notes.state())
            m_notesList->setState(m_deps.notes.state());
        m_content->setCurrentWidget(m_notesList);
    } else if (map.root || map.error) {
        // The panel rebuilds its views on every state it is given.
        if (!m_panelState || !(*m_panelState == map) || m_panelBubbles != bubbles) {
            // Remembers both inputs, because switching between list and bubbles needs a rebuild
            // even when the map is unchanged.
            m_panelState = map;
            m_panelBubbles = bubbles;
            m_panel->setState(map, bubbles);
        }
        m_content->setCurrentWidget(m_panel);
    } else {
        m_content->setCurrentWidget(m_startPage);
    }

    // The empty page has its own card for a first note, so the floating button is left out there.
    m_fab->setVisible(!empty && m_segment == Notes);
    placeFab();
    syncFullWidth();
}

// The cards depend only on the project type, so they are rebuilt only when it differs from the
// type they were last made for.
void PlanScreen::rebuildEmptyPlan()
{
    const format::ProjectType type = projectType();
    if (m_emptyType == type)
        return;
    m_emptyType = type;
    // takeAt() hands the item over, so it is deleted here; that does not delete its widget, which
    // is dealt with separately. The widget is hidden at once but deleted later, since the rebuild
    // may have started from its own tap.
    while (QLayoutItem *item = m_emptyCards->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    QWidget *parent = m_empty->findChild<QWidget *>(QStringLiteral("plan.empty.column"));
    m_emptyCards->addWidget(new PlanCard(QStringLiteral("plan.empty.notes"), icon::note, QStringLiteral("Jot notes"),
                                         QStringLiteral("One page or many."),
                                         [this] { runAction(this, [this] { return newNote(); }); }, parent));
    m_emptyCards->addWidget(new PlanCard(QStringLiteral("plan.empty.map"), mapGlyph, QStringLiteral("Map your story"),
                                         QStringLiteral("Start with one sentence."),
                                         [this] { runAction(this, [this] { return startMap(); }); }, parent));
    // Only the first codex kind of the type gets a card, and a type without kinds gets just the
    // two cards above.
    const QList<QPair<QString, QString>> kinds = data::TypeProfile::of(type).codexKinds;
    if (!kinds.isEmpty()) {
        const QString kind = kinds.first().first;
        const QString label = kinds.first().second;
        // For the kind "character" the card is named "plan.empty.character" and shows the person
        // glyph; any other kind shows the book glyph. The callback captures copies of the kind and
        // label, since it runs long after this function has returned.
        m_emptyCards->addWidget(new PlanCard(
            QStringLiteral("plan.empty.") + kind, kind == u"character" ? personGlyph : sourceGlyph,
            QStringLiteral("Add a ") + singularOf(label),
            QStringLiteral("Names, looks, voices: the cast you return to."),
            [this, kind, label] { runAction(this, [this, kind, label] { return addCodexEntry(this, kind, label); }); },
            parent));
    }
}

// The key has one digit per optional holder: "11" when both are there, "10" for the steps alone,
// "01" for the workflows alone. An unchanged key returns early, so repeated refreshes do not add
// the cards twice.
void PlanScreen::rebuildCards()
{
    // Made once per set of holders the root provides.
    const QString key = QStringLiteral("%1%2").arg(m_deps.steps ? 1 : 0).arg(m_deps.workflows ? 1 : 0);
    if (key == m_cardsKey)
        return;
    m_cardsKey = key;
    if (m_deps.steps)
        m_cardsLayout->addWidget(new ui::StepsSummaryCard(*m_deps.steps, m_cards));
    if (m_deps.workflows)
        m_cardsLayout->addWidget(new ui::WorkflowsSummaryCard(*m_deps.workflows, m_cards));
}

// Keeps the button 24 pixels from the right and bottom edges: on a 400 by 700 screen a 110 by 48
// button goes to (266, 628). It runs after each resize and refresh, and raises the button above
// the page stack.
void PlanScreen::placeFab()
{
    if (!m_fab)
        return;
    m_fab->resize(m_fab->sizeHint());
    m_fab->move(width() - m_fab->width() - 24, height() - m_fab->height() - 24);
    m_fab->raise();
}

// Queues an update only when the shell's flag differs from what this screen wants. If the wish
// flips back before the timer fires, the callback asks wantsFullWidth() again, finds no difference
// and changes nothing.
void PlanScreen::syncFullWidth()
{
    if (wantsFullWidth() == shell::HomeShell::planWantsFullWidth().value())
        return;
    QPointer<PlanScreen> self(this);
    setFullWidthLater(this, [self] { return self && self->wantsFullWidth(); }, &m_fullWidthPending);
}

namespace {

// Texts and events built outside the coroutines below (GCC 12 cannot build
// them inside one).
QCoro::Task<std::optional<QString>> askNoteTitle(QWidget *context)
{
    return shell::promptText(context, QStringLiteral("New note"), QStringLiteral("Note title"),
                             QStringLiteral("Create"));
}

QCoro::Task<std::optional<QString>> askFirstSentence(QWidget *context)
{
    shell::PromptOptions options;
    options.hint = QStringLiteral("A ferry, a forged letter, a sister who lies");
    return shell::promptText(context, QStringLiteral("Map your story"), QStringLiteral("Start with one sentence"),
                             QStringLiteral("Start"), options);
}

// Asks the editor for the document "note:" plus the id before moving to the Write tab. Each half
// is optional: without an editor the route still changes, and without a router the note is still
// requested.
void openNoteOnWrite(QWidget *context, editor::EditorBloc *editor, const QString &noteId)
{
    if (editor)
        editor->add(editor::EditorOpenRequested{QStringLiteral("note:") + noteId, false, std::nullopt, 0.0});
    if (auto *router = shell::Router::of(context))
        router->go(QStringLiteral("/write"));
}

} // namespace

// Asks for a title, creates the note, then opens it for writing. The screen may be hidden or
// destroyed during either wait, so `self` is checked after each one before any member is used.
QCoro::Task<void> PlanScreen::newNote()
{
    QPointer<QWidget> self(this);
    auto asked = askNoteTitle(this);
    const std::optional<QString> title = co_await asked;
    // No title means the prompt gave no answer, and nothing is created.
    if (!title || !stillShown(self))
        co_return;
    auto made = m_deps.notes.createNote(*title);
    const QString id = co_await made;
    // By now the note exists and stays; only the switch to it is skipped when the screen is no
    // longer shown, so the user is not pulled away from another page.
    if (!stillShown(self))
        co_return;
    setSegment(Notes);
    openNoteOnWrite(this, m_deps.editor, id);
}

// Asks for the first sentence and starts the map with it. No answer, or a screen no longer shown,
// ends it before anything is written.
QCoro::Task<void> PlanScreen::startMap()
{
    QPointer<QWidget> self(this);
    auto asked = askFirstSentence(this);
    const std::optional<QString> sentence = co_await asked;
    if (!sentence || !stillShown(self))
        co_return;
    auto started = m_deps.mindMap.start(*sentence);
    co_await started;
    // Here it is enough that the screen still exists: selecting the segment changes only this
    // screen, whereas newNote() also changes the route.
    if (self)
        setSegment(MindMap);
}

// The builder makes the real screen only when the three holders that PlanDeps::from() requires are
// provided. With no providers, or one of these missing, it returns a box saying the plan is
// unavailable.
QWidget *makePlanPage()
{
    return new shell::LazyPage(QStringLiteral("plan.page"), [](QWidget *page, const Providers *providers) -> QWidget * {
        if (providers && providers->has<PlanNotesCubit>() && providers->has<MindMapCubit>()
            && providers->has<shell::SettingsCubit>())
            return new PlanScreen(PlanDeps::from(*providers), page);
        return shell::unavailableBox(QStringLiteral("Plan"), QStringLiteral("The plan is not available in this build yet."),
                                     QStringLiteral("plan.unavailable"), page);
    });
}

} // namespace tolvi::plan
