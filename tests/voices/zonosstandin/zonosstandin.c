// A stand-in for the light voice library: the same functions, record layouts
// and result codes, with audio and embeddings the tests can predict. Every
// record field it reads is logged, one line per call, to the file named by
// TOLVI_ZONOS_LOG.
//
// Faults are chosen by the backbone's file name ("initfail", "dim0") and by
// words of the text:
//   "zeros"    three reads that deliver nothing before the word's part
//   "hold"     no audio until the cancel flag is set, then -5
//   "big"      a part of exactly 24000 samples
//   "toomuch"  reports one sample more than the buffer holds
//   "fail"     a read failure (-3) with an error text
//   "silent"   no part for the word
// A text that starts with "startfail" makes tz_start fail. Clips whose first
// sample is negative are refused by the embedding.

#define _GNU_SOURCE
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static __thread char last_error[256];
static int have_error;

static void set_error(const char *text)
{
    snprintf(last_error, sizeof last_error, "%s", text);
    have_error = 1;
}

static void logf_(const char *fmt, ...)
{
    const char *path = getenv("TOLVI_ZONOS_LOG");
    if (!path)
        return;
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

static uint64_t u64at(const char *r, int o)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | (unsigned char)r[o + i];
    return v;
}
static int32_t i32at(const char *r, int o)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | (unsigned char)r[o + i];
    return (int32_t)v;
}
static float f32at(const char *r, int o)
{
    int32_t bits = i32at(r, o);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}
static const char *textat(const char *r, int o)
{
    return (const char *)(uintptr_t)u64at(r, o);
}
static void put_i32(char *r, int o, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        r[o + i] = (char)(((uint32_t)v >> (8 * i)) & 0xFF);
}
static void put_f64(char *r, int o, double d)
{
    uint64_t v;
    memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i)
        r[o + i] = (char)((v >> (8 * i)) & 0xFF);
}

typedef struct
{
    int dim;
} Ctx;

enum { kPart, kZeros, kHold, kBig, kTooMuch, kFail, kSilent };

typedef struct
{
    int kinds[1000];
    int count;
    int next;
    int zeros_left;
    int delivered;
    int samples;
    const volatile int32_t *flag;
} Job;

EXPORT const char *tz_version(void)
{
    return "standin-1";
}

EXPORT const char *tz_last_error(void)
{
    return have_error ? last_error : NULL;
}

EXPORT void *tz_init(const char *params)
{
    const char *backbone = textat(params, 8), *decoder = textat(params, 16), *encoder = textat(params, 24);
    logf_("tz_init version=%d backbone=%s decoder=%s encoder=%s quarter=%d half=%d option=%d", i32at(params, 0),
          backbone, decoder, encoder ? encoder : "(null)", i32at(params, 32), i32at(params, 36), i32at(params, 40));
    if (strstr(backbone, "initfail")) {
        set_error("the backbone is damaged");
        return NULL;
    }
    Ctx *ctx = calloc(1, sizeof *ctx);
    ctx->dim = strstr(backbone, "dim0") ? 0 : 8;
    if (ctx->dim == 0)
        set_error("no speaker encoder in the model");
    return ctx;
}

EXPORT void tz_free(void *ctx)
{
    logf_("tz_free");
    free(ctx);
}

EXPORT int32_t tz_speaker_dim(void *ctx)
{
    return ((Ctx *)ctx)->dim;
}

// Embedding value i is (i + 1) times the clip's mean plus its length / 1000.
EXPORT int32_t tz_speaker_embedding(void *ctx, const float *clip, int32_t n, int32_t rate, float *out)
{
    logf_("tz_speaker_embedding n=%d rate=%d", n, rate);
    if (n > 0 && clip[0] < 0) {
        set_error("the sample is too quiet");
        return 1;
    }
    double sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += clip[i];
    const double mean = n ? sum / n : 0;
    for (int i = 0; i < ((Ctx *)ctx)->dim; ++i)
        out[i] = (float)((i + 1) * mean + n / 1000.0);
    return 0;
}

