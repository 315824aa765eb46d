#pragma once

#include "common/state/subscription.h"
#include "narration/audioprerendererport.h"
#include "narration/performancescubit.h"
#include "shell/ui/modalhost.h"

#include <functional>

class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace tolvi::narration {
class AudioPrerenderer;
}

namespace tolvi::narration::ui {

// Auditions the takes of one segment: a row per take (play, "In use" or
// "Use this"), a time line, the last failure, and "Make 3 more". Up and Down
// hop between made takes at the same point, Space plays or pauses. Rebuilt
// from every state of its holder.
class PerformancesDialog : public shell::TolviDialog
{
    Q_OBJECT
public:
    PerformancesDialog(QWidget *context, PerformancesCubit &cubit);
    ~PerformancesDialog() override;

    // A key press as the dialog handles it; false when it is not one of its
    // keys (held-key repeats and releases are never handled).
    bool handleKey(QKeyEvent *event);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Rows
    {
        QList<std::optional<std::chrono::microseconds>> takes;
        int chosen = -1;
        int selected = -1;
        bool playing = false;
        bool loaded = false;
        bool operator==(const Rows &) const = default;
    };

    void rebuild();
    void refit();
    void buildRows(const PerformancesState &s);
    QWidget *row(const PerformancesState &s, int i);

    PerformancesCubit &m_cubit;
    QWidget *m_list;
    QVBoxLayout *m_rows;
    QProgressBar *m_loading;
    QLabel *m_at;
    QSlider *m_seek;
    QLabel *m_length;
    QLabel *m_error;
    QPushButton *m_more;
    std::optional<Rows> m_built;
    Subscription m_listening;
};

// Opens the performances dialog of a segment over `context`'s window with a
// holder of its own, starts loading (a failure is dropped), and closes the
// holder once the dialog has closed by any means; `closed` runs after that.
PerformancesDialog *showPerformances(QWidget *context, AudioPrerenderer &prerenderer, SegmentAt segment,
                                     std::function<void()> closed = {});

} // namespace tolvi::narration::ui
