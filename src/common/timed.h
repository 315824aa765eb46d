#pragma once

#include <QCoroTask>

#include <type_traits>
#include <utility>

namespace tolvi {

// The one hook around long operations (opening a project, the editor's save,
// a pre-rendering pass): runs the action and gives back its result, or its
// failure, unchanged. A timing measurement goes here; today it measures
// nothing.
template<typename Action>
auto timed(Action action) -> decltype(action())
{
    auto task = action();
    using Result = typename std::remove_cvref_t<decltype(task)>::value_type;
    if constexpr (std::is_void_v<Result>)
        co_await task;
    else
        co_return co_await task;
}

} // namespace tolvi
