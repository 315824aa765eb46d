#pragma once

#include "data/speakerspan.h"
#include "format/documenttext.h"
#include "voicelib/stores/spokenspan.h"

#include <QList>
#include <QString>

#include <memory>

namespace tolvi::editor {
class EditorOps;
}

namespace tolvi::narration {

// A stand-alone editor over a stored page that is not open in the editor, for
// reading it: the page with its speaker marks (every speaker in colour 0,
// since nothing shows them) and then its spoken marks, wrapped with the
// project's scene separator. Marks of paragraphs the page does not hold are
// left out. UI thread.
std::shared_ptr<editor::EditorOps> pageOps(const format::DocumentText &text, const QString &sceneSeparator,
                                           const QList<data::SpeakerSpan> &speakers,
                                           const QList<voicelib::SpokenSpan> &spoken);

} // namespace tolvi::narration
