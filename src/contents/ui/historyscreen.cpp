/*
 * Shows the snapshots of a project or of one document, compares one with the present files or
 * text, restores it and can offer an undo. Widgets call the HistoryCubit, the cubit publishes a
 * HistoryState, and the listeners of HistoryScreen and CompareView redraw from that state. A click
 * on a row starts a comparison, and the sheet opens only once that has finished. Restore closes
 * the sheet again, and a message in a later state may carry the undo. The coroutines can outlive
 * the widgets that start them, so they check that their owner still lives before they touch it.
 */
#include "historyscreen.h"

#include "difftext.h"
#include "glyphs.h"
#include "pagechrome.h"

#include "common/providers.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvi::contents::ui {

namespace {

// Wrapping is on by default, so callers that need a single line, such as HistoryRow, turn it off
// afterwards.
QLabel *mutedLabel(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("tolviRole", QStringLiteral("muted"));
    label->setFont(shell::interFont(pixelSize));
    label->setWordWrap(true);
    return label;
}

// Tells the failures of the coroutines below. It uses the same key as showMessage, so both kinds
// of notice carry one identity in the snack bar area.
void notice(QWidget *context, const QString &text)
{
    shell::SnackBarContent content;
    content.text = text;
    content.key = QStringLiteral("history.snack");
    content.duration = std::chrono::seconds(3);
    shell::SnackBarArea::of(context->window()).show(std::move(content));
}

// The view is made without a parent and handed to the sheet. restoreDone accepts the sheet, which
// ends the wait in runCompare; with the sheet as the connection's context, the connection goes
// when the sheet does.
shell::BottomSheet *compareSheet(QWidget *context, HistoryCubit *cubit, const HistoryEntry &entry)
{
    auto *content = new CompareView(*cubit, entry);
    shell::SheetOptions options;
    options.startFraction = 0.75;
    options.maxFraction = 0.95;
    auto *sheet = new shell::BottomSheet(context, content, options);
    sheet->setObjectName(QStringLiteral("history.sheet"));
    QObject::connect(content, &CompareView::restoreDone, sheet, [sheet] { sheet->accept(); });
    return sheet;
}

// The sheet's comparison, opened once the holder has compared.
QCoro::Task<void> runCompare(QPointer<HistoryScreen> screen, HistoryCubit *cubit, HistoryEntry entry,
                             std::function<void(shell::BottomSheet *)> opened)
{
    try {
        // The result has to be in the cubit's state before the sheet is built, because CompareView
        // fills itself from that state in its constructor. The entry is passed by value, since the
        // caller has returned long before the wait ends.
        auto comparing = cubit->compare(entry.manifest.id);
        co_await std::move(comparing);
    } catch (const std::exception &error) {
        if (screen)
            notice(screen, QString::fromUtf8(error.what()));
        co_return;
    }
    // The screen owns the cubit, so once the screen is gone the raw cubit pointer must not be
    // followed either. The same test guards closeCompare after the sheet has closed.
    if (!screen)
        co_return;
    shell::BottomSheet *sheet = compareSheet(screen, cubit, entry);
    // Handed over before the wait, so the screen knows its sheet while it is open: openCompare
    // then refuses a second one, and the destructor can reject this one.
    opened(sheet);
    auto shown = shell::showModal(sheet);
    co_await std::move(shown);
    if (screen)
        cubit->closeCompare();
}

// restoreDone is emitted after a failure too, so the sheet closes either way and the button that
// the click disabled need not be enabled again. After the wait only the view is used, through its
// QPointer, and not the cubit.
QCoro::Task<void> runRestore(QPointer<CompareView> view, HistoryCubit *cubit, QString id)
{
    try {
        auto restoring = cubit->restore(id);
        co_await std::move(restoring);
    } catch (const std::exception &error) {
        if (view)
            notice(view, QString::fromUtf8(error.what()));
    }
    if (view)
        Q_EMIT view->restoreDone();
}

// The weak pointer stands for the screen that owns the cubit. It expires together with the
// screen's m_alive, and then the raw cubit pointer is left alone. The cubit is not used here after
// the wait.
QCoro::Task<void> runUndo(HistoryCubit *cubit, std::weak_ptr<int> alive)
{
    if (alive.expired())
        co_return;
    try {
        auto undoing = cubit->undoRestore();
        co_await std::move(undoing);
    } catch (const std::exception &) {
        // The holder has published what went wrong, or the project closed.
    }
}

} // namespace

