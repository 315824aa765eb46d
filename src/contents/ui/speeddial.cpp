/*
 * Draws and animates a floating main button that unfolds a column of labelled actions. One number
 * drives it: m_t runs linearly from 0 (closed) to 1 (open), paintAt() turns it into the main
 * button's turn and the rows' opacity and rise, and layOut() then sizes the widget and places the
 * rows. open() and close() set m_opening before animateTo(), since the direction chooses the
 * tooltip and the easing curve. An application-wide event filter is installed while the dial is
 * open; close() removes it before the closing animation starts.
 */
#include "speeddial.h"

#include "contentsrules.h"
#include "glyphs.h"

#include "shell/ui/motion.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <chrono>

namespace tolvi::contents::ui {

namespace {
constexpr int mainSize = 56;

// The label of an action: its text in `ink` on a `surface` pill with a
// `line` border, readable over the tree.
class Chip : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const shell::TolviColors &c = shell::TolviThemeX::colors(this);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(shell::tolviColor(c.line), 1));
        p.setBrush(shell::tolviColor(c.surface));
        p.drawRoundedRect(r, 8, 8);
        if (isDown() || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(shell::tolviColor(c.ink, isDown() ? 0.10 : 0.05));
            p.drawRoundedRect(r, 8, 8);
        }
        p.setPen(shell::tolviColor(c.ink));
        p.setFont(font());
        // The 16 px on each side are the 32 px that the NewSpeedDial constructor adds to the text
        // width; the two have to change together.
        p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
};

constexpr int smallSize = 40;
constexpr int rowHeight = 48;
constexpr int rowGap = 8;
} // namespace

