#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

class QButtonGroup;

namespace tolvi::shell {

// One choice out of a few, side by side in one outlined stadium. Painted from
// the palette in force: the selected segment `primary` with `background`
// text, the others `surface` with `ink` text, borders `line`; text Inter 14,
// medium. Each segment is a button of its own (Tab reaches the row, Space
// picks), named by the key given for it.
class SegmentedButton : public QWidget
{
    Q_OBJECT
public:
    struct Segment
    {
        QString label;
        QString key;
    };

    explicit SegmentedButton(QList<Segment> segments, int selected = 0, QWidget *parent = nullptr);

    int selected() const { return m_selected; }
    void setSelected(int index);
    QAbstractButton *segment(int index) const;
    int count() const { return int(m_buttons.size()); }

Q_SIGNALS:
    void selectedChanged(int index);

private:
    QList<QAbstractButton *> m_buttons;
    int m_selected = 0;
};

} // namespace tolvi::shell
