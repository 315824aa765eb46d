#include "tolvi_cancel.h"

#include <setjmp.h>

#include <cstring>
#include <exception>

namespace {

constexpr size_t messageSize = 1024;

// Trivially destructible on purpose: the record costs no TLS destructor and is
// usable from any thread at any time, including from inside an abort.
struct ThreadRecord {
    sigjmp_buf *guard;
    char message[messageSize];
};
thread_local ThreadRecord t_record;

void storeMessage(const char *text)
{
    const size_t n = text ? strnlen(text, messageSize - 1) : 0;
    if (n > 0)
        std::memcpy(t_record.message, text, n);
    std::memset(t_record.message + n, 0, messageSize - n);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t tolvi_guarded_call(tolvi_guarded_fn fn, int64_t a,
                                                                  int64_t b, int64_t c, int64_t d,
                                                                  int64_t *out)
{
    // Nothing with a destructor may live in this frame: the abort lands here
    // by siglongjmp. `outer` is set before the jump target and never changed
    // after it, so it keeps its value on the second return.
    sigjmp_buf *const outer = t_record.guard;
    sigjmp_buf target;
    // The signal mask is not saved: aborts come from ordinary calls, not from
    // signal handlers, and saving it would cost a system call per guarded call.
    if (sigsetjmp(target, 0) != 0) {
        t_record.guard = outer;
        return 1;
    }
    if (fn == nullptr) {
        storeMessage("The guarded call was given no function to run.");
        return 1;
    }
    try {
        t_record.guard = &target;
        const int64_t result = fn(a, b, c, d);
        t_record.guard = outer;
        if (out != nullptr)
            *out = result;
        return 0;
    } catch (const std::exception &e) {
        t_record.guard = outer;
        storeMessage(e.what());
        return 1;
    } catch (...) {
        t_record.guard = outer;
        storeMessage("The guarded function failed with an unknown C++ exception.");
        return 1;
    }
}

__attribute__((visibility("default"))) void tolvi_abort_cb(const char *message)
{
    sigjmp_buf *const guard = t_record.guard;
    if (guard == nullptr)
        return;
    storeMessage(message);
    t_record.guard = nullptr;
    siglongjmp(*guard, 1);
}

__attribute__((visibility("default"))) const char *tolvi_abort_message(void)
{
    return t_record.message;
}

__attribute__((visibility("default"))) bool tolvi_cancel_requested(int32_t *flag)
{
    if (flag == nullptr)
        return false;
    int32_t seen = 0;
    __atomic_compare_exchange_n(flag, &seen, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return seen != 0;
}

} // extern "C"
