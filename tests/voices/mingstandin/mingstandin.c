// A stand-in for the Ming converter library: all fifteen functions with their
// signatures; only the conversion does anything. It expects a safetensors
// header whose last "data_offsets" pair ends the data, checks every fed byte
// against the test checkpoint's pattern (data byte k is (k * 7 + k / 251) mod
// 256), keeps its resume offset in the model's ".progress" file and refuses a
// block that does not start where the last one ended. Calls are logged to the
// file named by TOLVI_MING_LOG; TOLVI_MING_MODEL_SIZE sets the finished
// model's size (1972698752 by default).

#define _GNU_SOURCE
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Marks a function as visible to whoever loads the library, even when the build hides symbols by
// default. The helpers without it are static and stay private.
#define EXPORT __attribute__((visibility("default")))

// One buffer for the whole library, not one per handle: the next failure overwrites the text, and
// a call that succeeds leaves the old text standing. Read it only after a call has reported
// failure.
static char last_error[512];

static void set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Cuts a long message to 511 characters and its terminator instead of running over the buffer.
    vsnprintf(last_error, sizeof last_error, fmt, ap);
    va_end(ap);
}

static void log_line(const char *fmt, ...)
{
    const char *path = getenv("TOLVI_MING_LOG");
    if (!path)
        return;
    // Opened for appending and closed again on each call, so lines from several handles or runs
    // add up in one file and each is on disk before the call returns.
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

// State of one conversion. The three offsets are positions in the whole checkpoint file, not
// counts within the data. The progress buffer is longer than the model's so that the suffix fits
// behind a path that fills the model buffer.
typedef struct
{
    char model[4096];
    char progress[4200];
    int64_t data_start;
    int64_t resume;
    int64_t end;
} Convert;

EXPORT const char *ming_last_error(void)
{
    return last_error;
}
EXPORT void *ming_open(const char *path, int32_t threads)
{
    (void)path;
    (void)threads;
    set_error("speaking is not part of the stand-in");
    return NULL;
}
EXPORT void ming_close(void *handle)
{
    (void)handle;
}
// The process's peak resident size in kB.
EXPORT long ming_rss_kb(int32_t which)
{
    (void)which;
    FILE *f = fopen("/proc/self/status", "r");
    // Stays -1 when the status file cannot be opened or has no VmHWM line.
    long kb = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    if (f)
        fclose(f);
    return kb;
}
EXPORT int32_t ming_encode_prompt(void *h, const float *s, int32_t n, int32_t rate, uint64_t seed, int32_t *tokens,
                                  float **out, int32_t *count)
{
    (void)h, (void)s, (void)n, (void)rate, (void)seed, (void)tokens, (void)out, (void)count;
    // Fails without writing tokens, out or count, so a caller must not read them after this
    // result.
    return -1;
}
EXPORT void ming_request_defaults(void *request)
{
    (void)request;
}
EXPORT int32_t ming_speak(void *h, void *request, float **a, int32_t *an, float **b, int32_t *bn)
{
    (void)h, (void)request, (void)a, (void)an, (void)b, (void)bn;
    return -1;
}
EXPORT int32_t ming_resample(const float *s, int32_t n, int32_t from, int32_t to, float **out, int32_t *count)
{
    (void)s, (void)n, (void)from, (void)to, (void)out, (void)count;
    return -1;
}
EXPORT void ming_free(void *pointer)
{
    free(pointer);
}

// Returns a handle that the caller owns until ming_convert_free, or NULL with the reason in
// ming_last_error. Nothing is allocated or created on disk before the header has passed both
// checks.
EXPORT void *ming_convert_begin(const char *header, int64_t data_start, const char *tokenizer, const char *model,
                                const char *options)
{
    log_line("begin data_start=%lld tokenizer=%s options=%s header=%s", (long long)data_start, tokenizer, options,
             header);
    if (header[0] != '{') {
        set_error("the header is not JSON (it starts with '%c')", header[0]);
        return NULL;
    }
    const char *offsets = NULL;
    // Walks to the last match; starting again at p + 1 keeps strstr from finding the same one
    // forever.
    for (const char *p = strstr(header, "\"data_offsets\""); p; p = strstr(p + 1, "\"data_offsets\""))
        offsets = p;
    long long first = 0, last = 0;
    // The text must run on without a blank up to the first number: "data_offsets":[0,10] is read,
    // while a blank before the bracket fails the match.
    if (!offsets || sscanf(offsets, "\"data_offsets\":[%lld,%lld]", &first, &last) != 2) {
        set_error("the header names no tensor data");
        return NULL;
    }
    Convert *c = calloc(1, sizeof *c);
    snprintf(c->model, sizeof c->model, "%s", model);
    snprintf(c->progress, sizeof c->progress, "%s.progress", model);
    c->data_start = data_start;
    // The header's offsets count from the start of the data. With data_start 100 and a last pair
    // of [40,60] the end is 160.
    c->end = data_start + last;
    c->resume = data_start;
    // A number left by an earlier run replaces the default start. It is already a file position,
    // so data_start is not added.
    FILE *p = fopen(c->progress, "r");
    if (p) {
        long long at = 0;
        if (fscanf(p, "%lld", &at) == 1)
            c->resume = at;
        fclose(p);
    }
    char part[4200];
    snprintf(part, sizeof part, "%s.part", model);
    // Makes the partial file only while data is still to come. Append mode leaves the content of
    // an existing one alone.
    if (c->resume < c->end) {
        FILE *f = fopen(part, "a");
        if (f)
            fclose(f);
    }
    return c;
}
EXPORT int64_t ming_convert_resume_at(void *handle)
{
    return ((Convert *)handle)->resume;
}
EXPORT int64_t ming_convert_end_at(void *handle)
{
    return ((Convert *)handle)->end;
}
EXPORT int32_t ming_convert_feed(void *handle, int64_t offset, const void *data, int64_t length)
{
    Convert *c = handle;
    log_line("feed offset=%lld length=%lld", (long long)offset, (long long)length);
    // Blocks must join exactly; a repeated block is refused just like a gap.
    if (offset != c->resume) {
        set_error("a block at %lld, but the data goes on at %lld", (long long)offset, (long long)c->resume);
        return 1;
    }
    // The end is exclusive, so a block may stop exactly on it.
    if (offset + length > c->end) {
        set_error("a block past the end of the data");
        return 2;
    }
    const unsigned char *bytes = data;
    for (int64_t i = 0; i < length; ++i) {
        // Counted from the first data byte, so the pattern does not shift with the header's
        // length. For k = 251 the byte is (1757 + 1) & 255 = 222. Without the k / 251 term the
        // pattern would repeat every 256 bytes, and a block misplaced by that much would pass.
        const int64_t k = offset + i - c->data_start;
        if (bytes[i] != (unsigned char)((k * 7 + k / 251) & 255)) {
            set_error("byte %lld of the data is wrong", (long long)k);
            return 3;
        }
    }
    // Moves on only after the whole block has matched, so a wrong byte leaves the offset where it
    // was.
    c->resume += length;
    FILE *p = fopen(c->progress, "w");
    if (!p) {
        set_error("cannot keep the progress");
        return 4;
    }
    fprintf(p, "%lld", (long long)c->resume);
    fclose(p);
    return 0;
}
// Turns a complete conversion into the model file. The handle stays allocated and still has to go
// to ming_convert_free.
EXPORT int32_t ming_convert_finish(void *handle)
{
    Convert *c = handle;
    log_line("finish resume=%lld end=%lld", (long long)c->resume, (long long)c->end);
    if (c->resume < c->end) {
        set_error("the data is incomplete");
        return 1;
    }
    const char *wanted = getenv("TOLVI_MING_MODEL_SIZE");
    const long long size = wanted ? atoll(wanted) : 1972698752LL;
    FILE *f = fopen(c->model, "w");
    // Sets the length without writing data, so even a model of nearly 2 GB costs little time; it
    // reads back as zeros.
    if (!f || ftruncate(fileno(f), size) != 0) {
        if (f)
            fclose(f);
        set_error("cannot write the model");
        return 2;
    }
    fclose(f);
    char part[4200];
    snprintf(part, sizeof part, "%s.part", c->model);
    unlink(part);
    return 0;
}
#ifndef MING_STANDIN_NO_FREE
// Building with MING_STANDIN_NO_FREE leaves this symbol out, which gives a library that lacks one
// function. The log line lets a test see that the handle was released.
EXPORT void ming_convert_free(void *handle)
{
    log_line("free");
    free(handle);
}
#endif
