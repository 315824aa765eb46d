#pragma once

#include "editor/spokenmarks.h"

#include "shell/ui/modalhost.h"
#include "voicelib/enginepicker.h"
#include "voices/engineinfo.h"
#include "voices/speechmarkup.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QPushButton;
class QToolButton;

namespace tolvi::shell {
class SafeTextField;
}

namespace tolvi::editor {

// The answer that removes the target's spoken marks.
inline constexpr QStringView sayItAsRemove = u"#remove";

// The engines a spoken mark can ask for: built in, installed or with their
// key added, reading, and of a voice-engine kind; the first of each kind.
QList<voices::EngineInfo> readingEngines(const QList<voices::EngineInfo> &catalogue);

// "Say it as": the words to read in place of the target, sound tags, an
// emotion and an engine. It answers the field's text (Save), "#remove"
// (Remove, only when the target has a replacement) or nothing (Cancel,
// Escape); the chosen emotion and engine tag are read after it closes.
class SayItAsDialog : public shell::TolviDialog
{
    Q_OBJECT
public:
    // `picker` makes the engine picker, shown only for more than one engine;
    // `hear` speaks a text (none: the loudspeaker does nothing).
    SayItAsDialog(QWidget *context, const SpokenTarget &target, QList<voices::EngineInfo> engines,
                  const voicelib::EnginePickerFactory *picker, std::function<void(QString)> hear);

    const std::optional<QString> &answer() const { return m_answer; }
    std::optional<voices::SpeechEmotion> emotion() const { return m_emotion; }
    std::optional<QString> engineTag() const { return m_engineTag; }

    shell::SafeTextField *field() const { return m_field; }

private:
    void finish(QString answer);

    shell::SafeTextField *m_field;
    QComboBox *m_emotions;
    std::optional<QString> m_answer;
    std::optional<voices::SpeechEmotion> m_emotion;
    std::optional<QString> m_engineTag;
};

// Asks how the selected words (or the spoken mark at the caret) are to be
// read, sets the spoken mark, saves and has the new audio made. With nothing
// to act on it says how to select the words. The holders and services are
// found through `context`'s Providers; nothing changes when the screen went
// away or another document or editor opened while the dialog was up.
QCoro::Task<void> showSayItAs(QWidget *context);

} // namespace tolvi::editor
