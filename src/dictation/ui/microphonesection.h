#pragma once

#include "common/state/subscription.h"
#include "dictation/audiolevel.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace tolvi::shell {
class SettingsCubit;
}

namespace tolvi::dictation {
class DictationBlocPort;
class MicSource;
class NativeAudioInputPort;
} // namespace tolvi::dictation

namespace tolvi::dictation::ui {

class LevelBar;

// The speech settings' microphone: the device dictation listens to (stored
// as "micDevice"), a test with a live level meter that warns of a muted or
// clipping input, and the input gain (stored as "micGain"). The test reads
// the device it tests every 100 ms with the stored gain, and stops when the
// section is hidden or goes; it cannot start while dictation listens, which
// shares the one capture. UI thread.
class MicrophoneSection : public QWidget
{
public:
    struct Deps
    {
        NativeAudioInputPort *input = nullptr;
        shell::SettingsCubit *settings = nullptr;
        DictationBlocPort *dictation = nullptr;
    };

    // Lists the devices at once (loading the capture library the first time).
    explicit MicrophoneSection(Deps deps, QWidget *parent = nullptr);
    ~MicrophoneSection() override;

    bool isTesting() const { return m_source != nullptr; }
    const AudioLevel &level() const { return m_level; }
    int silentBlocks() const { return m_silentBlocks; }

    // The slider's range and step, and the stored gain the test applies (a
    // value that is not finite counts as 1.0).
    static constexpr double minGain = 0.5;
    static constexpr double maxGain = 8.0;
    static constexpr double gainStep = 0.5;
    static double usableGain(double stored);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QCoro::Task<void> startTest();
    void stopTest();
    void tick();
    void chooseDevice(int index);
    void follow();

    Deps m_deps;
    QStringList m_devices;
    std::unique_ptr<MicSource> m_source;
    QTimer *m_timer;
    AudioLevel m_level;
    int m_silentBlocks = 0;
    std::optional<QString> m_error;
    bool m_starting = false;

    QComboBox *m_menu;
    QLabel *m_notConnected;
    QLabel *m_levelTitle;
    LevelBar *m_meter;
    QPushButton *m_test;
    QWidget *m_muted;
    QWidget *m_clipping;
    QLabel *m_errorRow;
    QLabel *m_gainTitle;
    QSlider *m_gain;
    Subscription m_settingsSub;
    Subscription m_dictationSub;
};

} // namespace tolvi::dictation::ui
