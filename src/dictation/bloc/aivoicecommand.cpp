/*
 * Translates five alternatives of the command variant into the AI request's enum by testing which
 * type is held; every other alternative falls through to an empty result, which callers must
 * check.
 */
#include "aivoicecommand.h"

namespace tolvi::dictation {

std::optional<ai::AiVoiceCommand> aiVoiceCommandOf(const Command &command)
{
    if (std::holds_alternative<Accept>(command))
        return ai::AiVoiceCommand::Accept;
    if (std::holds_alternative<Reject>(command))
        return ai::AiVoiceCommand::Reject;
    if (std::holds_alternative<TryAgain>(command))
        return ai::AiVoiceCommand::TryAgain;
    if (std::holds_alternative<Send>(command))
        return ai::AiVoiceCommand::Send;
    if (std::holds_alternative<Cancel>(command))
        return ai::AiVoiceCommand::Cancel;
    return std::nullopt;
}

} // namespace tolvi::dictation
