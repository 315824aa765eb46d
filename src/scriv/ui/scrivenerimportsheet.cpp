/*
 * Shows the import to the user as a bottom sheet that follows the cubit's states until it ends. A
 * published state goes through render(), which builds a new view when what it shows has changed
 * and otherwise only updates the progress. The sheet can end by a state (Done or Idle), by a
 * button, or by Escape through the host's reject(). These ways share m_closed, so that only the
 * first counts. showScrivenerImportSheet() waits for the dialog and gives a state only when the
 * sheet ended on Done.
 */
#include "scriv/ui/scrivenerimportsheet.h"

#include "scriv/ui/scrivsheetparts.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvi::scriv::ui {

namespace {

// Keeps what follows the first dot of the phase's text; a text without a dot would give an empty
// name. The result becomes part of the view's object name.
QString memberName(ScrivImportPhase phase)
{
    return toString(phase).section(QLatin1Char('.'), 1);
}

bool isBusy(ScrivImportPhase phase)
{
    return phase == ScrivImportPhase::Checking || phase == ScrivImportPhase::Importing;
}

QString titleOf(const ScrivImportState &state)
{
    switch (state.phase) {
    case ScrivImportPhase::Blocked:
        return QStringLiteral("Tolvi can\u2019t import this project");
    case ScrivImportPhase::Confirm:
        return QStringLiteral("Before you import");
    case ScrivImportPhase::Importing:
        return QStringLiteral("Importing") + (state.sourceName ? QLatin1Char(' ') + *state.sourceName : QString())
            + QStringLiteral("\u2026");
    case ScrivImportPhase::Failed:
        return QStringLiteral("Nothing was imported");
    // These phases share the checking title: Idle can be drawn when the sheet opens before a check
    // has published anything, and Done only until the sheet closes.
    case ScrivImportPhase::Idle:
    case ScrivImportPhase::Checking:
    case ScrivImportPhase::Done:
        break;
    }
    return QStringLiteral("Checking the project\u2026");
}

// With done 3 and total 12 the line begins "3 of 12 items. "; while the total is still 0 only the
// note shows.
QString progressLine(const ScrivImportState &state)
{
    if (state.total >= 1)
        return QString::number(state.done) + QStringLiteral(" of ") + QString::number(state.total)
            + QStringLiteral(" items. ") + importCopyNote();
    return importCopyNote();
}

// What the view shows besides the progress: a rebuild is needed only when
// one of these changes.
bool sameView(const ScrivImportState &a, const ScrivImportState &b)
{
    // A field newly drawn by rebuild() has to be compared here too, or a change in it alone leaves
    // the old view standing.
    return a.phase == b.phase && a.warnings == b.warnings && a.sourceName == b.sourceName && a.message == b.message;
}

// Starts at the widget itself and climbs its parents; null while the sheet is not yet inside a
// dialog, as during its constructor.
QDialog *hostDialog(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (auto *dialog = qobject_cast<QDialog *>(w))
            return dialog;
    return nullptr;
}

QLabel *mutedLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("tolviRole", QStringLiteral("muted"));
    label->setWordWrap(true);
    // Plain text, so that characters that look like markup are shown as they are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The bottom sheet of the import: only its own buttons and the state close
// it, Escape only when the sheet allows it, and it sizes itself to the view
// of the moment (a bottom sheet keeps its opening height otherwise).
class ImportSheetHost : public shell::BottomSheet
{
public:
    ImportSheetHost(QWidget *context, ScrivenerImportSheet *sheet)
        : shell::BottomSheet(context, sheet, options()), m_sheet(sheet)
    {
        // The qualified call goes past reject(), so a close the sheet has already decided on does
        // not ask allowBack() again.
        connect(sheet, &ScrivenerImportSheet::closeRequested, this, [this] { QDialog::done(QDialog::Accepted); });
        connect(sheet, &ScrivenerImportSheet::viewChanged, this, [this] {
            if (parentWidget())
                setGeometry(placement(parentWidget()->rect()));
        });
    }

    void reject() override
    {
        // allowBack() is more than a question: when it agrees it also resets the cubit, so it is
        // called only when the dialog is really about to close.
        if (!m_sheet || m_sheet->allowBack())
            shell::BottomSheet::reject();
    }

