/*
 * Shows the library's projects and recently deleted ones, and turns clicks into coroutines that
 * ask where needed and then call the library. The screen does not edit its list after an action:
 * the library publishes a new state, and render builds the rows again from it. A stack holds the
 * loading page at index 0 and the list at index 1, with the New project button floating above
 * both. The first load starts when the screen is first shown. The flows hold the screen in a
 * QPointer, since it may be gone when an answer or a library call returns.
 */
#include "shell/ui/projectsscreen.h"

#include "shell/appshellcubit.h"
#include "shell/backupcubit.h"
#include "shell/projectlibrarycubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/newprojectsheet.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/tolvitheme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tolvi::shell {

namespace {

// These code points are in Unicode's private use area and mean something only in the icon font, so
// text made from them has to be drawn with iconFont.
constexpr char16_t iconRestore = 0xe8b3;
constexpr char16_t iconAdd = 0xe145;
constexpr char16_t iconMore = 0xe5d4;
constexpr char16_t iconBin = 0xe872;
constexpr char16_t iconBack = 0xe5c4;

// The list keeps to a readable measure on wide windows.
constexpr int listMaxWidth = 720;

// Sized in pixels, not points, to match the fixed pixel boxes the icons are drawn in.
QFont iconFont(int size)
{
    QFont f(materialIconFamily());
    f.setPixelSize(size);
    return f;
}

// The text is a private glyph that a screen reader cannot speak, so the tip doubles as the
// accessible name. Strong focus makes the button reachable by Tab as well as by click, and render
// looks for that Tab flag when it sets the focus order.
QToolButton *iconButton(char16_t icon, const QString &key, const QString &tip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setText(QString(QChar(icon)));
    b->setFont(iconFont(24));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFixedSize(40, 40);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// The extended floating button: a plus and its label in `background` on ink.
class FabButton : public QPushButton
{
public:
    FabButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
    {
        setProperty("tolviRole", u"fab"_s);
        setFont(interFont(15, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
        setAutoDefault(false);
    }
    QSize sizeHint() const override
    {
        // The text's width plus 80. Painting uses 72 of that, 52 before the text and 20 after it,
        // which leaves 8 spare: a text of 90 gives a button of 170 and a text area of 98.
        return {QFontMetrics(font()).horizontalAdvance(text()) + 24 + 24 + 12 + 20, 56};
    }

protected:
    // Paints everything itself, without the style, so hover, press and focus have to be drawn here
    // too. Layers go from bottom to top: shape, tint, focus ring, then icon and text.
    void paintEvent(QPaintEvent *) override
    {
        const TolviColors &c = TolviThemeX::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        p.fillPath(shape, tolviColor(c.ink));
        // A press wins over hover, because the pointer is normally over the button during a press
        // as well.
        if (isDown() || underMouse())
            p.fillPath(shape, tolviColor(c.background, isDown() ? 0.16 : 0.08));
        if (hasFocus()) {
            p.setPen(QPen(tolviColor(c.primary), 2));
            p.drawPath(shape);
        }
        p.setPen(tolviColor(c.background));
        p.setFont(iconFont(24));
        p.drawText(QRect(16, 0, 24, height()), Qt::AlignCenter, QString(QChar(iconAdd)));
        p.setFont(font());
        p.drawText(QRect(16 + 24 + 12, 0, width() - 52 - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The delete confirmation: the title in quotes, what happens, Cancel and
// Delete ("project.delete.confirm").
class DeleteDialog : public TolviDialog
{
public:
    // Answers through accept and reject, so deleteFlow has only to compare the result with
    // Accepted. The title is shown as plain text, since a writer may use characters that QLabel
    // would read as markup.
    DeleteDialog(QWidget *context, const QString &title) : TolviDialog(context)
    {
        setObjectName(u"project.delete.dialog"_s);
        setPreferredWidth(400);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        auto *heading = new QLabel(u"Delete \""_s + title + u"\"?"_s, this);
        heading->setProperty("tolviRole", u"dialogTitle"_s);
        heading->setWordWrap(true);
        heading->setTextFormat(Qt::PlainText);
        column->addWidget(heading);
        auto *line = new QLabel(u"It moves to Recently deleted, where you can restore it."_s, this);
        line->setWordWrap(true);
        column->addWidget(line);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *cancel = new QPushButton(u"Cancel"_s, this);
        cancel->setObjectName(u"project.delete.cancel"_s);
        cancel->setProperty("tolviRole", u"text"_s);
        auto *confirm = new QPushButton(u"Delete"_s, this);
        confirm->setObjectName(u"project.delete.confirm"_s);
        confirm->setProperty("tolviRole", u"filled"_s);
        // Auto-default is switched off so that Enter does not press a button without focus, and
        // focus starts on Cancel, so Delete has to be chosen on purpose.
        for (QPushButton *b : {cancel, confirm}) {
            b->setAutoDefault(false);
            row->addWidget(b);
        }
        column->addLayout(row);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
        cancel->setFocus();
    }
};

// A deleted project: a bin in `muted`, its title and "Restore".
QWidget *deletedRow(const data::ProjectSummary &project, QWidget *parent, QPushButton **restore)
{
    // Hands the button back through the restore pointer, which must not be null, and leaves
    // connecting it to the caller. The row is owned by its parent and the button by the row.
    auto *row = new QWidget(parent);
    row->setObjectName(u"deleted."_s + project.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 4, 8, 4);
    line->setSpacing(16);
    auto *bin = new QLabel(QString(QChar(iconBin)), row);
    bin->setFont(iconFont(24));
    bin->setProperty("tolviRole", u"muted"_s);
    bin->setFixedWidth(40);
    bin->setAlignment(Qt::AlignCenter);
    line->addWidget(bin);
    auto *title = new QLabel(row);
    title->setTextFormat(Qt::PlainText);
    title->setFont(literataFont(17));
    // Cut at a fixed 460 pixels, as the row has no width yet. The tooltip keeps the full title.
    title->setText(QFontMetrics(title->font()).elidedText(project.title, Qt::ElideRight, 460));
    title->setToolTip(project.title);
    line->addWidget(title, 1);
    *restore = new QPushButton(u"Restore"_s, row);
    (*restore)->setObjectName(u"deleted.restore."_s + project.id);
    (*restore)->setProperty("tolviRole", u"text"_s);
    (*restore)->setAutoDefault(false);
    line->addWidget(*restore);
    return row;
}

QString restoredNotice(const QString &title)
{
    return u"Restored \""_s + title + u'"';
}

QString writePath()
{
    return u"/write"_s;
}

QString noticeKey()
{
    return u"projects.notice"_s;
}

// Does nothing if the screen went away while the library was working, or if no router is found.
void goToWrite(QPointer<ProjectsScreen> screen)
{
    if (!screen)
        return;
    if (Router *router = Router::of(screen))
        router->go(writePath());
}

// Changes to the writing page only when the library call succeeded; after a failure the list stays
// in view. The id is a parameter by value because the caller's reference may be dead once the
// coroutine has been suspended.
QCoro::Task<void> openThenWrite(QPointer<ProjectsScreen> screen, ProjectLibraryCubit *library, QString id)
{
    auto opening = runGuarded(screen, [library, id] { return library->open(id); });
    const bool opened = co_await opening;
    if (opened)
        goToWrite(screen);
}

// Asks for title and type, creates, then goes to the writing page. A dismissed sheet and a
// vanished screen both stop it before anything is created.
QCoro::Task<void> createThenWrite(QPointer<ProjectsScreen> screen, ProjectLibraryCubit *library)
{
    auto asking = showNewProjectSheet(screen);
    const auto answer = co_await asking;
    if (!answer || !screen)
        co_return;
    const QString title = answer->first;
    const format::ProjectType type = answer->second;
    auto creating = runGuarded(screen, [library, title, type] { return library->create(title, type); });
    const bool created = co_await creating;
    if (created)
        goToWrite(screen);
}

// Starts the prompt with the present title and passes on its task; no value means the prompt was
// dismissed.
QCoro::Task<std::optional<QString>> askRename(QWidget *context, const QString &title)
{
    PromptOptions o;
    o.initial = title;
    return promptText(context, u"Rename project"_s, u"Title"_s, u"Rename"_s, o);
}

// Takes the summary by value, since the row it came from can be replaced by a render while the
// prompt is open. The outcome of the guarded call is not used, because no step depends on it.
QCoro::Task<void> renameFlow(QPointer<ProjectsScreen> screen, ProjectLibraryCubit *library,
                             data::ProjectSummary project)
{
    auto asking = askRename(screen, project.title);
    const std::optional<QString> title = co_await asking;
    if (!title || !screen)
        co_return;
    const QString id = project.id;
    const QString next = *title;
    auto renaming = runGuarded(screen, [library, id, next] { return library->rename(id, next); });
    co_await renaming;
}

// Requires an explicit Accepted: Cancel, Escape and closing the dialog leave the project where it
// is. The id is copied out so that the guarded call carries only what it needs.
QCoro::Task<void> deleteFlow(QPointer<ProjectsScreen> screen, ProjectLibraryCubit *library,
                             data::ProjectSummary project)
{
    auto asking = showModal(new DeleteDialog(screen, project.title));
    const int answer = co_await asking;
    if (answer != QDialog::Accepted || !screen)
        co_return;
    const QString id = project.id;
    auto deleting = runGuarded(screen, [library, id] { return library->deleteProject(id); });
    co_await deleting;
}

// For actions that ask nothing first and have no next step, such as loading, duplicating or
// undeleting.
QCoro::Task<void> plainAction(QPointer<ProjectsScreen> screen, std::function<QCoro::Task<void>()> work)
{
    auto running = runGuarded(screen, std::move(work));
    co_await running;
}

// Restoring goes through the backup cubit, which is separate from the library, so after a success
// the library must load again before the restored projects can appear in the list.
QCoro::Task<void> restoreFlow(QPointer<ProjectsScreen> screen, ProjectLibraryCubit *library, BackupCubit *backup)
{
    QList<data::ProjectSummary> restored;
    // Capturing the local list by reference works because this coroutine stays suspended, with its
    // frame alive, until the guarded call has finished.
    auto restoring = runGuarded(screen, [backup, &restored]() -> QCoro::Task<void> {
        auto r = backup->restore();
        restored = co_await r;
    });
    const bool ran = co_await restoring;
    // After a failed run the list is empty as well, so this test must come before the one for an
    // empty result.
    if (!ran || !screen)
        co_return;
    if (restored.isEmpty()) {
        // Nothing picked says nothing; a file that is not a backup says why.
        if (const std::optional<QString> &message = backup->state().message)
            showNotice(screen, *message, noticeKey());
        co_return;
    }
    // Names only the first project: restoring A and B reports A. The notice travels with the load
    // instead of being shown here, so it belongs to the state that has the new rows.
    const QString notice = restoredNotice(restored.front().title);
    auto loading = runGuarded(screen, [library, notice] { return library->load(notice); });
    co_await loading;
}

} // namespace

// ---------------------------------------------------------------- ProjectRow

QString ProjectRow::badgeOf(const QString &title)
{
    if (title.isEmpty())
        return u"?"_s;
    // Cuts after the first grapheme, not the first QChar, so a letter with a combining accent or
    // an emoji made of several code units stays whole. A title starting with a small é gives É;
    // the result can be longer than one letter, as ß becomes SS. If no boundary is found, the
    // whole title is used.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title);
    const qsizetype end = graphemes.toNextBoundary();
    return title.left(end > 0 ? end : title.size()).toUpper();
}

// The badge and subtitle are computed once, since a row is replaced and not updated when its
// project changes. The body reads m_subtitle because the parameter has been moved from by then.
ProjectRow::ProjectRow(const data::ProjectSummary &project, QString subtitle, QWidget *parent)
    : QWidget(parent), m_project(project), m_badge(badgeOf(project.title)), m_subtitle(std::move(subtitle))
{
    setObjectName(u"project."_s + project.id);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(project.title);
    setAccessibleDescription(m_subtitle);
    setToolTip(project.title);
    m_menu = iconButton(iconMore, u"project.menu."_s + project.id, u"More"_s, this);
}

QSize ProjectRow::sizeHint() const
{
    return {360, 72};
}

// The menu button is in no layout, so it is placed by hand: in a row of 720 by 72 it sits at x =
// 720 - 40 - 8 = 672 and y = 16.
void ProjectRow::resizeEvent(QResizeEvent *)
{
    m_menu->move(width() - m_menu->width() - 8, (height() - m_menu->height()) / 2);
}

// The flag is kept for paintEvent, and update schedules the repaint that makes the change visible.
void ProjectRow::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void ProjectRow::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

// Draws the highlight, the badge and two lines of text directly; only the menu button is a child
// widget. The highlight comes first so that the rest lies on top of it, and hover and focus share
// the same rounded shape.
void ProjectRow::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hover || hasFocus()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 12, 12);
        p.fillPath(shape, tolviColor(c.ink, 0.05));
        if (hasFocus()) {
            p.setPen(QPen(tolviColor(c.primary), 2));
            p.drawPath(shape);
        }
    }
    const QRectF badge(16, (height() - 40) / 2.0, 40, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(tolviColor(c.primary));
    p.drawEllipse(badge);
    p.setPen(tolviColor(c.background));
    p.setFont(interFont(18, QFont::DemiBold));
    p.drawText(badge, Qt::AlignCenter, m_badge);

    const int left = 16 + 40 + 16;
    // Text runs from x = 72 to 8 pixels before the menu button: 592 pixels when the button is at
    // 672. A very narrow row would give a negative width, which is raised to 0.
    const int textWidth = std::max(0, m_menu->x() - 8 - left);
    const QFont titleFace = literataFont(17);
    const QFont lineFace = interFont(13);
    const QFontMetrics titleMetrics(titleFace), lineMetrics(lineFace);
    // Title, a gap of 2 and subtitle are measured as one block and centred together, so the pair
    // stays in the middle whatever heights the fonts have.
    const int block = titleMetrics.height() + 2 + lineMetrics.height();
    const int top = (height() - block) / 2;
    p.setFont(titleFace);
    p.setPen(tolviColor(c.ink));
    // One line, elided: a long title must not push the menu away.
    QString title = m_project.title;
    // Done on a copy for drawing; the stored title keeps its line breaks.
    title.replace(u'\n', u' ');
    p.drawText(QRect(left, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(title, Qt::ElideRight, textWidth));
    p.setFont(lineFace);
    p.setPen(tolviColor(c.muted));
    p.drawText(QRect(left, top + titleMetrics.height() + 2, textWidth, lineMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, lineMetrics.elidedText(m_subtitle, Qt::ElideRight, textWidth));
}

// Acts on release inside the row, so a press can still be called off by dragging away. The menu
// button is a child and handles its own clicks, which therefore do not open the project.
void ProjectRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated();
}

// Makes the focused row work like a button. Other keys go to the base class, which lets them
// travel on to the parent.
void ProjectRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT activated();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ------------------------------------------------------------ ProjectsScreen

QString ProjectsScreen::subtitleOf(const data::ProjectSummary &project, bool isOpen, const QDateTime &now)
{
    // Joins three parts: the type's label, when it was opened and its backup status, such as "open
    // now" and "not backed up". For the open project the time is left out. The clock is passed in,
    // so the result depends only on the arguments.
    QStringList parts;
    parts << format::label(project.type);
    parts << (isOpen ? u"open now"_s : u"opened "_s + openedAgo(project.lastOpenedAt, now));
    parts << (project.backedUp() ? u"backed up"_s : u"not backed up"_s);
    return parts.join(u" · "_s);
}

// Builds the fixed parts once; later states replace only the list inside the scroll area. The
// button has to exist before the first render, which raises it and uses it in the Tab order.
ProjectsScreen::ProjectsScreen(ProjectLibraryCubit &library, AppShellCubit &shell, BackupCubit &backup,
                               QWidget *parent)
    : QWidget(parent), m_library(library), m_shell(shell), m_backup(backup)
{
    setObjectName(u"projects.screen"_s);
    setProperty("tolviRole", u"page"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(this);
    bar->setProperty("tolviRole", u"appBar"_s);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 8, 8, 8);
    barRow->setSpacing(8);
    auto *back = iconButton(iconBack, u"projects.back"_s, u"Back"_s, bar);
    auto *title = new QLabel(u"Projects"_s, bar);
    title->setProperty("tolviRole", u"appBarTitle"_s);
    auto *restore = iconButton(iconRestore, u"projects.restore"_s, u"Restore a backup"_s, bar);
    barRow->addWidget(back);
    barRow->addWidget(title, 1);
    barRow->addWidget(restore);
    column->addWidget(bar);

    // Pages are addressed by index in render, so the loading page must be added first and the
    // scroll area second.
    m_body = new QStackedWidget(this);
    auto *loading = new QWidget(m_body);
    auto *loadingColumn = new QVBoxLayout(loading);
    auto *progress = new QProgressBar(loading);
    progress->setObjectName(u"projects.loading"_s);
    // A range from 0 to 0 makes QProgressBar show a busy indicator, as the loading time is
    // unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(160, 4);
    loadingColumn->addWidget(progress, 0, Qt::AlignCenter);
    m_body->addWidget(loading);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(u"projects.list"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);
    column->addWidget(m_body, 1);

    // A child of the screen and not of its layout, so that it can float over the list; placeFab
    // keeps it in its corner.
    m_fab = new FabButton(u"New project"_s, this);
    m_fab->setObjectName(u"projects.new"_s);
    m_fab->resize(m_fab->sizeHint());
    m_fab->raise();

    // Shared by the back button and Escape. With no page to return to, both do nothing.
    auto popPage = [this] {
        if (Router *router = Router::of(this); router && router->canPop())
            router->pop();
    };
    connect(back, &QToolButton::clicked, this, popPage);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits the shortcut to when focus is on the screen or inside it, so Escape in another part
    // of the window does not leave this page.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, popPage);
    connect(restore, &QToolButton::clicked, this, &ProjectsScreen::restoreBackup);
    connect(m_fab, &QPushButton::clicked, this, &ProjectsScreen::newProject);

    // Set before the first render so that a message already in the library's state, left from
    // earlier, is not announced again when this screen opens.
    m_lastMessage = m_library.state().message;
    render(m_library.state());
    // The listener calls into this screen, so the subscription is kept as a member that ends with
    // it.
    m_librarySub = m_library.listen([this](const ProjectLibraryState &s) { render(s); });
}

ProjectsScreen::~ProjectsScreen() = default;

// Loads on the first show only. Coming back to a hidden screen shows what the library last
// published, without a new load.
void ProjectsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeFab();
    if (m_loaded)
        return;
    m_loaded = true;
    plainAction(this, [library = &m_library] { return library->load(); });
}

void ProjectsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFab();
}

// Called on show and on resize because no layout moves the button. It is 56 pixels high and 24
// above the edge, so it covers the lowest 80 of the 96 pixels render leaves free under the last
// row.
void ProjectsScreen::placeFab()
{
    m_fab->resize(m_fab->sizeHint());
    m_fab->move(width() - m_fab->width() - 24, height() - m_fab->height() - 24);
    m_fab->raise();
}

// Runs for each published state. It handles the message first, then shows the loading page or
// builds a complete new list. Replacing all the rows avoids matching old ones to new ones, at the
// price of restoring the scroll position and Tab order by hand.
void ProjectsScreen::render(const ProjectLibraryState &state)
{
    // A message is announced when it differs from the previous state's. The same text in two
    // states in a row shows once, but shows again if a state without a message came between. This
    // runs before the loading check, so a message in a loading state is not lost.
    const std::optional<QString> previous = m_lastMessage;
    m_lastMessage = state.message;
    if (state.message && state.message != previous)
        showNotice(this, *state.message, noticeKey());
    if (state.loading) {
        m_body->setCurrentIndex(0);
        return;
    }
    // Read before setWidget replaces the content, which would lose the position.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    auto *outer = new QWidget;
    auto *centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *list = new QWidget(outer);
    list->setMaximumWidth(listMaxWidth);
    // Added without an alignment, so the layout centres the list once it reaches its maximum: in a
    // width of 1000, 140 pixels stay free on each side.
    centre->addWidget(list);
    auto *column = new QVBoxLayout(list);
    // Room under the last row for the floating button.
    column->setContentsMargins(16, 8, 16, 96);
    column->setSpacing(0);
    if (state.projects.isEmpty()) {
        auto *empty = new QLabel(u"No projects. Start a new one, or restore a backup."_s, list);
        empty->setObjectName(u"projects.empty"_s);
        empty->setProperty("tolviRole", u"muted"_s);
        empty->setWordWrap(true);
        empty->setContentsMargins(16, 16, 16, 16);
        column->addWidget(empty);
    }
    // Read once, so all the rows measure their age from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    // Stays unset when no project is open, and then equals no project's id, so no row says it is
    // open.
    const std::optional<QString> openId =
        m_shell.state().project ? std::optional<QString>(m_shell.state().project->id()) : std::nullopt;
    for (const data::ProjectSummary &project : state.projects) {
        auto *row = new ProjectRow(project, subtitleOf(project, openId == project.id, now), list);
        row->setMinimumHeight(72);
        const QString id = project.id;
        connect(row, &ProjectRow::activated, this, [this, id] { openProject(id); });
        // Capturing the row is sound here: the button is its child, so the connection disappears
        // together with the row.
        connect(row->menuButton(), &QToolButton::clicked, this,
                [this, row] { openMenu(row->project(), row->menuButton()); });
        column->addWidget(row);
    }
    if (!state.deleted.isEmpty()) {
        auto *heading = new QLabel(u"RECENTLY DELETED"_s, list);
        heading->setObjectName(u"projects.deletedHeading"_s);
        heading->setProperty("tolviRole", u"sectionHeader"_s);
        QFont f = interFont(12, QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        heading->setFont(f);
        heading->setContentsMargins(16, 24, 16, 8);
        column->addWidget(heading);
        for (const data::ProjectSummary &project : state.deleted) {
            // Filled in by deletedRow, so the connection can be made only after that call.
            QPushButton *restore = nullptr;
            column->addWidget(deletedRow(project, list, &restore));
            const QString id = project.id;
            connect(restore, &QPushButton::clicked, this, [this, id] { restoreDeleted(id); });
        }
    }
    column->addStretch(1);
    // The scroll area takes ownership of the new content and deletes the previous one, with its
    // rows and their connections.
    m_scroll->setWidget(outer);
    // The list's rows are made after the floating button: Tab reaches it last.
    const QList<QWidget *> inList = list->findChildren<QWidget *>();
    // Searches backwards for the last widget that Tab can reach and puts the floating button after
    // it. With deleted projects that is the last Restore button, otherwise the last row's menu
    // button. An empty list has no such widget, and the order is left alone.
    for (auto it = inList.crbegin(); it != inList.crend(); ++it) {
        if ((*it)->focusPolicy() & Qt::TabFocus) {
            setTabOrder(*it, m_fab);
            break;
        }
    }
    // The scroll bar limits the value to its range, so a list that became shorter does not scroll
    // past its end.
    m_scroll->verticalScrollBar()->setValue(scrolled);
    m_body->setCurrentIndex(1);
    m_fab->raise();
}

// The actions hold copies of the summary or id, because a new state may replace the row while its
// menu is open. As a child of the button, the menu also goes if that row is deleted.
void ProjectsScreen::openMenu(const data::ProjectSummary &project, QToolButton *button)
{
    auto *menu = new QMenu(button);
    menu->setObjectName(u"project.menuList."_s + project.id);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *rename = menu->addAction(u"Rename"_s);
    rename->setObjectName(u"project.rename."_s + project.id);
    QAction *duplicate = menu->addAction(u"Duplicate"_s);
    duplicate->setObjectName(u"project.duplicate."_s + project.id);
    QAction *remove = menu->addAction(u"Delete"_s);
    remove->setObjectName(u"project.delete."_s + project.id);
    // Queued: the menu closes before a dialog opens over the window.
    connect(rename, &QAction::triggered, this, [this, project] { renameProject(project); }, Qt::QueuedConnection);
    const QString id = project.id;
    connect(duplicate, &QAction::triggered, this, [this, id] { duplicateProject(id); }, Qt::QueuedConnection);
    connect(remove, &QAction::triggered, this, [this, project] { deleteProject(project); }, Qt::QueuedConnection);
    // Opens just below the button, aligned with its left edge. Unlike exec, popup returns at once,
    // so the actions are handled through their signals.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// The returned task is dropped on purpose here and in the methods below: a QCoro task starts
// running when it is called and continues without its handle. That is why the flows own their
// arguments.
void ProjectsScreen::openProject(const QString &id)
{
    openThenWrite(this, &m_library, id);
}

void ProjectsScreen::newProject()
{
    createThenWrite(this, &m_library);
}

void ProjectsScreen::renameProject(data::ProjectSummary project)
{
    renameFlow(this, &m_library, std::move(project));
}

void ProjectsScreen::deleteProject(data::ProjectSummary project)
{
    deleteFlow(this, &m_library, std::move(project));
}

// The id is copied into the work, which may still be running after this method has returned.
void ProjectsScreen::duplicateProject(const QString &id)
{
    plainAction(this, [library = &m_library, id] { return library->duplicate(id); });
}

void ProjectsScreen::restoreDeleted(const QString &id)
{
    plainAction(this, [library = &m_library, id] { return library->restoreDeleted(id); });
}

void ProjectsScreen::restoreBackup()
{
    restoreFlow(this, &m_library, &m_backup);
}

} // namespace tolvi::shell
