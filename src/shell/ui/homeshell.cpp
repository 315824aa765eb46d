/*
 * Draws the frame around the tabs and decides which destination is highlighted, where the buttons
 * sit and how wide the page is. Changes of branch, settings, shell state and dictation state all
 * arrive at rebuild(), which settles the checked and visible states and then calls relayout(); a
 * resize or a change of the full-width flag needs only relayout(). One set of buttons serves both
 * the rail and the bar and is moved between them. A press goes through go() to the
 * NavigationShell, whose report of the new branch then moves the page and the highlight.
 */
#include "homeshell.h"

#include "dictation/dictationblocport.h"
#include "router.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "snackbar.h"
#include "tabtransition.h"
#include "tolvitheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolTip>

namespace tolvi::shell {

namespace {

constexpr int manageBranch = 0;
constexpr int planBranch = 1;
constexpr int writeBranch = 3;

// Starting counts as well as Listening, so the bar is already gone while dictation gets ready and
// does not move the page a second time when listening begins.
bool hidesBar(dictation::DictationStatus s)
{
    return s == dictation::DictationStatus::Listening || s == dictation::DictationStatus::Starting;
}

// The open project's current summary (the session refreshes it, unlike the
// row it was opened with) says it is not backed up; no project, no dot.
bool needsBackup(const AppShellState &state)
{
    return state.status == ShellStatus::Ready && state.project && !state.project->summary.backedUp();
}

// The Manage tab's mark: 8 logical pixels in the theme's warning colour.
class ManageDot : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tolviColor(TolviThemeX::colors(this).warning));
        p.drawEllipse(rect());
    }
};

} // namespace

void ObservableFlag::set(bool value)
{
    // Setting the value it already has emits nothing, so a caller may set the flag repeatedly
    // without causing a new layout each time.
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT changed(value);
}

QString materialIconFamily()
{
    // Debian's icon font, installed with the program's packages.
    return QStringLiteral("Material Icons");
}

DestinationButton::DestinationButton(int branch, QChar icon, const QString &label, QWidget *parent)
    : QAbstractButton(parent)
    , m_branch(branch)
    , m_icon(icon)
{
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
}

QSize DestinationButton::sizeHint() const
{
    return {80, 64};
}

// In the button's own coordinates: a button 80 wide has its icon from x 28 to 51. paintEvent() and
// the Manage dot both take their positions from here.
QRect DestinationButton::iconRect() const
{
    return {width() / 2 - 12, 10, 24, 24};
}

