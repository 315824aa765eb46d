/* tolvi_cancel: guarded native calls that an abort callback can unwind, and
   the cancel-flag check that native code polls.

   Every export uses the C calling convention and never lets a C++ exception
   out. Guards and the abort message are per thread. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t (*tolvi_guarded_fn)(int64_t a, int64_t b, int64_t c, int64_t d);

/* Runs fn(a, b, c, d) on the calling thread under a guard.
   Returns 0 when fn returned (its result stored in *out when out is not
   null), 1 when fn was aborted through tolvi_abort_cb on this thread (*out
   untouched, the message in tolvi_abort_message()). Calls nest: the
   thread's previous guard is back in place when this returns, by either path.
   A function of fewer arguments ignores the extra ones (pass 0).

   The abort unwinds with a non-local jump: every frame between this call and
   tolvi_abort_cb is abandoned without running destructors or cleanup. fn and
   everything it calls down to the abort must therefore be C frames (or C++
   frames without live objects that need destruction). A C++ exception that
   leaves fn is caught here and reported like an abort, with its text as the
   message. A null fn is reported the same way. */
int32_t tolvi_guarded_call(tolvi_guarded_fn fn, int64_t a, int64_t b, int64_t c, int64_t d,
                           int64_t *out);

/* The abort callback to register with a native library. Inside a guarded
   call on this thread it stores at most 1023 bytes of message (empty for
   null) and does not return: it jumps back to the guarded call, which returns
   1. With no guarded call running on this thread it returns at once and
   leaves the message buffer alone; the caller's own failure handling goes on. */
void tolvi_abort_cb(const char *message);

/* The calling thread's last abort message: a 1024-byte NUL-terminated UTF-8
   buffer owned by the library, empty before the first abort, valid for the
   life of the thread. */
const char *tolvi_abort_message(void);

/* True when the 32-bit flag is non-zero, read atomically with a full barrier
   (a locked compare-and-exchange of 0 with 0, so the flag must be writable
   memory; the library never changes its value). A null flag reads as false. */
bool tolvi_cancel_requested(int32_t *flag);

#ifdef __cplusplus
}
#endif
