#pragma once

#include "shell/ui/tolvitheme.h"

#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tolvi::ai::views {

// The small pieces the assistant's sheets and sections are made of, so that
// they read alike.

// A wrapped plain-text label in Inter of `size`, named by its key.
QLabel *label(const QString &text, const QString &key, QWidget *parent, int size = 14);
// A flat button in the primary colour, named by its key.
QPushButton *textButton(const QString &text, const QString &key, QWidget *parent);
// A thin bar that runs without an end.
QProgressBar *thinProgress(QWidget *parent);
// A box tinted in `color` at 12 %, its text in `color`.
QWidget *tintedBox(QLabel *text, quint32 shell::TolviColors::*color, QWidget *parent);

} // namespace tolvi::ai::views
