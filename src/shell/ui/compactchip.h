#pragma once

#include <QAbstractButton>
#include <QString>

class QToolButton;

namespace tolvi::shell {

// A small chip of a list of things sent or kept: a stadium 28 high in
// `surface` with a `line` border, its label in Inter 13 cut with an ellipsis
// past 220. It takes one of three forms: plain; with a trailing delete icon
// (a button of its own, named by the chip's key and ".remove"); or left
// out, outlined with no fill, the label struck through in `muted`, with a
// leading add icon (named by the chip's key and ".add"). A press on the chip
// or on either icon emits `pressed`/`clicked` of the chip. UI thread.
class CompactChip : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Form { Plain, Removable, LeftOut };

    CompactChip(const QString &key, const QString &label, Form form = Form::Plain, QWidget *parent = nullptr);

    Form form() const { return m_form; }
    void setForm(Form form);
    // The icon of the form (null for a plain chip).
    QToolButton *icon() const { return m_icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int maxLabelWidth = 220;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeIcon();

    Form m_form = Form::Plain;
    QToolButton *m_icon = nullptr;
};

} // namespace tolvi::shell
