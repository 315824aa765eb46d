/* tolvi_capture: one process-wide microphone capture into a ring of mono
   32-bit float samples that the caller drains by polling.

   The exports have no handle and are meant to be called from one thread at a
   time (the application's UI thread); the device delivers samples on its own
   thread. Every export uses the C calling convention and never lets a C++
   exception out. Failures print one line to stderr ("capture: context init
   failed", "capture: device init failed", "capture: device start failed"). */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ring holds this many samples whatever the rate (60 s at 16 kHz). */
#define TOLVI_CAPTURE_RING_SAMPLES 960000

/* Starts capturing at sample_rate (1..192000 Hz) from the device at
   device_index of the last tolvi_capture_device_count() listing, or from the
   system's default capture device when the index is negative, out of range or
   no listing was made. A start that starts a device clears the ring and the
   drop count.
   Returns 0 started (or already running: the running capture keeps its rate,
   device and samples), -3 the audio context could not be created, -1 the
   device could not be initialised (also for a rate outside 1..192000), -2 the
   device would not start. */
int32_t tolvi_capture_start(int32_t sample_rate, int32_t device_index);

/* Stops and releases the device; the samples already captured stay readable
   until the next start. Does nothing when not started. */
void tolvi_capture_stop(void);

/* Copies up to capacity samples, oldest first, into the caller's buffer and
   removes them from the ring. Returns the number copied (0 for a capacity of
   0 or below, or before the first start or listing). */
int32_t tolvi_capture_read(float *buffer, int32_t capacity);

/* Samples overwritten unread since the last start (the ring keeps the newest
   TOLVI_CAPTURE_RING_SAMPLES). Safe to read while the device runs. */
uint64_t tolvi_capture_dropped(void);

/* Lists the capture devices again and returns their number (0 on any
   failure, which also forgets the previous listing). */
int32_t tolvi_capture_device_count(void);

/* The UTF-8 name of entry index of the last listing, owned by the library and
   valid until the next listing; null outside the listing or before the first. */
const char *tolvi_capture_device_name(int32_t index);

#ifdef __cplusplus
}
#endif
