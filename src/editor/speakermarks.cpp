/*
 * Puts stored speaker spans onto a document as attributions, reads them back for storage, and
 * draws, tags and clears them in between. Stored spans and edit requests have an exclusive end
 * while attribution spans have an inclusive one, so the code converts by one at each crossing.
 * Tagging first picks a target from the selection or the caret and then sends one request to the
 * editor. A reaction repairs a mark after text is inserted in the middle of it.
 */
#include "speakermarks.h"

#include "systemrequests.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "editor/kit/editor.h"
#include "editor/kit/requests.h"

#include <algorithm>

namespace tolvi::editor {

namespace {

// The first speaker in the list wins. The pointer aims into the given list, so it must not outlive
// it.
const SpeakerAttribution *speakerOf(const QList<kit::Attribution> &attributions)
{
    for (const kit::Attribution &a : attributions) {
        if (const auto *s = a.as<SpeakerAttribution>())
            return s;
    }
    return nullptr;
}

bool isSpeaker(const kit::Attribution &a)
{
    return a.as<SpeakerAttribution>() != nullptr;
}

// Gives null both for an unknown id and for a node without text, so callers need one check before
// they read the text.
const kit::Node *textNode(const kit::Document &document, const QString &nodeId)
{
    const kit::Node *node = document.nodeById(nodeId);
    return node && node->holdsText() ? node : nullptr;
}

const QRegularExpression &quotedSpeech()
{
    // An opening quote, at least one character that is not a closing or straight quote, then the
    // closing quote if there is one. Without it the match runs on to the end of the text.
    static const QRegularExpression re = text::ecmaRegex(u"[\u201C\"][^\u201D\"]+[\u201D\"]?");
    return re;
}

} // namespace

SpeakerColours speakerColourMap(const QList<format::CodexEntry> &codex)
{
    SpeakerColours colours;
    // Inserting replaces an earlier value, so of two entries with the same id the later one gives
    // the colour.
    for (const format::CodexEntry &e : codex)
        colours.insert(e.id, e.color.value_or(defaultSpeakerColour));
    return colours;
}

kit::Document withSpeakers(const kit::Document &document, const QList<data::SpeakerSpan> &spans,
                           const DocumentMapping &mapping, const SpeakerColours &colours)
{
    if (spans.isEmpty())
        return document;
    // Grouped by node first, so each paragraph's text is copied and rebuilt once however many
    // spans it has. The pointers aim into the caller's list, which outlives this map.
    QHash<QString, QList<const data::SpeakerSpan *>> byNode;
    for (const data::SpeakerSpan &s : spans) {
        if (colours.contains(s.speaker))
            byNode[mapping.nodeIdForParagraph(s.para)].append(&s);
    }
    if (byNode.isEmpty())
        return document;
    QList<kit::Node> nodes;
    nodes.reserve(document.nodeCount());
    for (const kit::Node &node : document.nodes()) {
        const auto found = byNode.constFind(node.id);
        // Empty text has to be passed over here: its last index would be -1, and clamping to a
        // range whose top is below its bottom is undefined.
        if (!node.holdsText() || node.text.isEmpty() || found == byNode.constEnd()) {
            nodes.append(node);
            continue;
        }
        kit::AttributedText text = node.text;
        const int last = text.length() - 1;
        for (const data::SpeakerSpan *s : *found) {
            // Both bounds become inclusive indexes inside the text. In a paragraph of 10
            // characters, a stored span 4..25 gives a = 4 and b = 9, so it is cut at the
            // paragraph's end.
            const int a = std::clamp(s->start, 0, last);
            const int b = std::clamp(s->end - 1, 0, last);
            if (b < a)
                continue;
            text.addAttribution(SpeakerAttribution::make(s->speaker, colours.value(s->speaker)), a, b);
        }
        nodes.append(node.withText(std::move(text)));
    }
    return kit::Document(nodes);
}

TextStyle applySpeakerStyle(const QList<kit::Attribution> &attributions, const TextStyle &style, bool speakerColours)
{
    const SpeakerAttribution *speaker = speakerColours ? speakerOf(attributions) : nullptr;
    if (!speaker)
        return style;
    // Works on a copy and touches only the underline, so the font and the other decorations stay
    // as they were given.
    TextStyle out = style;
    out.underline.on = true;
    out.underline.color = withOpacity(speaker->color(), 0.75);
    out.underline.thickness = 2.0;
    return out;
}

QList<SpeakerRun> SpeakerOps::speakerRuns(const QString &nodeId, int start, int end) const
{
    const kit::Node *node = textNode(m_ops.document(), nodeId);
    if (!node || start >= end)
        return {};
    const int length = node->text.length();
    // Yields the character's id alone, so neighbouring stretches of one character make one run
    // even if their colours differ.
    auto speakerAt = [&](int i) -> std::optional<QString> {
        if (i < 0 || i >= length)
            return std::nullopt;
        const SpeakerAttribution *s = speakerOf(node->text.attributionsAt(i));
        return s ? std::optional<QString>(s->characterId()) : std::nullopt;
    };
    QList<SpeakerRun> runs;
    SpeakerRun run{start, start, speakerAt(start)};
    // The loop goes one step past the last character so that the final run is closed too. With a
    // speaker on characters 0 to 2 and a request for 0..5, it gives 0..3 with that speaker and
    // 3..5 without.
    for (int i = start + 1; i <= end; ++i) {
        const std::optional<QString> here = i == end ? std::nullopt : speakerAt(i);
        if (i == end || here != run.speaker) {
            run.end = i;
            runs.append(run);
            run = {i, i, here};
        }
    }
    return runs;
}

std::optional<SpeakerTarget> SpeakerOps::speakerTarget() const
{
    const kit::Document &document = m_ops.document();
    const std::optional<kit::DocumentSelection> selection = m_ops.selection();
    // A selection that spans two nodes is not used as a target; the search then starts from the
    // caret.
    if (selection && !selection->isCollapsed() && selection->base.nodeId == selection->extent.nodeId) {
        const kit::Node *node = textNode(document, selection->base.nodeId);
        if (!node)
            return std::nullopt;
        const int length = node->text.length();
        const int a = std::clamp(kit::edits::textOffset(*node, selection->base.position), 0, length);
        const int b = std::clamp(kit::edits::textOffset(*node, selection->extent.position), 0, length);
        // A selection dragged backwards has its base after its extent, so the two are put in
        // order.
        const int from = std::min(a, b);
        const int to = std::max(a, b);
        return SpeakerTarget{node->id, from, to, node->text.text().mid(from, to - from)};
    }
    const int caretIndex = document.indexOf(m_ops.caret().nodeId);
    if (caretIndex < 0)
        return std::nullopt;
    // Walks upwards from the caret's own node, so a caret on a blank line or a scene separator
    // still finds the paragraph above it.
    for (int i = caretIndex; i >= 0; --i) {
        const kit::Node &node = document.nodeAt(i);
        if (!node.holdsText())
            continue;
        const QString &text = node.text.text();
        const QString trimmed = text::trim(text);
        if (trimmed.isEmpty() || trimmed == m_ops.sceneSeparator())
            continue;
        // One pass over the paragraph: the matches do not overlap, so the
        // last one is found in time linear in the text.
        int start = 0;
        // Without a match these bounds stay as they are and the whole paragraph is the target.
        int end = int(text.size());
        // The offsets found in the cleaned copy are used on the original text, so cleaning must
        // not change its length. For “Go,” he said. “Now.” the second match wins, with start 15
        // and end 21.
        QRegularExpressionMatchIterator it = quotedSpeech().globalMatch(text::withoutLoneSurrogates(text));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            start = int(m.capturedStart());
            end = int(m.capturedEnd());
        }
        return SpeakerTarget{node.id, start, end, text.mid(start, end - start)};
    }
    return std::nullopt;
}

