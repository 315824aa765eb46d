#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tolvi::shell {
class SettingsCubit;
}

namespace tolvi::dictation {
class DictationBlocPort;
}

namespace tolvi::dictation::ui {

// What the dictation views read and reach. Every view reads the holders
// when it draws and keeps no dictation state of its own.
struct DictationViewDeps
{
    DictationBlocPort *dictation = nullptr;
    // The command words in force follow the settings.
    shell::SettingsCubit *settings = nullptr;
    // Opens the voice-command cheat sheet over `context`'s window.
    std::function<void(QWidget *context)> openCheatSheet;
    // Pushes a location over the current page (the long presses).
    std::function<void(const QString &location)> push;
};

} // namespace tolvi::dictation::ui
