/*
 * Compares and derives screen states without side effects: one method tells whether the staged
 * choice differs from the stored one, the other copies the state with some fields replaced.
 */
#include "voicelib/screen/voicescreenstate.h"

namespace tolvi::voicelib {

namespace {

std::optional<QString> keyOf(const std::optional<VoiceCandidate> &candidate)
{
    if (!candidate)
        return std::nullopt;
    return candidateKey(*candidate);
}

// An empty change leaves the field alone. For a Reset member, only an outer optional that holds an
// empty inner one clears the field; assigning plain std::nullopt empties the outer one and so
// changes nothing.
template<typename T, typename C>
void apply(T &field, const C &change)
{
    if (change)
        field = *change;
}

} // namespace

bool VoiceScreenState::changed() const
{
    // Two empty keys are equal, so no voice staged over no voice stored is no change.
    if (keyOf(staged) != keyOf(current))
        return true;
    // A built-in voice always reads with the same engine.
    if (!staged || std::holds_alternative<BuiltinCandidate>(*staged))
        return false;
    return readBy != currentReadBy;
}

VoiceScreenState VoiceScreenState::copyWith(const Change &change) const
{
    VoiceScreenState next = *this;
    apply(next.loaded, change.loaded);
    apply(next.who, change.who);
    apply(next.current, change.current);
    apply(next.currentReadBy, change.currentReadBy);
    apply(next.staged, change.staged);
    apply(next.readBy, change.readBy);
    apply(next.line, change.line);
    apply(next.hear, change.hear);
    apply(next.hearSeconds, change.hearSeconds);
    apply(next.playing, change.playing);
    apply(next.shelf, change.shelf);
    apply(next.clip, change.clip);
    apply(next.recording, change.recording);
    apply(next.error, change.error);
    apply(next.saved, change.saved);
    return next;
}

} // namespace tolvi::voicelib
