/*
 * Draws a rounded chip with a label and, unless its form is plain, a small icon button for adding
 * or removing. setForm() makes the icon anew, and the size hint, the icon's place and the painted
 * text all depend on the current form. A click on the icon is passed on as a click of the chip, so
 * listeners need only the chip's own signal.
 */
#include "compactchip.h"

#include "tolvitheme.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QToolButton>

namespace tolvi::shell {

namespace {

constexpr int chipHeight = 28;
constexpr int padding = 10;
constexpr int iconSide = 18;

} // namespace

CompactChip::CompactChip(const QString &key, const QString &label, Form form, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(key);
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(interFont(13, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Comes last because the icon's object name is built from the chip's.
    setForm(form);
}

void CompactChip::setForm(Form form)
{
    // Without an icon the work is done even for an equal form, which the constructor's first call
    // relies on.
    if (m_icon && form == m_form)
        return;
    m_form = form;
    delete m_icon;
    m_icon = nullptr;
    if (form != Form::Plain) {
        const bool adds = form == Form::LeftOut;
        m_icon = new QToolButton(this);
        m_icon->setObjectName(objectName() + (adds ? QStringLiteral(".add") : QStringLiteral(".remove")));
        m_icon->setText(adds ? QStringLiteral("+") : QStringLiteral("\u00d7"));
        m_icon->setAutoRaise(true);
        m_icon->setCursor(Qt::PointingHandCursor);
        // The chip itself takes the keyboard; the icon is for the pointer.
        m_icon->setFocusPolicy(Qt::NoFocus);
        m_icon->setFixedSize(iconSide, iconSide);
        m_icon->setFont(interFont(14, QFont::DemiBold));
        themeButtonText(m_icon, adds ? &TolviColors::primary : &TolviColors::muted);
        connect(m_icon, &QToolButton::clicked, this, [this] { click(); });
        // A child added to a parent that is already visible stays hidden until it is shown.
        m_icon->show();
    }
    // The width hint changes with the icon, so the layout has to ask again.
    updateGeometry();
    placeIcon();
    update();
}

QSize CompactChip::sizeHint() const
{
    // Rounded up: the painter elides a label that misses its width by a fraction.
    const int label =
        std::min(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))), maxLabelWidth);
    // A label 40.2 wide counts as 41; with an icon the chip is 20 + 41 + 22 = 83 wide.
    return {padding * 2 + label + (m_icon ? iconSide + 4 : 0), chipHeight};
}

void CompactChip::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    placeIcon();
}

void CompactChip::placeIcon()
{
    if (!m_icon)
        return;
    const int y = (height() - iconSide) / 2;
    // The icon sits 6 pixels from its edge: in a chip 83 wide, at x = 6 when left out and at x =
    // 59 when removable.
    m_icon->move(m_form == Form::LeftOut ? padding - 4 : width() - padding + 4 - iconSide, y);
}

void CompactChip::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the one-pixel outline falls on whole pixels and is not cut
    // off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool leftOut = m_form == Form::LeftOut;
    p.setPen(QPen(tolviColor(leftOut ? c.muted : c.line), 1));
    p.setBrush(leftOut ? QBrush(Qt::NoBrush) : QBrush(tolviColor(c.surface)));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    if (hasFocus()) {
        p.setPen(QPen(tolviColor(c.primary), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1, r.height() / 2 - 1);
    }
    // Leaves 4 pixels between icon and text: a left-out chip has its icon at 6 to 24 and its text
    // from 28.
    QRect textRect = rect().adjusted(padding, 0, -padding, 0);
    if (m_form == Form::LeftOut)
        textRect.setLeft(textRect.left() + iconSide);
    else if (m_form == Form::Removable)
        textRect.setRight(textRect.right() - iconSide);
    // The label is shortened with the same font it is drawn in, strike-out included.
    QFont f = font();
    f.setStrikeOut(leftOut);
    p.setFont(f);
    p.setPen(tolviColor(leftOut ? c.muted : c.ink));
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace tolvi::shell
