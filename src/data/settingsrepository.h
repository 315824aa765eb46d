#pragma once

#include "data/appsettings.h"

#include <QStringView>

namespace tolvi::data {

class PreferencesStore;

// Reads and writes AppSettings in the shared preferences store, one key per
// field. Holds no copy of the settings.
class SettingsRepository
{
public:
    // The preference keys of the settings, in field order.
    struct Keys
    {
        static constexpr QStringView voiceOn = u"voiceOn";
        static constexpr QStringView aiMode = u"aiMode";
        static constexpr QStringView theme = u"theme";
        static constexpr QStringView fontScale = u"fontScale";
        static constexpr QStringView automaticPunctuation = u"automaticPunctuation";
        static constexpr QStringView grammarConfigJson = u"grammarConfig";
        static constexpr QStringView planTabVisible = u"planTabVisible";
        static constexpr QStringView mindMapView = u"mindMapView";
        static constexpr QStringView earcons = u"earcons";
        static constexpr QStringView spokenConfirmation = u"spokenConfirmation";
        static constexpr QStringView typewriterCursor = u"typewriterCursor";
        static constexpr QStringView onboardingDone = u"onboardingDone";
        static constexpr QStringView preferredInputMode = u"preferredInputMode";
        static constexpr QStringView writingDays = u"writingDays";
        static constexpr QStringView lastWritingDay = u"lastWritingDay";
        static constexpr QStringView cheatSheetCardSeen = u"cheatSheetCardSeen";
        static constexpr QStringView autoBackupFolder = u"autoBackupFolder";
        static constexpr QStringView playbackSpeed = u"playbackSpeed";
        static constexpr QStringView speakerColours = u"speakerColours";
        static constexpr QStringView smartPunctuation = u"smartPunctuation";
        static constexpr QStringView aiModelId = u"aiModelId";
        static constexpr QStringView aiFuzzerModelId = u"aiFuzzerModelId";
        static constexpr QStringView aiHumanising = u"aiHumanising";
        static constexpr QStringView aiReasoning = u"aiReasoning";
        static constexpr QStringView aiReplyLength = u"aiReplyLength";
        static constexpr QStringView micDevice = u"micDevice";
        static constexpr QStringView micGain = u"micGain";
        static constexpr QStringView appVoiceId = u"appVoice";
        static constexpr QStringView appVoiceEngine = u"appVoiceEngine";
        static constexpr QStringView aiWarnUsd = u"aiWarnUsd";
        static constexpr QStringView aiCapUsd = u"aiCapUsd";
        static constexpr QStringView aiMarks = u"aiMarks";
        static constexpr QStringView prerenderAudio = u"prerenderOn";
    };

    // The store must outlive the repository. `voiceOnDefault` is true when a
    // dictation model was installed at start-up.
    SettingsRepository(PreferencesStore &store, bool voiceOnDefault);

    // The settings from the store's in-memory copy, at once. An absent key, a
    // value of another type, or an enumeration name that matches no member
    // (case-sensitive) gives the field's default; "playbackSpeed" is held to
    // 1.0..3.0 and "aiCapUsd" to 0.05..5.0. Keys are not rewritten here.
    AppSettings load() const;
    // Writes every settings key in one atomic file write, removing the keys
    // of optional settings that are none; other keys of the store stay.
    // Throws UserError when the file cannot be written (then nothing changed).
    void save(const AppSettings &settings);

    bool voiceOnDefault() const { return m_voiceOnDefault; }

private:
    PreferencesStore &m_store;
    bool m_voiceOnDefault;
};

} // namespace tolvi::data