// The title found in the open project wins. Without an open project, or when its structure lacks
// the id, the prefix decides: "note:7" gives "History of this note", another id "History of this
// document".
QString historyTitle(const std::optional<QString> &doc, const data::ProjectSession &session)
{
    if (!doc)
        return QStringLiteral("Snapshots");
    if (session.current())
        if (const std::optional<format::BinderNode> node = session.current()->structure.find(*doc))
            return QStringLiteral("History of ") + node->title;
    if (doc->startsWith(u"note:"))
        return QStringLiteral("History of this note");
    return QStringLiteral("History of this document");
}

// A snapshot's note is shown as written; only the label of the reason is put in lower case. With
// the note "Merge" and 3 changed files the project's list reads "Before: Merge · 3 files", and a
// document's list just "Before: Merge".
QString historySubtitle(const HistoryEntry &entry, bool ofDocument)
{
    const format::SnapshotManifest &m = entry.manifest;
    QString text = QStringLiteral("Before: ") + (m.note ? *m.note : format::label(m.reason).toLower());
    if (!ofDocument)
        text += QStringLiteral(" · ") + QString::number(entry.changed.size()) + QStringLiteral(" files");
    return text;
}

// The texts take the spare width and the reason stays at the right end. Subtitle and reason do not
// wrap, so a row's height does not depend on its width.
HistoryRow::HistoryRow(const HistoryEntry &entry, bool ofDocument, QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *time = new QLabel(snapshotTime(entry.manifest.createdAt), this);
    time->setObjectName(QStringLiteral("history.time"));
    time->setFont(shell::interFont(15, QFont::Medium));
    auto *subtitle = mutedLabel(historySubtitle(entry, ofDocument), 13, this);
    subtitle->setObjectName(QStringLiteral("history.subtitle"));
    subtitle->setWordWrap(false);
    texts->addWidget(time);
    texts->addWidget(subtitle);
    auto *reason = mutedLabel(format::label(entry.manifest.reason), 12, this);
    reason->setObjectName(QStringLiteral("history.reason"));
    reason->setWordWrap(false);
    row->addLayout(texts, 1);
    row->addWidget(reason, 0, Qt::AlignVCenter);
    // Presses over a label go to the button beneath it, so the whole row acts as one target.
    for (QLabel *l : {time, subtitle, reason})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The words are in child labels and the button has no text of its own, so assistive tools need
    // this name.
    setAccessibleName(time->text() + QStringLiteral(", ") + subtitle->text());
}

// The constructor always installs a layout, so it is not null here.
QSize HistoryRow::sizeHint() const
{
    return layout()->sizeHint();
}

// The base class leaves drawing to its subclasses. A press tints the row at 0.10 and hovering at
// 0.05. The focus frame is inset by 1 because its pen is 2 wide and centred on the line, so its
// outer half would otherwise fall outside the row. The dividing line is inset by 16, like the
// texts.
void HistoryRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    if (isDown() || underMouse())
        p.fillRect(rect(), shell::tolviColor(c.ink, isDown() ? 0.10 : 0.05));
    if (hasFocus()) {
        p.setPen(QPen(shell::tolviColor(c.primary), 2));
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    p.setPen(QPen(shell::tolviColor(c.line), 1));
    p.drawLine(16, height() - 1, width() - 16, height() - 1);
}

