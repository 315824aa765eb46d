#pragma once

// The theme kinds live below the data layer, which carries them in the
// settings; the shell's own name for them stays valid.
#include "common/tolvithemekind.h"
