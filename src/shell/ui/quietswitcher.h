#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace tolvi::shell {

// A quiet cross-fade for swapped content. When the child is replaced by one
// with a different key, both overlap, centred: the new one fades in from 0
// to 1 while growing from 0.85 to 1.0 of its size over 160 ms (through
// Motion) on the ease-out cubic, and the old one runs the same backwards on
// the ease-in curve. With motion off, or the same key, the swap is immediate.
// During the cross-fade both are drawn as pictures; the new child is live
// again at its end.
class QuietSwitcher : public QWidget
{
    Q_OBJECT
public:
    explicit QuietSwitcher(QWidget *parent = nullptr);

    // Takes the child; the one it replaces is deleted (after its fade).
    void setChild(QWidget *child, const QString &key);
    QWidget *child() const { return m_child; }
    QString key() const { return m_key; }

    bool isSwitching() const;
    // Linear progress of the switch, 0..1 (1 at rest).
    double progress() const { return m_t; }
    double newOpacity() const;
    double newScale() const;
    double oldOpacity() const;
    double oldScale() const;

    QSize sizeHint() const override;
    static constexpr int durationMs = 160;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void finish();

    QPointer<QWidget> m_child;
    QString m_key;
    QPixmap m_oldPicture;
    QPixmap m_newPicture;
    QVariantAnimation *m_animation;
    double m_t = 1.0;
};

} // namespace tolvi::shell
