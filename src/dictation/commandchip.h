#pragma once

#include "dictation/command.h"

#include <QString>

#include <optional>

namespace tolvi::dictation {

// What a voice command's confirmation chip is: done, a notice, a near miss,
// not a command, a destructive change that offers undo, or an offer.
enum class ChipKind { Executed, Info, NearMiss, NotCommand, Destructive, Offer };

// The confirmation dictation shows for a voice command; confirmations begin
// with "✓". Its buttons follow from the kind and the offers.
struct CommandChip
{
    ChipKind kind = ChipKind::Info;
    QString text;
    // 1, 2, 3 … in the order the holder raised its chips.
    int id = 0;
    // The utterance as heard, which "Type it" types.
    std::optional<QString> utterance = std::nullopt;
    // What "Do it" runs (near misses).
    std::optional<Command> suggestionCommand = std::nullopt;
    // The name "Add" creates as a character (offers).
    std::optional<QString> offerName = std::nullopt;
    bool offerTypeIt = false;
    // Show "Commands", which opens the cheat sheet.
    bool offerCommands = false;

    bool operator==(const CommandChip &) const = default;
};

} // namespace tolvi::dictation
