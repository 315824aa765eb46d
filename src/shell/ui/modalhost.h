#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

namespace tolvi::shell {

// A dialog or sheet laid over the main window above a dimming scrim (black at
// 54 %), the way every subsystem shows one. It is a QDialog inside the
// window rather than a window of its own, so it follows the window and its
// theme; several open at once stack, the newest on top, and close in order.
// Escape and a click on the scrim reject it, except when it is not
// dismissible, when only its own buttons close it. Tab stays inside it.
// UI thread.
class TolviDialog : public QDialog
{
    Q_OBJECT
public:
    // `context` is any widget of the window it opens over.
    explicit TolviDialog(QWidget *context);
    ~TolviDialog() override;

    void setDismissible(bool dismissible) { m_dismissible = dismissible; }
    // Wider than its content needs, where the window allows.
    void setPreferredWidth(int width) { m_preferredWidth = width; }
    bool isDismissible() const { return m_dismissible; }

    // Lays the scrim over the window and shows the dialog on it. The scrim
    // and the dialog go when it finishes, or, with `untilReleased`, hide
    // then and go on release(), so that the caller can read it first.
    void present(bool untilReleased = false);
    // Deletes the scrim and the dialog (deferred).
    void release();
    // The scrim it is shown on (null before present()).
    QWidget *scrim() const;

    // Where the dialog sits in a window of `area`: centred, 280 to 560 wide.
    virtual QRect placement(const QRect &area) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_scrim;
    QPointer<QWidget> m_focusBefore;
    bool m_dismissible = true;
    int m_preferredWidth = 0;
    bool m_finished = false;
    bool m_awaited = false;
};

// Presents the dialog and waits for it to finish; gives its result code
// (QDialog::Rejected when dismissed, or when the window went away). The
// dialog is deleted afterwards. The wait ends on the event loop, not inside
// the click that closed the dialog.
QCoro::Task<int> showModal(TolviDialog *dialog);
// The same, but the finished dialog stays (hidden) until its release(), for
// callers that read it after the wait.
QCoro::Task<int> showAndWait(TolviDialog *dialog);

// How a bottom sheet sizes itself, as fractions of the window's height.
struct SheetOptions
{
    // The sheet opens at its content's height, at most this much.
    double startFraction = 9.0 / 16.0;
    // Dragging the handle up grows it to at most this much.
    double maxFraction = 1.0;
    // The whole window's height, whatever the content.
    bool fullHeight = false;
    bool dismissible = true;
    bool dragHandle = true;
};

// A sheet anchored at the bottom of the window, at most 640 wide, in
// `surface` with rounded top corners and an optional drag handle. Dragging
// the handle resizes it between the fractions; dragged below half its
// opening height, a dismissible sheet closes.
class BottomSheet : public TolviDialog
{
    Q_OBJECT
public:
    // Takes `content` as its child.
    BottomSheet(QWidget *context, QWidget *content, SheetOptions options = {});

    QWidget *content() const { return m_content; }
    const SheetOptions &options() const { return m_options; }
    // The height the sheet has now, in logical pixels (0: not laid out yet).
    int sheetHeight() const { return m_height; }

    QRect placement(const QRect &area) const override;
    // Opens again at its content's height (within the opening fraction), for
    // content that changed after the sheet opened (a list that loaded).
    void fitContent();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int openingHeight(const QRect &area) const;

    QWidget *m_content;
    QWidget *m_handle = nullptr;
    SheetOptions m_options;
    mutable int m_height = 0;
    mutable int m_opening = 0;
    int m_dragFrom = -1;
    int m_heightAtPress = 0;
};

QCoro::Task<int> showSheet(QWidget *context, QWidget *content, SheetOptions options = {});

} // namespace tolvi::shell
