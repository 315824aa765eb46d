/*
 * Drives the first-run flow from the promise through the writing style and the voice page to the
 * end. A step change copies the current state and replaces only the step, so the chosen style
 * survives. Creating a project leads on to the style question, or straight to the end when voice
 * is off; the style then decides whether the voice page comes.
 */
#include "onboardingcubit.h"

#include "appshellcubit.h"
#include "settingscubit.h"

#include "common/text/whitespace.h"

using namespace Qt::StringLiterals;

namespace tolvi::shell {

namespace {

// A free function, because it runs for the base class, before m_shell is bound.
OnboardingState initialState(const AppShellCubit &shell)
{
    OnboardingState s;
    s.step = shell.state().project ? OnboardingStep::HowYouWrite : OnboardingStep::Promise;
    return s;
}

} // namespace

OnboardingCubit::OnboardingCubit(SettingsCubit &settings, AppShellCubit &shell)
    : Cubit<OnboardingState>(initialState(shell))
    , m_settings(settings)
    , m_shell(shell)
{
}

QString OnboardingCubit::blankTitleMessage()
{
    return u"Give your project a working title."_s;
}

OnboardingState OnboardingCubit::with(OnboardingStep step) const
{
    OnboardingState s = state();
    s.step = step;
    return s;
}

QCoro::Task<void> OnboardingCubit::createProject(QString title, format::ProjectType type)
{
    const Lifetime::Alive alive = this->alive();
    const QString trimmed = text::trim(title);
    if (trimmed.isEmpty()) {
        OnboardingState s = state();
        s.error = blankTitleMessage();
        emitState(std::move(s));
        co_return;
    }
    OnboardingState cleared = state();
    cleared.error.reset();
    emitState(std::move(cleared));
    auto creating = m_shell.createProject(trimmed, type);
    co_await creating;
    // The screen may have closed during the wait, and everything below touches members.
    if (!alive)
        co_return;
    if (m_settings.state().voiceOn) {
        emitState(with(OnboardingStep::HowYouWrite));
    } else {
        auto finishing = finish();
        co_await finishing;
    }
}

void OnboardingCubit::projectRestored()
{
    emitState(with(OnboardingStep::HowYouWrite));
}

void OnboardingCubit::chooseStyle(WritingStyle style)
{
    OnboardingState s = state();
    s.style = style;
    emitState(std::move(s));
}

QCoro::Task<void> OnboardingCubit::continueFromStyle()
{
    const WritingStyle style = state().style;
    // Both counts as typed here, yet it still goes on to the voice page below; only Type skips
    // that.
    m_settings.setPreferredInputMode(style == WritingStyle::Talk ? data::InputMode::Dictated
                                                                 : data::InputMode::Typed);
    if (style == WritingStyle::Type) {
        auto finishing = finish();
        co_await finishing;
    } else {
        emitState(with(OnboardingStep::Voice));
    }
}

void OnboardingCubit::back()
{
    if (state().step == OnboardingStep::Voice)
        emitState(with(OnboardingStep::HowYouWrite));
}

QCoro::Task<void> OnboardingCubit::finish()
{
    // Comes before the emit, so whoever reacts to Done finds onboarding marked complete; if this
    // throws, the step stays as it was.
    m_settings.completeOnboarding();
    emitState(with(OnboardingStep::Done));
    co_return;
}

} // namespace tolvi::shell
