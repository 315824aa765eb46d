#pragma once

#include "ai/aimodepolicy.h"
#include "ai/contextassembly.h"
#include "ai/values/humaniser.h"
#include "ai/values/llmclient.h"
#include "ai/values/modelinfo.h"
#include "ai/proposals.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace tolvi::ai {

// A model's reply about one paragraph, cleaned.
struct ParagraphReply
{
    // The proposed new text of the target paragraph.
    QString text;
    // The writing-rule findings in `text`; empty without writing rules.
    QList<LintIssue> issues;
    // When set, the reply must not be offered; the text says why.
    std::optional<QString> error;
};

// One paragraph request (or the scene writer's request to continue a scene)
// as a system and a user message, and the model's reply back as clean text.
// Pure, except that build reads the prompt texts' current wording.
class ParagraphRequest
{
public:
    // Throws LlmException "AI is off." in the off mode and
    // NeedsFullAiException when AI editing gets a request for new prose.
    // `rules` is null while the writer has the writing rules switched off.
    static ChatRequest build(const QList<ContextBlock> &blocks, ModelFamily family, const Humaniser *rules,
                             const QString &request, int replyBudget, AiModePolicy mode, const QString &modelId,
                             bool writeScene = false);
    // Never fails: a reply AI editing must not offer comes back with `error`.
    static ParagraphReply parseReply(const QString &reply, const Humaniser *rules, AiModePolicy mode,
                                     const std::optional<QString> &target);
    // Trimmed; a fence around the whole reply, a "Here is…:" first line and
    // quotes around it (unless the target has them too) taken away; blank
    // lines collapsed.
    static QString cleanReply(const QString &reply, const std::optional<QString> &target = std::nullopt);
    // The prose before "---NOTES---" and the usable notes of the JSON array
    // after it. Malformed notes are no notes; the prose always comes back.
    static std::pair<QString, QList<SceneNote>> splitSceneNotes(const QString &reply);

    // The fixed notes instruction of the scene writer.
    static const QString &notesInstruction();
    static inline constexpr QStringView notesMarker = u"---NOTES---";
};

// Runs of blank lines (blanks and tabs only) between two lines disappear.
QString collapseBlankLines(const QString &text);
// Every line of every text, trimmed, the empty ones left out.
QStringList splitParagraphs(const QStringList &texts);

} // namespace tolvi::ai
