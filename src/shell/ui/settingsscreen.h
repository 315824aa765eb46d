#pragma once

#include "ai/values/provideraccount.h"
#include "common/state/subscription.h"
#include "data/appsettings.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QSlider;

namespace tolvi::ai {
class ApiKeysPort;
}
namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::shell {

class AdsService;
class ChoiceChip;
class ListRow;
class SegmentedButton;
class SettingsCubit;

// The global settings ("settings.screen"), one scrolling column from the
// dictation switch to the licences. It keeps no state of its own: every
// control shows the settings holder's state and calls its setter, and the
// screen follows each new state of the settings and of the own API keys. A
// setter whose save fails keeps the new value shown and says so in a snack
// bar. UI thread; the holders outlive the screen.
class SettingsScreen : public QWidget
{
    Q_OBJECT
public:
    // `ads` is optional: without one there is no "Ad privacy choices" row.
    SettingsScreen(SettingsCubit &settings, ai::ApiKeysPort &keys, const data::ProjectSession &session,
                   AdsService *ads, QWidget *parent = nullptr);
    ~SettingsScreen() override;

    // The number of integer steps of the cost warning's slider.
    int warnSteps() const;

private:
    void build();
    void buildAiRows(QWidget *parent);
    void refresh();
    // Runs a setter; a save that fails is shown, not thrown.
    void guarded(const std::function<void()> &change);
    void chooseMode(int index);
    void pickModel(bool fuzzer);
    void push(const QString &location);
    void askAdPrivacy();

    SettingsCubit &m_settings;
    ai::ApiKeysPort &m_keys;
    const data::ProjectSession &m_session;
    AdsService *m_ads;
    Subscription m_settingsSub;
    Subscription m_keysSub;
    // The state the controls were last set from.
    data::AppSettings m_shown;

    QLabel *m_scope = nullptr;
    ListRow *m_dictation = nullptr;
    QLabel *m_aiTitle = nullptr;
    QLabel *m_aiDescription = nullptr;
    SegmentedButton *m_aiMode = nullptr;
    QWidget *m_aiRows = nullptr;
    ListRow *m_model = nullptr;
    ListRow *m_fuzzer = nullptr;
    ListRow *m_apiKeys = nullptr;
    ListRow *m_replyLength = nullptr;
    QComboBox *m_replyChoice = nullptr;
    ListRow *m_thinking = nullptr;
    QComboBox *m_thinkingChoice = nullptr;
    ListRow *m_humanising = nullptr;
    ListRow *m_editRules = nullptr;
    QSlider *m_warnSlider = nullptr;
    QSlider *m_capSlider = nullptr;
    ListRow *m_marks = nullptr;
    QList<ChoiceChip *> m_themeChips;
    QLabel *m_textSize = nullptr;
    QSlider *m_textSlider = nullptr;
    ListRow *m_speakerColours = nullptr;
    ListRow *m_smartPunctuation = nullptr;
    ListRow *m_planTab = nullptr;
    QList<ChoiceChip *> m_mindMapChips;
    ListRow *m_adPrivacy = nullptr;
    bool m_choosing = false;
};

// The disclosure asked before AI is first turned on ("settings.aiDisclosure"):
// true for "Turn on", false for "Not now", Escape or any other close.
QCoro::Task<bool> askAiDisclosure(QWidget *context);

} // namespace tolvi::shell
