#pragma once

class QMainWindow;
#include <QStringList>

// The entry points of the application library, which the runner loads at run
// time. The runner has made the QApplication and the placed, not yet shown
// window; `tolvi_app_start` starts the root inside the event loop (the
// window shows once the root view is laid out; a failed start ends the loop
// with exit code 1). The arguments are handed over as given; the root does
// not read them. `tolvi_app_end` ends the run before the event loop stops.
extern "C" __attribute__((visibility("default"))) void tolvi_app_start(QMainWindow *window, const QStringList *arguments);
extern "C" __attribute__((visibility("default"))) void tolvi_app_end();
