#pragma once

#include "common/state/subscription.h"
#include "shell/onboardingcubit.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvi::dictation {
class VoiceModelsPort;
struct VoiceModelsState;
} // namespace tolvi::dictation

namespace tolvi::shell {

class AppShellCubit;
class SettingsCubit;

// What the route gives the onboarding screen, each called with the screen.
struct OnboardingActions
{
    // Restores a backup and opens the first restored project; true when a
    // project was opened.
    std::function<QCoro::Task<bool>(QWidget *context)> onRestore;
    // Imports a Scrivener project into a new project and opens it, staying
    // here.
    std::function<QCoro::Task<void>(QWidget *context)> onOpenScrivener;
};

// One of the three style cards ("onboarding.style." + type, talk, both): a
// title and a line; the chosen one has a thicker accent border and a check.
class StyleCard : public QWidget
{
    Q_OBJECT
public:
    StyleCard(WritingStyle style, QWidget *parent = nullptr);
    WritingStyle style() const { return m_style; }
    bool isChosen() const { return m_chosen; }
    void setChosen(bool chosen);
    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    WritingStyle m_style;
    bool m_chosen = false;
};

// The voice page (its key "onboarding.voicePage"): the dictation models
// holder when the window's Providers hold one, else the system recogniser's
// words; the offered model with its engine row and the Download button, or
// the row of the active model when one is installed.
class OnboardingVoiceStep : public QWidget
{
    Q_OBJECT
public:
    OnboardingVoiceStep(std::shared_ptr<OnboardingCubit> cubit, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();

    std::shared_ptr<OnboardingCubit> m_cubit;
    dictation::VoiceModelsPort *m_models = nullptr;
    bool m_attached = false;
    Subscription m_modelsSub;
    QVBoxLayout *m_offer;
    QPushButton *m_button = nullptr;
    QVBoxLayout *m_buttons;
};

// The first-run flow at "/onboarding" ("onboarding.screen"): the promise
// page, How you write and the voice page, cross-fading in 220 ms in a column
// of at most 560 pixels. It makes its holder when shown and closes it with
// itself; a project that opens while the promise page shows moves on to How
// you write; the done step goes to "/write".
class OnboardingScreen : public QWidget
{
    Q_OBJECT
public:
    // The holders must outlive the screen.
    OnboardingScreen(SettingsCubit &settings, AppShellCubit &shell, OnboardingActions actions,
                     QWidget *parent = nullptr);
    ~OnboardingScreen() override;

    OnboardingCubit &cubit() { return *m_cubit; }
    // The page shown: "promise", "howYouWrite" or "voice".
    QString pageName() const { return m_pageName; }

    static constexpr int fadeMs = 220;
    static constexpr int columnWidth = 560;

private:
    void onState(const OnboardingState &state);
    void showPage(OnboardingStep step);
    QWidget *promisePage();
    QWidget *howYouWritePage();

    void startProject();
    void restore();
    void openScrivener();

    SettingsCubit &m_settings;
    AppShellCubit &m_shell;
    OnboardingActions m_actions;
    std::shared_ptr<OnboardingCubit> m_cubit;
    Subscription m_cubitSub, m_shellSub;
    OnboardingState m_last;
    bool m_hadProject = false;
    QWidget *m_holder;
    QPointer<QWidget> m_page;
    QString m_pageName;
    std::vector<StyleCard *> m_cards;
    QPointer<QWidget> m_fade;
};

} // namespace tolvi::shell
