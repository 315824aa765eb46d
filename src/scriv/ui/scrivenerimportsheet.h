#pragma once

#include "common/state/subscription.h"
#include "scriv/import/scrivenerimportcubit.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QScrollArea;

namespace tolvi::scriv::ui {

// The import sheet: one view per phase of the import state holder (named
// "scriv.sheet." + the phase), following its states while it checks and
// imports. It closes once: by itself when the holder reaches done (giving
// that state) or idle, from the first frame on; by "Cancel" or "Close",
// which reset the holder; or by Back and Escape, which it refuses while the
// holder checks or imports. UI thread; the holder outlives the sheet.
class ScrivenerImportSheet : public QWidget
{
    Q_OBJECT
public:
    explicit ScrivenerImportSheet(ScrivenerImportCubit &cubit, QWidget *parent = nullptr);

    bool isClosed() const { return m_closed; }
    // The done state the sheet closed with; nothing for any other close.
    const std::optional<ScrivImportState> &result() const { return m_result; }
    // Back or Escape: false while the holder checks or imports. Otherwise
    // true, and a first close resets the holder.
    bool allowBack();
    // The height the current view needs at `width`.
    int preferredHeight(int width) const;

signals:
    // The sheet closed itself (by the state or a button): its host goes.
    void closeRequested();
    // The view changed to another phase or other sentences: its height may differ.
    void viewChanged();

private:
    void render(const ScrivImportState &state);
    void rebuild(const ScrivImportState &state);
    void updateProgress(const ScrivImportState &state);
    void closeIfOver(const ScrivImportState &state);
    void closeByButton();

    ScrivenerImportCubit &m_cubit;
    Subscription m_sub;
    bool m_closed = false;
    bool m_firstFrame = false;
    std::optional<ScrivImportState> m_result;
    std::optional<ScrivImportState> m_shown;

    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_view;
    QProgressBar *m_progress = nullptr;
    QLabel *m_line = nullptr;
};

// Shows the import sheet over `context`'s window as a sheet that neither a
// click outside nor a drag dismisses; completes when it closes, with the done
// state it closed with, or nothing.
QCoro::Task<std::optional<ScrivImportState>> showScrivenerImportSheet(QWidget *context, ScrivenerImportCubit &cubit);

} // namespace tolvi::scriv::ui
