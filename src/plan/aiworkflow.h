#pragma once

#include "common/errors.h"

#include <QString>

#include <iterator>

namespace tolvi::plan {

// The unattended AI workflows, in the order their cards show.
enum class AiWorkflow { Voices, DraftScenes, TagSpeakers, AutoBook };
inline constexpr AiWorkflow aiWorkflows[] = {AiWorkflow::Voices, AiWorkflow::DraftScenes, AiWorkflow::TagSpeakers,
                                             AiWorkflow::AutoBook};
static_assert(std::size(aiWorkflows) == 1 + int(AiWorkflow::AutoBook));

// "voices", "draftScenes", "tagSpeakers", "autoBook": the screen's keys use it.
QString nameOf(AiWorkflow workflow);
QString labelOf(AiWorkflow workflow);
QString descriptionOf(AiWorkflow workflow);

// A workflow that cannot go on: one complete sentence for the writer, shown
// unchanged.
class WorkflowFailure : public UserError
{
public:
    using UserError::UserError;
};

} // namespace tolvi::plan
