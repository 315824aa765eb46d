/*
 * Swaps one child widget for another by cross-fading two still pictures of them. setChild grabs
 * both pictures, deletes the old child, hides the new one and starts the animation; each tick
 * stores its progress in m_t and asks for a repaint. The opacity and scale getters derive from
 * m_t, paintEvent draws with them, and finish drops the pictures and shows the live child.
 */
#include "shell/ui/quietswitcher.h"

#include "shell/ui/motion.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tolvi::shell {

namespace {
constexpr double smallest = 0.85;
} // namespace

QuietSwitcher::QuietSwitcher(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, &QuietSwitcher::finish);
}

QSize QuietSwitcher::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize();
}

bool QuietSwitcher::isSwitching() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

double QuietSwitcher::newOpacity() const
{
    return Motion::easeOutCubic().valueForProgress(m_t);
}

double QuietSwitcher::newScale() const
{
    // Scale follows the eased opacity, not raw progress: at opacity 0.5 it is 0.85 + 0.15 * 0.5 =
    // 0.925.
    return smallest + (1.0 - smallest) * newOpacity();
}

double QuietSwitcher::oldOpacity() const
{
    // The old child's controller runs back from 1 to 0, read through ease-in.
    return isSwitching() ? Motion::easeIn().valueForProgress(1.0 - m_t) : 0.0;
}

double QuietSwitcher::oldScale() const
{
    return smallest + (1.0 - smallest) * oldOpacity();
}

void QuietSwitcher::setChild(QWidget *child, const QString &key)
{
    if (!child || child == m_child)
        return;
    if (m_child && key == m_key) {
        // The same identity: the new content takes the place at once.
        delete m_child;
        m_child = child;
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
        updateGeometry();
        return;
    }
    if (isSwitching()) {
        // Stopping an animation early does not emit finished, so finish is called by hand. It
        // shows the child again, which is then grabbed as the old one below.
        m_animation->stop();
        finish();
    }
    QPointer<QWidget> old = m_child;
    m_child = child;
    m_key = key;
    child->setParent(this);
    child->setGeometry(rect());
    updateGeometry();
    const auto duration = Motion::of(this, std::chrono::milliseconds(durationMs));
    // Nothing to fade from, motion off, or nobody looking: the swap is done at once. Deleting a
    // null old is harmless.
    if (!old || duration.count() == 0 || !isVisible()) {
        delete old;
        m_t = 1.0;
        child->show();
        return;
    }
    // The picture has to be taken before the delete; from here on the old child exists only as
    // pixels.
    m_oldPicture = old->grab();
    delete old;
    child->ensurePolished();
    m_newPicture = child->grab();
    child->hide();
    m_t = 0.0;
    m_animation->setDuration(int(duration.count()));
    m_animation->start();
    update();
}

void QuietSwitcher::finish()
{
    m_t = 1.0;
    m_oldPicture = QPixmap();
    m_newPicture = QPixmap();
    if (m_child)
        m_child->show();
    update();
}

void QuietSwitcher::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_child)
        m_child->setGeometry(rect());
}

void QuietSwitcher::paintEvent(QPaintEvent *)
{
    // At rest the live child paints itself.
    if (!isSwitching())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto draw = [&](const QPixmap &picture, double opacity, double scale) {
        if (picture.isNull() || opacity <= 0)
            return;
        const QSizeF size = QSizeF(picture.deviceIndependentSize()) * scale;
        // Centres the scaled picture: 200 wide at scale 0.85 is 170, leaving 15 on each side.
        const QRectF target(QPointF(width() - size.width(), height() - size.height()) / 2, size);
        p.setOpacity(opacity);
        p.drawPixmap(target, picture, QRectF(picture.rect()));
    };
    draw(m_oldPicture, oldOpacity(), oldScale());
    draw(m_newPicture, newOpacity(), newScale());
}

} // namespace tolvi::shell
