/* tolvi_audio: players of mono 32-bit float samples with tempo change that
   keeps the pitch, each reporting how far playback has got in written samples.

   A player's exports are called from one thread (the application's UI
   thread) while the device calls back on its own thread; ta_close must not
   run at the same time as any other call on the same player. A null player
   makes every call a no-op that returns 0 where it returns a value. Every
   export uses the C calling convention and never lets a C++ exception out. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ta_player ta_player;

/* Opens a player at sample_rate (1..192000 Hz) and starts its device: the
   default output, or miniaudio's null device when silent is non-zero (the
   position then advances in real time without any sound). Tempo 1.0, the
   counters at 0. Returns null on failure, with this thread's ta_error() set to
   "No audio output could be opened.", "No silent output could be opened." or
   "The audio output would not start.". */
ta_player *ta_open(int32_t sample_rate, int32_t silent);

/* This thread's text of its last failing ta_open (UTF-8, empty before one),
   owned by the library and valid until this thread's next failing ta_open. */
const char *ta_error(void);

/* Queues a copy of n samples (the caller may free them on return) and adds n
   to the written count. n <= 0 or a null samples pointer does nothing. */
void ta_write(ta_player *player, const float *samples, int32_t n);

/* Samples written since open; ta_clear does not lower it. */
int64_t ta_written(ta_player *player);

/* Written samples already played, counted in input samples whatever the
   tempo. Reads one atomic without the lock, so polling never holds up the
   device. Reaches ta_written() once everything written has been heard. */
int64_t ta_position(ta_player *player);

/* 1.0 is normal speed, 1.5 plays half as fast again without changing pitch.
   A tempo that is not finite or not above 0, or beyond what the stretcher
   handles (0.05..50), is ignored. */
void ta_set_tempo(ta_player *player, double tempo);

/* Drops everything not yet played; the position becomes the written count at
   once and the next period is silent. */
void ta_clear(ta_player *player);

/* Stops the device (waiting for its callback to end) and frees the player. */
void ta_close(ta_player *player);

#ifdef __cplusplus
}
#endif
