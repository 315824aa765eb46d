/*
 * Gives the editor tests readable failure messages and short builders for documents, positions and
 * caret requests. The printers stand in the namespaces of the types they print because GoogleTest
 * finds them by argument-dependent lookup; moved into the testing namespace, they would no longer
 * be picked up. The builders nest: para makes the nodes for doc, and at makes the position inside
 * placeCaretRequest.
 */
#pragma once

#include "editor/attributions.h"
#include "editor/editorops.h"
#include "editor/kit/document.h"
#include "editor/kit/requests.h"
#include "editor/speakermarks.h"
#include "editor/spokenmarks.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tolvi::editor::kit {
inline std::ostream &operator<<(std::ostream &out, const Document &d)
{
    return out << debugText(d).toStdString();
}
inline std::ostream &operator<<(std::ostream &out, const AttributedText &t)
{
    return out << debugText(t).toStdString();
}
} // namespace tolvi::editor::kit

namespace tolvi::editor {
inline void PrintTo(const SpeakerRun &r, std::ostream *out)
{
    *out << "(" << r.start << ", " << r.end << ", " << (r.speaker ? r.speaker->toStdString() : "null") << ")";
}
inline void PrintTo(const SpeakerTarget &t, std::ostream *out)
{
    *out << t.nodeId.toStdString() << "[" << t.start << ", " << t.end << ") \"" << t.text.toStdString() << "\"";
}
inline void PrintTo(const SpokenMark &m, std::ostream *out)
{
    *out << "[" << m.start << ", " << m.end << ") " << m.replacement.toStdString() << " " << m.style.toString().toStdString();
}
inline void PrintTo(const SpokenTarget &t, std::ostream *out)
{
    *out << t.nodeId.toStdString() << "[" << t.start << ", " << t.end << ") \"" << t.text.toStdString() << "\" -> "
         << (t.replacement ? t.replacement->toStdString() : "none") << " " << t.style.toString().toStdString();
}
} // namespace tolvi::editor

namespace tolvi::editor::testing {

// The end offset of a span is inclusive: a span from 10 to 19 marks ten characters and reads back
// as the half-open run 10 to 20.
inline kit::Node para(const QString &id, const QString &text, const QList<kit::AttributionSpan> &spans = {})
{
    return kit::Node::paragraph(id, kit::AttributedText(text, spans));
}

inline kit::Document doc(const QList<kit::Node> &nodes)
{
    return kit::Document(nodes);
}

inline kit::DocumentPosition at(const QString &id, int offset)
{
    return kit::DocumentPosition::text(id, offset);
}

// A caret is a collapsed selection, with both ends at the same offset.
inline kit::RequestPtr placeCaretRequest(const QString &id, int offset)
{
    return std::make_shared<const kit::ChangeSelectionRequest>(kit::DocumentSelection::collapsed(at(id, offset)),
                                                               kit::SelectionChangeType::PlaceCaret,
                                                               kit::SelectionReason::UserInteraction);
}

} // namespace tolvi::editor::testing
