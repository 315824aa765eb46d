/* A stand-in for the local speech library, with its exact functions, record
   layouts and status codes, for the engine's tests and benchmark.

   It makes a deterministic 24 kHz tone, BLOCK samples per word of the text,
   with a small ggml graph on the CPU backend (which the caller must have
   loaded into ggml from its library folder), and calls the cancel check of
   the synthesis record between words.

   Every call is logged, one line each, with what it read at each record
   offset, to the file named by TOLVI_QWEN_LOG (nothing when unset).

   Faults, by model file: one of 1 MB or more that does not begin with
   "GGUF" (qt_init fails with "not a GGUF model file"); by name: "oom" (qt_init fails with "failed to allocate
   2.1 GB"), "silentfail" (qt_init fails, no error text), "badref"
   (qt_extract_voice_ref fails). By a word of the text: "kaboom" and
   "kaboomlong" (GGML_ABORT, the second with a 1,500-byte message), "fail",
   "failnull" (no error text), "longerror" (a 5,000-byte error text),
   "nosamples" (success with a null sample pointer and a count), "waitcancel"
   (polls the cancel check until it says stop, at most ten seconds),
   "oomonce" (fails with "failed to allocate 2.1 GB" the first time in the
   process, then speaks) and "oomalways" (fails so every time). */
#include <ggml.h>
#include <ggml-alloc.h>
#include <ggml-backend.h>

#include <math.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))
#define BLOCK 1200
#define MOST_WORDS 1000
#define RATE 24000

typedef bool (*cancel_check)(void *);

struct model {
    char *path;
    ggml_backend_t backend;
    struct model *next;
};

/* Live models stay reachable from here, also when the engine gives them up
   after an abort. */
static struct model *g_models;

/* What extraction allocated, held until qt_voice_ref_free, for the same reason. */
struct ref_memory {
    void *features;
    void *codes;
    struct ref_memory *next;
};
static struct ref_memory *g_refs;
static char *g_error;
/* "oomonce" has failed its one time in this process. */
static bool g_oom_once_done;
static bool g_error_null;

static void set_error(const char *text)
{
    free(g_error);
    g_error = text ? strdup(text) : NULL;
    g_error_null = text == NULL;
}

static const char *ptr_at(const void *record, int offset)
{
    const char *p;
    memcpy(&p, (const char *)record + offset, sizeof p);
    return p;
}
static int64_t i64_at(const void *record, int offset)
{
    int64_t v;
    memcpy(&v, (const char *)record + offset, sizeof v);
    return v;
}
static int32_t i32_at(const void *record, int offset)
{
    int32_t v;
    memcpy(&v, (const char *)record + offset, sizeof v);
    return v;
}
static void put_ptr(void *record, int offset, const void *p)
{
    memcpy((char *)record + offset, &p, sizeof p);
}
static void put_i32(void *record, int offset, int32_t v)
{
    memcpy((char *)record + offset, &v, sizeof v);
}

