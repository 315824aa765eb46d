/*
 * Shows dialogs and bottom sheets as child widgets inside an existing window, over a dimming
 * scrim, and lets coroutines wait for their result. Presenting a dialog creates the scrim,
 * reparents the dialog into it, and sizes it through placement(), which runs again whenever the
 * window resizes. Accepting, rejecting or destroying the dialog emits finished, which restores
 * focus, hides the scrim and queues the waiting coroutine. The scrim owns the dialog from then on,
 * so deleting the scrim deletes both, and an awaited dialog stays alive until release() is called.
 */
#include "shell/ui/modalhost.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>
#include <stdexcept>

namespace tolvi::shell {

namespace {

// Dims the window under a dialog and stands for "outside" it: a press on it
// dismisses a dismissible dialog. It follows the window's size.
class Scrim : public QWidget
{
public:
    Scrim(QWidget *window, TolviDialog *dialog) : QWidget(window), m_dialog(dialog)
    {
        setObjectName(QStringLiteral("modal.scrim"));
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window is only observed: returning false below lets it handle its own resize as
        // usual.
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            if (m_dialog)
                m_dialog->setGeometry(m_dialog->placement(rect()));
        }
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 138));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting keeps the press from reaching the page behind. Presses the dialog itself
        // ignores propagate up to here as its parent, so the geometry test is what stops a click
        // on its empty surface from dismissing it.
        event->accept();
        if (m_dialog && m_dialog->isDismissible() && !m_dialog->geometry().contains(event->position().toPoint()))
            m_dialog->reject();
    }

private:
    QPointer<TolviDialog> m_dialog;
};

// Resumes the waiting coroutine from the event loop once the dialog
// finishes, also when it finishes by going away with its window (its
// destructor reports that), which a signal awaiter would never see.
struct FinishedAwaiter
{
    QPointer<TolviDialog> dialog;
    std::shared_ptr<int> result;

