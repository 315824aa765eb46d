/* A library by the audio output library's name whose player never opens: a
   program that finds it through LD_LIBRARY_PATH instead of its own folder
   shows this library's sentence. */
#include <stddef.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT void *ta_open(int32_t sample_rate, int32_t silent)
{
    (void)sample_rate;
    (void)silent;
    return NULL;
}

EXPORT const char *ta_error(void)
{
    return "A decoy audio library was loaded.";
}
