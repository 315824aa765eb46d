#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t callee_sum(int64_t a, int64_t b, int64_t c, int64_t d);
/* Aborts with the message at a (a pointer) from b C frames further down. */
int64_t callee_abort(int64_t message, int64_t depth, int64_t c, int64_t d);
/* Runs callee_abort in a guarded call of its own; 7 when that call returned 1. */
int64_t callee_nested(int64_t message, int64_t b, int64_t c, int64_t d);
/* Calls the abort callback directly, then returns 5. */
int64_t callee_abort_unguarded(int64_t message, int64_t b, int64_t c, int64_t d);
/* Makes a guarded call that returns normally, then aborts. */
int64_t callee_inner_then_abort(int64_t message, int64_t b, int64_t c, int64_t d);
/* 1 when code after an abort ran since the last ask. */
int64_t callee_reached_after_abort(void);

#ifdef __cplusplus
}
#endif
