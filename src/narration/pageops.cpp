/*
 * Turns one stored page into an editor of its own in steps that each take the document from the
 * one before: text, speaker marks, spoken marks.
 */
#include "pageops.h"

#include "editor/documentmapping.h"
#include "editor/editorops.h"
#include "editor/speakermarks.h"
#include "editor/spokenmarks.h"

namespace tolvi::narration {

std::shared_ptr<editor::EditorOps> pageOps(const format::DocumentText &text, const QString &sceneSeparator,
                                           const QList<data::SpeakerSpan> &speakers,
                                           const QList<voicelib::SpokenSpan> &spoken)
{
    // A fresh mapping: the page's paragraph ids are its node ids.
    const editor::DocumentMapping mapping(sceneSeparator);
    editor::kit::Document document = mapping.toEditor(text);
    editor::SpeakerColours colours;
    // A speaker with several spans just sets the same key again.
    for (const data::SpeakerSpan &s : speakers)
        colours.insert(s.speaker, 0);
    document = editor::withSpeakers(document, speakers, mapping, colours);
    // The mapping that built the document also serves both marking steps, so the spans' paragraphs
    // lead to its nodes.
    document = editor::withSpoken(document, spoken, mapping);
    return std::make_shared<editor::EditorOps>(editor::EditorOps::createEditor(std::move(document)), sceneSeparator);
}

} // namespace tolvi::narration