    // Centred at the bottom of the area, at most 640 wide and nine tenths of its height. In an
    // area of 1000 by 800 at the origin, a wanted height of 900 becomes 720, giving x 180 and y
    // 80. QRect::bottom() is the last row inside (799), hence the 1 added.
    QRect placement(const QRect &area) const override
    {
        const int width = std::min(area.width(), 640);
        const int wanted = m_sheet ? m_sheet->preferredHeight(width) : sizeHint().height();
        const int height = std::clamp(wanted, 0, int(area.height() * 0.9));
        return QRect(area.x() + (area.width() - width) / 2, area.bottom() + 1 - height, width, height);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            reject();
            return;
        }
        shell::BottomSheet::keyPressEvent(event);
    }

private:
    // Static, because it is called for the base class's argument, before this object's own members
    // exist.
    static shell::SheetOptions options()
    {
        shell::SheetOptions o;
        o.dismissible = false;
        o.dragHandle = false;
        return o;
    }

    QPointer<ScrivenerImportSheet> m_sheet;
};

} // namespace

ScrivenerImportSheet::ScrivenerImportSheet(ScrivenerImportCubit &cubit, QWidget *parent)
    : QWidget(parent), m_cubit(cubit)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    // Drawn before listening, so a view exists from the start; the listener then handles only
    // changes.
    render(m_cubit.state());
    m_sub = m_cubit.listen([this](const ScrivImportState &state) {
        if (m_closed)
            return;
        render(state);
        if (m_firstFrame)
            closeIfOver(state);
    });
    // A sheet cannot close before it has been shown: states reached before
    // then (a picker cancelled at once) are looked at after the first frame.
    QTimer::singleShot(0, this, [this] {
        m_firstFrame = true;
        if (!m_closed)
            closeIfOver(m_cubit.state());
    });
}

// Refuses while the cubit is busy. Otherwise the first call ends the sheet without a result;
// closeRequested is not emitted, since the caller closes the dialog itself. m_closed is set before
// the reset, so that a state published by it finds the listener already silent.
bool ScrivenerImportSheet::allowBack()
{
    if (isBusy(m_cubit.state().phase))
        return false;
    if (!m_closed) {
        m_closed = true;
        m_cubit.reset();
    }
    return true;
}