std::optional<SpeakerAttribution> SpeakerOps::speakerAtCaret() const
{
    const kit::DocumentPosition caret = m_ops.caret();
    const kit::Node *node = textNode(m_ops.document(), caret.nodeId);
    if (!node || node->text.isEmpty() || !caret.position.isText())
        return std::nullopt;
    // Reads the character to the right of the caret. At the paragraph's end there is none, so the
    // last character is read instead.
    const int at = std::clamp(caret.position.offset, 0, node->text.length() - 1);
    const SpeakerAttribution *s = speakerOf(node->text.attributionsAt(at));
    return s ? std::optional<SpeakerAttribution>(*s) : std::nullopt;
}

bool SpeakerOps::tagSpeakerAtCaret(const QString &characterId, quint32 colour)
{
    const std::optional<SpeakerTarget> target = speakerTarget();
    if (!target)
        return false;
    // The range may lie in a paragraph above the caret's, since speakerTarget searches upwards.
    m_ops.editor().execute(std::make_shared<const SetSpeakerRequest>(target->nodeId, target->start, target->end,
                                                                     SpeakerAttribution::make(characterId, colour)));
    return true;
}

void SpeakerOps::clearSpeakerAtCaret()
{
    const kit::DocumentPosition caret = m_ops.caret();
    const kit::Node *node = textNode(m_ops.document(), caret.nodeId);
    if (!node)
        return;
    // The range is the caret's whole paragraph, not just the mark under the caret, and the empty
    // attribution stands for no speaker. Unlike tagging, this does not look at the paragraphs
    // above.
    m_ops.editor().execute(
        std::make_shared<const SetSpeakerRequest>(node->id, 0, node->text.length(), kit::Attribution()));
}

