#pragma once

#include "common/state/subscription.h"
#include "data/appsettings.h"
#include "dictation/dictationblocport.h"
#include "editor/state/editorstate.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tolvi::data {
class ProjectRepository;
class ProjectSession;
} // namespace tolvi::data
namespace tolvi::shell {
class SettingsCubit;
class TabTransition;
} // namespace tolvi::shell

namespace tolvi::editor {

class CharacterVoiceSection;
class EditorBloc;
class KeyboardRow;
class ReadAloudToggle;
class WriteEditor;

// The decimal digits of a whole number with "," between groups of three
// from the right, whatever the locale: 1234567 is "1,234,567".
QString groupedDigits(qint64 n);
// The status line's count: a script's pages ("About a page", "About 3
// pages"), else the words ("1 word", "1,234 words"), or with a session
// target the words written today against it ("1,234 of 500 words today").
QString countText(const EditorState &state);
// "Recover 1 unsaved word from the last session?"; the count as plain digits.
QString recoveryText(int words);
// The status line's label in voice mode: the dictation notice, else
// "Microphone blocked" when the microphone was refused, else the engine's
// label, else "Dictation".
QString engineText(const dictation::DictationState &state);
// Whether a key press types a character: not a repeat, and a text that does
// not begin with a control character (below U+0020, U+007F, U+0080 to
// U+009F; X11 gives Delete as U+007F).
bool carriesCharacter(const QKeyEvent &event);

// The three grey bars shown while a document loads, one text line high each,
// at 95 %, 90 % and 60 % of the width.
class LoadingBars : public QWidget
{
    Q_OBJECT
public:
    explicit LoadingBars(QWidget *parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The empty document's hint over the top of the text, in the editor's serif
// face at 18 × the font scale with a line height of 1.55 and at most 680
// wide; every click goes through it to the editor below.
class EmptyHint : public QWidget
{
    Q_OBJECT
public:
    explicit EmptyHint(QWidget *parent);
    void setHint(const QString &text, double fontScale);
    const QString &text() const { return m_text; }
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

    static constexpr int maxWidth = 680;
    static constexpr double lineHeight = 1.55;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// The Write tab: the open document of the editor holder with, from top to
// bottom, the header, a character's voice row, the read-aloud bar, the
// status line (word count; the engine in voice mode), the recovery and
// save-failed banners, the body for the holder's status (loading bars, the
// missing document, or the editor with its empty hint, command chip and
// proposal panel), then in voice mode the dictation strip, else a script's
// script bar and the keyboard row with "More", the microphone and "What can I
// say?". In voice mode a typed character switches back to typing and goes
// into the text. Ctrl+Page Up and Ctrl+Page Down step scenes, held down too.
// Reading the document aloud is one toggle (the header's button): Escape
// stops any reading, and leaving the tab or changing the text stops the
// reading started here.
//
// It changes nothing itself: every control sends an event to the editor or
// dictation holder or calls the document's operations. The frame is rebuilt
// only on the holder's status, revision, title, recovery, a failed save,
// previous document or the text turning empty or not, on `voiceOn` and
// `speakerColours` and on voice mode; typing rebuilds only the status line.
//
// The holders, the project repository and session, the plan notes and the
// neighbours' entries are found through the Providers of the window it is
// placed in; the frame is built once it is. UI thread only.
// The save-failed banner's text for the holder's failure (none: the text
// of a failure that gave no reason).
QString saveFailedText(const std::optional<SaveFailure> &failure);

class WriteScreen : public QWidget
{
    Q_OBJECT
public:
    explicit WriteScreen(QWidget *parent = nullptr);
    ~WriteScreen() override;

    // How often the frame and the status line were built (for tests and the
    // benchmark).
    int frameBuilds() const { return m_frameBuilds; }
    int statusBuilds() const { return m_statusBuilds; }
    // The editor view of the current revision, or null.
    WriteEditor *editorView() const;
    // The text's focus widget of the current revision, or null.
    QWidget *editorFocus() const;
    // The "More" menu while it is open, else null.
    QMenu *moreMenu() const;
    // Reading the open document aloud; null until the screen is built.
    ReadAloudToggle *reading() const { return m_reading; }

    // Switches to typing: stops listening, leaves voice mode and gives the
    // text the keyboard.
    void toTyping();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct FrameKey
    {
        EditorStatus status = EditorStatus::Initial;
        int docRevision = 0;
        QString title;
        std::optional<format::DocumentText> recovery;
        // Only whether the last save failed: typing moves the status
        // between dirty, saving and saved, and the frame shows only failure.
        bool saveFailed = false;
        std::optional<SaveFailure> saveFailure;
        std::optional<QString> previousDocId;
        bool empty = true;
        bool voiceOn = false;
        bool speakerColours = true;
        bool voiceMode = false;
        bool operator==(const FrameKey &) const = default;
    };
    struct StatusKey
    {
        int wordCount = 0;
        int scriptPages = 0;
        bool isScript = false;
        int wordsToday = 0;
        std::optional<int> sessionTarget;
        dictation::DictationState dictation;
        bool voiceMode = false;
        bool operator==(const StatusKey &) const = default;
    };
    struct HintKey
    {
        bool voiceOn = false;
        double fontScale = 1.0;
        bool partialEmpty = true;
        bool shown = false;
        bool operator==(const HintKey &) const = default;
    };

    void build();
    void follow();
    void buildFrame();
    void buildStatus();
    void followHint();
    void placeOverlays();
    void onEditorState(const EditorState &state);
    void onDictation(const dictation::DictationState &state);
    void followMicSlot();
    void storeInputMode(bool voiceMode);
    void showMoreMenu();
    void choose(const QString &value);
    void makeKeyboardRow(bool voiceOn);
    bool voiceMode() const;
    FrameKey frameKey() const;
    StatusKey statusKey() const;
    HintKey hintKey() const;
    static QCoro::Task<void> addSpeakers(QPointer<WriteScreen> self, QStringList names);

    EditorBloc *m_bloc = nullptr;
    shell::SettingsCubit *m_settings = nullptr;
    dictation::DictationBlocPort *m_dictation = nullptr;
    data::ProjectRepository *m_projects = nullptr;
    data::ProjectSession *m_session = nullptr;
    bool m_built = false;
    ReadAloudToggle *m_reading = nullptr;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_headerSlot = nullptr;
    QPointer<QWidget> m_header;
    CharacterVoiceSection *m_voiceSection = nullptr;
    QWidget *m_statusLine = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_engine = nullptr;
    QLabel *m_count = nullptr;
    QWidget *m_recovery = nullptr;
    QLabel *m_recoveryText = nullptr;
    QLabel *m_saveFailedText = nullptr;
    QWidget *m_saveFailed = nullptr;
    QWidget *m_body = nullptr;
    LoadingBars *m_loading = nullptr;
    QWidget *m_missing = nullptr;
    QWidget *m_ready = nullptr;
    shell::TabTransition *m_transition = nullptr;
    QPointer<WriteEditor> m_editor;
    EmptyHint *m_hint = nullptr;
    QPointer<QWidget> m_chips;
    QWidget *m_proposal = nullptr;
    QWidget *m_bottomSlot = nullptr;
    QPointer<QWidget> m_bottom;
    std::shared_ptr<EditorOps> m_bottomOps;
    bool m_bottomVoice = false;
    QPointer<KeyboardRow> m_keyboard;
    std::optional<bool> m_keyboardVoiceOn;
    QPointer<QWidget> m_micSlot;
    QPointer<QMenu> m_menu;

    std::optional<FrameKey> m_frameKey;
    std::optional<StatusKey> m_statusKey;
    std::optional<HintKey> m_hintKey;
    std::optional<QString> m_lastNotice;
    bool m_lastVoiceMode = false;
    dictation::DictationStatus m_lastDictationStatus = dictation::DictationStatus::Idle;
    int m_frameBuilds = 0;
    int m_statusBuilds = 0;

    Subscription m_editorSub;
    Subscription m_settingsSub;
    Subscription m_dictationSub;
};

} // namespace tolvi::editor
