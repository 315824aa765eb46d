#pragma once

#include "editor/spokenmarks.h"

#include <QCoroTask>

namespace tolvi::narration {
class AudioPrerendererPort;
}

namespace tolvi::shell {
class SnackBarArea;
}

namespace tolvi::editor {

class EditorBloc;

// How long "Making the new audio…" may show at most.
inline constexpr int makingMessageMs = 180000;

// After a spoken change: saves the document (text and marks) before anything
// is rendered, asks the pre-renderer to remake the target's scene from its
// paragraph at once, and shows "Making the new audio…" with a spinner; when
// the segment at the target has a take it offers "Play" on "The new audio is
// ready.", and when there will be none it only hides the message. Completes
// once the render was asked for; the wait for the take runs on its own.
// Without a pre-renderer it only saves.
QCoro::Task<void> hearNewAudio(SpokenTarget target, EditorBloc &bloc, shell::SnackBarArea &messages,
                               narration::AudioPrerendererPort *prerenderer);

} // namespace tolvi::editor
