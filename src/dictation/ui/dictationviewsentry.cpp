/*
 * Packs the dependencies into three factories, so that a caller can make the dictation widgets
 * through plain QWidget pointers without knowing their classes.
 */
#include "dictationviewsentry.h"

#include "commandchipview.h"
#include "micbutton.h"
#include "voicecontrols.h"

namespace tolvi::dictation::ui {

DictationViewsEntry dictationViewsEntry(DictationViewDeps deps)
{
    DictationViewsEntry entry;
    // Each factory keeps its own copy of deps, but the holders it points to must outlive the
    // widgets made from it.
    entry.voiceControls = [deps](QWidget *parent, std::function<void()> onReadBack, std::function<void()> onType) {
        return static_cast<QWidget *>(new VoiceControls(deps, std::move(onReadBack), std::move(onType), parent));
    };
    entry.commandChipView = [deps](QWidget *parent) { return static_cast<QWidget *>(new CommandChipView(deps, parent)); };
    entry.micButton = [deps](QWidget *parent, int size) {
        return static_cast<QWidget *>(new MicButton(deps, size, size >= MicButton::bigSize, parent));
    };
    return entry;
}

} // namespace tolvi::dictation::ui
