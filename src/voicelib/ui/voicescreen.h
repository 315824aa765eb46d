#pragma once

#include "common/state/lifetime.h"
#include "common/state/subscription.h"
#include "voicelib/voicecandidates.h"
#include "voicelib/voicetakescubit.h"

#include <QCoroTask>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tolvi::ai {
class AiServicePort;
}

namespace tolvi::data {
class PlanRepository;
}

namespace tolvi {
class Clock;
template<typename T>
class StateHolder;
} // namespace tolvi

namespace tolvi::data {
struct AppSettings;
}

namespace tolvi::dictation {
class NativeAudioInputPort;
}

namespace tolvi::shell {
class FileService;
class SegmentedButton;
} // namespace tolvi::shell

namespace tolvi::voicelib {
class VoiceRecorder;
class VoiceScreenCubit;
class VoicesCubit;
struct VoiceScreenState;
} // namespace tolvi::voicelib

namespace tolvi::voicelib::ui {

class EnginePicker;

// A whole number of seconds as the voice screen says it: "about 15 s",
// "about a minute", "about 3 minutes".
QString aboutText(int seconds);

// One voice offered for the stage: its sample played or stopped, its name
// (emphasised while staged), two lines of its description and "On stage"
// while it is there. A click stages it.
class CandidateTile : public QFrame
{
    Q_OBJECT
public:
    CandidateTile(VoiceCandidate candidate, const QString &key, const std::optional<QString> &title,
                  QWidget *parent = nullptr);

    const VoiceCandidate &candidate() const { return m_candidate; }
    void show(bool staged, bool playing);

    std::function<void()> onStage;
    std::function<void()> onPlay;
    std::function<void()> onStop;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    VoiceCandidate m_candidate;
    QPushButton *m_play;
    QLabel *m_title;
    QLabel *m_description;
    QLabel *m_onStage;
    QString m_fullDescription;
    bool m_playing = false;
};

// The screen on which the writer gives one subject its voice: the stage,
// where one voice at a time is heard with an editable line, given a reader
// and kept or saved to My voices, over the tabs that offer voices. The holder
// lives as long as the screen, or longer while an action of it still runs
// (its writes finish after the screen has gone). UI thread.
class VoiceScreen : public QWidget
{
    Q_OBJECT
public:
    struct Parts
    {
        // Makes the screen's holder; empty when this build has no voices.
        std::function<std::unique_ptr<VoiceScreenCubit>()> make;
        VoicesCubit *voices = nullptr;
        VoiceTakesCubit *takes = nullptr;
        // A character's description from their notes needs both, and the AI
        // mode on.
        ai::AiServicePort *ai = nullptr;
        data::PlanRepository *plan = nullptr;
        std::function<bool()> aiOn;
        // The open dialog of the Recording tab's "Choose a file".
        shell::FileService *files = nullptr;
        // The recorder's microphone (no record control without one), the
        // settings that name its device and gain, and the clock of its ticks
        // (the system's when none).
        dictation::NativeAudioInputPort *microphone = nullptr;
        const StateHolder<data::AppSettings> *settings = nullptr;
        Clock *clock = nullptr;
    };

    // What the writer is asked to read aloud when recording.
    static QString promptSentence();

    explicit VoiceScreen(Parts parts, QWidget *parent = nullptr);
    ~VoiceScreen() override;

