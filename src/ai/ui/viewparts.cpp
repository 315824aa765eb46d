/*
 * Builds small widgets with their look already set, each made as a child of the given parent,
 * which then owns it.
 */
#include "viewparts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tolvi::ai::views {

QLabel *label(const QString &text, const QString &key, QWidget *parent, int size)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(key);
    // Left to itself Qt may read the text as HTML; this way angle brackets show as typed.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(shell::interFont(size));
    return l;
}

QPushButton *textButton(const QString &text, const QString &key, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setProperty("tolviRole", QStringLiteral("text"));
    b->setCursor(Qt::PointingHandCursor);
    shell::themeButtonText(b, &shell::TolviColors::primary);
    return b;
}

QProgressBar *thinProgress(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // A range of 0 to 0 puts a Qt progress bar in its busy state.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(3);
    return bar;
}

QWidget *tintedBox(QLabel *text, quint32 shell::TolviColors::*color, QWidget *parent)
{
    auto *box = new QFrame(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    // Adding the label makes it a child of the box, whatever parent it came with.
    layout->addWidget(text, 1);
    // A plain child widget leaves its background unpainted, so the tint needs this.
    box->setAutoFillBackground(true);
    shell::themePalette(box, {{QPalette::All, QPalette::Window, color, 0.12}});
    shell::themeLabelText(text, color);
    return box;
}

} // namespace tolvi::ai::views
