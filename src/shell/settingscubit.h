#pragma once

#include "common/state/cubit.h"
#include "data/appsettings.h"

#include <QDateTime>

#include <optional>

namespace tolvi::data {
class SettingsRepository;
}

namespace tolvi::shell {

// The one holder of the application settings. Every setter publishes the
// changed copy at once (listeners run before the setter returns) and then
// saves the whole value, one file write per setter. When the save fails the
// setter throws the store's UserError; the published state stays, so callers
// show the sentence. UI thread only.
class SettingsCubit : public Cubit<data::AppSettings>
{
public:
    // The repository must outlive the holder; the first state is its load().
    explicit SettingsCubit(data::SettingsRepository &repository);

    void setVoice(bool on);
    void setAiMode(ai::AiMode mode);
    void setTheme(TolviThemeKind theme);
    void setFontScale(double scale);           // held to 0.8..2.0
    void setSpeakerColours(bool on);
    void setSmartPunctuation(bool on);
    void setPlanTabVisible(bool visible);
    void setMindMapView(std::optional<plan::MindMapView> view); // none: chosen automatically
    void setAutomaticPunctuation(bool on);
    void setEarcons(bool on);
    void setSpokenConfirmation(bool on);
    void setPlaybackSpeed(double speed);       // held to 1.0..3.0
    void setMicDevice(std::optional<QString> device); // none: the system default
    void setMicGain(double gain);              // stored as given
    void setAppVoice(std::optional<QString> voiceId, std::optional<QString> engine);
    void setGrammarConfigJson(std::optional<QString> json); // none: the default commands
    void setAutoBackupFolder(std::optional<QString> folder); // none: no automatic backup
    void setPrerenderAudio(bool on);
    void setPreferredInputMode(data::InputMode mode);
    void completeOnboarding();
    // Counts the calendar day of `localTime` once: a second call on the same
    // day changes nothing and writes nothing.
    void recordWritingDay(const QDateTime &localTime);
    void setAiModel(std::optional<QString> modelId);
    void setAiFuzzerModel(std::optional<QString> modelId); // none: no second pass
    void setAiReasoning(ai::ReasoningEffort effort);
    void setAiReplyLength(ai::AiReplyLength length);
    void setAiHumanising(bool on);
    void setAiWarnUsd(double usd);             // held to 0.0..5.0, not to the cap
    void setAiCapUsd(double usd);              // held to 0.05..5.0
    void setAiMarks(bool on);

    // "2025-3-5": year, month and day without leading zeros.
    static QString writingDayKey(const QDateTime &localTime);

private:
    template<typename F>
    void change(F &&edit)
    {
        data::AppSettings next = state();
        edit(next);
        _set(next);
    }
    void _set(const data::AppSettings &next);

    data::SettingsRepository &m_repository;
};

} // namespace tolvi::shell