// Return and Enter click at once, on the press; other keys, Space among them, keep the handling of
// the base class.
void HistoryRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// The view keeps its own entry, as the list behind the sheet can be rebuilt while it is open. The
// cubit is only referred to and must outlive the view.
CompareView::CompareView(HistoryCubit &cubit, HistoryEntry entry, QWidget *parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_entry(std::move(entry))
{
    setObjectName(QStringLiteral("history.compareView"));
    const bool ofDocument = cubit.state().docPath.has_value();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 8, 24, 24);
    layout->setSpacing(12);
    auto *heading = new QLabel(QStringLiteral("Snapshot of ") + snapshotTime(m_entry.manifest.createdAt), this);
    heading->setObjectName(QStringLiteral("history.compareTitle"));
    heading->setProperty("tolviRole", QStringLiteral("heading"));
    heading->setFont(shell::literataFont(20, QFont::DemiBold));
    layout->addWidget(heading);
    layout->addWidget(mutedLabel(ofDocument
                                     ? QStringLiteral("If you restore, struck-through text goes and underlined text "
                                                      "comes back.")
                                     : QStringLiteral("Restoring changes these files back:"),
                                 13, this));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("history.compare"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stored as a plain QWidget and cast back in paintSurface, so it must not hold anything but a
    // QScrollArea.
    m_scroll = scroll;
    m_body = new QWidget;
    m_lines = new QVBoxLayout(m_body);
    m_lines->setContentsMargins(0, 0, 0, 0);
    m_lines->setSpacing(6);
    scroll->setWidget(m_body);
    layout->addWidget(scroll, 1);
    auto *restore = new QPushButton(QStringLiteral("Restore"), this);
    restore->setObjectName(QStringLiteral("history.restore"));
    restore->setProperty("tolviRole", QStringLiteral("filled"));
    restore->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restore->setMinimumHeight(44);
    // The button goes dead first, so a second click cannot start another restore while one runs.
    // The returned task may be dropped: a QCoro task starts when called and runs on without its
    // handle.
    connect(restore, &QPushButton::clicked, this, [this, restore] {
        restore->setEnabled(false);
        runRestore(this, &m_cubit, m_entry.manifest.id);
    });
    layout->addWidget(restore);
    // The listener brings later states; the direct call after it shows the comparison that
    // runCompare has already waited for.
    m_sub = cubit.listen([this](const HistoryState &state) { refresh(state); });
    refresh(cubit.state());
}

// The view is built before it has a place in the sheet, so its colours are looked up when it is
// shown, in the theme it then has.
void CompareView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    paintSurface();
}

// A change of theme while the sheet is open arrives as a palette change. paintSurface sets
// palettes on the inner widgets and not on this one, so it does not bring this event about again.
void CompareView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        paintSurface();
}

void CompareView::paintSurface()
{
    auto *scroll = static_cast<QScrollArea *>(m_scroll);
    const QColor surface = shell::tolviColor(shell::TolviThemeX::colors(this).surface);
    // Both roles are set because a background can be drawn from either. A widget that already has
    // the colour is skipped, which saves a needless round of palette events.
    for (QWidget *w : {scroll->viewport(), m_body}) {
        QPalette pal = w->palette();
        if (pal.color(QPalette::Window) == surface && pal.color(QPalette::Base) == surface)
            continue;
        pal.setColor(QPalette::Window, surface);
        pal.setColor(QPalette::Base, surface);
        w->setPalette(pal);
    }
}

QSize CompareView::sizeHint() const
{
    // As tall as the sheet lets it open.
    return {560, 4000};
}