QList<data::SpeakerSpan> SpeakerOps::collectSpeakers(DocumentMapping &mapping) const
{
    QList<data::SpeakerSpan> spans;
    const kit::Document &document = m_ops.document();
    for (const kit::Node &node : document.nodes()) {
        if (!node.holdsText() || node.text.isEmpty())
            continue;
        const QList<kit::AttributionSpan> marks = node.text.spansWhere(isSpeaker, 0, node.text.length() - 1);
        if (marks.isEmpty())
            continue;
        // Asked only for paragraphs that have marks, and once for each, so all spans of one
        // paragraph share the same id.
        const QString para = mapping.paragraphIdInDocument(node.id, document);
        for (const kit::AttributionSpan &m : marks)
            spans.append({para, m.start, m.end + 1, m.attribution.as<SpeakerAttribution>()->characterId()});
    }
    return spans;
}

// Acts when the characters on both sides of an insertion carry the same speaker and the inserted
// text has at least one unmarked character and no other speaker. The whole stretch is then marked
// again as one.
void KeepSpeakerReaction::react(kit::EditContext &context, kit::Editor &editor,
                                const QList<kit::ChangeEvent> &changes) const
{
    QList<kit::RequestPtr> queued;
    for (const kit::ChangeEvent &e : changes) {
        if (e.kind != kit::ChangeEvent::Kind::TextInserted)
            continue;
        const kit::Node *node = textNode(context.document, e.nodeId);
        const int j = e.offset;
        const int m = int(e.text.size());
        // An insertion at the very start or end of the text has a neighbour on one side only, so
        // it can't be inside a stretch.
        if (!node || j == 0 || j + m >= node->text.length())
            continue;
        const kit::AttributedText &text = node->text;
        const SpeakerAttribution *s = speakerOf(text.attributionsAt(j - 1));
        if (!s)
            continue;
        auto carriesS = [&](int i) {
            const SpeakerAttribution *here = speakerOf(text.attributionsAt(i));
            return here && here->equals(*s);
        };
        // Character and colour are both part of what must agree, since the mark is made again from
        // the left side's values.
        if (!carriesS(j + m))
            continue;
        bool unmarked = false;
        bool other = false;
        for (int i = j; i < j + m; ++i) {
            const SpeakerAttribution *here = speakerOf(text.attributionsAt(i));
            if (!here)
                unmarked = true;
            else if (!here->equals(*s))
                other = true;
        }
        // Fully marked text needs no repair, and inserted text that brings another speaker with it
        // keeps that speaker.
        if (!unmarked || other)
            continue;
        // Equal speaker spans are always joined, so the stretch of S on
        // either side is the one span of S there.
        auto spanOfS = [&](int i) {
            return text.spansWhere(
                [&](const kit::Attribution &a) {
                    const auto *here = a.as<SpeakerAttribution>();
                    return here && here->equals(*s);
                },
                i, i);
        };
        const QList<kit::AttributionSpan> before = spanOfS(j - 1);
        const QList<kit::AttributionSpan> after = spanOfS(j + m);
        if (before.isEmpty() || after.isEmpty())
            continue;
        // With a mark on characters 0 to 9 and three letters typed at offset 5, the pieces are 0
        // to 4 and 8 to 12, so the request covers 0..13.
        const int r = before.first().start;
        const int end = after.first().end + 1;
        queued.append(std::make_shared<const SetSpeakerRequest>(
            node->id, r, end, SpeakerAttribution::make(s->characterId(), s->color())));
    }
    // Run only after the loop, because node, text and the speaker pointer all aim into the
    // document that the edit changes.
    if (!queued.isEmpty())
        editor.execute(queued);
}

} // namespace tolvi::editor
