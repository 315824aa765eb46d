/*
 * Fades and lifts one child widget back to rest after the index changes. m_value is the one state
 * behind it: setIndex() and the controller write it, and apply() turns it into the child's
 * geometry and opacity. Resizing and swapping the child end in apply() too, so a change in mid-run
 * continues from the current value.
 */
#include "shell/ui/tabtransition.h"

#include "shell/ui/motion.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

namespace tolvi::shell {

TabTransition::TabTransition(int index, QWidget *child, QWidget *parent)
    : QWidget(parent), m_index(index), m_controller(new QVariantAnimation(this))
{
    m_controller->setStartValue(startValue);
    m_controller->setEndValue(1.0);
    // The controller runs at 220 ms per whole unit, so from 0.35 it takes 143 ms.
    m_controller->setDuration(int(durationMs * (1.0 - startValue) + 0.5));
    connect(m_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_value = v.toDouble();
        apply();
    });
    connect(m_controller, &QVariantAnimation::finished, this, [this] {
        m_value = 1.0;
        apply();
    });
    if (child)
        setChild(child);
}

void TabTransition::setChild(QWidget *child)
{
    if (m_child == child)
        return;
    delete m_child;
    m_child = child;
    if (child) {
        // setParent() hides a widget, so show() has to follow it.
        child->setParent(this);
        child->show();
    }
    apply();
}

void TabTransition::setIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    // Stopped first, so that a run still under way cannot overwrite the value set below.
    m_controller->stop();
    if (!Motion::on(this)) {
        m_value = 1.0;
        apply();
        return;
    }
    m_value = startValue;
    apply();
    m_controller->start();
}

bool TabTransition::isAnimating() const
{
    return m_controller->state() == QAbstractAnimation::Running;
}

double TabTransition::childOpacity() const
{
    return Motion::easeOutCubic().valueForProgress(m_value);
}

double TabTransition::childOffset() const
{
    // At 0.35 the curve gives 1 − 0.65³ ≈ 0.73, so a child 1000 pixels high starts 0.012 × 1000 ×
    // 0.27 ≈ 3 pixels low.
    return 0.012 * height() * (1.0 - childOpacity());
}

void TabTransition::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    apply();
}

void TabTransition::apply()
{
    if (!m_child)
        return;
    m_child->setGeometry(0, int(childOffset() + 0.5), width(), height());
    const double opacity = childOpacity();
    // The effect exists only while the content is not at rest: an effect
    // renders the whole subtree off screen on every paint.
    if (opacity < 1.0) {
        if (!m_opacity) {
            m_opacity = new QGraphicsOpacityEffect(m_child);
            m_child->setGraphicsEffect(m_opacity);
        }
        m_opacity->setOpacity(opacity);
    } else if (m_opacity) {
        // Removing the effect deletes it, which clears the QPointer, so the next run makes a new
        // one.
        m_child->setGraphicsEffect(nullptr);
    }
}

} // namespace tolvi::shell