// Measures the view's own layout instead of the scroll area, whose size hint does not follow the
// wrapped text. Wrapped labels make the height depend on the width, so the width the sheet will
// get must be passed.
int ScrivenerImportSheet::preferredHeight(int width) const
{
    if (!m_view || !m_view->layout())
        return sizeHint().height();
    QLayout *layout = m_view->layout();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

// Idle closes the sheet with no result, while Done keeps the whole state for the caller. The
// result is stored before the signal, which may end the dialog at once.
void ScrivenerImportSheet::closeIfOver(const ScrivImportState &state)
{
    if (m_closed || (state.phase != ScrivImportPhase::Done && state.phase != ScrivImportPhase::Idle))
        return;
    m_closed = true;
    if (state.phase == ScrivImportPhase::Done)
        m_result = state;
    emit closeRequested();
}

// Unlike allowBack() it does not ask whether the cubit is busy, so Cancel works during a check.
void ScrivenerImportSheet::closeByButton()
{
    if (m_closed)
        return;
    m_closed = true;
    m_cubit.reset();
    emit closeRequested();
}

void ScrivenerImportSheet::render(const ScrivImportState &state)
{
    if (!m_shown || !sameView(*m_shown, state))
        rebuild(state);
    m_shown = state;
    updateProgress(state);
}

void ScrivenerImportSheet::rebuild(const ScrivImportState &state)
{
    // Read before the old view is taken out and hidden, which would lose the focus.
    const bool hadFocus = m_view && m_view->isAncestorOf(QApplication::focusWidget());
    // Taken out first, because setWidget() further down deletes at once a widget the scroll area
    // still holds.
    if (m_view) {
        // The old view may hold the button being clicked: it goes later.
        m_scroll->takeWidget();
        m_view->hide();
        m_view->deleteLater();
    }
    // Both belonged to the old view. Phases without a bar or line leave them null, and
    // updateProgress() relies on that.
    m_progress = nullptr;
    m_line = nullptr;

    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("scriv.sheet.") + memberName(state.phase));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    auto *title = new QLabel(titleOf(state), view);
    title->setObjectName(QStringLiteral("scriv.title"));
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setFont(shell::titleFont());
    title->setWordWrap(true);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);

    auto bar = [&] {
        m_progress = new QProgressBar(view);
        m_progress->setObjectName(QStringLiteral("scriv.progress"));
        m_progress->setTextVisible(false);
        m_progress->setFixedHeight(4);
        m_progress->setRange(0, 0);
        column->addWidget(m_progress);
    };
    auto bullets = [&] {
        for (const QString &sentence : state.warnings)
            column->addWidget(new BulletLine(sentence, view));
    };
    QStringList buttons; // keys, in the order they stand
    switch (state.phase) {
    case ScrivImportPhase::Checking:
        bar();
        column->addWidget(mutedLine(importCopyNote(), view));
        buttons << QStringLiteral("scriv.cancel");
        break;
    case ScrivImportPhase::Blocked:
        bullets();
        column->addWidget(mutedLine(unchangedNote(), view));
        buttons << QStringLiteral("scriv.close");
        break;
    case ScrivImportPhase::Confirm:
        bullets();
        column->addWidget(mutedLine(importCopyNote(), view));
        buttons << QStringLiteral("scriv.cancel") << QStringLiteral("scriv.continue");
        break;
    // No button here, and allowBack() refuses too, so only a new state from the cubit ends this
    // view.
    case ScrivImportPhase::Importing:
        bar();
        m_line = mutedLine(QString(), view);
        m_line->setObjectName(QStringLiteral("scriv.line"));
        column->addWidget(m_line);
        break;
    case ScrivImportPhase::Failed: {
        auto *error = new QLabel(state.message.value_or(QStringLiteral("Something went wrong.")), view);
        error->setObjectName(QStringLiteral("scriv.error"));
        error->setWordWrap(true);
        error->setTextFormat(Qt::PlainText);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(error);
        column->addWidget(mutedLine(unchangedNote(), view));
        buttons << QStringLiteral("scriv.close");
        break;
    }
    case ScrivImportPhase::Idle:
    case ScrivImportPhase::Done:
        break;
    }

    QPushButton *first = nullptr;
    if (!buttons.isEmpty()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addStretch(1);
        for (const QString &key : buttons) {
            auto *button = new QPushButton(view);
            button->setObjectName(key);
            if (key == u"scriv.cancel") {
                button->setText(QStringLiteral("Cancel"));
                button->setProperty("tolviRole", QStringLiteral("text"));
                connect(button, &QPushButton::clicked, this, [this] { closeByButton(); });
            } else if (key == u"scriv.close") {
                button->setText(QStringLiteral("Close"));
                button->setProperty("tolviRole", QStringLiteral("filled"));
                connect(button, &QPushButton::clicked, this, [this] { closeByButton(); });
            } else {
                // Every key other than cancel and close lands here, so a new key needs its own
                // branch or it would start the import.
                button->setText(QStringLiteral("Import anyway"));
                button->setProperty("tolviRole", QStringLiteral("filled"));
                connect(button, &QPushButton::clicked, this, [this] {
                    // The holder ignores a second press: it is importing by then.
                    m_cubit.continueImport();
                });
            }
            // The first button is the one that may get the focus; when confirming, that is Cancel
            // rather than "Import anyway".
            if (!first)
                first = button;
            row->addWidget(button);
        }
        column->addSpacing(4);
        column->addLayout(row);
    }
    // Takes up spare height, so that the rows stay together at the top.
    column->addStretch(1);
    m_scroll->setWidget(view);
    // On the sheet's own surface (setWidget turns the fill on).
    view->setAutoFillBackground(false);
    m_view = view;
    // A view that replaced the focused one hands the focus on inside the
    // sheet, so that Tab and Escape stay with it.
    if (hadFocus || (isVisible() && !isAncestorOf(QApplication::focusWidget()))) {
        // Without a button, as while importing, the dialog itself takes the focus and so still
        // receives the keys.
        if (first)
            first->setFocus(Qt::OtherFocusReason);
        else if (QDialog *host = hostDialog(this))
            host->setFocus(Qt::OtherFocusReason);
    }
    emit viewChanged();
}

void ScrivenerImportSheet::updateProgress(const ScrivImportState &state)
{
    if (m_progress && state.phase == ScrivImportPhase::Importing && state.total > 0) {
        m_progress->setRange(0, state.total);
        // QProgressBar ignores a value outside its range, so 13 of 12 is shown as a full bar.
        m_progress->setValue(std::clamp(state.done, 0, state.total));
    } else if (m_progress) {
        // No count yet: the bar runs without a value.
        m_progress->setRange(0, 0);
    }
    if (m_line)
        m_line->setText(progressLine(state));
}

QCoro::Task<std::optional<ScrivImportState>> showScrivenerImportSheet(QWidget *context, ScrivenerImportCubit &cubit)
{
    auto *sheet = new ScrivenerImportSheet(cubit);
    auto *host = new ImportSheetHost(context, sheet);
    // The dialog or the sheet may be destroyed during the wait, so both are checked before use
    // afterwards.
    QPointer<ImportSheetHost> guard(host);
    QPointer<ScrivenerImportSheet> content(sheet);
    QCoro::Task<int> shown = shell::showAndWait(host);
    co_await std::move(shown);
    std::optional<ScrivImportState> result;
    // Copied before the host is released, so the result does not depend on the sheet outliving it.
    if (content)
        result = content->result();
    if (guard)
        guard->release();
    co_return result;
}

} // namespace tolvi::scriv::ui
