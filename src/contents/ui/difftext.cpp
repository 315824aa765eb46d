/*
 * Shows a text comparison as a read-only label, with added and removed runs marked by colour and
 * by underline or strike-through. The segments are kept so that refresh() can build both the rich
 * text and a spoken description from them, once at construction and again when the palette
 * changes.
 */
#include "difftext.h"

#include "shell/ui/tolvitheme.h"

#include <QEvent>

namespace tolvi::contents::ui {

namespace {

QString css(quint32 argb, double opacity = 1.0)
{
    const QColor c = shell::tolviColor(argb, opacity);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

} // namespace

DiffText::DiffText(QList<DiffSegment> segments, QWidget *parent)
    : QLabel(parent)
    , m_segments(std::move(segments))
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    // Clicks pass through to whatever lies under the label.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(shell::interFont(14));
    refresh();
}

QString DiffText::html(const QList<DiffSegment> &segments, const shell::TolviColors &colors)
{
    // pre-wrap keeps the line breaks and repeated spaces of the text, which HTML would otherwise
    // collapse.
    QString out = QStringLiteral("<div style=\"white-space:pre-wrap; color:%1\">").arg(css(colors.ink));
    for (const DiffSegment &s : segments) {
        const QString text = s.text.toHtmlEscaped();
        switch (s.op) {
        case DiffOp::Same:
            out += text;
            break;
        case DiffOp::Added:
            // All three values go in through one arg() call, so a "%1" inside the user's text is
            // not taken for a placeholder.
            out += QStringLiteral("<span style=\"color:%1; background-color:%2; text-decoration:underline\">%3</span>")
                       .arg(css(colors.primary), css(colors.primary, 0.14), text);
            break;
        case DiffOp::Removed:
            out += QStringLiteral(
                       "<span style=\"color:%1; background-color:%2; text-decoration:line-through\">%3</span>")
                       .arg(css(colors.accent), css(colors.accent, 0.14), text);
            break;
        }
    }
    return out + QStringLiteral("</div>");
}

// Same "The ", Removed "red", Added "blue" reads as "The removed: red added: blue".
QString DiffText::spoken(const QList<DiffSegment> &segments)
{
    // One reading per run, so that a label never runs into the word before.
    QStringList parts;
    for (const DiffSegment &s : segments) {
        if (s.op == DiffOp::Added)
            parts << QStringLiteral("added: ") + s.text;
        else if (s.op == DiffOp::Removed)
            parts << QStringLiteral("removed: ") + s.text;
        else
            parts << s.text.trimmed();
    }
    return parts.join(u' ');
}

void DiffText::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // The colours are written into the HTML, so a new palette shows only once the text is rebuilt.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

void DiffText::refresh()
{
    setText(html(m_segments, shell::TolviThemeX::colors(this)));
    setAccessibleDescription(spoken(m_segments));
}

} // namespace tolvi::contents::ui
