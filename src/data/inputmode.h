#pragma once

#include <QStringView>

#include <iterator>

namespace tolvi::data {

// Whether the writer types or dictates; kept per project and as a preference.
enum class InputMode { Typed, Dictated };

struct InputModeInfo
{
    InputMode mode;
    QStringView name;
};

inline constexpr InputModeInfo inputModes[] = {
    {InputMode::Typed, u"typed"},
    {InputMode::Dictated, u"dictated"},
};
static_assert(std::size(inputModes) == 1 + int(InputMode::Dictated));

inline QStringView name(InputMode mode) { return inputModes[int(mode)].name; }

// Exactly "dictated" is Dictated; anything else ("Dictated" too) is Typed.
inline InputMode inputModeFromName(QStringView name)
{
    return name == u"dictated" ? InputMode::Dictated : InputMode::Typed;
}

} // namespace tolvi::data
