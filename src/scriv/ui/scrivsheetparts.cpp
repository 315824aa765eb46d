/*
 * Makes the icon labels and accent-coloured bullet lines of the Scrivener sheets. A bullet line
 * keeps its plain sentence and builds its HTML from it again when the palette changes.
 */
#include "scriv/ui/scrivsheetparts.h"

#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>

namespace tolvi::scriv::ui {

QLabel *iconLabel(QChar glyph, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(QString(glyph), parent);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // As wide as the font's pixel size, so texts beside different icons start at the same place.
    label->setFixedWidth(pixelSize);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

BulletLine::BulletLine(const QString &sentence, QWidget *parent) : QLabel(parent), m_sentence(sentence)
{
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    // Gives screen readers the plain sentence instead of the HTML.
    setAccessibleName(bullet() + sentence);
    render();
}

void BulletLine::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        render();
}

void BulletLine::render()
{
    const QColor accent = shell::tolviColor(shell::TolviThemeX::colors(this).accent);
    // Escaped, so a sentence with "<" or "&" shows as written.
    const QString html = QStringLiteral("<span style=\"color:%1; font-weight:700\">\u00b7&nbsp;&nbsp;</span>%2")
                             .arg(accent.name(), m_sentence.toHtmlEscaped());
    if (text() != html)
        setText(html);
}

} // namespace tolvi::scriv::ui
