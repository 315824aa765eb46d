#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tolvi::editor {

// The sheet's reserved answers beside a character id.
inline constexpr QStringView speakerSheetNew = u"__new";
inline constexpr QStringView speakerSheetRemove = u"__remove";
// A longer target text shows its first this many characters and "…".
inline constexpr int speakerTargetShown = 80;

// Asks who speaks the quoted words at the caret and tags them: a character
// of the codex (reloaded from disk first), a new character created by name,
// or no speaker. The editor holder and the plan notes holder are found
// through `context`'s Providers; nothing changes when the screen went away
// or another document opened while the sheet or the prompt was up.
QCoro::Task<void> showSpeakerSheet(QWidget *context);

// "…" after the first 80 characters of a longer text.
QString shortTarget(const QString &text);

} // namespace tolvi::editor
