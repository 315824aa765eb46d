#include "voicecancel.h"

#include <atomic>
#include <cstdint>

namespace tolvi::voices {

bool VoiceCancel::isCancelledAt(qint64 address)
{
    if (address == 0)
        return false;
    // The address is that of the flag's std::atomic<std::int32_t>, which is a
    // plain 4-byte integer (CancelFlag asserts it).
    auto *flag = reinterpret_cast<const std::atomic<std::int32_t> *>(quintptr(address));
    return flag->load(std::memory_order_acquire) != 0;
}

} // namespace tolvi::voices
