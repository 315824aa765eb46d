#pragma once

#include "narration/audioprerenderer.h"

#include <QCoroTask>

namespace tolvi::test {

// Starts one tick of the pre-renderer without waiting for it, so a test can
// act while the pass runs; `ended` turns true once the tick has run its course.
inline void tickAside(narration::AudioPrerenderer &prerenderer, bool &ended)
{
    [](narration::AudioPrerenderer *p, bool *flag) -> QCoro::Task<void> {
        auto ticking = p->tick();
        co_await ticking;
        *flag = true;
    }(&prerenderer, &ended);
}

} // namespace tolvi::test