EXPORT void *tz_start(void *ctx, const char *params)
{
    const char *text = textat(params, 8), *lang = textat(params, 16);
    const float *emb = (const float *)(uintptr_t)u64at(params, 24);
    logf_("tz_start version=%d text=%s language=%s emb0=%g emb7=%g seed=%d scale=%g zero40=%d flag=%llu opt1=%d "
          "opt2=%d",
          i32at(params, 0), text, lang ? lang : "(null)", emb[0], emb[((Ctx *)ctx)->dim - 1], i32at(params, 32),
          f32at(params, 36), i32at(params, 40), (unsigned long long)u64at(params, 48), i32at(params, 56),
          i32at(params, 60));
    if (strncmp(text, "startfail", 9) == 0) {
        set_error("the text could not be read");
        return NULL;
    }
    Job *job = calloc(1, sizeof *job);
    job->flag = (const volatile int32_t *)(uintptr_t)u64at(params, 48);
    char *copy = strdup(text);
    for (char *save = NULL, *w = strtok_r(copy, " ", &save); w && job->count < 1000; w = strtok_r(NULL, " ", &save)) {
        int kind = kPart;
        if (!strcmp(w, "zeros"))
            kind = kZeros;
        else if (!strcmp(w, "hold"))
            kind = kHold;
        else if (!strcmp(w, "big"))
            kind = kBig;
        else if (!strcmp(w, "toomuch"))
            kind = kTooMuch;
        else if (!strcmp(w, "fail"))
            kind = kFail;
        else if (!strcmp(w, "silent"))
            kind = kSilent;
        job->kinds[job->count++] = kind;
    }
    free(copy);
    job->zeros_left = 3;
    return job;
}

// Part k (from 0) holds 1000 + 100 k samples; sample j of it is
// k + j / 100000, so order and joins show.
EXPORT int32_t tz_read(void *handle, float *buffer, int32_t capacity, int32_t wait)
{
    Job *job = handle;
    logf_("tz_read capacity=%d wait=%d", capacity, wait);
    for (;;) {
        if (job->flag && *job->flag)
            return -5;
        if (job->next >= job->count)
            return -1;
        const int kind = job->kinds[job->next];
        if (kind == kZeros && job->zeros_left > 0) {
            --job->zeros_left;
            return 0;
        }
        if (kind == kHold) {
            usleep(1000);
            return 0;
        }
        if (kind == kFail) {
            set_error("the decoder ran out of frames");
            return -3;
        }
        ++job->next;
        if (kind == kSilent)
            continue;
        const int k = job->delivered++;
        int n = kind == kBig ? 24000 : 1000 + 100 * k;
        if (n > capacity)
            n = capacity;
        for (int j = 0; j < n; ++j)
            buffer[j] = (float)k + (float)j / 100000.0f;
        job->samples += n;
        return kind == kTooMuch ? capacity + 1 : n;
    }
}

EXPORT void tz_job_stats(void *handle, char *stats)
{
    Job *job = handle;
    put_i32(stats, 0, job->delivered);
    put_i32(stats, 4, job->samples);
    for (int i = 0; i < 5; ++i)
        put_f64(stats, 8 + 8 * i, 1.5 + i);
}

EXPORT void tz_job_free(void *handle)
{
    logf_("tz_job_free");
    free(handle);
}

#ifndef ZONOS_STANDIN_NO_QUANTIZE
// The source holds the destination's size as decimal text; a source whose
// name holds "fail" fails halfway. Progress stays (0, 0) for 400 ms, then
// steps through ten tenths 60 ms apart. The total comes with the first tenth,
// which is stored before it: a reader that sees the total sees work done, so
// a report of 0 can only come from reporting while the total was unknown. A
// source whose name holds "linger" keeps all done for 600 ms before it
// writes the destination.
EXPORT int32_t tz_quantize_decoder(const char *source, const char *destination, int64_t *progress, int32_t *unused)
{
    logf_("tz_quantize_decoder source=%s destination=%s unused=%s", source, destination, unused ? "set" : "null");
    FILE *in = fopen(source, "r");
    if (!in) {
        set_error("the decoder file is missing");
        return 2;
    }
    long long size = 0;
    if (fscanf(in, "%lld", &size) != 1)
        size = 0;
    fclose(in);
    usleep(400000);
    for (int step = 1; step <= 10; ++step) {
        if (step > 1)
            usleep(60000);
        if (strstr(source, "fail") && step == 5) {
            set_error("the decoder has an unknown tensor");
            return 3;
        }
        __atomic_store_n(&progress[0], (int64_t)(size * step / 10), __ATOMIC_SEQ_CST);
        if (step == 1)
            __atomic_store_n(&progress[1], (int64_t)size, __ATOMIC_SEQ_CST);
    }
    if (strstr(source, "linger"))
        usleep(600000);
    FILE *out = fopen(destination, "w");
    if (!out) {
        set_error("the destination cannot be written");
        return 4;
    }
    for (long long i = 0; i < size; ++i)
        fputc('q', out);
    fclose(out);
    return 0;
}
#endif
