#pragma once

#include "audioprerendererport.h"

#include <functional>

class QWidget;

namespace tolvi::narration {

// Opens the performances dialog (audition and choice of alternative takes)
// of one segment over `context`'s window. Narration registers it in
// Providers; without it there is nothing to audition.
struct ShowPerformances
{
    std::function<void(QWidget *context, SegmentAt segment)> show;
};

} // namespace tolvi::narration
