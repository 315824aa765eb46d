#pragma once

#include "ai/values/aimode.h"
#include "ai/values/aireplylength.h"
#include "ai/values/reasoningeffort.h"
#include "data/projectsummary.h"
#include "plan/values/mindmapview.h"
#include "common/theme/tolvithemekind.h"

#include <QString>

#include <optional>

namespace tolvi::data {

// Every application-wide setting as one value. A plain aggregate: a changed
// copy is a copy with fields assigned, and an optional field set to none is
// cleared (its key is removed at the next save). Equal when every field is.
// `typewriterCursor` and `cheatSheetCardSeen` are carried from load to save
// unchanged; nothing in the system changes them.
struct AppSettings
{
    bool voiceOn = false; // the repository's default replaces this on load
    ai::AiMode aiMode = ai::AiMode::Off;
    shell::TolviThemeKind theme = shell::TolviThemeKind::Paper;
    double fontScale = 1.0;
    bool automaticPunctuation = true;
    std::optional<QString> grammarConfigJson;
    bool planTabVisible = true;
    std::optional<plan::MindMapView> mindMapView;
    bool earcons = false;
    bool spokenConfirmation = false;
    bool typewriterCursor = true;
    bool onboardingDone = false;
    InputMode preferredInputMode = InputMode::Typed;
    qint64 writingDays = 0;
    // Year-month-day without leading zeros ("2025-3-7").
    std::optional<QString> lastWritingDay;
    bool cheatSheetCardSeen = false;
    std::optional<QString> autoBackupFolder;
    double playbackSpeed = 1.0;
    bool speakerColours = true;
    bool smartPunctuation = true;
    std::optional<QString> aiModelId;
    std::optional<QString> aiFuzzerModelId;
    bool aiHumanising = true;
    ai::ReasoningEffort aiReasoning = ai::ReasoningEffort::Low;
    ai::AiReplyLength aiReplyLength = ai::AiReplyLength::Maximum;
    std::optional<QString> micDevice;
    double micGain = 1.0;
    std::optional<QString> appVoiceId;
    std::optional<QString> appVoiceEngine;
    double aiWarnUsd = 0.25;  // US dollars
    double aiCapUsd = 1.0;    // US dollars
    bool aiMarks = true;
    bool prerenderAudio = true;

    friend bool operator==(const AppSettings &, const AppSettings &) = default;
};

} // namespace tolvi::data
