#pragma once

#include "editor/state/editorstate.h"

#include "common/state/subscription.h"

#include <QFrame>
#include <QPointer>

class QLabel;
class QTimer;
class QToolButton;

namespace tolvi::editor {

class PreviousDocChip;
class ReadAloudToggle;
class WriteOverflowMenu;

// The bar at the top of the Write screen for one editor state (the screen
// makes a new one whenever its frame is rebuilt): the project title button
// over the open document's title between the scene-step arrows (a binder
// document only; key "write.title", one line cut with an ellipsis), the
// previous-document chip, "Read aloud" (wide window and voice on; long
// press: the speech settings; "Stop reading" while a reading is under way,
// through the screen's ReadAloudToggle, or one of its own when it stands
// alone), "Ask the assistant" (wide window and the AI
// mode not off), "History" (with a document id) and the overflow menu.
//
// The editor holder, the settings, the router and the neighbours' ports and
// entries are found through the parent's Providers (`parent` must already
// sit in the window that holds them); one that is not there shows nothing or
// does nothing. It follows the window's width and the settings `voiceOn` and
// whether the AI mode is off by itself. UI thread only.
class WriteHeader : public QFrame
{
    Q_OBJECT
public:
    WriteHeader(const EditorState &state, QWidget *parent);
    ~WriteHeader() override;

    const EditorState &state() const { return m_state; }
    WriteOverflowMenu *overflowMenu() const { return m_overflow; }

    // How long a press of "Read aloud" is held to open the speech settings.
    static constexpr int longPressMs = 500;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(QWidget *window);
    void refresh();
    void readAloud();
    void showReading(bool reading);
    void openHistory();

    EditorState m_state;
    QLabel *m_title = nullptr;
    QToolButton *m_readAloud = nullptr;
    ReadAloudToggle *m_reading = nullptr;
    QToolButton *m_suggest = nullptr;
    QToolButton *m_history = nullptr;
    WriteOverflowMenu *m_overflow = nullptr;
    QPointer<QWidget> m_window;
    QTimer *m_longPress = nullptr;
    bool m_longPressed = false;
    bool m_voiceOn = false;
    bool m_aiOn = false;
    Subscription m_settingsSub;
};

} // namespace tolvi::editor
