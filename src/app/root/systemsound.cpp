/*
 * Sounds the click through Qt's static beep, without own state.
 */
#include "systemsound.h"

#include <QApplication>

namespace tolvi::app {

void DesktopSound::click()
{
    QApplication::beep();
}

} // namespace tolvi::app
