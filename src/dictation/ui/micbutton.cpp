/*
 * Paints a round button and keeps it in step with the dictation state. The constructor reads that
 * state once through follow() and then subscribes, so later changes arrive by the same method,
 * which stores the active flag, shows or hides the badge and asks for a repaint. A click only
 * sends a toggle to the dictation port; the icon changes when the port reports the new state.
 */
#include "micbutton.h"

#include "longpress.h"

#include "dictation/dictationblocport.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QLabel>
#include <QPainter>

namespace tolvi::dictation::ui {

namespace {

constexpr QChar iconMic = QChar(0xE029);
constexpr QChar iconMicNone = QChar(0xE02A);
constexpr QChar iconStop = QChar(0xE047);
constexpr double iconShare = 0.48;

} // namespace

MicButton::MicButton(DictationViewDeps deps, int size, bool big, QWidget *parent)
    : QAbstractButton(parent)
    , m_deps(std::move(deps))
    , m_size(size)
    , m_big(big)
    , m_badge(new QLabel(QStringLiteral("\u201c"), this))
{
    setObjectName(big ? QStringLiteral("voice.bigMic") : QStringLiteral("kb.mic"));
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_badge->setObjectName(QStringLiteral("voice.quoteBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    // The big size 84 gives a badge of 21; the small size 40 would give 10 and is raised to 14.
    const int badge = std::max(14, size / 4);
    m_badge->setFixedSize(badge, badge);
    m_badge->move(size - badge, 0);
    m_badge->setFont(shell::literataFont(badge - 2, QFont::Bold));
    m_badge->setAutoFillBackground(true);
    shell::themePalette(m_badge, {{QPalette::All, QPalette::Window, &shell::TolviColors::accent},
                                  {QPalette::All, QPalette::WindowText, &shell::TolviColors::background}});
    // Presses on the badge's corner go straight to the button, so they count like presses anywhere
    // else on it.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_deps.dictation)
            m_deps.dictation->addDictation(DictationToggled{});
    });
    new LongPress(this, [this] {
        if (m_deps.push)
            m_deps.push(QStringLiteral("/settings/speech?at=dictation"));
    });
    const DictationState &now = m_deps.dictation->dictationState();
    follow(now.active(), now.quoteOpen);
    m_sub = m_deps.dictation->listenDictation([this](const DictationState &s) { follow(s.active(), s.quoteOpen); });
    // Colours are looked up on each paint, so a theme change needs only a repaint.
    shell::followTheme(this, [this] { update(); });
}

QChar MicButton::icon() const
{
    if (!m_active)
        return iconMicNone;
    return m_big ? iconStop : iconMic;
}

void MicButton::follow(bool active, bool quoteOpen)
{
    // Set before the early return, since a quotation can open or close while the active flag stays
    // the same.
    m_badge->setVisible(quoteOpen);
    // m_active starts as false, so a first call with false would look like no change; the still
    // empty name lets it through to set the texts.
    if (active == m_active && !accessibleName().isEmpty())
        return;
    m_active = active;
    const QString name = active ? QStringLiteral("Stop dictation") : QStringLiteral("Start dictation");
    setAccessibleName(name);
    setToolTip(name);
    update();
}

void MicButton::paintEvent(QPaintEvent *)
{
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = m_big ? 4.0 : 1.0;
    // The pen is centred on the outline, so the disc is inset by half the border to keep the
    // stroke inside the widget.
    const QRectF disc = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const bool filled = isFilled();
    p.setPen(QPen(shell::tolviColor(filled ? c.primary : c.line), border));
    p.setBrush(filled ? shell::tolviColor(c.primary) : QColor(Qt::transparent));
    if (hasFocus() || isDown())
        p.setBrush(filled ? shell::tolviColor(c.primary).darker(115) : shell::tolviColor(c.line, 0.4));
    p.drawEllipse(disc);
    QFont font(shell::materialIconFamily());
    // Rounded to whole pixels: 84 gives 40.32 and so 40, 40 gives 19.2 and so 19.
    font.setPixelSize(int(m_size * iconShare + 0.5));
    p.setFont(font);
    p.setPen(shell::tolviColor(filled ? c.background : c.ink));
    p.drawText(rect(), Qt::AlignCenter, QString(icon()));
}

} // namespace tolvi::dictation::ui
