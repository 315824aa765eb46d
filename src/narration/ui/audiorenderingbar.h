#pragma once

#include "common/state/subscription.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QToolButton;

namespace tolvi::shell {
class SettingsCubit;
class TolviSwitch;
}

namespace tolvi::narration {
class AudioPrerenderer;
struct PrerenderState;
}

namespace tolvi::narration::ui {

class ElidedText;

// What the background rendering is doing, its last problem, and buttons to
// start at once, to pause or resume and to render everything again. Hidden
// while pre-rendering is off or cannot run. Rebuilt from every state of the
// pre-renderer and every change of the settings; it keeps none of its own.
class AudioRenderingBar : public QWidget
{
    Q_OBJECT
public:
    AudioRenderingBar(AudioPrerenderer &prerenderer, shell::SettingsCubit &settings, QWidget *parent = nullptr);
    ~AudioRenderingBar() override;

    // The status line of a state, first rule that applies.
    static QString statusText(const PrerenderState &state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    AudioPrerenderer &m_prerenderer;
    shell::SettingsCubit &m_settings;
    ElidedText *m_status;
    ElidedText *m_problem;
    QToolButton *m_startNow;
    QToolButton *m_menu;
    QToolButton *m_toggle;
    Subscription m_rendering;
    Subscription m_settingsChanged;
};

// Asks whether to delete every rendered take of the project and render it
// all again; only a confirmation clears the store. Completes once done or
// declined.
QCoro::Task<void> renderAgain(QWidget *context, AudioPrerenderer &prerenderer);

// The speech settings' switch for pre-rendering, with what it does now or
// why it cannot run.
class PrerenderTile : public QWidget
{
    Q_OBJECT
public:
    PrerenderTile(AudioPrerenderer &prerenderer, shell::SettingsCubit &settings, QWidget *parent = nullptr);
    ~PrerenderTile() override;

    static QString subtitleText(const PrerenderState &state, bool settingOn, const std::optional<QString> &reason);

private:
    void rebuild();

    AudioPrerenderer &m_prerenderer;
    shell::SettingsCubit &m_settings;
    shell::TolviSwitch *m_switch;
    QLabel *m_subtitle;
    int m_tone = -1;
    Subscription m_rendering;
    Subscription m_settingsChanged;
};

} // namespace tolvi::narration::ui
