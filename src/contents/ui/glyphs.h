#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

// Small painted pieces of the Contents tab and the review: icons of the
// shipped Material font, one-line texts cut with an ellipsis, the label dot.
namespace tolvi::contents::ui {

namespace glyph {
inline constexpr char16_t document = 0xe873, folder = 0xe2c7, chevronRight = 0xe5cc, more = 0xe5d4,
                          dragHandle = 0xe25d, restore = 0xe8b3, hourglass = 0xe88b, headphones = 0xe310,
                          newFolder = 0xe2cc, newNote = 0xe89c, mic = 0xe029, add = 0xe145, search = 0xe8b6,
                          assistant = 0xe65f, up = 0xe5d8, down = 0xe5db, outdent = 0xe23d, indent = 0xe23e,
                          back = 0xe5c4;
}

// Which palette colour a glyph is drawn in.
enum class GlyphTone { Ink, Muted, Primary, Accent, Success, OnPrimary };
QColor toneColor(GlyphTone tone, const QWidget *context);
QFont glyphFont(int pixelSize);

// A round icon button: the glyph in its tone, an overlay on hover and press,
// a ring with the focus; disabled at 38 %.
class GlyphButton : public QAbstractButton
{
    Q_OBJECT
public:
    GlyphButton(char16_t glyph, const QString &tooltip, GlyphTone tone = GlyphTone::Muted, int size = 32,
                QWidget *parent = nullptr);

    void setGlyph(char16_t glyph);
    // Turns the glyph (degrees, about its centre), for the expand chevron.
    void setTurn(double degrees);
    void setTone(GlyphTone tone);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char16_t m_glyph;
    GlyphTone m_tone;
    int m_size;
    double m_turn = 0;
};

// An icon that takes no input; `outlined` strokes the glyph's outline instead
// of filling it.
class GlyphLabel : public QWidget
{
    Q_OBJECT
public:
    GlyphLabel(char16_t glyph, GlyphTone tone, int size = 20, bool outlined = false, QWidget *parent = nullptr);
    char16_t glyph() const { return m_glyph; }
    bool outlined() const { return m_outlined; }
    GlyphTone tone() const { return m_tone; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char16_t m_glyph;
    GlyphTone m_tone;
    int m_size;
    bool m_outlined;
};

// One line of text cut at its end with an ellipsis, whatever its length or
// script; the whole text is its accessible name.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    ElidedLabel(const QString &text, const QFont &font, GlyphTone tone, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    // What fits now.
    QString shownText() const;
    GlyphTone tone() const { return m_tone; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    GlyphTone m_tone;
};

// A filled circle in a colour.
class Dot : public QWidget
{
    Q_OBJECT
public:
    Dot(QColor colour, int size, QWidget *parent = nullptr);
    QColor colour() const { return m_colour; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
    int m_size;
};

} // namespace tolvi::contents::ui
