/*
 * Draws a raised bar with a title, an optional detail and two actions, and slides it in and out by
 * changing the height of the widget around it. New content goes through present, which fills the
 * bar first and then has refit measure it and pick a target height. Each height step moves the bar
 * and emits heightChanging, so the surroundings can follow. When content is withdrawn, the bar
 * keeps its last content until the slide has ended, and is hidden then.
 */
#include "aibar.h"

#include "shell/ui/motion.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tolvi::ai {

namespace {

constexpr int markSize = 18;
constexpr int cornerRadius = 12;

QPushButton *textButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setProperty("tolviRole", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(shell::interFont(14, QFont::Medium));
    shell::themeButtonText(button, &shell::TolviColors::primary);
    return button;
}

} // namespace

AiBar::AiBar(QWidget *parent)
    : QFrame(parent)
    , m_spinner(new shell::Spinner(markSize, this))
    , m_sparkle(new QLabel(QStringLiteral("\u2728"), this))
    , m_title(new QLabel(this))
    , m_detail(new QLabel(this))
    , m_primary(textButton(this))
    , m_secondary(textButton(this))
{
    setCursor(Qt::PointingHandCursor);
    m_sparkle->setFixedSize(markSize, markSize);
    m_sparkle->setAlignment(Qt::AlignCenter);
    m_sparkle->setFont(shell::interFont(14));
    m_title->setFont(shell::interFont(15, QFont::DemiBold));
    m_detail->setObjectName(QStringLiteral("ai.bar.detail"));
    m_detail->setFont(shell::interFont(13));
    shell::themeLabelText(m_title, &shell::TolviColors::ink);
    shell::themeLabelText(m_detail, &shell::TolviColors::muted);
    // Plain text keeps markup in a title from being interpreted. The ignored width lets the layout
    // squeeze the labels below their text width, and keeps elided text from feeding back into the
    // layout.
    for (QLabel *label : {m_title, m_detail}) {
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(shadow + 14, shadow + 8, shadow + 6, shadow + 8);
    row->setSpacing(10);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_sparkle, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_primary, 0, Qt::AlignVCenter);
    row->addWidget(m_secondary, 0, Qt::AlignVCenter);

    // Both handlers look up m_content at click time, so they are connected once and follow every
    // setContent. An action without a callback does nothing.
    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_content.primary.run)
            m_content.primary.run();
    });
    connect(m_secondary, &QPushButton::clicked, this, [this] {
        if (m_content.secondary.run)
            m_content.secondary.run();
    });
    m_detail->hide();
    m_spinner->hide();
}

// The content is stored first because elide reads the full texts from m_content. The object names
// change with it, so a lookup by name finds the bar under the key of its current content.
void AiBar::setContent(AiBarContent content)
{
    m_content = std::move(content);
    setObjectName(m_content.key);
    m_spinner->setVisible(m_content.busy);
    m_sparkle->setVisible(!m_content.busy);
    m_detail->setVisible(m_content.detail.has_value());
    m_primary->setObjectName(m_content.primary.key);
    m_primary->setText(m_content.primary.label);
    m_secondary->setObjectName(m_content.secondary.key);
    m_secondary->setText(m_content.secondary.label);
    elide();
    updateGeometry();
}

// The width does not matter: the texts are elided, not wrapped. A hidden detail takes no room in
// the layout, so the height changes when it appears or goes.
int AiBar::heightForWidth(int) const
{
    return layout()->sizeHint().height();
}

void AiBar::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The layout has handled the resize by now, so the labels already have their new widths.
    elide();
}

void AiBar::elide()
{
    // Labels of ignored width show what fits; the full texts stay readable
    // as tooltips and accessible names.
    const auto fit = [](QLabel *label, const QString &text) {
        // A label that has no width yet gets the full text, as eliding to zero would leave nothing
        // of it.
        const int width = std::max(0, label->width());
        label->setText(width > 0 ? label->fontMetrics().elidedText(text, Qt::ElideRight, width) : text);
        label->setToolTip(text);
        label->setAccessibleName(text);
    };
    fit(m_title, m_content.title);
    fit(m_detail, m_content.detail.value_or(QString()));
}

