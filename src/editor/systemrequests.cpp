/*
 * Turns the system's own edit requests into commands that rewrite paragraphs, and tells the undo
 * history how to treat the transactions holding them. A handler answers with a command for its own
 * request type and null for others; the marking commands copy a node's text, change the copy, put
 * it back with replaceNode and log what changed. The predicates recognise the commands by type,
 * and isUndoStep, supersedesMarks and the merge policy build on them. isTyping also weighs the
 * logged events against the commands, so what a command logs affects undo grouping.
 */
#include "systemrequests.h"

#include "attributions.h"
#include "common/text/whitespace.h"
#include "editor/kit/requests.h"

#include <QSet>

#include <algorithm>
#include <typeinfo>

namespace tolvi::editor {

using kit::ChangeEvent;

// The request carries no data, so one shared object, made on the first call, serves them all.
std::shared_ptr<const UndoBoundaryRequest> UndoBoundaryRequest::instance()
{
    static const auto one = std::make_shared<const UndoBoundaryRequest>();
    return one;
}

// Span ends are inclusive while the result is half-open, hence the + 1. Several spans give one
// range from the first start to the greatest end, gaps included: spans 3..5 and 8..9 yield [3,
// 10).
std::optional<std::pair<int, int>> partialRange(const kit::AttributedText &text)
{
    // An empty text has no last character; the query below would run to -1.
    if (text.isEmpty())
        return std::nullopt;
    const QList<kit::AttributionSpan> spans = text.spansOf(partialAttribution(), 0, text.length() - 1);
    if (spans.isEmpty())
        return std::nullopt;
    int last = spans.first().end;
    for (const kit::AttributionSpan &s : spans)
        last = std::max(last, s.end);
    return std::pair{spans.first().start, last + 1};
}

namespace {

bool isSpeaker(const kit::Attribution &a)
{
    return a.as<SpeakerAttribution>() != nullptr;
}

bool isSpoken(const kit::Attribution &a)
{
    return a.as<SpokenAttribution>() != nullptr;
}

// Works in two passes: first all live text is removed from the whole document, then the new text
// goes in. The offset therefore counts in the paragraph as it stands after the removal: with "wor"
// live in "Hi wor", a request for "world" at 3 first leaves "Hi " and then gives "Hi world".
class SetPartialCommand : public kit::EditCommand
{
public:
    explicit SetPartialCommand(SetPartialRequest r) : m_r(std::move(r)) {}
    void execute(kit::EditContext &context, kit::CommandExecutor &executor) const override
    {
        kit::Document &doc = context.document;
        QList<ChangeEvent> events;
        for (int i = 0; i < doc.nodeCount(); ++i) {
            const kit::Node &node = doc.nodeAt(i);
            if (!node.holdsText())
                continue;
            const auto range = partialRange(node.text);
            if (!range)
                continue;
            const QString removed = node.text.text().mid(range->first, range->second - range->first);
            kit::AttributedText changed = node.text;
            changed.removeRange(range->first, range->second);
            // Copied first, because `node` may refer to the very entry that replaceNode
            // overwrites, and the event still needs the id afterwards.
            const QString id = node.id;
            doc.replaceNode(i, node.withText(std::move(changed)));
            events.append(ChangeEvent::textDeleted(id, range->first, removed));
        }
        if (!m_r.text.isEmpty()) {
            const int i = doc.indexOf(m_r.nodeId);
            if (i >= 0 && doc.nodeAt(i).holdsText()) {
                const kit::Node &node = doc.nodeAt(i);
                // Clamped against the text already shortened by the first pass, so an offset past
                // its end appends.
                const int o = std::clamp(m_r.offset, 0, node.text.length());
                kit::AttributedText changed = node.text;
                // The inserted text carries the partial attribution, which is how partialRange
                // finds it when the next request replaces it.
                changed.insertString(o, m_r.text, {partialAttribution()});
                doc.replaceNode(i, node.withText(std::move(changed)));
                events.append(ChangeEvent::textInserted(m_r.nodeId, o, m_r.text));
            }
        }
        executor.logChanges(events);
    }

private:
    SetPartialRequest m_r;
};

// Changes nothing and logs nothing; its presence among a transaction's commands is what the merge
// policy looks for.
class UndoBoundaryCommand : public kit::EditCommand
{
public:
    void execute(kit::EditContext &, kit::CommandExecutor &) const override {}
    static std::shared_ptr<const UndoBoundaryCommand> instance()
    {
        static const auto one = std::make_shared<const UndoBoundaryCommand>();
        return one;
    }
};

// s..e inclusive from a [start, end) request on a text of length L > 0.
std::pair<int, int> clampRange(int start, int end, int length)
{
    // The length must be above 0, or the upper bound falls below the lower one, which std::clamp
    // does not allow; the callers return early on empty text.
    const int s = std::clamp(start, 0, length - 1);
    // With length 5, [2, 9) becomes 2..4. The lower bound s makes an empty range cover one
    // character: [3, 3) becomes 3..3.
    const int e = std::clamp(end - 1, s, length - 1);
    return {s, e};
}

class SetSpeakerCommand : public kit::EditCommand
{
public:
    explicit SetSpeakerCommand(SetSpeakerRequest r) : m_r(std::move(r)) {}
    void execute(kit::EditContext &context, kit::CommandExecutor &executor) const override
    {
        const int i = context.document.indexOf(m_r.nodeId);
        if (i < 0 || !context.document.nodeAt(i).holdsText() || context.document.nodeAt(i).text.isEmpty())
            return;
        const kit::Node &node = context.document.nodeAt(i);
        const auto [s, e] = clampRange(m_r.start, m_r.end, node.text.length());
        kit::AttributedText changed = node.text;
        // Clears whichever speaker is marked in the range, not just the requested one, before the
        // new mark is added.
        changed.removeAttributionsWhere(isSpeaker, s, e);
        if (!m_r.speaker.isNull())
            changed.addAttribution(m_r.speaker, s, e);
        context.document.replaceNode(i, node.withText(std::move(changed)));
        // Exactly one event for each command that gets this far; isTyping compares that number
        // with the number of speaker commands, so logging more or fewer here would split typing
        // into separate undo steps.
        executor.logChanges({ChangeEvent::node(ChangeEvent::Kind::NodeChanged, m_r.nodeId, i)});
    }

private:
    SetSpeakerRequest m_r;
};

class SetSpokenCommand : public kit::EditCommand
{
public:
    explicit SetSpokenCommand(SetSpokenRequest r) : m_r(std::move(r)) {}
    void execute(kit::EditContext &context, kit::CommandExecutor &executor) const override
    {
        const int i = context.document.indexOf(m_r.nodeId);
        // Unlike a speaker request, an empty range is refused here, before clampRange could widen
        // it to one character.
        if (i < 0 || !context.document.nodeAt(i).holdsText() || context.document.nodeAt(i).text.isEmpty()
            || m_r.start >= m_r.end)
            return;
        const kit::Node &node = context.document.nodeAt(i);
        const auto [s, e] = clampRange(m_r.start, m_r.end, node.text.length());
        kit::AttributedText changed = node.text;
        // Removal uses each span's own bounds, not s..e, so no remnant keeps a replacement meant
        // for the longer stretch. With a mark on 2..8, a request for [4, 6) clears 2..8 and marks
        // only 4..5. The loop reads the old text while the copy changes.
        for (const kit::AttributionSpan &span : node.text.spansWhere(isSpoken, s, e))
            changed.removeAttribution(span.attribution, span.start, span.end);
        // No text and blank text both end up empty, which leaves just the removal.
        const QString replacement = m_r.text ? text::trim(*m_r.text) : QString();
        if (!replacement.isEmpty())
            changed.addAttribution(SpokenAttribution::make(replacement, m_r.style), s, e);
        context.document.replaceNode(i, node.withText(std::move(changed)));
        executor.logChanges({ChangeEvent::node(ChangeEvent::Kind::NodeChanged, m_r.nodeId, i)});
    }

private:
    SetSpokenRequest m_r;
};

// Visits the whole document because the old mark may sit in another paragraph than the new one.
// Paragraphs that neither hold the mark nor are the target are skipped and log nothing.
class SetReadingCommand : public kit::EditCommand
{
public:
    explicit SetReadingCommand(SetReadingRequest r) : m_r(std::move(r)) {}
    void execute(kit::EditContext &context, kit::CommandExecutor &executor) const override
    {
        const kit::Attribution reading = readingAttribution();
        kit::Document &doc = context.document;
        QList<ChangeEvent> events;
        for (int i = 0; i < doc.nodeCount(); ++i) {
            const kit::Node &node = doc.nodeAt(i);
            if (!node.holdsText() || node.text.isEmpty())
                continue;
            const int L = node.text.length();
            const bool marked = !node.text.spansOf(reading, 0, L - 1).isEmpty();
            const bool target = m_r.nodeId && *m_r.nodeId == node.id;
            if (!marked && !target)
                continue;
            kit::AttributedText changed = node.text;
            if (marked)
                changed.removeAttribution(reading, 0, L - 1);
            // Both ends are clamped to real characters: with L = 10, [4, 20) marks 4..9, and [12,
            // 15) marks the last character, 9..9.
            if (target && m_r.start < m_r.end)
                changed.addAttribution(reading, std::clamp(m_r.start, 0, L - 1), std::clamp(m_r.end - 1, 0, L - 1));
            const QString id = node.id;
            doc.replaceNode(i, node.withText(std::move(changed)));
            events.append(ChangeEvent::node(ChangeEvent::Kind::NodeChanged, id, i));
        }
        executor.logChanges(events);
    }

private:
    SetReadingRequest m_r;
};

class SetRenderedCommand : public kit::EditCommand
{
public:
    explicit SetRenderedCommand(SetRenderedRequest r) : m_r(std::move(r)) {}
    void execute(kit::EditContext &context, kit::CommandExecutor &executor) const override
    {
        // Grouping by paragraph lets each node be replaced once, with one event, however many
        // spans it gets. Spans whose id matches no paragraph are never looked up and so have no
        // effect.
        QHash<QString, QList<RenderedSpan>> grouped;
        for (const RenderedSpan &s : m_r.spans)
            grouped[s.nodeId].append(s);
        const kit::Attribution even = renderedAttribution(0);
        const kit::Attribution odd = renderedAttribution(1);
        kit::Document &doc = context.document;
        QList<ChangeEvent> events;
        for (int i = 0; i < doc.nodeCount(); ++i) {
            const kit::Node &node = doc.nodeAt(i);
            if (!node.holdsText() || node.text.isEmpty())
                continue;
            const int L = node.text.length();
            const auto entries = grouped.constFind(node.id);
            // Both parities must be checked: a paragraph holding just one of them and receiving no
            // new spans still has to be cleared.
            const bool marked = !node.text.spansOf(even, 0, L - 1).isEmpty() || !node.text.spansOf(odd, 0, L - 1).isEmpty();
            if (!marked && entries == grouped.constEnd())
                continue;
            kit::AttributedText changed = node.text;
            changed.removeAttribution(even, 0, L - 1);
            changed.removeAttribution(odd, 0, L - 1);
            if (entries != grouped.constEnd()) {
                for (const RenderedSpan &s : *entries) {
                    if (s.end <= s.start)
                        continue;
                    // Alternating parity gives touching spans different marks: [0, 4) with parity
                    // 0 puts even on 0..3, [4, 9) with parity 1 puts odd on 4..8.
                    changed.addAttribution(s.parity % 2 == 0 ? even : odd, std::clamp(s.start, 0, L - 1),
                                           std::clamp(s.end - 1, 0, L - 1));
                }
            }
            const QString id = node.id;
            doc.replaceNode(i, node.withText(std::move(changed)));
            events.append(ChangeEvent::node(ChangeEvent::Kind::NodeChanged, id, i));
        }
        executor.logChanges(events);
    }

private:
    SetRenderedRequest m_r;
};

template<class Request, class Command>
kit::CommandPtr handle(const kit::EditRequest &request)
{
    // The exact type is compared, so a type derived from Request is not accepted; the match is
    // also what makes the static_cast below valid. The command keeps its own copy of the request.
    if (typeid(request) != typeid(Request))
        return nullptr;
    return std::make_shared<const Command>(static_cast<const Request &>(request));
}

} // namespace

kit::CommandPtr setPartialHandler(kit::Editor &, const kit::EditRequest &request)
{
    return handle<SetPartialRequest, SetPartialCommand>(request);
}

kit::CommandPtr undoBoundaryHandler(kit::Editor &, const kit::EditRequest &request)
{
    if (typeid(request) != typeid(UndoBoundaryRequest))
        return nullptr;
    return UndoBoundaryCommand::instance();
}

kit::CommandPtr setSpeakerHandler(kit::Editor &, const kit::EditRequest &request)
{
    return handle<SetSpeakerRequest, SetSpeakerCommand>(request);
}

kit::CommandPtr setSpokenHandler(kit::Editor &, const kit::EditRequest &request)
{
    return handle<SetSpokenRequest, SetSpokenCommand>(request);
}

kit::CommandPtr setReadingHandler(kit::Editor &, const kit::EditRequest &request)
{
    return handle<SetReadingRequest, SetReadingCommand>(request);
}

kit::CommandPtr setRenderedHandler(kit::Editor &, const kit::EditRequest &request)
{
    return handle<SetRenderedRequest, SetRenderedCommand>(request);
}

QList<kit::RequestHandler> systemRequestHandlers()
{
    // Each handler accepts a single, distinct request type, so their order does not affect which
    // one answers.
    return {setPartialHandler, undoBoundaryHandler, setSpeakerHandler,
            setSpokenHandler, setReadingHandler,   setRenderedHandler};
}

// The command classes are local to this source file, so code elsewhere can recognise them only
// through predicates like this one.
bool isSetPartialCommand(const kit::EditCommand &command)
{
    return typeid(command) == typeid(SetPartialCommand);
}

bool isUndoBoundaryCommand(const kit::EditCommand &command)
{
    return typeid(command) == typeid(UndoBoundaryCommand);
}

bool isSetRenderedCommand(const kit::EditCommand &command)
{
    return typeid(command) == typeid(SetRenderedCommand);
}

bool isSetReadingCommand(const kit::EditCommand &command)
{
    return typeid(command) == typeid(SetReadingCommand);
}

bool isUndoStep(const kit::Transaction &transaction)
{
    // Selection commands decide nothing. Marks with or without a caret move give false; a
    // transaction of selection commands alone, or with no commands, gives true. Any other command,
    // a speaker change or an undo boundary included, gives true at once.
    bool marksOnly = false;
    for (const kit::CommandPtr &c : transaction.commands) {
        if (isSetPartialCommand(*c) || isSetRenderedCommand(*c) || isSetReadingCommand(*c))
            marksOnly = true;
        else if (!kit::isSelectionCommand(*c))
            return true;
    }
    return !marksOnly;
}

bool supersedesMarks(const kit::Transaction &newest, const kit::Transaction &previous)
{
    // Each kind is tried on its own, so a reading move followed by a rendered-audio refresh does
    // not match: neither replaces the other's mark.
    for (bool (*only)(const kit::EditCommand &) : {&isSetReadingCommand, &isSetRenderedCommand}) {
        const auto all = [only](const kit::Transaction &t) {
            // std::all_of is true for an empty list, so a transaction without commands is ruled
            // out first.
            return !t.commands.isEmpty() && std::all_of(t.commands.begin(), t.commands.end(),
                                                        [only](const kit::CommandPtr &c) { return only(*c); });
        };
        if (all(newest) && all(previous))
            return true;
    }
    return false;
}

kit::TransactionMerge TolviMergePolicy::shouldMergeLatestTransaction(const kit::Transaction &newest,
                                                                     const kit::Transaction &previous) const
{
    auto hasBoundary = [](const kit::Transaction &t) {
        return std::any_of(t.commands.begin(), t.commands.end(),
                           [](const kit::CommandPtr &c) { return isUndoBoundaryCommand(*c); });
    };
    // Asked before anything else, since the selection policy below could otherwise answer with a
    // merge across the boundary.
    if (hasBoundary(newest) || hasBoundary(previous))
        return kit::TransactionMerge::DoNotMerge;
    static const kit::MergeSelectionChangesPolicy selections;
    const kit::TransactionMerge answer = selections.shouldMergeLatestTransaction(newest, previous);
    // A definite answer from the selection policy stands; the typing rule is tried only when it
    // has none.
    if (answer != kit::TransactionMerge::NoOpinion)
        return answer;
    // Typing inside a speaker's stretch also re-marks the stretch; those node
    // changes must not make each keystroke an undo step of its own.
    if (isTyping(newest) && isTyping(previous)
        && newest.firstChangeMicros - previous.lastChangeMicros <= typingWindowMicros)
        return kit::TransactionMerge::MergeOnTop;
    // Reached also by typing after too long a pause: a gap of 80,000 microseconds merges above,
    // 150,000 does not.
    return kit::TransactionMerge::NoOpinion;
}

bool isTyping(const kit::Transaction &transaction)
{
    if (kit::onlyTextInsertions(transaction))
        return true;
    // Text insertions plus the node changes of speaker requests on the nodes
    // inserted into, one change per request, and nothing else.
    QSet<QString> inserted;
    int nodeChanges = 0;
    // The inserted nodes are collected in a pass of their own, so a node change listed before its
    // insertion is still matched.
    for (const ChangeEvent &e : transaction.changes) {
        if (e.kind == ChangeEvent::Kind::TextInserted)
            inserted.insert(e.nodeId);
    }
    for (const ChangeEvent &e : transaction.changes) {
        if (e.isSelectionOrComposing() || e.kind == ChangeEvent::Kind::TextInserted)
            continue;
        // A deletion, or a node change in a paragraph that received no text, means this was more
        // than typing.
        if (e.kind != ChangeEvent::Kind::NodeChanged || !inserted.contains(e.nodeId))
            return false;
        ++nodeChanges;
    }
    const auto speakerCommands = std::count_if(transaction.commands.begin(), transaction.commands.end(),
                                               [](const kit::CommandPtr &c) { return isSetSpeakerCommand(*c); });
    // The counts must agree because a node change does not say which command made it. One
    // insertion with two speaker requests gives 2 and 2, which is typing; a spoken mark set in the
    // same paragraph makes it 3 against 2, which is not.
    return !inserted.isEmpty() && nodeChanges > 0 && nodeChanges == speakerCommands;
}

bool isSetSpeakerCommand(const kit::EditCommand &command)
{
    return typeid(command) == typeid(SetSpeakerCommand);
}

} // namespace tolvi::editor
