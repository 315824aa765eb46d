#pragma once

#include "common/state/stateholder.h"

namespace tolvi {

// A holder whose own methods compute and emit the next state.
template<typename S>
class Cubit : public StateHolder<S>
{
public:
    using StateHolder<S>::StateHolder;
};

} // namespace tolvi
