#pragma once

#include "voices/engineinfo.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tolvi::voicelib {

// What an engine picker shows: its title, the engines to choose from, the
// current engine's id (none: no choice), the label of no choice, and the
// call that gets the chosen engine's id (none for no choice).
struct EnginePickerInputs
{
    QString title;
    QList<voices::EngineInfo> entries;
    std::optional<QString> currentId;
    QString noChoiceLabel;
    std::function<void(std::optional<QString> id)> onChanged;
};

// Makes the voice library's engine picker. A dialog that offers a choice of
// engine takes it from the window's Providers, so it never links the voice
// library's screens.
struct EnginePickerFactory
{
    std::function<QWidget *(const EnginePickerInputs &inputs, QWidget *parent)> make;
};

} // namespace tolvi::voicelib