static void logf_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void logf_line(const char *fmt, ...)
{
    const char *path = getenv("TOLVI_QWEN_LOG");
    if (!path)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    va_list args;
    va_start(args, fmt);
    vfprintf(f, fmt, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

static const char *or_null(const char *text)
{
    return text ? text : "(null)";
}

static bool has_word(const char *text, const char *word)
{
    const size_t n = strlen(word);
    for (const char *p = text; p && *p;) {
        while (*p == ' ' || *p == '\n' || *p == '\t')
            ++p;
        const char *end = p;
        while (*end && *end != ' ' && *end != '\n' && *end != '\t')
            ++end;
        if ((size_t)(end - p) == n && strncmp(p, word, n) == 0)
            return true;
        p = end;
    }
    return false;
}

static int count_words(const char *text)
{
    int n = 0;
    bool in = false;
    for (const char *p = text; p && *p; ++p) {
        const bool blank = *p == ' ' || *p == '\n' || *p == '\t';
        if (!blank && !in)
            ++n;
        in = !blank;
    }
    return n;
}

static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

EXPORT const char *qt_version(void)
{
    return "stand-in 1.0";
}

EXPORT const char *qt_last_error(void)
{
    logf_line("qt_last_error");
    return g_error_null ? NULL : (g_error ? g_error : "no error");
}

/* Defaults at offsets the engine never writes, so a test can see that they
   survive: a thread count at 0, a chunk size at 24, a flag at 40. */
EXPORT void qt_init_default_params(void *params)
{
    logf_line("qt_init_default_params");
    memset(params, 0, 48);
    put_i32(params, 0, 4);
    put_i32(params, 24, 512);
    put_i32(params, 40, 1);
}

EXPORT void *qt_init(void *params)
{
    const char *path = ptr_at(params, 8);
    const char *codec = ptr_at(params, 16);
    logf_line("qt_init\tmodel=%s\tcodec=%s\tdefaults=%d,%d,%d", or_null(path), or_null(codec), i32_at(params, 0),
              i32_at(params, 24), i32_at(params, 40));
    if (!path || !codec) {
        set_error("no model path");
        return NULL;
    }
    if (strstr(base_name(path), "oom")) {
        set_error("failed to allocate 2.1 GB");
        return NULL;
    }
    if (strstr(base_name(path), "silentfail")) {
        set_error(NULL);
        return NULL;
    }
    /* A file of a model's size (1 MB and more) must begin with the GGUF
       magic, as a real loader checks; the small files of the engine's tests
       hold no model at all. */
    FILE *model_file = fopen(path, "rb");
    if (model_file) {
        char magic[4] = {0};
        const bool big = fseek(model_file, 0, SEEK_END) == 0 && ftell(model_file) >= 1024 * 1024;
        rewind(model_file);
        const bool read = fread(magic, 1, 4, model_file) == 4;
        fclose(model_file);
        if (big && (!read || memcmp(magic, "GGUF", 4) != 0)) {
            set_error("not a GGUF model file");
            return NULL;
        }
    }
    ggml_backend_t backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, NULL);
    if (!backend) {
        set_error("no CPU backend is loaded");
        return NULL;
    }
    struct model *m = calloc(1, sizeof *m);
    m->path = strdup(path);
    m->backend = backend;
    m->next = g_models;
    g_models = m;
    return m;
}

EXPORT void qt_free(void *handle)
{
    struct model *m = handle;
    logf_line("qt_free\tmodel=%s", m ? m->path : "(null)");
    if (!m)
        return;
    for (struct model **p = &g_models; *p; p = &(*p)->next) {
        if (*p == m) {
            *p = m->next;
            break;
        }
    }
    ggml_backend_free(m->backend);
    free(m->path);
    free(m);
}

EXPORT void qt_tts_default_params(void *params)
{
    logf_line("qt_tts_default_params");
    memset(params, 0, 176);
    put_i32(params, 32, 900);
    put_i32(params, 72, 50);
    put_i32(params, 136, 3);
}

/* A tone over the whole text, one block per word, computed on the backend. */
static int32_t make_audio(struct model *m, int words, cancel_check check, void *check_arg, float *out)
{
    struct ggml_init_params ip = {ggml_tensor_overhead() * 8 + ggml_graph_overhead(), NULL, true};
    struct ggml_context *ctx = ggml_init(ip);
    struct ggml_tensor *x = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, BLOCK);
    struct ggml_tensor *y = ggml_scale(ctx, ggml_sin(ctx, ggml_scale(ctx, x, 2.0f * 3.14159265f * 220.0f / RATE)),
                                       0.25f);
    struct ggml_cgraph *graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(graph, y);
    ggml_gallocr_t alloc = ggml_gallocr_new(ggml_backend_get_default_buffer_type(m->backend));
    int32_t status = 0;
    if (!ggml_gallocr_alloc_graph(alloc, graph)) {
        set_error("could not allocate the graph");
        status = -1;
    }
    float index[BLOCK];
    for (int w = 0; status == 0 && w < words; ++w) {
        if (check && check(check_arg)) {
            status = -5;
            break;
        }
        for (int k = 0; k < BLOCK; ++k)
            index[k] = (float)(w * BLOCK + k);
        ggml_backend_tensor_set(x, index, 0, sizeof index);
        if (ggml_backend_graph_compute(m->backend, graph) != GGML_STATUS_SUCCESS) {
            set_error("the graph did not compute");
            status = -1;
            break;
        }
        ggml_backend_tensor_get(y, out + (size_t)w * BLOCK, 0, sizeof index);
    }
    ggml_gallocr_free(alloc);
    ggml_free(ctx);
    return status;
}

