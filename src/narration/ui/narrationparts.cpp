/*
 * Provides the icon buttons, the elided text widget, the rate and time texts and the
 * fire-and-forget runner used by narration views. In ElidedText the method lines() does the
 * wrapping and cutting, and height, painting and shownLines() all go through it, so the measured
 * height matches what is painted. Nothing is cached, so a new text, font or width takes effect at
 * the next layout or paint.
 */
#include "narrationparts.h"

#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <cstdio>

namespace tolvi::narration::ui {

QFont glyphFont(int pixelSize)
{
    QFont f(shell::materialIconFamily());
    f.setPixelSize(pixelSize);
    return f;
}

QToolButton *iconButton(char16_t icon, const QString &key, const QString &tooltip, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setToolTip(tooltip);
    // The button's text is an icon character, so assistive tools need the tooltip's words as its
    // name.
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    b->setFont(glyphFont(20));
    b->setText(QString(QChar(icon)));
    b->setFixedSize(36, 36);
    b->setCursor(Qt::PointingHandCursor);
    shell::themeButtonText(b, &shell::TolviColors::muted);
    return b;
}

void setIcon(QToolButton *button, char16_t icon) { button->setText(QString(QChar(icon))); }

ElidedText::ElidedText(int maxLines, QWidget *parent) : QWidget(parent), m_maxLines(maxLines)
{
    // Ignored makes the layout disregard the width in sizeHint(), so a long text can't push its
    // neighbours aside.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedText::setText(const QString &text)
{
    // Callers set the text on every state change; an equal text costs no new layout or repaint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

QStringList ElidedText::lines(int width) const
{
    QStringList out;
    if (m_text.isEmpty() || width <= 0)
        return out;
    const QFontMetrics metrics(font());
    QTextLayout layout(m_text, font());
    QTextOption option;
    // A word wider than the line is broken inside instead of running over the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(m_text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With two lines allowed, the first wraps normally and the second starts with out.size()
        // at 1, so everything from its start is taken. simplified() turns line breaks into spaces
        // to keep it on one line, and a rest that fits stays uncut.
        if (out.size() == m_maxLines - 1) {
            // The last line allowed takes the rest, cut with an ellipsis.
            out.append(metrics.elidedText(m_text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        out.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

QStringList ElidedText::shownLines() const { return lines(width()); }

int ElidedText::heightForWidth(int width) const
{
    // An empty text still counts as one line, so the widget doesn't collapse to nothing.
    const qsizetype n = std::max<qsizetype>(1, lines(width).size());
    return int(n) * QFontMetrics(font()).lineSpacing();
}

QSize ElidedText::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Before the first layout there is no width yet, and 480 stands in for it.
    return {std::min(metrics.horizontalAdvance(m_text), 480), heightForWidth(width() > 0 ? width() : 480)};
}

QSize ElidedText::minimumSizeHint() const { return {0, QFontMetrics(font()).lineSpacing()}; }

void ElidedText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const int spacing = QFontMetrics(font()).lineSpacing();
    const QStringList shown = lines(width());
    // Centred in the height it was given, as a label's text is.
    int y = std::max(0, (height() - int(shown.size()) * spacing) / 2);
    const Qt::Alignment align = (m_text.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop;
    for (const QString &line : shown) {
        p.drawText(QRect(0, y, width(), spacing), int(align), line);
        y += spacing;
    }
}

void ElidedText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Another font changes both wrapping and line height, so the layout has to ask for the height
    // again.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
}

QString rateText(double rate)
{
    if (!std::isfinite(rate))
        return QStringLiteral("1.0\u00D7");
    // glibc prints a double's exact decimal expansion; 60 places hold every
    // value of this range exactly, so the tie test below is exact.
    char exact[128];
    std::snprintf(exact, sizeof exact, "%.60f", std::fabs(rate));
    const QString digits = QString::fromLatin1(exact);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    // The digits are cut after the first decimal and the second one decides the rounding. 1.25
    // gives 12 tenths, the next digit 5 makes 13, hence "1.3×".
    qint64 tenths = digits.left(point).toLongLong() * 10 + (digits.at(point + 1).unicode() - '0');
    if (digits.at(point + 2).unicode() >= '5')
        ++tenths;
    // The sign goes when the value rounds to zero: -0.04 reads "0.0×", not "-0.0×".
    const QString sign = rate < 0 && tenths != 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QChar(0x00D7);
}

QString timeText(std::chrono::microseconds duration)
{
    // Part seconds are cut off and negative durations count as zero: 65.9 s gives 1:05.
    const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    return QString::number(seconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void dropped(QCoro::Task<void> task)
{
    // The task is moved into the coroutine's own parameter and so lives until it finishes, after
    // dropped() has returned. The lambda must stay without captures, as the closure is gone by
    // then.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (const std::exception &) {
        }
    }(std::move(task));
}

} // namespace tolvi::narration::ui
