#pragma once

#include <cstdint>

namespace tolvi::capture {

// Delivers samples exactly as the device callback does, so that tests can fill
// the library's own ring without a microphone. Marks the ring as usable, as
// creating the audio context would. Not exported from the shared library.
void feedForTest(const float *samples, uint64_t n);

} // namespace tolvi::capture
