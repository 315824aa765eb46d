#pragma once

#include "common/state/lifetime.h"
#include "common/state/subscription.h"
#include "narration/audiobookformat.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace tolvi {
class Clock;
class ClockTimer;
}

namespace tolvi::shell {
class FileService;
class SettingsCubit;
}

namespace tolvi::narration {
class AudiobookCubit;
struct AudiobookState;
}

namespace tolvi::narration::ui {

// The audiobook's screen ("audiobook.screen"): the format and the files to
// make, the reading speed, and a button that asks for a folder and starts the
// render; while it runs a progress card ("audiobook.progress") with Stop,
// after it the outcome ("audiobook.outcome") with Clear. It keeps only the
// chosen format and layout; everything else is the holder's state, rebuilt
// on every change and, while a render runs and the screen shows, every
// second on the clock, so the time left moves. The render goes on when the
// screen goes. UI thread; the holder, the settings, the files and the clock
// must outlive it.
class AudiobookScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds refreshEvery{1};

    AudiobookScreen(AudiobookCubit &audiobook, shell::SettingsCubit &settings, shell::FileService &files,
                    Clock &clock, QWidget *parent = nullptr);
    ~AudiobookScreen() override;

    AudiobookFormat format() const { return m_format; }
    AudiobookLayout layout() const { return m_layout; }
    // How often the clock rebuilt the screen, for tests.
    int refreshes() const { return m_refreshes; }

    // "36 of 40 lines · about 2 min 10 s to go": each part only when it is
    // known; empty when neither is.
    static QString detailText(const AudiobookState &state, qint64 now);
    // "Done: 3 files, 1 min 05 s long".
    static QString doneText(int files, std::chrono::microseconds duration);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void rebuild();
    void refreshLater();
    void choose(AudiobookFormat format);
    void choose(AudiobookLayout layout);
    QCoro::Task<void> pickAndStart(Lifetime::Alive alive);

    AudiobookCubit &m_audiobook;
    shell::SettingsCubit &m_settings;
    shell::FileService &m_files;
    AudiobookFormat m_format = AudiobookFormat::mp3;
    AudiobookLayout m_layout = AudiobookLayout::perChapter;
    bool m_picking = false;
    int m_refreshes = 0;
    std::unique_ptr<ClockTimer> m_refresh;

    QWidget *m_progress;
    QProgressBar *m_bar;
    QLabel *m_message;
    QLabel *m_detail;
    QPushButton *m_stop;
    QWidget *m_outcome;
    QLabel *m_error;
    QLabel *m_done;
    QLabel *m_folder;
    QList<QRadioButton *> m_formats;
    QList<QRadioButton *> m_layouts;
    QLabel *m_speed;
    QLabel *m_why;
    QPushButton *m_start;
    Subscription m_state;
    Subscription m_settingsChanged;
    Lifetime m_lifetime;
};

} // namespace tolvi::narration::ui