    bool await_ready() const { return !dialog; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The application object is the context because the dialog may be in its destructor when
        // it emits. The result is shared between the lambda and the awaiter, and stays Rejected if
        // no dialog was there to wait for.
        QObject::connect(
            dialog, &QDialog::finished, QCoreApplication::instance(),
            [waiting, result = result](int code) {
                *result = code;
                // Queued, so the coroutine runs after the emission has unwound and may then delete
                // the dialog without pulling it out from under its own signal.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [waiting] { waiting.resume(); },
                                          Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
    }
    int await_resume() const { return *result; }
};

bool isInside(const QWidget *w, const QWidget *ancestor)
{
    for (; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

} // namespace

TolviDialog::TolviDialog(QWidget *context) : QDialog(nullptr)
{
    if (!context || !context->window())
        throw std::logic_error("TolviDialog: no window to open over");
    m_window = context->window();
    setProperty("tolviRole", QStringLiteral("dialog"));
    // Connected before any awaiter can be, so focus and scrim are settled before a waiting
    // coroutine resumes. It covers accept and reject alike.
    connect(this, &QDialog::finished, this, [this] {
        m_finished = true;
        if (m_focusBefore)
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        if (m_scrim) {
            m_scrim->hide();
            // Whoever awaits the dialog reads it first and deletes it then.
            if (!m_awaited)
                m_scrim->deleteLater();
        }
    });
}

TolviDialog::~TolviDialog()
{
    // A dialog that goes without finishing (its window closed) still ends
    // whoever waits for it.
    if (!m_finished) {
        m_finished = true;
        Q_EMIT finished(QDialog::Rejected);
    }
}

QWidget *TolviDialog::scrim() const
{
    return m_scrim;
}

void TolviDialog::present(bool untilReleased)
{
    m_awaited = untilReleased;
    if (!m_window)
        return;
    // Taken before show(), since showEvent() moves the focus into the dialog.
    m_focusBefore = m_window->focusWidget();
    auto *scrim = new Scrim(m_window, this);
    m_scrim = scrim;
    // Qt::Widget turns the dialog from a top-level window into a plain child, so its geometry is
    // in scrim coordinates. setParent() also hides it, hence the show() at the end.
    setParent(scrim, Qt::Widget);
    scrim->show();
    scrim->raise();
    setGeometry(placement(scrim->rect()));
    show();
}

QRect TolviDialog::placement(const QRect &area) const
{
    // The inner max keeps the upper bound from falling below 280, which std::clamp requires. In an
    // area 400 wide, a hint of 500 is cut to 352, leaving 24 on each side; in one 300 wide, both
    // bounds are 280.
    const int width = std::clamp(std::max(sizeHint().width(), m_preferredWidth), 280, std::min(560, std::max(280, area.width() - 48)));
    const int height = std::min(hasHeightForWidth() ? heightForWidth(width) : sizeHint().height(), area.height() - 48);
    return QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
}

void TolviDialog::paintEvent(QPaintEvent *)
{
    // Surface with corners rounded 28; a sheet rounds only its top ones, its
    // lower edge lies on the window's.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Active, QPalette::Base));
    QRectF r = rect();
    if (qobject_cast<BottomSheet *>(this))
        r.adjust(0, 0, 0, 28);
    p.drawRoundedRect(r, 28, 28);
}

void TolviDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Content that already chose its own focus widget keeps it; otherwise the first widget that
    // accepts Tab gets it.
    if (!focusWidget() || !isInside(focusWidget(), this))
        focusNextPrevChild(true);
}

void TolviDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is consumed even when the dialog is not dismissible, because QDialog's own handler
    // would reject it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (m_dismissible)
            reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

// As a child widget the dialog shares the window's focus chain, so page widgets turn up in the
// walk and are skipped by isInside(). Coming back to the start without a match returns false and
// leaves the focus where it was; the guard bounds the loop.
bool TolviDialog::focusNextPrevChild(bool next)
{
    // Tab walks this dialog's own chain and wraps, never out to the page
    // behind the scrim.
    QWidget *start = focusWidget() && isInside(focusWidget(), this) ? focusWidget() : this;
    QWidget *w = start;
    for (int guard = 0; guard < 10000; ++guard) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start)
            break;
        if (w != this && isInside(w, this) && w->isVisibleTo(this) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

QCoro::Task<int> showModal(TolviDialog *dialog)
{
    // The dialog can be destroyed together with its window during the wait, so it is checked again
    // before release().
    QPointer<TolviDialog> guard = dialog;
    auto waiting = showAndWait(dialog);
    const int result = co_await waiting;
    if (guard)
        guard->release();
    co_return result;
}

// Leaves the finished dialog alive but hidden, so the caller can read its fields; the caller must
// then call release(), as showModal() does.
QCoro::Task<int> showAndWait(TolviDialog *dialog)
{
    dialog->present(true);
    FinishedAwaiter finishing{dialog, std::make_shared<int>(QDialog::Rejected)};
    const int result = co_await finishing;
    co_return result;
}

void TolviDialog::release()
{
    // Deleting the scrim takes the dialog with it as its child. A dialog that has no scrim deletes
    // itself.
    if (m_scrim)
        m_scrim->deleteLater();
    else
        deleteLater();
}

BottomSheet::BottomSheet(QWidget *context, QWidget *content, SheetOptions options)
    : TolviDialog(context), m_content(content), m_options(options)
{
    setProperty("tolviRole", QStringLiteral("sheet"));
    setDismissible(options.dismissible);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (options.dragHandle) {
        m_handle = new QWidget(this);
        m_handle->setObjectName(QStringLiteral("sheet.handle"));
        m_handle->setFixedHeight(36);
        m_handle->setCursor(Qt::SizeVerCursor);
        auto *bar = new QFrame(m_handle);
        bar->setProperty("tolviRole", QStringLiteral("dragHandle"));
        auto *row = new QHBoxLayout(m_handle);
        // Margins of 16 above and below leave 4 of the handle's 36 for the bar, while the whole
        // strip can be grabbed.
        row->setContentsMargins(0, 16, 0, 16);
        row->addWidget(bar, 0, Qt::AlignCenter);
        m_handle->installEventFilter(this);
        column->addWidget(m_handle);
    }
    // The sheet owns the content from here, so it goes when the sheet is released and must not be
    // used after that.
    content->setParent(this);
    column->addWidget(content, 1);
}

int BottomSheet::openingHeight(const QRect &area) const
{
    if (m_options.fullHeight)
        return area.height();
    const int wanted = sizeHint().height();
    return std::min(wanted, int(area.height() * m_options.startFraction));
}

QRect BottomSheet::placement(const QRect &area) const
{
    // Zero means not yet placed: the first call fixes the opening height, and later ones keep the
    // current height, only clamped to the area.
    if (m_opening == 0) {
        m_opening = openingHeight(area);
        m_height = m_opening;
    }
    // Taking the larger fraction keeps a small maxFraction from cutting the opening height: with
    // 0.6 to start, 0.5 at most and an area 800 high, the cap is 480.
    const int cap = m_options.fullHeight ? area.height() : int(area.height() * std::max(m_options.maxFraction, m_options.startFraction));
    m_height = std::clamp(m_height, 0, cap);
    const int width = std::min(area.width(), 640);
    // QRect::bottom() is one less than top plus height, so the 1 puts the sheet flush with the
    // lower edge: in an area 800 high, a sheet of 400 starts at 799 + 1 - 400 = 400.
    return QRect(area.x() + (area.width() - width) / 2, area.bottom() + 1 - m_height, width, m_height);
}

// Measures the content again after it changed, at the width placement() will give it, and makes
// the result the new opening height. This discards any height the user dragged to.
void BottomSheet::fitContent()
{
    if (!parentWidget() || m_options.fullHeight)
        return;
    const QRect area = parentWidget()->rect();
    const int width = std::min(area.width(), 640);
    const int wanted = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    m_opening = std::min(wanted, int(area.height() * m_options.startFraction));
    m_height = m_opening;
    setGeometry(placement(area));
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_handle)
        return TolviDialog::eventFilter(watched, event);
    // Only mouse events are QMouseEvents: the handle also gets paint, show
    // and hover events, so the cast waits for the type.
    const auto pointerY = [event] { return int(static_cast<QMouseEvent *>(event)->globalPosition().y()); };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so without this case a quick second
    // grab would not start a drag.
    case QEvent::MouseButtonDblClick:
        m_dragFrom = pointerY();
        m_heightAtPress = m_height;
        return true;
    case QEvent::MouseMove:
        if (m_dragFrom >= 0 && parentWidget()) {
            // Moving up lowers y and so raises the height: pressed at 700 with height 400, a
            // pointer at 600 gives 500, which placement() then clamps.
            m_height = m_heightAtPress + (m_dragFrom - pointerY());
            setGeometry(placement(parentWidget()->rect()));
        }
        return true;
    case QEvent::MouseButtonRelease:
        if (m_dragFrom >= 0) {
            m_height = m_heightAtPress + (m_dragFrom - pointerY());
            m_dragFrom = -1;
            if (parentWidget())
                setGeometry(placement(parentWidget()->rect()));
            // With an opening height of 400, letting go at 150 dismisses the sheet, at 250 springs
            // it back to 400, and at 500 leaves it there. A sheet that is not dismissible springs
            // back from any lower height.
            if (isDismissible() && m_height < m_opening / 2)
                reject();
            else if (m_height < m_opening && parentWidget()) {
                m_height = m_opening;
                setGeometry(placement(parentWidget()->rect()));
            }
        }
        return true;
    default:
        return false;
    }
}

QCoro::Task<int> showSheet(QWidget *context, QWidget *content, SheetOptions options)
{
    auto *sheet = new BottomSheet(context, content, options);
    auto showing = showModal(sheet);
    const int result = co_await showing;
    co_return result;
}

} // namespace tolvi::shell
