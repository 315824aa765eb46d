#pragma once

#include "attribution.h"

#include <QList>
#include <QString>

#include <functional>

namespace tolvi::editor::kit {

// An attribution over the characters start..end, both included (UTF-16 code
// units).
struct AttributionSpan
{
    Attribution attribution;
    int start = 0;
    int end = 0;

    bool operator==(const AttributionSpan &) const = default;
};

// A maximal stretch [start, end) over which the set of attributions is the same.
struct AttributionStretch
{
    int start = 0;
    int end = 0;
    QList<Attribution> attributions;

    bool has(const Attribution &attribution) const { return attributions.contains(attribution); }
};

// Text with attributions over inclusive spans. Spans are kept in a canonical
// order and mergeable spans that touch or overlap are always joined, so two
// texts with the same characters and the same marking compare equal however
// they were built. Offsets outside the text are clamped; nothing here throws.
class AttributedText
{
public:
    AttributedText() = default;
    explicit AttributedText(QString text, const QList<AttributionSpan> &spans = {});

    const QString &text() const { return m_text; }
    int length() const { return int(m_text.size()); }
    bool isEmpty() const { return m_text.isEmpty(); }
    const QList<AttributionSpan> &spans() const { return m_spans; }

    QList<Attribution> attributionsAt(int offset) const;
    bool hasAttributionAt(int offset, const Attribution &attribution) const;
    // Spans whose attribution matches and that overlap start..end (inclusive),
    // whole, in canonical order.
    QList<AttributionSpan> spansWhere(const std::function<bool(const Attribution &)> &match, int start,
                                      int end) const;
    QList<AttributionSpan> spansOf(const Attribution &attribution, int start, int end) const;
    // Whether every character of start..end (inclusive) carries the attribution.
    bool hasAttributionThroughout(const Attribution &attribution, int start, int end) const;

    // start..end inclusive. Adding never removes other spans; spans it can merge
    // with join it.
    void addAttribution(const Attribution &attribution, int start, int end);
    // Removes equal attributions from start..end only; their parts outside stay.
    void removeAttribution(const Attribution &attribution, int start, int end);
    void removeAttributionsWhere(const std::function<bool(const Attribution &)> &match, int start, int end);
    // Removes when every character of the range has it, else adds it.
    void toggleAttribution(const Attribution &attribution, int start, int end);

    // [start, end): the characters with the parts of the spans over them.
    AttributedText copyText(int start, int end) const;
    AttributedText copyText(int start) const { return copyText(start, length()); }
    // Inserted characters carry only the inserted text's own attributions; a
    // span around the offset is cut in two.
    void insert(int offset, const AttributedText &other);
    void insertString(int offset, const QString &text, const QList<Attribution> &attributions = {});
    // [start, end)
    void removeRange(int start, int end);
    // The whole text in order; one stretch per change of the attribution set.
    QList<AttributionStretch> stretches() const;

    bool operator==(const AttributedText &other) const = default;

private:
    void normalise();

    QString m_text;
    QList<AttributionSpan> m_spans;
};

QString debugText(const AttributedText &text);

} // namespace tolvi::editor::kit
