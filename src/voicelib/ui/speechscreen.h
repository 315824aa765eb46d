#pragma once

#include "speechholders.h"

#include "common/state/lifetime.h"
#include "common/state/subscription.h"
#include "voicelib/speechsection.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QSlider;

namespace tolvi::shell {
class ListRow;
class SettingsCubit;
}

namespace tolvi::voicelib::ui {

class EnginePicker;

// The views of other subsystems the speech settings place: the microphone
// section and the background rendering switch; a missing one leaves its
// place empty.
struct SpeechSlots
{
    const MicrophoneSectionFactory *microphone = nullptr;
    const PrerenderTileFactory *prerender = nullptr;
};

// Every speech setting in one column: dictation (its engine, the
// microphone, command words and three switches, only while dictation is on),
// reading aloud (its engine, the speed, background rendering and Tolvi's
// voice), and the ways to My voices and the voice engines. Given a section,
// it scrolls to that section's header once, after its first frame. It
// follows the settings and the speech holders. UI thread; they outlive it.
class SpeechScreen : public QWidget
{
    Q_OBJECT
public:
    SpeechScreen(SpeechHolders holders, shell::SettingsCubit &settings, SpeechSlots views = {},
                 std::optional<SpeechSection> at = std::nullopt, QWidget *parent = nullptr);
    ~SpeechScreen() override;

    QScrollArea *scrollArea() const { return m_area; }
    // The header of a section.
    QLabel *header(SpeechSection section) const;
    // Shows the holders' and the settings' values again.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void scrollToSection();
    void push(const QString &location);
    QCoro::Task<void> chooseReading(std::optional<QString> id);

    SpeechHolders m_holders;
    shell::SettingsCubit &m_settings;
    std::optional<SpeechSection> m_at;
    bool m_scrolled = false;
    SpeechWatch *m_watch;
    SpeechHere m_here;
    Subscription m_settingsSubscription;
    QScrollArea *m_area = nullptr;
    QLabel *m_dictationHeader;
    QLabel *m_readHeader;
    QWidget *m_dictationOn;
    shell::ListRow *m_dictationOff;
    EnginePicker *m_dictationPicker;
    QLabel *m_nothingDictates;
    shell::ListRow *m_commandWords;
    shell::ListRow *m_punctuation;
    shell::ListRow *m_earcons;
    shell::ListRow *m_spoken;
    EnginePicker *m_readPicker;
    shell::ListRow *m_speed;
    QSlider *m_speedSlider;
    shell::ListRow *m_engines;
    Lifetime m_lifetime;
};

} // namespace tolvi::voicelib::ui
