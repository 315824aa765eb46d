#pragma once

#include "common/theme/tolvithemekind.h"

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace tolvi::shell {
class SegmentedButton;
class SafeTextField;
class TolviSwitch;
} // namespace tolvi::shell

namespace tolvi::test {

// Registers the fonts the build lays out beside the program (Inter and
// Literata), once; false when one is missing.
bool registerShippedFonts();

// One window holding one of each themed element, for the painting tests and
// the screenshots: an app bar title, a card, switches (on, off, disabled on
// and off), a segmented button, buttons (filled, text, disabled), a field
// and a divider.
class Gallery : public QWidget
{
public:
    Gallery();

    QLabel *title;
    QFrame *card;
    shell::TolviSwitch *switchOn;
    shell::TolviSwitch *switchOff;
    shell::TolviSwitch *switchDisabledOn;
    shell::TolviSwitch *switchDisabledOff;
    shell::SegmentedButton *segments;
    QPushButton *filled;
    QPushButton *textButton;
    QPushButton *disabledFilled;
    shell::SafeTextField *field;
    QFrame *divider;
};

} // namespace tolvi::test
