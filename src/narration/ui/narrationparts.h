#pragma once

#include <QCoroTask>
#include <QFont>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <chrono>

// Small pieces the narration views share: Material icons, a text cut with an
// ellipsis after a number of lines, the rate and time texts.
namespace tolvi::narration::ui {

namespace glyph {
inline constexpr char16_t stop = 0xe047, volumeUp = 0xe050, speed = 0xe9e4, play = 0xe037, pause = 0xe034,
                          fastForward = 0xe01f, more = 0xe5d4, waveform = 0xe1b8, check = 0xe5ca;
}

QFont glyphFont(int pixelSize);

// A round tool button showing one icon in `muted`, with a tooltip and a key.
QToolButton *iconButton(char16_t icon, const QString &key, const QString &tooltip, QWidget *parent);
// Changes the icon of a button iconButton made.
void setIcon(QToolButton *button, char16_t icon);

// A text on at most `maxLines` lines, the last cut with an ellipsis; text()
// keeps the whole text. Right-to-left text runs in its own direction.
class ElidedText : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedText(int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // What shows on each line now, for tests.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QStringList lines(int width) const;

    int m_maxLines;
    QString m_text;
};

// The rate with one decimal and "×": ties round up (1.25 gives "1.3×"), as
// a fixed-point text of the exact value does; printf would round them to
// even.
QString rateText(double rate);
// Whole minutes (not wrapped at an hour), a colon and the seconds as two
// digits: 0:00, 1:05, 75:00.
QString timeText(std::chrono::microseconds duration);

// Runs a task nobody waits for; its failure is dropped.
void dropped(QCoro::Task<void> task);

} // namespace tolvi::narration::ui