void DestinationButton::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect icon = iconRect();
    if (isChecked()) {
        QPainterPath pill;
        // The pill reaches 4 above and below the icon, from y 6 to 38, and its radius of 16 is
        // half its height, which makes the ends round.
        pill.addRoundedRect(QRectF(width() / 2.0 - 28, icon.top() - 4, 56, 32), 16, 16);
        p.fillPath(pill, tolviColor(c.primary, 0.16));
    }
    if (hasFocus()) {
        p.setPen(QPen(tolviColor(c.primary), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    }
    const QColor ink = tolviColor(isChecked() ? c.ink : c.muted);
    QFont iconFont(materialIconFamily());
    iconFont.setPixelSize(24);
    p.setFont(iconFont);
    p.setPen(ink);
    p.drawText(icon, Qt::AlignCenter, QString(m_icon));
    QFont label = interFont(12, isChecked() ? QFont::DemiBold : QFont::Medium);
    p.setFont(label);
    // QRect::bottom() is the last pixel inside the icon, 33, so the label starts at y 39, just
    // under the pill.
    p.drawText(QRect(0, icon.bottom() + 6, width(), 18), Qt::AlignHCenter | Qt::AlignTop, text());
}

ObservableFlag &HomeShell::planWantsFullWidth()
{
    // Created on first use and never deleted, so it outlives every shell and page that connects to
    // it.
    static ObservableFlag *flag = new ObservableFlag;
    return *flag;
}

HomeShell::HomeShell(NavigationShell &nav, SettingsCubit &settings, AppShellCubit &shell,
                     dictation::DictationBlocPort &dictation, QWidget *parent)
    : QWidget(parent)
    , m_nav(nav)
    , m_settings(settings)
    , m_shell(shell)
    , m_dictation(dictation)
    , m_rail(new QWidget(this))
    , m_divider(new QWidget(this))
    , m_bar(new QWidget(this))
    , m_body(new TabTransition(nav.currentIndex() < 0 ? 0 : nav.currentIndex(), nullptr, this))
{
    setObjectName(QStringLiteral("shell"));
    setProperty("tolviRole", QStringLiteral("page"));
    m_rail->setObjectName(QStringLiteral("shell.rail"));
    m_divider->setObjectName(QStringLiteral("shell.divider"));
    m_divider->setProperty("tolviRole", QStringLiteral("divider"));
    m_bar->setObjectName(QStringLiteral("shell.bottomBar"));
    m_body->setObjectName(QStringLiteral("shell.body"));
    m_body->setChild(nav.view());

    struct Dest
    {
        const char *key;
        ushort icon;
        const char *label;
    };
    // layers, account_tree, format_list_bulleted, edit
    const Dest dests[] = {{"tab.manage", 0xe53b, "Manage"},
                          {"tab.plan", 0xe97a, "Plan"},
                          {"tab.contents", 0xe241, "Contents"},
                          {"tab.write", 0xe3c9, "Write"}};
    for (int i = 0; i < 4; ++i) {
        // The loop index is the branch number, so the order of `dests` must match manageBranch,
        // planBranch and writeBranch, and m_buttons can be indexed by branch.
        auto *b = new DestinationButton(i, QChar(dests[i].icon), QString::fromUtf8(dests[i].label), m_bar);
        b->setObjectName(QString::fromUtf8(dests[i].key));
        connect(b, &QAbstractButton::clicked, this, [this, i] { go(i); });
        m_buttons.push_back(b);
    }
    // A child of the Manage button, so it travels with the button when relayout() moves that
    // between the rail and the bar.
    m_dot = new ManageDot(m_buttons[manageBranch]);
    m_dot->setObjectName(QStringLiteral("shell.manageDot"));
    m_dot->setFixedSize(8, 8);
    // Lets a press on the dot reach the button under it.
    m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(&nav, &NavigationShell::branchChanged, this, [this](int index) {
        // The body switches first, because rebuild() only lays out the frame around it.
        m_body->setIndex(index);
        rebuild();
    });
    connect(&planWantsFullWidth(), &ObservableFlag::changed, this, [this] { relayout(); });
    m_settingsSub = settings.listen([this](const data::AppSettings &) { rebuild(); });
    m_shellSub = shell.listen([this](const AppShellState &) { rebuild(); });
    m_dictationSub = dictation.listenDictation([this](const dictation::DictationState &) { rebuild(); });
    rebuild();
}

HomeShell::~HomeShell() = default;

// Gives Write when the current branch has no button to light: Plan while its tab is hidden in the
// settings, or no branch at all (an index below 0).
int HomeShell::highlightedBranch() const
{
    const int current = m_nav.currentIndex();
    if (current == planBranch && !m_settings.state().planTabVisible)
        return writeBranch;
    return current < 0 ? writeBranch : current;
}

void HomeShell::go(int branch)
{
    // A message or tip of the tab being left must not linger over the next.
    SnackBarArea::of(this).hideAll();
    QToolTip::hideText();
    m_nav.goBranch(branch);
}

void HomeShell::rebuild()
{
    const int highlighted = highlightedBranch();
    for (DestinationButton *b : m_buttons)
        b->setChecked(b->branch() == highlighted);
    // Must come before relayout(), which leaves out hidden buttons when it shares out the room.
    m_buttons[planBranch]->setVisible(m_settings.state().planTabVisible);
    m_dot->setVisible(needsBackup(m_shell.state()));
    relayout();
}

// Places everything by hand from the current width, without Qt layouts. It can run at any time
// after construction, as it reads all its inputs afresh.
void HomeShell::relayout()
{
    const int w = width();
    const int h = height();
    const bool rail = w >= railFrom;
    QWidget *holder = rail ? m_rail : m_bar;
    std::vector<DestinationButton *> shown;
    for (DestinationButton *b : m_buttons) {
        if (b->parentWidget() != holder) {
            // setParent() hides a widget, so the state is read before and put back after.
            // isHidden() tells whether the button itself was hidden, even while its holder is not
            // on screen.
            const bool visible = !b->isHidden();
            b->setParent(holder);
            b->setVisible(visible);
        }
        if (!b->isHidden())
            shown.push_back(b);
    }
    if (rail) {
        m_bar->hide();
        m_rail->setGeometry(0, 0, railWidth, h);
        m_rail->show();
        m_divider->setGeometry(railWidth, 0, 1, h);
        m_divider->show();
        int y = 16;
        for (DestinationButton *b : shown) {
            b->setGeometry(4, y, railWidth - 8, 64);
            y += 72;
        }
        const int left = railWidth + 1;
        const int room = std::max(0, w - left);
        const bool full = m_nav.currentIndex() == planBranch && planWantsFullWidth().value();
        // At a width of 1200 the room is 1111, so the body gets 760 and starts at 89 + 175 = 264;
        // with the full-width flag set on the Plan branch it gets all 1111.
        const int bodyWidth = full ? room : std::min(room, bodyMaxWidth);
        m_body->setGeometry(left + (room - bodyWidth) / 2, 0, bodyWidth, h);
    } else {
        m_rail->hide();
        m_divider->hide();
        // Dictation hides the bar only on the Write branch; on another tab the bar stays, so the
        // user can still navigate.
        const bool dictating = m_nav.currentIndex() == writeBranch && hidesBar(m_dictation.dictationState().status);
        if (dictating) {
            m_bar->hide();
            m_body->setGeometry(0, 0, w, h);
        } else {
            m_bar->setGeometry(0, h - barHeight, w, barHeight);
            m_bar->show();
            const int n = std::max<int>(1, int(shown.size()));
            for (int i = 0; i < int(shown.size()); ++i)
                shown[size_t(i)]->setGeometry(i * w / n, 0, (i + 1) * w / n - i * w / n, barHeight);
            m_body->setGeometry(0, 0, w, h - barHeight);
        }
    }
    // Read after the buttons have their new geometry, since the icon's place depends on the
    // button's width. In the rail the dot lands at (47, 8), over the icon's top right corner.
    const QRect icon = m_buttons[manageBranch]->iconRect();
    m_dot->move(icon.right() - 4, icon.top() - 2);
    m_dot->raise();
    update();
}

void HomeShell::resizeEvent(QResizeEvent *)
{
    relayout();
}

void HomeShell::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.fillRect(rect(), tolviColor(c.background));
    if (m_rail->isVisible())
        p.fillRect(m_rail->geometry(), tolviColor(c.surface));
    if (m_bar->isVisible()) {
        p.fillRect(m_bar->geometry(), tolviColor(c.surface));
        p.fillRect(QRect(0, m_bar->y(), width(), 1), tolviColor(c.line));
    }
}

} // namespace tolvi::shell
