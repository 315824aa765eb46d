#pragma once

#include <QString>

namespace tolvi::dictation {

// What a voice command's confirmation chip is: done, a notice, a near miss,
// not a command, a destructive change that offers undo, or an offer.
enum class ChipKind { Executed, Info, NearMiss, NotCommand, Destructive, Offer };

// The confirmation dictation shows for a voice command; confirmations begin
// with "✓".
struct CommandChip
{
    ChipKind kind = ChipKind::Info;
    QString text;

    bool operator==(const CommandChip &) const = default;
};

} // namespace tolvi::dictation
