#pragma once

#include "dictationviewdeps.h"

#include "dictation/dictationviews.h"

namespace tolvi::dictation::ui {

// The Write screen's dictation views over these holders: the strip, the
// command chip and the microphone button (84 is the strip's big form).
DictationViewsEntry dictationViewsEntry(DictationViewDeps deps);

} // namespace tolvi::dictation::ui
