#pragma once

#include "common/state/cubit.h"
#include "format/projecttype.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvi::shell {

class AppShellCubit;
class SettingsCubit;

enum class OnboardingStep { Promise, HowYouWrite, Voice, Done };
enum class WritingStyle { Type, Talk, Both };

struct OnboardingState
{
    OnboardingStep step = OnboardingStep::Promise;
    WritingStyle style = WritingStyle::Both;
    // A message to show once.
    std::optional<QString> error;

    bool operator==(const OnboardingState &) const = default;
};

// The first-run flow's step and choices. It lives as long as the onboarding
// screen. UI thread only.
class OnboardingCubit : public Cubit<OnboardingState>
{
public:
    // Both must outlive the holder. It starts on the promise step when no
    // project is open, else on How you write.
    OnboardingCubit(SettingsCubit &settings, AppShellCubit &shell);

    // A blank title gives "Give your project a working title." and changes
    // nothing else. A failure of the shell's create propagates with the step
    // unchanged; a project that was created but did not open shows in the
    // shell's failed state and onboarding goes on.
    QCoro::Task<void> createProject(QString title, format::ProjectType type);
    void projectRestored();
    void chooseStyle(WritingStyle style);
    QCoro::Task<void> continueFromStyle();
    // From the voice page back to How you write; elsewhere nothing.
    void back();
    QCoro::Task<void> finish();

    static QString blankTitleMessage();

private:
    OnboardingState with(OnboardingStep step) const;

    SettingsCubit &m_settings;
    AppShellCubit &m_shell;
};

} // namespace tolvi::shell
