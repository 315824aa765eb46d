/* C callees for the guard tests: the abort has to unwind across plain C
   frames, as it does inside a native speech library. */
#include "guard_callee.h"

#include "tolvi_cancel.h"

#include <string.h>

static int64_t g_reachedAfterAbort;

int64_t callee_sum(int64_t a, int64_t b, int64_t c, int64_t d)
{
    return a + b + c + d;
}

static int64_t deep_abort(const char *message, int64_t depth)
{
    if (depth > 0)
        return deep_abort(message, depth - 1) + 1;
    tolvi_abort_cb(message);
    g_reachedAfterAbort = 1;
    return -1;
}

int64_t callee_abort(int64_t message, int64_t depth, int64_t c, int64_t d)
{
    (void)c;
    (void)d;
    return deep_abort((const char *)(intptr_t)message, depth);
}

int64_t callee_nested(int64_t message, int64_t b, int64_t c, int64_t d)
{
    (void)b;
    (void)c;
    (void)d;
    int64_t inner = 0;
    int32_t innerResult = tolvi_guarded_call(callee_abort, message, 3, 0, 0, &inner);
    /* The outer call goes on after the inner abort and reports what it saw. */
    return innerResult == 1 && inner == 0 ? 7 : -7;
}

int64_t callee_abort_unguarded(int64_t message, int64_t b, int64_t c, int64_t d)
{
    (void)b;
    (void)c;
    (void)d;
    tolvi_abort_cb((const char *)(intptr_t)message);
    return 5;
}

int64_t callee_reached_after_abort(void)
{
    int64_t reached = g_reachedAfterAbort;
    g_reachedAfterAbort = 0;
    return reached;
}

int64_t callee_inner_then_abort(int64_t message, int64_t b, int64_t c, int64_t d)
{
    (void)b;
    (void)c;
    (void)d;
    int64_t inner = 0;
    tolvi_guarded_call(callee_sum, 1, 2, 3, 4, &inner);
    /* The inner call must have put this call's guard back, or this returns. */
    tolvi_abort_cb((const char *)(intptr_t)message);
    return inner;
}
