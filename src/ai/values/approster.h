#pragma once

#include "ai/values/modelinfo.h"

#include <QList>

namespace tolvi::ai {

// The models offered through the relay, in their fixed order (bare ids, no
// provider, prices known, none reasoning). The first is the one the settings
// show while no model is stored. A new list on every call.
QList<ModelInfo> appRoster();

} // namespace tolvi::ai
