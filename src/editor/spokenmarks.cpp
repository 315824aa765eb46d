/*
 * Handles marks that give a stretch of text another wording or style for speech: it loads them
 * onto a document, collects them for storage, draws them and builds the text to be spoken. Reading
 * goes through one lookup that returns marks in text order with exclusive ends, and the
 * collecting, speaking and targeting code all build on it. An edit takes two steps: find the
 * target at the selection or caret, then set the mark on that target.
 */
#include "spokenmarks.h"

#include "systemrequests.h"

#include "editor/kit/editor.h"
#include "editor/kit/requests.h"

#include <QHash>

#include <algorithm>

namespace tolvi::editor {

namespace {

bool isSpoken(const kit::Attribution &a)
{
    return a.as<SpokenAttribution>() != nullptr;
}

const kit::Node *textNode(const kit::Document &document, const QString &nodeId)
{
    const kit::Node *node = document.nodeById(nodeId);
    return node && node->holdsText() ? node : nullptr;
}

} // namespace

kit::Document withSpoken(const kit::Document &document, const QList<voicelib::SpokenSpan> &spans,
                         const DocumentMapping &mapping)
{
    if (spans.isEmpty())
        return document;
    // Spans are gathered by node so that a paragraph with several marks is rebuilt once. The
    // pointers aim into the caller's list.
    QHash<QString, QList<const voicelib::SpokenSpan *>> byNode;
    for (const voicelib::SpokenSpan &s : spans)
        byNode[mapping.nodeIdForParagraph(s.para)].append(&s);
    QList<kit::Node> nodes;
    nodes.reserve(document.nodeCount());
    for (const kit::Node &node : document.nodes()) {
        const auto found = byNode.constFind(node.id);
        if (!node.holdsText() || node.text.isEmpty() || found == byNode.constEnd()) {
            nodes.append(node);
            continue;
        }
        kit::AttributedText text = node.text;
        // At least 0, because empty texts were passed over above; the clamps below need that.
        const int last = text.length() - 1;
        for (const voicelib::SpokenSpan *s : *found) {
            const int a = std::clamp(s->start, 0, last);
            // The stored end is exclusive and the attribution's is inclusive, hence the minus one.
            // A span 2..6 marks characters 2 to 5.
            const int b = std::clamp(s->end - 1, 0, last);
            if (b < a)
                continue;
            text.addAttribution(SpokenAttribution::make(s->say, voices::SpeechStyle{s->emotion, s->engine}), a, b);
        }
        nodes.append(node.withText(std::move(text)));
    }
    return kit::Document(nodes);
}

// Copies the range and puts each span's replacement in place of its text. For "Dr Lee ran" over
// 0..10, with 0..2 said as "Doctor", the result is "Doctor Lee ran". The position c marks how far
// the text has been dealt with.
QString speakable(const QString &text, int from, int to, const QList<SpokenText> &spans)
{
    QList<SpokenText> sorted = spans;
    // The walk below only moves forward, so the spans must come in order of start. Spans with an
    // equal start keep the order they were given in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SpokenText &a, const SpokenText &b) { return a.start < b.start; });
    QString out;
    int c = from;
    for (const SpokenText &s : std::as_const(sorted)) {
        if (s.end <= c || s.start >= to)
            continue;
        if (s.start > c)
            out += text.mid(c, s.start - c);
        // A span that began before the range adds nothing, and its text is skipped too. When a
        // paragraph is spoken in adjoining pieces, the replacement is thus said once, whole, in
        // the piece where the span starts.
        if (s.start >= from)
            out += s.say;
        c = s.end;
    }
    // A last span that reaches beyond the range leaves c past its end, and then there is no tail
    // to add.
    if (c < to)
        out += text.mid(c, to - c);
    return out;
}

TextStyle applySpokenStyle(const QList<kit::Attribution> &attributions, const TextStyle &style, quint32 colour)
{
    if (std::none_of(attributions.begin(), attributions.end(), isSpoken))
        return style;
    TextStyle out = style;
    // Refers to the incoming style, not the copy, so the changes below can't alter what is read.
    // An underline has precedence over an overline as the source of colour and thickness.
    const TextDecoration &already = style.underline.on ? style.underline : style.overline;
    out.overline.on = true;
    // A stretch already underlined in a speaker's colour gets its overline in that colour; the
    // given colour is used when there is none to take over.
    out.overline.color = already.on && already.color ? already.color : std::optional<quint32>(colour);
    out.overline.thickness = already.on && already.thickness ? already.thickness : std::optional<double>(2.0);
    out.overline.dotted = true;
    if (out.underline.on)
        out.underline.dotted = true;
    return out;
}

QList<SpokenMark> SpokenOps::spokenMarksIn(const QString &nodeId, int start, int end) const
{
    const kit::Node *node = textNode(m_ops.document(), nodeId);
    if (!node || node->text.isEmpty() || start >= end)
        return {};
    const int last = node->text.length() - 1;
    // The spans come back whole, not cut to the range, so a mark may start before the requested
    // start or end after the requested end. spokenTarget relies on this to get a full mark from a
    // single character.
    QList<kit::AttributionSpan> spans =
        node->text.spansWhere(isSpoken, std::clamp(start, 0, last), std::clamp(end - 1, 0, last));
    std::stable_sort(spans.begin(), spans.end(),
                     [](const kit::AttributionSpan &a, const kit::AttributionSpan &b) { return a.start < b.start; });
    QList<SpokenMark> marks;
    for (const kit::AttributionSpan &s : spans) {
        const auto *mark = s.attribution.as<SpokenAttribution>();
        marks.append({s.start, s.end + 1, mark->replacement(), mark->style()});
    }
    return marks;
}

QList<SpokenText> SpokenOps::spokenIn(const QString &nodeId, int start, int end) const
{
    QList<SpokenText> out;
    // The style is worked into the wording here, so the result can go straight to speakable, which
    // knows only plain replacements.
    for (const SpokenMark &m : spokenMarksIn(nodeId, start, end))
        out.append({m.start, m.end, voices::SpeechMarkup::styled(m.replacement, m.style)});
    return out;
}

QList<voicelib::SpokenSpan> SpokenOps::collectSpoken(DocumentMapping &mapping) const
{
    QList<voicelib::SpokenSpan> spans;
    const kit::Document &document = m_ops.document();
    for (const kit::Node &node : document.nodes()) {
        if (!node.holdsText() || node.text.isEmpty())
            continue;
        const QList<SpokenMark> marks = spokenMarksIn(node.id, 0, node.text.length());
        if (marks.isEmpty())
            continue;
        // Looked up once per marked paragraph; paragraphs without marks never reach the mapping.
        const QString para = mapping.paragraphIdInDocument(node.id, document);
        for (const SpokenMark &m : marks)
            spans.append({para, m.start, m.end, m.replacement, m.style.emotion, m.style.g});
    }
    return spans;
}

std::optional<SpokenTarget> SpokenOps::spokenTarget() const
{
    const std::optional<kit::DocumentSelection> selection = m_ops.selection();
    // For a selection across paragraphs the extent serves as the caret, so the mark is looked for
    // where the selection ends.
    const kit::DocumentPosition p = selection ? selection->extent : m_ops.caret();
    const kit::Node *node = textNode(m_ops.document(), p.nodeId);
    if (!node || node->text.isEmpty())
        return std::nullopt;
    const int length = node->text.length();
    if (selection && !selection->isCollapsed() && selection->base.nodeId == selection->extent.nodeId) {
        const int a = std::clamp(kit::edits::textOffset(*node, selection->base.position), 0, length);
        const int b = std::clamp(kit::edits::textOffset(*node, selection->extent.position), 0, length);
        const int start = std::min(a, b);
        const int end = std::max(a, b);
        const QList<SpokenMark> marks = spokenMarksIn(node->id, start, end);
        SpokenTarget target{node->id, start, end, node->text.text().mid(start, end - start), std::nullopt, {}};
        // The target keeps the selected range even where a mark is wider or narrower. The first
        // mark touching it only supplies the wording and style to start from.
        if (!marks.isEmpty()) {
            target.replacement = marks.first().replacement;
            target.style = marks.first().style;
        }
        return target;
    }
    if (!p.position.isText())
        return std::nullopt;
    // Tries the character after the caret, then the one before it, so a caret right behind a mark
    // still finds it. With a mark on 3..7 and the caret at 7, index 7 has none and index 6 gives
    // the target 3..7. Between two adjoining marks the right one wins.
    for (const int i : {p.position.offset, p.position.offset - 1}) {
        if (i < 0 || i >= length)
            continue;
        const QList<SpokenMark> marks = spokenMarksIn(node->id, i, i + 1);
        if (marks.isEmpty())
            continue;
        const SpokenMark &m = marks.first();
        return SpokenTarget{node->id, m.start, m.end, node->text.text().mid(m.start, m.end - m.start), m.replacement,
                            m.style};
    }
    return std::nullopt;
}

void SpokenOps::setSpoken(const SpokenTarget &target, const std::optional<QString> &replacement,
                          const voices::SpeechStyle &style)
{
    // The offsets are sent as they stand, so the target must come from the document as it is now;
    // an edit in between could shift the text under them.
    m_ops.editor().execute(
        std::make_shared<const SetSpokenRequest>(target.nodeId, style, target.start, target.end, replacement));
}

} // namespace tolvi::editor
