/*
 * Holds the user's settings and offers the setters that change them. The state starts as what the
 * repository loads; a setter passes change() a small edit of the settings, and _set() publishes a
 * new value and then saves it. The edits capture the setter's arguments by reference, so change()
 * has to run them before the setter returns. Where a setter has limits, a number outside them is
 * moved to the nearest limit, not refused.
 */
#include "shell/settingscubit.h"

#include "data/settingsrepository.h"

#include <algorithm>

namespace tolvi::shell {

// Loads through the parameter, because the base class is built before m_repository is bound.
SettingsCubit::SettingsCubit(data::SettingsRepository &repository)
    : Cubit<data::AppSettings>(repository.load())
    , m_repository(repository)
{
}

void SettingsCubit::_set(const data::AppSettings &next)
{
    // Published before the save so that a setter called right after starts
    // from this value (moving the cap below the warning lowers both).
    emitState(next);
    m_repository.save(next);
}

void SettingsCubit::setVoice(bool on)
{
    change([&](auto &s) { s.voiceOn = on; });
}

void SettingsCubit::setAiMode(ai::AiMode mode)
{
    change([&](auto &s) { s.aiMode = mode; });
}

void SettingsCubit::setTheme(TolviThemeKind theme)
{
    change([&](auto &s) { s.theme = theme; });
}

void SettingsCubit::setFontScale(double scale)
{
    // A scale of 0.5 is kept as 0.8 and one of 3.0 as 2.0.
    change([&](auto &s) { s.fontScale = std::clamp(scale, 0.8, 2.0); });
}

void SettingsCubit::setSpeakerColours(bool on)
{
    change([&](auto &s) { s.speakerColours = on; });
}

void SettingsCubit::setSmartPunctuation(bool on)
{
    change([&](auto &s) { s.smartPunctuation = on; });
}

void SettingsCubit::setPlanTabVisible(bool visible)
{
    change([&](auto &s) { s.planTabVisible = visible; });
}

void SettingsCubit::setMindMapView(std::optional<plan::MindMapView> view)
{
    change([&](auto &s) { s.mindMapView = view; });
}

void SettingsCubit::setAutomaticPunctuation(bool on)
{
    change([&](auto &s) { s.automaticPunctuation = on; });
}

void SettingsCubit::setEarcons(bool on)
{
    change([&](auto &s) { s.earcons = on; });
}

void SettingsCubit::setSpokenConfirmation(bool on)
{
    change([&](auto &s) { s.spokenConfirmation = on; });
}

void SettingsCubit::setPlaybackSpeed(double speed)
{
    change([&](auto &s) { s.playbackSpeed = std::clamp(speed, 1.0, 3.0); });
}

void SettingsCubit::setMicDevice(std::optional<QString> device)
{
    change([&](auto &s) { s.micDevice = std::move(device); });
}

void SettingsCubit::setMicGain(double gain)
{
    change([&](auto &s) { s.micGain = gain; });
}

void SettingsCubit::setAppVoice(std::optional<QString> voiceId, std::optional<QString> engine)
{
    // Voice and engine change in one edit, so the new voice is not published with the old engine.
    change([&](auto &s) {
        s.appVoiceId = std::move(voiceId);
        s.appVoiceEngine = std::move(engine);
    });
}

void SettingsCubit::setGrammarConfigJson(std::optional<QString> json)
{
    change([&](auto &s) { s.grammarConfigJson = std::move(json); });
}

void SettingsCubit::setAutoBackupFolder(std::optional<QString> folder)
{
    change([&](auto &s) { s.autoBackupFolder = std::move(folder); });
}

void SettingsCubit::setPrerenderAudio(bool on)
{
    change([&](auto &s) { s.prerenderAudio = on; });
}

void SettingsCubit::setPreferredInputMode(data::InputMode mode)
{
    change([&](auto &s) { s.preferredInputMode = mode; });
}

void SettingsCubit::completeOnboarding()
{
    // Sets the flag one way; no setter here clears it.
    change([&](auto &s) { s.onboardingDone = true; });
}

// Month and day are not padded: 3 March 2024 gives "2024-3-3". Such keys are fit for testing
// equality, not for sorting. A changed format would no longer match a stored key, and the same day
// would count again.
QString SettingsCubit::writingDayKey(const QDateTime &localTime)
{
    const QDate day = localTime.date();
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

void SettingsCubit::recordWritingDay(const QDateTime &localTime)
{
    const QString key = writingDayKey(localTime);
    // Only the last counted day is remembered: calls on Monday, Monday and Tuesday add 1, 0 and 1.
    if (state().lastWritingDay == key)
        return;
    change([&](auto &s) {
        s.writingDays += 1;
        s.lastWritingDay = key;
    });
}

void SettingsCubit::setAiModel(std::optional<QString> modelId)
{
    change([&](auto &s) { s.aiModelId = std::move(modelId); });
}

void SettingsCubit::setAiFuzzerModel(std::optional<QString> modelId)
{
    change([&](auto &s) { s.aiFuzzerModelId = std::move(modelId); });
}

void SettingsCubit::setAiReasoning(ai::ReasoningEffort effort)
{
    change([&](auto &s) { s.aiReasoning = effort; });
}

void SettingsCubit::setAiReplyLength(ai::AiReplyLength length)
{
    change([&](auto &s) { s.aiReplyLength = length; });
}

void SettingsCubit::setAiHumanising(bool on)
{
    change([&](auto &s) { s.aiHumanising = on; });
}

void SettingsCubit::setAiWarnUsd(double usd)
{
    change([&](auto &s) { s.aiWarnUsd = std::clamp(usd, 0.0, 5.0); });
}

void SettingsCubit::setAiCapUsd(double usd)
{
    // Unlike the warning, which may be 0, the cap has a floor above it: 0.01 is kept as 0.05.
    change([&](auto &s) { s.aiCapUsd = std::clamp(usd, 0.05, 5.0); });
}

void SettingsCubit::setAiMarks(bool on)
{
    change([&](auto &s) { s.aiMarks = on; });
}

} // namespace tolvi::shell
