/*
 * Stores text with marks as spans of inclusive offsets and keeps the two in step through edits. An
 * edit shifts, clips, splits or adds spans around the affected range and then calls normalise,
 * which clamps, sorts and merges them. The queries rely on the canonical order this leaves. The
 * text must already have its new length when normalise runs, because the clamp is taken from it.
 */
#include "attributedtext.h"

#include <algorithm>
#include <numeric>

namespace tolvi::editor::kit {

// The text is set first because addAttribution clamps to it and ignores everything while it is
// empty.
AttributedText::AttributedText(QString text, const QList<AttributionSpan> &spans) : m_text(std::move(text))
{
    for (const AttributionSpan &s : spans)
        addAttribution(s.attribution, s.start, s.end);
}

// Equal attributions that refuse to merge can overlap at an offset, so duplicates are filtered
// out. An offset outside the text gives an empty list.
QList<Attribution> AttributedText::attributionsAt(int offset) const
{
    QList<Attribution> result;
    for (const AttributionSpan &s : m_spans) {
        if (s.start <= offset && offset <= s.end && !result.contains(s.attribution))
            result.append(s.attribution);
    }
    return result;
}

bool AttributedText::hasAttributionAt(int offset, const Attribution &attribution) const
{
    for (const AttributionSpan &s : m_spans) {
        if (s.start <= offset && offset <= s.end && s.attribution == attribution)
            return true;
    }
    return false;
}

QList<AttributionSpan> AttributedText::spansWhere(const std::function<bool(const Attribution &)> &match,
                                                  int start, int end) const
{
    QList<AttributionSpan> result;
    for (const AttributionSpan &s : m_spans) {
        if (s.end >= start && s.start <= end && match(s.attribution))
            result.append(s);
    }
    return result;
}

QList<AttributionSpan> AttributedText::spansOf(const Attribution &attribution, int start, int end) const
{
    return spansWhere([&](const Attribution &a) { return a == attribution; }, start, end);
}

bool AttributedText::hasAttributionThroughout(const Attribution &attribution, int start, int end) const
{
    if (end < start)
        return false;
    // Spans of one attribution are merged, so one span must cover the range
    // unless unmergeable equal values sit side by side.
    int next = start;
    for (const AttributionSpan &s : spansOf(attribution, start, end)) {
        if (s.start > next)
            return false;
        // next is the first character not yet known to be covered. For 2..6 with spans 0..3 and
        // 4..7 it goes 2, 4, 8, and 8 > 6 means covered; a span starting beyond next reveals a
        // gap.
        next = std::max(next, s.end + 1);
        if (next > end)
            return true;
    }
    return next > end;
}

void AttributedText::addAttribution(const Attribution &attribution, int start, int end)
{
    // Clamping needs at least one character: with empty text the upper bound would be -1, below
    // the lower one.
    if (attribution.isNull() || m_text.isEmpty())
        return;
    start = std::clamp(start, 0, length() - 1);
    end = std::clamp(end, 0, length() - 1);
    if (end < start)
        return;
    m_spans.append({attribution, start, end});
    normalise();
}

void AttributedText::removeAttribution(const Attribution &attribution, int start, int end)
{
    removeAttributionsWhere([&](const Attribution &a) { return a == attribution; }, start, end);
}

void AttributedText::removeAttributionsWhere(const std::function<bool(const Attribution &)> &match, int start,
                                             int end)
{
    if (end < start)
        return;
    QList<AttributionSpan> kept;
    kept.reserve(m_spans.size());
    bool changed = false;
    for (const AttributionSpan &s : std::as_const(m_spans)) {
        if (s.end < start || s.start > end || !match(s.attribution)) {
            kept.append(s);
            continue;
        }
        changed = true;
        // The parts outside the range survive: removing 4..5 from a span 2..8 leaves 2..3 and
        // 6..8.
        if (s.start < start)
            kept.append({s.attribution, s.start, start - 1});
        if (s.end > end)
            kept.append({s.attribution, end + 1, s.end});
    }
    if (changed) {
        m_spans = kept;
        normalise();
    }
}

void AttributedText::toggleAttribution(const Attribution &attribution, int start, int end)
{
    if (hasAttributionThroughout(attribution, start, end))
        removeAttribution(attribution, start, end);
    else
        addAttribution(attribution, start, end);
}

AttributedText AttributedText::copyText(int start, int end) const
{
    start = std::clamp(start, 0, length());
    end = std::clamp(end, start, length());
    AttributedText result;
    result.m_text = m_text.mid(start, end - start);
    for (const AttributionSpan &s : m_spans) {
        // Clips the span to the copied range, whose last character is end - 1; the append then
        // shifts it to the copy's own offsets. Copying [3, 6) turns a span 2..4 into 0..1.
        const int a = std::max(s.start, start);
        const int b = std::min(s.end, end - 1);
        if (a <= b)
            result.m_spans.append({s.attribution, a - start, b - start});
    }
    result.normalise();
    return result;
}

void AttributedText::insert(int offset, const AttributedText &other)
{
    if (other.isEmpty())
        return;
    offset = std::clamp(offset, 0, length());
    const int n = other.length();
    QList<AttributionSpan> spans;
    spans.reserve(m_spans.size() + other.m_spans.size() + 1);
    for (const AttributionSpan &s : std::as_const(m_spans)) {
        if (s.end < offset) {
            spans.append(s);
        } else if (s.start >= offset) {
            spans.append({s.attribution, s.start + n, s.end + n});
        } else {
            // Only a span with characters on both sides of the offset gets here. Inserting 3
            // characters at 4 cuts 2..5 into 2..3 and 7..8; normalise joins them again if the
            // inserted text brings a mergeable span over 4..6.
            spans.append({s.attribution, s.start, offset - 1});
            spans.append({s.attribution, offset + n, s.end + n});
        }
    }
    for (const AttributionSpan &s : other.m_spans)
        spans.append({s.attribution, s.start + offset, s.end + offset});
    m_text.insert(offset, other.m_text);
    m_spans = spans;
    normalise();
}

void AttributedText::insertString(int offset, const QString &text, const QList<Attribution> &attributions)
{
    AttributedText inserted(text);
    for (const Attribution &a : attributions)
        inserted.addAttribution(a, 0, int(text.size()) - 1);
    insert(offset, inserted);
}

void AttributedText::removeRange(int start, int end)
{
    start = std::clamp(start, 0, length());
    end = std::clamp(end, start, length());
    const int n = end - start;
    if (n == 0)
        return;
    QList<AttributionSpan> spans;
    spans.reserve(m_spans.size());
    for (const AttributionSpan &s : std::as_const(m_spans)) {
        if (s.end < start) {
            spans.append(s);
        } else if (s.start >= end) {
            spans.append({s.attribution, s.start - n, s.end - n});
        } else {
            // The removed characters leave the span and what follows moves back by n. Removing [4,
            // 6) turns 2..8 into 2..6 and 5..8 into 4..6; a span 4..5 gives a = 4, b = 3 and is
            // dropped.
            const int a = s.start < start ? s.start : start;
            const int b = s.end >= end ? s.end - n : start - 1;
            if (a <= b)
                spans.append({s.attribution, a, b});
        }
    }
    m_text.remove(start, n);
    m_spans = spans;
    normalise();
}

QList<AttributionStretch> AttributedText::stretches() const
{
    QList<AttributionStretch> result;
    if (m_text.isEmpty())
        return result;
    QList<int> cuts{0, length()};
    // The set can change only where a span starts or just past its inclusive end. Ten characters
    // with one span 2..5 give the cuts 0, 2, 6, 10 and so three stretches.
    for (const AttributionSpan &s : m_spans) {
        cuts.append(s.start);
        cuts.append(s.end + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // One sweep along the cuts, keeping the spans that cover the cut in the
    // order attributionsAt gives them: asking each cut of every span would
    // cost a long paragraph with many marks the square of its marks on each
    // key.
    QList<qsizetype> byStart(m_spans.size());
    std::iota(byStart.begin(), byStart.end(), qsizetype(0));
    std::stable_sort(byStart.begin(), byStart.end(),
                     [&](qsizetype x, qsizetype y) { return m_spans[x].start < m_spans[y].start; });
    QList<qsizetype> covering;
    qsizetype next = 0;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const int a = cuts[i];
        const int b = cuts[i + 1];
        if (a >= length())
            break;
        // Indices are inserted in sorted place, which keeps covering in the order of m_spans.
        for (; next < byStart.size() && m_spans[byStart[next]].start <= a; ++next)
            covering.insert(std::lower_bound(covering.begin(), covering.end(), byStart[next]), byStart[next]);
        // No span starts or ends between two neighbouring cuts, so one that still covers a covers
        // everything up to b.
        covering.removeIf([&](qsizetype k) { return m_spans[k].end < a; });
        AttributionStretch stretch{a, b, {}};
        for (qsizetype k : std::as_const(covering))
            if (!stretch.attributions.contains(m_spans[k].attribution))
                stretch.attributions.append(m_spans[k].attribution);
        // A cut need not change the list, as when equal spans that cannot merge meet, so such
        // neighbours are joined.
        if (!result.isEmpty() && result.last().attributions == stretch.attributions)
            result.last().end = b;
        else
            result.append(stretch);
    }
    return result;
}

void AttributedText::normalise()
{
    // Spans are clamped to the text, joined with mergeable neighbours and kept
    // in (start, end, id, value) order.
    const int last = length() - 1;
    QList<AttributionSpan> spans;
    spans.reserve(m_spans.size());
    // With empty text last is -1, so every span is dropped.
    for (AttributionSpan s : std::as_const(m_spans)) {
        s.start = std::max(s.start, 0);
        s.end = std::min(s.end, last);
        if (s.start <= s.end && !s.attribution.isNull())
            spans.append(s);
    }
    // Ends with debugText so that typed values sharing a range and id still get a fixed order,
    // which the span-by-span equality of two texts depends on.
    auto less = [](const AttributionSpan &a, const AttributionSpan &b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.end != b.end)
            return a.end < b.end;
        const QString ia = a.attribution.id();
        const QString ib = b.attribution.id();
        if (ia != ib)
            return ia < ib;
        return a.attribution.debugText() < b.attribution.debugText();
    };
    std::sort(spans.begin(), spans.end(), less);
    QList<AttributionSpan> merged;
    merged.reserve(spans.size());
    // The spans come by start and a merged span only grows, so one that ends
    // before a span's start less one can take no later span: only those
    // still open are asked, in their order. Asking every merged span would
    // cost each edit of a paragraph with many marks the square of its marks.
    QList<qsizetype> open;
    for (const AttributionSpan &s : std::as_const(spans)) {
        // The + 1 keeps touching spans open: one ending at 3 can still take one starting at 4.
        open.removeIf([&](qsizetype m) { return merged[m].end + 1 < s.start; });
        bool joined = false;
        for (qsizetype m : std::as_const(open)) {
            if (merged[m].attribution.canMergeWith(s.attribution)) {
                // The later span may lie inside the earlier one: 0..9 takes 2..4 and must still
                // end at 9.
                merged[m].end = std::max(merged[m].end, s.end);
                joined = true;
                break;
            }
        }
        if (!joined) {
            open.append(merged.size());
            merged.append(s);
        }
    }
    // Merging moves ends, which can break the order. With x on 0..2 and 3..5 and y on 0..3, x
    // grows to 0..5 and now belongs after y.
    std::sort(merged.begin(), merged.end(), less);
    m_spans = merged;
}

QString debugText(const AttributedText &text)
{
    QString out = u'"' + text.text() + u'"';
    for (const AttributionSpan &s : text.spans())
        out += QStringLiteral(" %1[%2..%3]").arg(s.attribution.debugText()).arg(s.start).arg(s.end);
    return out;
}

} // namespace tolvi::editor::kit
