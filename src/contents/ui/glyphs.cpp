/*
 * Paints the small icon, text and dot widgets from the current theme. Each widget stores a tone
 * rather than a colour and asks toneColor() while painting, so a repaint picks up the palette of
 * the moment; Dot alone keeps a fixed colour. Icons are drawn as single characters of the font
 * glyphFont() returns.
 */
#include "glyphs.h"

#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QPainter>
#include <QPainterPath>

namespace tolvi::contents::ui {

QColor toneColor(GlyphTone tone, const QWidget *context)
{
    const shell::TolviColors &c = shell::TolviThemeX::colors(context);
    switch (tone) {
    case GlyphTone::Ink:
        return shell::tolviColor(c.ink);
    case GlyphTone::Muted:
        return shell::tolviColor(c.muted);
    case GlyphTone::Primary:
        return shell::tolviColor(c.primary);
    case GlyphTone::Accent:
        return shell::tolviColor(c.accent);
    case GlyphTone::Success:
        return shell::tolviColor(c.success);
    case GlyphTone::OnPrimary:
        return shell::tolviColor(c.background);
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new tone is left out.
    return shell::tolviColor(c.ink);
}

QFont glyphFont(int pixelSize)
{
    QFont f(shell::materialIconFamily());
    // Sized in pixels, not points, so an icon keeps its proportion to widgets whose fixed size is
    // in pixels.
    f.setPixelSize(pixelSize);
    return f;
}

GlyphButton::GlyphButton(char16_t glyph, const QString &tooltip, GlyphTone tone, int size, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_tone(tone)
    , m_size(size)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab alone; a click leaves it where it was, for instance in a text field.
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint when the pointer enters or leaves, which the overlay in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    setFixedSize(size, size);
}

void GlyphButton::setGlyph(char16_t glyph)
{
    m_glyph = glyph;
    update();
}

void GlyphButton::setTurn(double degrees)
{
    m_turn = degrees;
    update();
}

void GlyphButton::setTone(GlyphTone tone)
{
    m_tone = tone;
    update();
}

void GlyphButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = toneColor(m_tone, this);
    if (!isEnabled())
        colour.setAlphaF(0.38f);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isEnabled() && (isDown() || underMouse())) {
        QColor overlay = colour;
        overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(overlay);
        p.drawEllipse(r);
    }
    if (hasFocus()) {
        p.setPen(QPen(toneColor(GlyphTone::Primary, this), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
    }
    // The origin moves to the centre before the rotation, so the glyph turns in place. The overlay
    // and the ring are already drawn and do not turn.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_turn);
    // A button of 32 gets a glyph of 32 * 5 / 8 + 2 = 22 pixels; the division is a whole-number
    // one.
    p.setFont(glyphFont(m_size * 5 / 8 + 2));
    p.setPen(colour);
    p.drawText(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), Qt::AlignCenter, QString(QChar(m_glyph)));
}

GlyphLabel::GlyphLabel(char16_t glyph, GlyphTone tone, int size, bool outlined, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
    , m_tone(tone)
    , m_size(size)
    , m_outlined(outlined)
{
    setFixedSize(size, size);
}

void GlyphLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = toneColor(m_tone, this);
    const QFont font = glyphFont(m_size);
    if (!m_outlined) {
        p.setFont(font);
        p.setPen(colour);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(m_glyph)));
        return;
    }
    QPainterPath path;
    path.addText(0, 0, font, QString(QChar(m_glyph)));
    const QRectF box = path.boundingRect();
    // addText() places the glyph by its baseline, so its real bounds are centred on the widget
    // instead.
    p.translate(QRectF(rect()).center() - box.center());
    p.setPen(QPen(colour, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

ElidedLabel::ElidedLabel(const QString &text, const QFont &font, GlyphTone tone, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_tone(tone)
{
    setFont(font);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Computed from the present width at each call, so a resize needs no stored text to be updated.
QString ElidedLabel::shownText() const
{
    // A hard line break would start a second line: the row shows one.
    QString line = m_text;
    line.replace(u'\n', u' ').replace(QChar(0x2028), u' ');
    return fontMetrics().elidedText(line, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // Measures at most 200 characters and asks for at most 400 pixels, so a very long text neither
    // costs much nor stretches the layout.
    return {std::min(fm.horizontalAdvance(m_text.left(200)), 400), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Far below the text's width on purpose: a layout may squeeze the label, and the ellipsis
    // takes up the loss.
    return {24, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(toneColor(m_tone, this));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shownText());
}

Dot::Dot(QColor colour, int size, QWidget *parent)
    : QWidget(parent)
    , m_colour(colour)
    , m_size(size)
{
    setFixedSize(size, size);
}

void Dot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_colour);
    // The half-pixel inset keeps the smoothed edge of the circle inside the widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace tolvi::contents::ui
