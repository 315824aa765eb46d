#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace tolvi::shell {

// Fades and lifts its content in when `index` changes (the home shell's
// branch, the Write screen's document revision). One 220 ms controller that
// starts at rest (1.0), so the first showing is not animated; a change with
// motion on runs it from 0.35 to 1.0 at that speed. The content's opacity is
// the ease-out cubic of the controller, and it sits lower by 0.012 of its
// height times (1 − that value). An unchanged index, or motion off, shows
// the content at rest.
class TabTransition : public QWidget
{
    Q_OBJECT
public:
    explicit TabTransition(int index = 0, QWidget *child = nullptr, QWidget *parent = nullptr);

    void setIndex(int index);
    int index() const { return m_index; }
    // Takes the child; the previous one is deleted.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    double controllerValue() const { return m_value; }
    double childOpacity() const;
    // Logical pixels below rest.
    double childOffset() const;
    bool isAnimating() const;

    static constexpr int durationMs = 220;
    static constexpr double startValue = 0.35;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void apply();

    int m_index;
    QPointer<QWidget> m_child;
    QPointer<QGraphicsOpacityEffect> m_opacity;
    QVariantAnimation *m_controller;
    double m_value = 1.0;
};

} // namespace tolvi::shell
