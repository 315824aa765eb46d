#pragma once

#include "common/state/subscription.h"
#include "narration/readaloudstate.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace tolvi::editor {
class EditorOps;
}
namespace tolvi::plan {
class PlanNotesCubit;
}
namespace tolvi::shell {
class SettingsCubit;
class Spinner;
}

namespace tolvi::narration {
class ReadAloudCubit;
}

namespace tolvi::narration::ui {

class ElidedText;

// What the bar reaches besides the read-aloud holder: the settings (the
// stored speed), the plan's codex (who is speaking), the open document's
// editor operations, how a document opens and a route is gone to, and the
// voice library's better-voices line. Everything but the holders may be
// left empty.
struct ReadAloudBarDeps
{
    ReadAloudCubit *cubit = nullptr;
    shell::SettingsCubit *settings = nullptr;
    plan::PlanNotesCubit *plan = nullptr;
    std::function<std::shared_ptr<editor::EditorOps>()> openOps;
    std::function<void(const QString &documentId)> openDocument;
    std::function<void(const QString &location)> go;
    std::function<QWidget *(QWidget *parent)> betterVoices;
};

// The strip of a reading in progress: stop, the activity sign and progress,
// who is speaking and the reading speed; it takes no room unless a reading
// plays. Rebuilt from every state of the holder and of the codex; it keeps
// none of its own.
class ReadAloudBar : public QWidget
{
    Q_OBJECT
public:
    ReadAloudBar(ReadAloudBarDeps deps, QWidget *parent = nullptr);
    ~ReadAloudBar() override;

    // The face of the count: its digits share one advance, so the count
    // does not shift as it moves.
    static QFont countFont();

private:
    void rebuild();
    void openSpeedMenu();
    void refreshSpeaker();

    ReadAloudBarDeps m_deps;
    QWidget *m_row;
    QToolButton *m_stop;
    shell::Spinner *m_spinner;
    QLabel *m_speakerIcon;
    QLabel *m_progress;
    QPushButton *m_speaker;
    ElidedText *m_speakerText;
    QToolButton *m_speed;
    QLabel *m_speedText;
    QPointer<QMenu> m_menu;
    std::optional<QString> m_speakerId;
    Subscription m_reading;
    Subscription m_codex;
};

// The speed menu's one entry: the rate and a slider from 1.0 to 3.0 in
// steps of 0.1; each step, also while dragging, sets the reading rate and
// stores it as the playback speed.
class SpeedEntry : public QWidget
{
    Q_OBJECT
public:
    SpeedEntry(ReadAloudCubit &cubit, shell::SettingsCubit *settings, QWidget *parent = nullptr);

private:
    void rebuild();

    ReadAloudCubit &m_cubit;
    shell::SettingsCubit *m_settings;
    QLabel *m_value;
    QSlider *m_slider;
    Subscription m_reading;
};

} // namespace tolvi::narration::ui
