#pragma once

#include "ai/airequeststate.h"
#include "dictation/command.h"

#include <optional>

namespace tolvi::dictation {

// The AI request's spoken command for a command of the AI family (accept,
// reject, try again, send, cancel), or none for any other command.
std::optional<ai::AiVoiceCommand> aiVoiceCommandOf(const Command &command);

} // namespace tolvi::dictation
