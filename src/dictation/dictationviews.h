#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tolvi::dictation {

// The dictation views the Write screen places, as the window's Providers
// hold them once dictation registers them. The screen links none of them:
// a view nobody registered is simply not shown.
struct DictationViewsEntry
{
    // The dictation strip of voice mode, with what its "read back" and
    // "type" controls do.
    std::function<QWidget *(QWidget *parent, std::function<void()> onReadBack, std::function<void()> onType)>
        voiceControls;
    // The voice-command chip, pinned across the bottom of the text.
    std::function<QWidget *(QWidget *parent)> commandChipView;
    // The round microphone button at `size` logical pixels.
    std::function<QWidget *(QWidget *parent, int size)> micButton;
};

// The application's voice target as the Write screen reaches it: reads a
// text aloud (the strip's read back).
struct VoiceReadAloudEntry
{
    std::function<void(const QString &text)> readAloud;
};

} // namespace tolvi::dictation