    VoiceScreenCubit *holder() const { return m_cubit.get(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildUnavailable();
    void build();
    QWidget *buildStage(QWidget *parent);
    QWidget *buildShelf(QWidget *parent);
    QWidget *buildDescribe(QWidget *parent);
    void refreshDescribe();
    void rebuildTakeList(const QList<VoiceTake> &shown);
    QWidget *buildRecording(QWidget *parent);
    void refreshRecording();
    void buildRecorder(QVBoxLayout *column, QWidget *parent);
    void refreshRecorder();
    QCoro::Task<void> pickClip();
    QCoro::Task<void> useRecording(bool keep);
    void refresh(const VoiceScreenState &state);
    void refreshShelf(const VoiceScreenState &state);
    void rebuildShelfList(const VoiceScreenState &state);
    // A tile that stages its voice and plays or stops its sample.
    CandidateTile *tile(const VoiceCandidate &candidate, const QString &key, const std::optional<QString> &title,
                        QWidget *parent);
    void act(std::function<QCoro::Task<void>(VoiceScreenCubit &)> work);
    QCoro::Task<void> keep();
    QCoro::Task<void> saveToShelf();
    QCoro::Task<void> readNotesAllowed();
    QCoro::Task<void> describeFromNotes();

    Parts m_parts;
    std::shared_ptr<VoiceScreenCubit> m_cubit;
    std::optional<QString> m_takesKey;
    Subscription m_subscription;
    Subscription m_voicesSubscription;
    Subscription m_takesSubscription;
    std::optional<QString> m_lastLine;
    std::optional<QString> m_lastSaved;

    QWidget *m_spinner = nullptr;
    QWidget *m_body = nullptr;
    QScrollArea *m_stageBox = nullptr;
    QLabel *m_staged = nullptr;
    QLabel *m_inUse = nullptr;
    QPushButton *m_hear = nullptr;
    QWidget *m_wait = nullptr;
    QLabel *m_waitText = nullptr;
    EnginePicker *m_readBy = nullptr;
    QLabel *m_readByNote = nullptr;
    QPlainTextEdit *m_line = nullptr;
    QPushButton *m_use = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_saved = nullptr;
    QLabel *m_error = nullptr;
    shell::SegmentedButton *m_tabs = nullptr;
    QStackedWidget *m_tabPages = nullptr;
    QVBoxLayout *m_shelfColumn = nullptr;
    QWidget *m_shelfList = nullptr;
    QList<SavedCandidate> m_shownShelf;
    QList<CandidateTile *> m_tiles;
    QFrame *m_noneTile = nullptr;
    QLabel *m_noneTitle = nullptr;
    QLabel *m_noneOnStage = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QVBoxLayout *m_describeColumn = nullptr;
    QWidget *m_notesRow = nullptr;
    QPushButton *m_notes = nullptr;
    QWidget *m_notesBusy = nullptr;
    EnginePicker *m_madeWith = nullptr;
    QLabel *m_noEngine = nullptr;
    QPushButton *m_engines = nullptr;
    QLabel *m_makeTime = nullptr;
    QPushButton *m_make = nullptr;
    QLabel *m_making = nullptr;
    QPushButton *m_makeStop = nullptr;
    QProgressBar *m_makingBar = nullptr;
    QLabel *m_elsewhere = nullptr;
    QLabel *m_takesError = nullptr;
    QWidget *m_takeList = nullptr;
    QList<CandidateTile *> m_takeTiles;
    QList<VoiceTake> m_shownTakes;
    QLabel *m_takesNote = nullptr;
    // Whether the character's entry may go to the AI: known once the codex
    // was read; an entry kept out of the AI, or gone, offers no notes.
    bool m_notesAllowed = false;
    bool m_busy = false;
    QWidget *m_recordPrompt = nullptr;
    QFrame *m_clipTile = nullptr;
    QLabel *m_clipName = nullptr;
    QLabel *m_clipLength = nullptr;
    QPushButton *m_pick = nullptr;
    QWidget *m_withClip = nullptr;
    QPlainTextEdit *m_words = nullptr;
    QPushButton *m_recordingUse = nullptr;
    QLabel *m_recordingUseLabel = nullptr;
    QPushButton *m_recordingConfirm = nullptr;
    QLabel *m_recordingNext = nullptr;
    std::unique_ptr<VoiceRecorder> m_recorder;
    QPushButton *m_record = nullptr;
    QPushButton *m_recordStop = nullptr;
    QLabel *m_elapsed = nullptr;
    QProgressBar *m_level = nullptr;
    QLabel *m_micError = nullptr;
    Lifetime m_lifetime;
};

} // namespace tolvi::voicelib::ui