void AiBar::mouseReleaseEvent(QMouseEvent *event)
{
    // A click on the bar outside its buttons counts as the primary action. The position test drops
    // a press that was dragged off the bar before release.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_content.primary.run) {
        event->accept();
        m_content.primary.run();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void AiBar::paintEvent(QPaintEvent *)
{
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card sits 2 higher than the centre, leaving room for a shadow that falls 2 lower. The
    // widest shadow layer, at i equal to shadow, then covers exactly the widget's rectangle.
    const QRectF card = QRectF(rect()).adjusted(shadow, shadow - 2, -shadow, -shadow - 2);
    // A raised card: a soft shadow of stacked, fading outlines below it.
    p.setPen(Qt::NoPen);
    // The layers overlap, so their faint alpha adds up towards the card: the outer edge gets one
    // layer, the area next to the card nearly all. At i = 3 a layer reaches 3 further out on each
    // side, moved down 2, with a corner radius of 15.
    for (int i = shadow; i > 0; --i) {
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(card.adjusted(-i, -i + 2, i, i + 2), cornerRadius + i, cornerRadius + i);
    }
    p.setBrush(shell::tolviColor(c.surface));
    p.setPen(QPen(shell::tolviColor(c.line), 1));
    p.drawRoundedRect(card, cornerRadius, cornerRadius);
}

AiBarAppear::AiBarAppear(int gapBelow, QWidget *parent) : QWidget(parent), m_bar(new AiBar(this)), m_gap(gapBelow)
{
    m_bar->hide();
    setFixedHeight(0);
}

// Reports the current size, so a parent layout follows the height as it is animated.
QSize AiBarAppear::sizeHint() const
{
    return {width(), height()};
}

void AiBarAppear::present(std::optional<AiBarContent> content)
{
    m_showing = content.has_value();
    if (content) {
        m_bar->setContent(std::move(*content));
        m_bar->show();
    }
    refit();
}

void AiBarAppear::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The height steps of the slide arrive here too; only a new width calls for measuring again.
    if (width() != m_width) {
        m_width = width();
        refit();
    }
    placeBar();
}

// Moves the height to the bar plus the gap, or to 0 when nothing is shown: a bar of 60 with a gap
// of 8 gives 68. A call with an unchanged target leaves a running slide alone, so repeated calls
// don't restart it.
void AiBarAppear::refit()
{
    const int target = m_showing ? m_bar->heightForWidth(width()) + m_gap : 0;
    if (target == m_target && (m_animation || height() == target))
        return;
    m_target = target;
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
        m_animation = nullptr;
    }
    const auto duration = shell::Motion::of(this, std::chrono::milliseconds(durationMs));
    // Runs at the end of either path. It tests m_showing at that moment, and is copied into the
    // finished handler because that outlives this call.
    const auto settle = [this] {
        if (!m_showing)
            m_bar->hide();
    };
    // With no motion wanted, or nobody to see it, the final height is set at once, and
    // heightChanging is still emitted.
    if (duration.count() == 0 || !isVisible()) {
        setFixedHeight(target);
        placeBar();
        settle();
        Q_EMIT heightChanging();
        return;
    }
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(int(duration.count()));
    m_animation->setEasingCurve(shell::Motion::easeOutCubic());
    // Starting from the current height lets a slide that is reversed halfway turn back without a
    // jump.
    m_animation->setStartValue(height());
    m_animation->setEndValue(target);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        setFixedHeight(value.toInt());
        placeBar();
        Q_EMIT heightChanging();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this, settle] {
        // The animation is still emitting its own signal here, so it is deleted later; the pointer
        // is cleared now so that the next refit sees no slide running.
        m_animation->deleteLater();
        m_animation = nullptr;
        settle();
    });
    m_animation->start();
}

void AiBarAppear::placeBar()
{
    // Anchored at the bottom: only the bar's lower part shows while the
    // height is short of it.
    const int barHeight = m_bar->heightForWidth(width());
    // With a bar of 60 and a gap of 8, a height of 30 puts the top at -38, so the lowest 22 of the
    // bar show above the gap; at 68 the top is 0.
    m_bar->setGeometry(0, height() - m_gap - barHeight, width(), barHeight);
}

} // namespace tolvi::ai
