#pragma once

#include "voicelib/enginetile.h"

namespace tolvi::app {

// Stand-in for the voice library's engine row: the engine's name, its
// headline and "Installed" or its download size, without the row's actions.
voicelib::EngineTileFactory engineTileStandIn();

} // namespace tolvi::app
