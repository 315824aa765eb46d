#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace tolvi::shell {
class Spinner;
}

namespace tolvi::ai {

struct AiBarAction
{
    QString key;
    QString label;
    std::function<void()> run;
};

// What one floating bar shows; `key` names the bar.
struct AiBarContent
{
    QString key;
    QString title;
    std::optional<QString> detail;
    bool busy = false;
    AiBarAction primary;
    AiBarAction secondary;
};

// One floating bar of the assistant, the workflows and the audiobook: a
// raised card holding an 18-pixel mark (the spinner while busy, else a
// sparkle), the title in one semibold line cut with an ellipsis and its
// detail under it in one smaller line, then two text buttons. A click
// anywhere else on the bar runs the primary action. UI thread.
class AiBar : public QFrame
{
    Q_OBJECT
public:
    explicit AiBar(QWidget *parent = nullptr);

    void setContent(AiBarContent content);
    const AiBarContent &content() const { return m_content; }

    QLabel *titleLabel() const { return m_title; }
    QLabel *detailLabel() const { return m_detail; }
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *secondaryButton() const { return m_secondary; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

    // The card's shadow extends this far past its rounded rectangle.
    static constexpr int shadow = 6;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    AiBarContent m_content;
    shell::Spinner *m_spinner;
    QLabel *m_sparkle;
    QLabel *m_title;
    QLabel *m_detail;
    QPushButton *m_primary;
    QPushButton *m_secondary;
};

// Holds one bar and animates its appearing, disappearing and resizing: the
// height moves to the bar's own (or to zero once hidden) over 220 ms on the
// ease-out cubic curve, at once when animations are off. The bar keeps to
// the bottom edge, so it grows upwards and slides away downwards. `gapBelow`
// is kept under a shown bar.
class AiBarAppear : public QWidget
{
    Q_OBJECT
public:
    AiBarAppear(int gapBelow, QWidget *parent = nullptr);

    AiBar *bar() const { return m_bar; }
    // Shows the content, or hides the bar with none.
    void present(std::optional<AiBarContent> content);
    bool isShowing() const { return m_showing; }
    // The height it is moving to.
    int targetHeight() const { return m_target; }
    // The animation under way (null when none); tests step its time.
    QVariantAnimation *animation() const { return m_animation; }

    QSize sizeHint() const override;

    static constexpr int durationMs = 220;

Q_SIGNALS:
    void heightChanging();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refit();
    void placeBar();

    AiBar *m_bar;
    int m_gap;
    bool m_showing = false;
    int m_target = 0;
    int m_width = -1;
    QVariantAnimation *m_animation = nullptr;
};

} // namespace tolvi::ai
