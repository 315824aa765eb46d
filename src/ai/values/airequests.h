#pragma once

#include "ai/values/aicommand.h"

#include <QString>

namespace tolvi::ai {

// A second request offered under an AI answer.
struct AiFollowUp
{
    QString label;
    QString text;
    AiCommand command;

    bool operator==(const AiFollowUp &other) const
    {
        return label == other.label && text == other.text && command.id == other.command.id;
    }
};

// The ready-made request texts the screens send instead of the writer's own
// words: the current text of one catalogue command with its slots filled.
namespace AiRequests {

// The text in curly double quotes.
QString quoted(const QString &text);

QString continuity(const QString &title);
// {report} stays in the text for the answer view to fill.
QString continuityFix(const QString &title);
QString summarise(const QString &title, bool chapter);
QString summariseScene(const QString &title);
QString summariseChapter(const QString &title);
QString fleshOutBranch(const QString &ideaText, const QString &nodeId);
QString fleshOutCodex(const QString &name, const QString &entryId);
QString tagSpeakers();

// The continuity check's one follow-up: "Propose a fix".
AiFollowUp continuityFollowUp(const QString &title);

} // namespace AiRequests

} // namespace tolvi::ai