void CompareView::refresh(const HistoryState &state)
{
    // Each state rebuilds the lines from nothing. An item taken from a layout belongs to the
    // caller, and a stretch has no widget, in which case the first delete gets null and does
    // nothing.
    while (QLayoutItem *item = m_lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A snapshot gone since it was listed compares as nothing.
    if (state.compareId != m_entry.manifest.id) {
        m_lines->addStretch(1);
        return;
    }
    if (!state.docPath) {
        for (const QString &path : state.compareFiles) {
            auto *line = new QLabel(path, m_body);
            line->setObjectName(QStringLiteral("history.file"));
            line->setFont(shell::interFont(14));
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_lines->addWidget(line);
        }
    } else {
        // One segment other than Same is enough to show the diff. A comparison that is empty or
        // holds only Same segments counts as unchanged, and a sentence takes the place of the
        // text.
        bool changed = false;
        for (const DiffSegment &s : state.compare)
            changed = changed || s.op != DiffOp::Same;
        if (!changed) {
            auto *same = mutedLabel(QStringLiteral("Same as your current text."), 14, m_body);
            same->setObjectName(QStringLiteral("history.same"));
            m_lines->addWidget(same);
        } else {
            auto *diff = new DiffText(state.compare, m_body);
            diff->setObjectName(QStringLiteral("history.diff"));
            m_lines->addWidget(diff);
        }
    }
    m_lines->addStretch(1);
}

// m_cubit is declared before m_shown, so the cubit exists when its state is copied. The rows are
// made from that copy, which keeps their positions in step with the list on show.
HistoryScreen::HistoryScreen(data::ProjectSession &session, std::optional<QString> doc,
                             editor::EditorDocumentPort &editor, QWidget *parent)
    : QWidget(parent)
    , m_cubit(std::make_unique<HistoryCubit>(session, doc, editor))
    , m_shown(m_cubit->state())
{
    setObjectName(QStringLiteral("history.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    addPageAppBar(this, layout, QStringLiteral("history.back"), historyTitle(doc, session),
                  QStringLiteral("history.title"));

    auto *body = new QWidget(this);
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    // Spinner, empty text, error and list share this space, and rebuild makes exactly one of them
    // visible.
    m_spinner = new shell::Spinner(32, body);
    m_spinner->setObjectName(QStringLiteral("history.loading"));
    stack->addWidget(m_spinner, 1, Qt::AlignCenter);
    m_empty = mutedLabel(QStringLiteral("Snapshots appear before every change Tolvi makes."), 15, body);
    m_empty->setObjectName(QStringLiteral("history.empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setContentsMargins(32, 0, 32, 0);
    stack->addWidget(m_empty, 1);
    m_error = new QLabel(body);
    m_error->setObjectName(QStringLiteral("history.error"));
    m_error->setFont(shell::interFont(15));
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setContentsMargins(32, 0, 32, 0);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(m_error, 1);
    m_scroll = new QScrollArea(body);
    m_scroll->setObjectName(QStringLiteral("history.list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack->addWidget(m_scroll, 1);
    layout->addWidget(body, 1);
    // Scrolling changes the value, while new rows or a resized window change the range. Either can
    // leave too little below the visible part, so both ask for more rows.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillView(); });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fillView(); });

    // The old state is copied first for the comparison in onState. m_shown must be replaced before
    // that call, because rebuild leads to addRows, which reads m_shown and not the state passed
    // along.
    m_sub = m_cubit->listen([this](const HistoryState &state) {
        const HistoryState previous = m_shown;
        m_shown = state;
        onState(previous, state);
    });
    // The first state is drawn and the listener is in place before loading begins, so what load
    // publishes reaches the screen.
    rebuild(m_shown);
    m_cubit->load();
}

// Listening stops first, so no state reaches a screen that is being taken down. The sheet's view
// refers to the cubit, so the sheet is rejected while the cubit still lives. Afterwards m_alive
// goes with the other members, and an undo still waiting for its turn gives up.
HistoryScreen::~HistoryScreen()
{
    m_sub = {};
    if (m_sheet)
        m_sheet->reject();
    m_cubit->close();
}

// A rebuild throws the rows away and starts again at the first batch, so only what the list itself
// shows leads to one. A state that differs just in its comparison leaves rows and scroll position
// alone.
void HistoryScreen::onState(const HistoryState &previous, const HistoryState &state)
{
    if (previous.entries != state.entries || previous.loading != state.loading || previous.error != state.error
        || previous.storageBytes != state.storageBytes)
        rebuild(state);
    // A message that merely stays in the state while something else changes is not shown again.
    if (state.message && state.message != previous.message)
        showMessage(*state.message);
}

void HistoryScreen::rebuild(const HistoryState &state)
{
    const bool list = !state.loading && !state.error && !state.entries.isEmpty();
    m_spinner->setVisible(state.loading);
    m_empty->setVisible(!state.loading && !state.error && state.entries.isEmpty());
    m_error->setVisible(!state.loading && state.error.has_value());
    m_error->setText(state.error.value_or(QString()));
    m_scroll->setVisible(list);
    // The old rows stay in the hidden scroll area until another list replaces them; fillView does
    // nothing while the area is hidden.
    if (!list)
        return;
    auto *column = new QWidget;
    column->setProperty("tolviRole", QStringLiteral("page"));
    m_list = new QVBoxLayout(column);
    m_list->setContentsMargins(0, 8, 0, 24);
    m_list->setSpacing(0);
    m_header = nullptr;
    if (!state.doc) {
        // Nothing thins the history, so the line promises nothing of it.
        m_header = mutedLabel(QStringLiteral("History uses ") + sizeText(state.storageBytes)
                                  + QStringLiteral(" on this device."),
                              13, column);
        m_header->setObjectName(QStringLiteral("history.header"));
        m_header->setContentsMargins(16, 4, 16, 8);
        m_list->addWidget(m_header);
    }
    // The stretch has to be there before the first row, since addRows inserts in front of the last
    // item. With a header the count is 2, so the first row goes in at 1, between header and
    // stretch.
    m_list->addStretch(1);
    m_scroll->setWidget(column); // deletes the rows of the last list
    // m_made is also the index of the next entry to get a row. addRows asks the scroll area for
    // the column, so it must come after setWidget.
    m_made = 0;
    addRows(batch);
}

// Adds a batch when less than one viewport height is left to scroll. With a maximum of 2400, a
// value of 1900 and a viewport of 600, the 500 left are too few. A list too short to scroll has 0
// left and is filled as well.
void HistoryScreen::fillView()
{
    if (!m_list || m_made >= m_shown.entries.size() || !m_scroll->isVisible())
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (bar->maximum() - bar->value() < m_scroll->viewport()->height())
        addRows(batch);
}

// Of 130 entries the calls make rows up to 60, then 120, then 130, where the minimum stops them.
void HistoryScreen::addRows(int count)
{
    QWidget *column = m_scroll->widget();
    const bool ofDocument = m_shown.doc.has_value();
    const int end = std::min(int(m_shown.entries.size()), m_made + count);
    for (; m_made < end; ++m_made) {
        auto *row = new HistoryRow(m_shown.entries.at(m_made), ofDocument, column);
        row->setObjectName(QStringLiteral("history.entry.") + QString::number(m_made));
        // The position is captured as a copy; m_made itself will have moved on by the time of the
        // click.
        connect(row, &QAbstractButton::clicked, this, [this, position = m_made] { openCompare(position); });
        m_list->insertWidget(m_list->count() - 1, row);
    }
    // The scroll bar's range is out of date until the new rows are laid out, so the check for more
    // waits a turn. The chain ends when enough is below the view or all rows are made.
    if (m_made < m_shown.entries.size())
        QTimer::singleShot(0, this, [this] { fillView(); });
}

// Ignores the click while a sheet is open. m_sheet is a QPointer, so it becomes null again when
// the sheet is deleted.
void HistoryScreen::openCompare(int position)
{
    if (position >= m_shown.entries.size() || m_sheet)
        return;
    // The callback uses this without a test of its own, because runCompare calls it only after it
    // has found the screen alive.
    runCompare(this, m_cubit.get(), m_shown.entries.at(position),
               [this](shell::BottomSheet *sheet) { m_sheet = sheet; });
}

void HistoryScreen::showMessage(const HistoryMessage &message)
{
    shell::SnackBarContent content;
    content.text = message.text;
    content.key = QStringLiteral("history.snack");
    content.duration = std::chrono::seconds(3);
    // The notice that a restore was undone does not offer an undo itself. A message with the
    // action stays for 6 seconds instead of 3, to leave time to reach it.
    if (message.text != HistoryCubit::restoreUndone && m_cubit->canUndoRestore()) {
        content.actionLabel = QStringLiteral("Undo");
        content.duration = std::chrono::seconds(6);
        // On the next turn: the bar that offered it is hidden after its
        // action runs, and must not take the undo's own notice with it.
        content.onAction = [this] {
            // The screen is the timer's context, so if it is destroyed before the next turn the
            // call is dropped.
            QTimer::singleShot(0, this, [cubit = m_cubit.get(), alive = std::weak_ptr<int>(m_alive)] {
                runUndo(cubit, alive);
            });
        };
    }
    shell::SnackBarArea &area = shell::SnackBarArea::of(window());
    // Hiding comes first; after show it could take away the message just added.
    area.hideCurrent();
    area.show(std::move(content));
}

// Returns an empty page at once and fills it on the next turn, either with the screen or with a
// notice. As the page is the timer's context, nothing runs for a page deleted in between.
QWidget *makeHistoryPage(std::optional<QString> doc)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("history.page"));
    page->setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made once the page can reach the root's values.
    QTimer::singleShot(0, page, [page, layout, doc] {
        const Providers *providers = Providers::of(page);
        if (providers && providers->has<data::ProjectSession>() && providers->has<editor::EditorBloc>()) {
            layout->addWidget(new HistoryScreen(providers->get<data::ProjectSession>(), doc,
                                                providers->get<editor::EditorBloc>(), page));
            return;
        }
        addUnavailableNotice(page, layout, QStringLiteral("history.unavailable"), QStringLiteral("The snapshot history is not available in this build yet."));
    });
    return page;
}

} // namespace tolvi::contents::ui
