#pragma once

#include "attributions.h"
#include "documentmapping.h"
#include "editorops.h"
#include "textstyle.h"

#include "data/speakerspan.h"
#include "editor/kit/edit.h"
#include "format/codexentry.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tolvi::editor {

// Codex entry id to ARGB colour for every entry of the codex. An id that is
// not in the map belongs to a deleted entry, whose marks are not shown.
using SpeakerColours = QHash<QString, quint32>;

// The colour of a character without one of its own, also used to tag it.
inline constexpr quint32 defaultSpeakerColour = 0xFF6B6257;

SpeakerColours speakerColourMap(const QList<format::CodexEntry> &codex);

// The document with the stored spans put on: each span clamped into its
// paragraph (never beyond it), spans of unknown characters and of paragraphs
// not in the document left out. The same document when nothing applies.
kit::Document withSpeakers(const kit::Document &document, const QList<data::SpeakerSpan> &spans,
                           const DocumentMapping &mapping, const SpeakerColours &colours);

// An underline of thickness 2 in the first speaker's colour at 0.75 opacity,
// when speaker colours are on and the stretch has a speaker.
TextStyle applySpeakerStyle(const QList<kit::Attribution> &attributions, const TextStyle &style, bool speakerColours);

struct SpeakerRun
{
    int start = 0;
    int end = 0; // exclusive
    std::optional<QString> speaker;

    bool operator==(const SpeakerRun &) const = default;
};

struct SpeakerTarget
{
    QString nodeId;
    int start = 0;
    int end = 0; // exclusive
    QString text;

    bool operator==(const SpeakerTarget &) const = default;
};

// Speaker marks on an open document's editor. Offsets are UTF-16 code units
// in one node's text; UI thread only.
class SpeakerOps
{
public:
    explicit SpeakerOps(EditorOps &ops) : m_ops(ops) {}

    // Runs covering start..end without gaps; offsets past the text count as
    // unmarked. Empty for a node without text or start >= end.
    QList<SpeakerRun> speakerRuns(const QString &nodeId, int start, int end) const;
    // A selection inside one paragraph, else the last quoted speech (an
    // unclosed one runs to the paragraph's end) of the nearest paragraph at
    // or above the caret that holds more than blanks or the scene separator,
    // else that whole paragraph.
    std::optional<SpeakerTarget> speakerTarget() const;
    std::optional<SpeakerAttribution> speakerAtCaret() const;
    // One undoable edit; false (and nothing changed) without a target.
    bool tagSpeakerAtCaret(const QString &characterId, quint32 colour);
    void clearSpeakerAtCaret();
    // Every speaker mark of the document as stored spans, in document order.
    QList<data::SpeakerSpan> collectSpeakers(DocumentMapping &mapping) const;

private:
    EditorOps &m_ops;
};

// Text typed inside one speaker's stretch takes that speaker, so the mark
// stays whole; text typed at a stretch's edge stays unmarked.
class KeepSpeakerReaction : public kit::EditReaction
{
public:
    void react(kit::EditContext &context, kit::Editor &editor, const QList<kit::ChangeEvent> &changes) const override;
};

} // namespace tolvi::editor
