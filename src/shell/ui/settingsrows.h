#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tolvi::shell {

class TolviSwitch;

// The parts the settings, command-words, About and licence pages are made
// of, painted from the palette in force.

// A pushed page's bar: a "Back" button (Escape too) that pops the router, the
// title in Literata and, on the right, optional actions. Named key + ".back".
// With `onBack`, Back and Escape call it instead, for a page that may ask
// before it goes.
QWidget *pageBar(QWidget *page, const QString &title, const QString &key, QWidget *action = nullptr,
                 std::function<void()> onBack = {});

// A page that scrolls one column, at most 760 wide, centred; returns the
// column's layout.
QVBoxLayout *scrollingColumn(QWidget *page, QScrollArea **area = nullptr);

// A short muted line shown in capitals.
QLabel *sectionHeader(const QString &text, QWidget *parent = nullptr);

// One row of a list: an optional icon (a Material Icons glyph), a title
// ("<key>.title"), a muted subtitle ("<key>.subtitle") and a trailing control.
// Tappable rows take the focus and run their tap on click, Enter or Space;
// a row with a switch toggles it.
class ListRow : public QAbstractButton
{
    Q_OBJECT
public:
    ListRow(const QString &key, const QString &title, const QString &subtitle = {}, QWidget *parent = nullptr);

    void setIcon(QChar glyph);
    void setSubtitle(const QString &text);
    void setTitle(const QString &text);
    QString title() const;
    QString subtitle() const;
    // Trailing control, owned by the row.
    void setTrailing(QWidget *widget);
    // A chevron on the right and a tap.
    void setTap(std::function<void()> tap, bool chevron = true);
    // A switch on the right ("<key>.switch") that calls `changed` with the
    // new value; the row toggles it too.
    TolviSwitch *setSwitch(bool on, std::function<void(bool)> changed);
    TolviSwitch *toggle() const { return m_switch; }
    void setIndent(int pixels);
    // Title and subtitle on one line each, cut to the row's width where they
    // do not fit (for texts the writer chose: a title, a folder path);
    // title() and subtitle() keep the whole texts.
    void setElided(Qt::TextElideMode title, Qt::TextElideMode subtitle);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QHBoxLayout *m_row;
    QString m_fullTitle;
    QString m_fullSubtitle;
    bool m_elided = false;
    Qt::TextElideMode m_titleElide = Qt::ElideRight;
    Qt::TextElideMode m_subtitleElide = Qt::ElideRight;
    QLabel *m_icon = nullptr;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_trailing = nullptr;
    TolviSwitch *m_switch = nullptr;
    std::function<void()> m_tap;
};

// A choice among a few, as chips: checkable, a stadium in `line` with the
// chosen one filled in `primary` at 16 % and a check mark.
class ChoiceChip : public QAbstractButton
{
    Q_OBJECT
public:
    ChoiceChip(const QString &key, const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A card: `surface` with a line border and round corners; returns its layout.
QVBoxLayout *card(QWidget **frame, QWidget *parent = nullptr);

} // namespace tolvi::shell
