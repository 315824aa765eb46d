#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QPointer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;

namespace tolvi::contents::ui {

// One action of the dial: its key, icon, label and what it runs.
struct DialAction
{
    QString key;
    char16_t icon = 0;
    QString label;
    std::function<void()> run;
};

// A round floating button: `ink` (or another fill) with a glyph, turned by
// `turn` degrees.
class RoundButton : public QAbstractButton
{
    Q_OBJECT
public:
    RoundButton(char16_t glyph, int size, bool accent, QWidget *parent = nullptr);
    void setTurn(double degrees);
    double turn() const { return m_turn; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char16_t m_glyph;
    int m_size;
    bool m_accent;
    double m_turn = 0;
};

// The speed dial: a round main button ("contents.new") that unfolds its
// actions in a column above it, staggered from the bottom up over 220 ms.
// Escape and a click outside close it (animated); picking an action closes
// it at once and then runs the action.
class NewSpeedDial : public QWidget
{
    Q_OBJECT
public:
    explicit NewSpeedDial(QList<DialAction> actions, QWidget *parent = nullptr);
    ~NewSpeedDial() override;

    bool isOpen() const { return m_opening; }
    // Linear progress of the animation, 0 closed to 1 open.
    double progress() const { return m_t; }
    bool isAnimating() const;
    RoundButton *mainButton() const { return m_main; }

    void open();
    void close(bool animated = true);
    void toggle();

    static constexpr int durationMs = 220;
    static constexpr int risePx = 16;
    static constexpr int chipMaxWidth = 220;

Q_SIGNALS:
    // The dial's size changed with its state; the screen places it anew.
    void extentChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row
    {
        QWidget *row = nullptr;
        QGraphicsOpacityEffect *fade = nullptr;
    };

    void animateTo(double target);
    void tick();
    void paintAt(double t);
    void pick(int index);
    void layOut();

    QList<DialAction> m_actions;
    QList<Row> m_rows;
    RoundButton *m_main;
    // The animation's own clock, so that a dial opened again right after it
    // closed starts from where it stands.
    QTimer m_frames;
    QElapsedTimer m_clock;
    double m_from = 0;
    double m_to = 0;
    int m_durationMs = 0;
    double m_t = 0;
    bool m_opening = false;
    bool m_filtering = false;
};

} // namespace tolvi::contents::ui
