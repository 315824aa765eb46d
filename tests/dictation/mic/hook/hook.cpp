// The capture library's own code with one more export, so that tests can put
// samples into its ring exactly as the device callback would.
#include "capture_p.h"

extern "C" __attribute__((visibility("default"))) void tolvi_capture_test_feed(const float *samples, uint64_t n)
{
    tolvi::capture::feedForTest(samples, n);
}
