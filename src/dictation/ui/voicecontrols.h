#pragma once

#include "dictationviewdeps.h"

#include "common/state/subscription.h"
#include "dictation/dictationblocport.h"
#include "dictation/grammarconfig.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;

namespace tolvi::dictation::ui {

class MicButton;

// The dictation strip of voice mode, in place of the keyboard row: a row of
// quick-utterance chips that follows the command words in force, the
// read-back button, the big microphone and the back-to-typing button, and a
// hint for the dictation status. A chip's utterance goes through the grammar
// as if it had been heard, microphone on or off. UI thread.
class VoiceControls : public QWidget
{
public:
    VoiceControls(DictationViewDeps deps, std::function<void()> onReadBack, std::function<void()> onType,
                  QWidget *parent = nullptr);

    // The hint's text for a status, with the prefix in force.
    static QString hintFor(DictationStatus status, const QString &prefix);

private:
    void buildChips();
    void followDictation(const DictationState &state);
    void followSettings();
    void inject(const QString &utterance);

    DictationViewDeps m_deps;
    std::function<void()> m_onReadBack;
    std::function<void()> m_onType;
    QWidget *m_chipRow;
    QHBoxLayout *m_chips;
    MicButton *m_mic;
    QLabel *m_hint;
    GrammarConfig m_config;
    bool m_quoteOpen = false;
    DictationStatus m_status = DictationStatus::Idle;
    Subscription m_dictationSub;
    Subscription m_settingsSub;
};

} // namespace tolvi::dictation::ui