RoundButton::RoundButton(char16_t glyph, int size, bool accent, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_size(size)
    , m_accent(accent)
{
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Hover events repaint the button on enter and leave, which the underMouse() overlay in
    // paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
}

void RoundButton::setTurn(double degrees)
{
    m_turn = degrees;
    update();
}

void RoundButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    const QColor fill = shell::tolviColor(m_accent ? c.accent : c.ink);
    const QColor ink = shell::tolviColor(c.background);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    // A soft shadow under the button.
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(r.translated(0, 1));
    p.setBrush(fill);
    p.drawEllipse(r.adjusted(0, 0, 0, -1));
    if (isDown() || underMouse()) {
        QColor overlay = ink;
        overlay.setAlphaF(isDown() ? 0.16f : 0.08f);
        p.setBrush(overlay);
        p.drawEllipse(r.adjusted(0, 0, 0, -1));
    }
    if (hasFocus()) {
        p.setPen(QPen(shell::tolviColor(c.primary), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(-0.5, -0.5, 0.5, -0.5));
    }
    // The disc is 1 px shorter than its square to leave room for the shadow, so its centre lies at
    // (height - 1) / 2: for size 56 it spans y 1 to 54, centre 27.5. Turned about another point,
    // the glyph would wobble.
    p.translate(width() / 2.0, (height() - 1) / 2.0);
    p.rotate(m_turn);
    p.setFont(glyphFont(m_size * 3 / 7));
    p.setPen(ink);
    p.drawText(QRectF(-width() / 2.0, -height() / 2.0, width(), height()), Qt::AlignCenter,
               QString(QChar(m_glyph)));
}

NewSpeedDial::NewSpeedDial(QList<DialAction> actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_main(new RoundButton(glyph::add, mainSize, false, this))
{
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, &NewSpeedDial::tick);
    setObjectName(QStringLiteral("contents.dial"));
    m_main->setObjectName(QStringLiteral("contents.new"));
    m_main->setToolTip(QStringLiteral("New"));
    m_main->setAccessibleName(QStringLiteral("New"));
    connect(m_main, &QAbstractButton::clicked, this, &NewSpeedDial::toggle);

    const QFont chipFont = shell::interFont(14, QFont::Medium);
    for (int i = 0; i < m_actions.size(); ++i) {
        const DialAction &a = m_actions.at(i);
        auto *row = new QWidget(this);
        auto *chip = new Chip(row);
        chip->setObjectName(a.key + QStringLiteral(".label"));
        chip->setFont(chipFont);
        // Tab stops only at the round button of a row; the chip beside it runs the same action on
        // a click.
        chip->setFocusPolicy(Qt::NoFocus);
        const QString shown = QFontMetrics(chipFont).elidedText(a.label, Qt::ElideRight, chipMaxWidth - 32);
        chip->setText(shown);
        chip->setToolTip(a.label);
        chip->setAccessibleName(a.label);
        // The text was cut to 188 px, so with its padding it fits in 220: a 100 px label gives a
        // chip of 132 px and a row of 132 + 12 + 40 = 184 px.
        const int chipWidth = std::min(chipMaxWidth, QFontMetrics(chipFont).horizontalAdvance(shown) + 32);
        chip->setFixedSize(chipWidth, 36);
        auto *button = new RoundButton(a.icon, smallSize, false, row);
        button->setObjectName(a.key);
        button->setToolTip(a.label);
        button->setAccessibleName(a.label);
        chip->move(0, (rowHeight - 36) / 2);
        button->move(chipWidth + 12, (rowHeight - smallSize) / 2);
        row->setFixedSize(chipWidth + 12 + smallSize, rowHeight);
        connect(chip, &QPushButton::clicked, this, [this, i] { pick(i); });
        connect(button, &QAbstractButton::clicked, this, [this, i] { pick(i); });
        auto *fade = new QGraphicsOpacityEffect(row);
        row->setGraphicsEffect(fade);
        row->hide();
        m_rows.append({row, fade});
    }
    // Gives the dial its closed size. An extentChanged() emitted here comes before anyone can
    // connect, so the owner has to do the first placing itself.
    paintAt(0);
}

NewSpeedDial::~NewSpeedDial()
{
    m_frames.stop();
    if (m_filtering)
        qApp->removeEventFilter(this);
}

bool NewSpeedDial::isAnimating() const
{
    return m_frames.isActive();
}

void NewSpeedDial::open()
{
    if (m_opening)
        return;
    m_opening = true;
    if (!m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    animateTo(1.0);
}

void NewSpeedDial::close(bool animated)
{
    // Only a dial fully at rest is skipped. One still folding up passes, so close(false) from
    // pick() can cut a running closing animation short.
    if (!m_opening && m_t == 0.0)
        return;
    m_opening = false;
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    if (animated) {
        animateTo(0.0);
    } else {
        m_frames.stop();
        paintAt(0.0);
    }
}

void NewSpeedDial::toggle()
{
    if (m_opening)
        close();
    else
        open();
}

void NewSpeedDial::animateTo(double target)
{
    m_main->setToolTip(m_opening ? QStringLiteral("Close") : QStringLiteral("New"));
    m_frames.stop();
    const auto ms = shell::Motion::of(this, std::chrono::milliseconds(durationMs));
    // Scales the time by the distance left, so a reversed dial keeps its pace: opening again from
    // 0.25 takes 220 * 0.75 = 165 ms when Motion::of() returns the full 220. A result of 0 jumps
    // to the target, which also keeps tick() from dividing by zero.
    m_durationMs = int(double(ms.count()) * std::abs(target - m_t));
    if (m_durationMs <= 0) {
        paintAt(target);
        return;
    }
    m_from = m_t;
    m_to = target;
    m_clock.start();
    m_frames.start();
}

void NewSpeedDial::tick()
{
    // Progress follows the clock, not the number of ticks, so late frames skip ahead instead of
    // stretching the animation. The timer stops before the last paintAt(), so isAnimating() is
    // already false when that frame emits extentChanged().
    const double f = std::min(1.0, double(m_clock.elapsed()) / m_durationMs);
    if (f >= 1.0)
        m_frames.stop();
    paintAt(m_from + (m_to - m_from) * f);
}

void NewSpeedDial::paintAt(double t)
{
    m_t = std::clamp(t, 0.0, 1.0);
    m_main->setToolTip(m_opening ? QStringLiteral("Close") : QStringLiteral("New"));
    m_main->setTurn(45.0 * m_t);
    static const QEasingCurve overshoot(QEasingCurve::OutBack);
    const int n = int(m_rows.size());
    for (int i = 0; i < n; ++i) {
        const auto [begin, end] = staggerInterval(i, n);
        const double local = std::clamp((m_t - begin) / (end - begin), 0.0, 1.0);
        const double eased = m_opening ? overshoot.valueForProgress(local) : shell::Motion::easeIn().valueForProgress(local);
        // OutBack passes 1 before it settles, so the opacity is clamped but the rise is not: at
        // eased = 1.1 the rise is 16 * -0.1 = -1.6, and the row sits a pixel above its place for a
        // moment.
        m_rows[i].fade->setOpacity(std::clamp(eased, 0.0, 1.0));
        m_rows[i].row->setProperty("rise", risePx * (1.0 - eased));
        m_rows[i].row->setVisible(m_t > 0.0);
    }
    layOut();
}

void NewSpeedDial::layOut()
{
    int width = mainSize;
    for (const Row &r : m_rows)
        width = std::max(width, r.row->width() + (mainSize - smallSize) / 2);
    const bool shown = m_t > 0.0;
    // Three actions give an open height of 3 * (48 + 8) + 56 = 224 px. It holds while m_t is above
    // 0, so extentChanged() fires when the rows appear and when they vanish, not on every frame.
    const int stack = shown ? int(m_rows.size()) * (rowHeight + rowGap) : 0;
    const QSize size(shown ? width : mainSize, stack + mainSize);
    if (size != this->size()) {
        setFixedSize(size);
        Q_EMIT extentChanged();
    }
    for (int i = 0; i < m_rows.size(); ++i) {
        QWidget *row = m_rows[i].row;
        const int rise = int(row->property("rise").toDouble());
        row->move(size.width() - (mainSize - smallSize) / 2 - row->width(), i * (rowHeight + rowGap) + rise);
    }
    m_main->move(size.width() - mainSize, stack);
}

void NewSpeedDial::pick(int index)
{
    // Closing first, without animation, lets the action run with the filter removed and the rows
    // hidden. With an empty run the dial just closes.
    close(false);
    if (index >= 0 && index < m_actions.size() && m_actions.at(index).run)
        m_actions.at(index).run();
}

bool NewSpeedDial::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_opening)
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && w->window() == window()) {
            close();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto *w = qobject_cast<QWidget *>(watched);
        // Presses on the gaps between rows reach the dial itself and do not count as outside;
        // presses in another window neither close it nor are swallowed.
        if (w && w->window() == window() && !isAncestorOf(w) && w != this) {
            close();
            // A press outside only closes the dial.
            return true;
        }
    }
    return false;
}

} // namespace tolvi::contents::ui
