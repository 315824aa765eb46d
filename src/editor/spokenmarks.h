#pragma once

#include "attributions.h"
#include "documentmapping.h"
#include "editorops.h"
#include "textstyle.h"

#include "voicelib/stores/spokenspan.h"
#include "voices/speechmarkup.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::editor {

// The document with the stored spoken spans put on, clamped into their
// paragraphs as speaker spans are. The same document for an empty list.
kit::Document withSpoken(const kit::Document &document, const QList<voicelib::SpokenSpan> &spans,
                         const DocumentMapping &mapping);

struct SpokenMark
{
    int start = 0;
    int end = 0; // exclusive
    QString replacement;
    voices::SpeechStyle style;

    bool operator==(const SpokenMark &) const = default;
};

struct SpokenText
{
    int start = 0;
    int end = 0; // exclusive
    QString say; // the replacement with its style markup in front

    bool operator==(const SpokenText &) const = default;
};

// What the say-it-as and pronounce-as dialogs act on.
struct SpokenTarget
{
    QString nodeId;
    int start = 0;
    int end = 0; // exclusive
    QString text;
    std::optional<QString> replacement;
    voices::SpeechStyle style;

    bool operator==(const SpokenTarget &) const = default;
};

// The text narration speaks for [from, to) of a paragraph's text: each
// replacement in place of its whole mark, spoken with the stretch in which
// the mark begins.
QString speakable(const QString &text, int from, int to, const QList<SpokenText> &spans);

// A dotted overline, over any decoration already there (all drawn dotted),
// in the decoration colour already set or else `colour`, when the run has a
// spoken mark.
TextStyle applySpokenStyle(const QList<kit::Attribution> &attributions, const TextStyle &style, quint32 colour);

// Spoken marks on an open document's editor. Offsets are UTF-16 code units
// in one node's text; UI thread only.
class SpokenOps
{
public:
    explicit SpokenOps(EditorOps &ops) : m_ops(ops) {}

    // Every mark overlapping [start, end), whole, by start.
    QList<SpokenMark> spokenMarksIn(const QString &nodeId, int start, int end) const;
    QList<SpokenText> spokenIn(const QString &nodeId, int start, int end) const;
    QList<voicelib::SpokenSpan> collectSpoken(DocumentMapping &mapping) const;
    std::optional<SpokenTarget> spokenTarget() const;
    // One undoable edit: the marks over the target's range go, and a
    // replacement that is not blank becomes the new mark, trimmed.
    void setSpoken(const SpokenTarget &target, const std::optional<QString> &replacement,
                   const voices::SpeechStyle &style = {});

private:
    EditorOps &m_ops;
};

} // namespace tolvi::editor