EXPORT int32_t qt_synthesize(void *handle, void *params, void *audio)
{
    struct model *m = handle;
    const char *text = ptr_at(params, 8);
    const cancel_check check = (cancel_check)ptr_at(params, 112);
    void *check_arg = (void *)ptr_at(params, 120);
    logf_line("qt_synthesize\tmodel=%s\ttext=%s\tlanguage=%s\tdescription=%s\ttranscript=%s\tseed=%lld"
              "\tcheck=%p\targ=%p\tref=%p,%d,%p,%d\tdefaults=%d,%d,%d",
              m ? m->path : "(null)", or_null(text), or_null(ptr_at(params, 16)), or_null(ptr_at(params, 24)),
              or_null(ptr_at(params, 56)), (long long)i64_at(params, 64), (void *)check, check_arg,
              (void *)ptr_at(params, 144), i32_at(params, 152), (void *)ptr_at(params, 160), i32_at(params, 168),
              i32_at(params, 32), i32_at(params, 72), i32_at(params, 136));
    if (!m || !text) {
        set_error("no model or no text");
        return -1;
    }
    /* Aborts come first, before anything is allocated that the jump would
       leave behind. */
    if (has_word(text, "kaboom"))
        GGML_ABORT("the stand-in stopped at %s", "kaboom");
    if (has_word(text, "kaboomlong")) {
        char long_message[1501];
        memset(long_message, 'x', 1500);
        long_message[1500] = 0;
        memcpy(long_message, "long:", 5);
        GGML_ABORT("%s", long_message);
    }
    if (has_word(text, "oomalways") || (has_word(text, "oomonce") && !g_oom_once_done)) {
        g_oom_once_done = true;
        set_error("failed to allocate 2.1 GB");
        return -1;
    }
    if (has_word(text, "fail")) {
        set_error("the stand-in could not speak");
        return -1;
    }
    if (has_word(text, "failnull")) {
        set_error(NULL);
        return -1;
    }
    if (has_word(text, "longerror")) {
        char *long_error = malloc(5001);
        memset(long_error, 'e', 5000);
        long_error[5000] = 0;
        memcpy(long_error, "start", 5);
        memcpy(long_error + 4996, "end.", 4);
        set_error(long_error);
        free(long_error);
        return -1;
    }
    if (has_word(text, "nosamples")) {
        put_ptr(audio, 0, NULL);
        put_i32(audio, 8, 100);
        put_i32(audio, 12, RATE);
        return 0;
    }
    if (has_word(text, "waitcancel")) {
        const time_t until = time(NULL) + 10;
        while (time(NULL) < until) {
            if (check && check(check_arg))
                return -5;
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, NULL);
        }
        set_error("nobody cancelled");
        return -1;
    }
    const int words = count_words(text);
    if (words > MOST_WORDS) {
        char message[64];
        snprintf(message, sizeof message, "the text is too long (%d words)", words);
        set_error(message);
        return -1;
    }
    if (words == 0) {
        put_ptr(audio, 0, NULL);
        put_i32(audio, 8, 0);
        put_i32(audio, 12, RATE);
        return 0;
    }
    float *samples = malloc(sizeof(float) * (size_t)words * BLOCK);
    const int32_t status = make_audio(m, words, check, check_arg, samples);
    if (status != 0) {
        free(samples);
        return status;
    }
    put_ptr(audio, 0, samples);
    put_i32(audio, 8, words * BLOCK);
    put_i32(audio, 12, RATE);
    return 0;
}

EXPORT void qt_audio_free(void *audio)
{
    logf_line("qt_audio_free\tsamples=%s", ptr_at(audio, 0) ? "set" : "(null)");
    free((void *)ptr_at(audio, 0));
    put_ptr(audio, 0, NULL);
}

EXPORT int32_t qt_extract_voice_ref(void *handle, const float *samples, int32_t count, void *ref)
{
    struct model *m = handle;
    logf_line("qt_extract_voice_ref\tmodel=%s\tcount=%d\tfirst=%g", m ? m->path : "(null)", count,
              count > 0 ? samples[0] : 0.0);
    if (!m || strstr(base_name(m->path), "badref")) {
        set_error("the sample is too noisy");
        return -1;
    }
    if (count < 1) {
        set_error("the sample is empty");
        return -1;
    }
    float *features = malloc(16 * sizeof(float));
    for (int k = 0; k < 16; ++k)
        features[k] = samples[k % count];
    int32_t *codes = malloc(8 * sizeof(int32_t));
    memset(codes, 0, 8 * sizeof(int32_t));
    struct ref_memory *held = calloc(1, sizeof *held);
    held->features = features;
    held->codes = codes;
    held->next = g_refs;
    g_refs = held;
    put_ptr(ref, 0, features);
    put_i32(ref, 8, count);
    put_ptr(ref, 16, codes);
    put_i32(ref, 24, 8);
    return 0;
}

EXPORT void qt_voice_ref_free(void *ref)
{
    logf_line("qt_voice_ref_free\tref=%p,%d,%p,%d", (void *)ptr_at(ref, 0), i32_at(ref, 8), (void *)ptr_at(ref, 16),
              i32_at(ref, 24));
    for (struct ref_memory **p = &g_refs; *p; p = &(*p)->next) {
        if ((*p)->features == ptr_at(ref, 0)) {
            struct ref_memory *gone = *p;
            *p = gone->next;
            free(gone);
            break;
        }
    }
    free((void *)ptr_at(ref, 0));
    free((void *)ptr_at(ref, 16));
    memset(ref, 0, 32);
}

#ifndef QWEN_STANDIN_NO_MODEL_TYPE
EXPORT const char *qt_model_type(void *handle)
{
    (void)handle;
    return "stand-in";
}
#endif
