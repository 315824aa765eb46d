/* The one implementation unit of miniaudio; the configuration comes from the
   build (see native/native.cmake). */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"
