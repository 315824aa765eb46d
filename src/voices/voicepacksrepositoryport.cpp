/*
 * Gives remove a default that finishes at once and deletes nothing.
 */
#include "voicepacksrepositoryport.h"

namespace tolvi::voices {

QCoro::Task<void> VoicePacksRepositoryPort::remove(VoicePack)
{
    co_return;
}

} // namespace tolvi::voices
