#pragma once

#include "dictation/cheatsheet.h"

#include <QCoroTask>
#include <QList>

class QWidget;

namespace tolvi::dictation::ui {

// The sheet's scrolling list (key "cheatSheet"): the heading, the note and
// one card per entry, keyed "cheatSheet." and the card's name.
QWidget *cheatSheetView(const QList<CheatSheetEntry> &cards, QWidget *parent = nullptr);

// Opens the cheat sheet over `context`'s window for the settings and the open
// document of the window's Providers, as they are now, at 0.6 of the window's
// height (pulled up to 0.95 by its handle); completes when it closes.
QCoro::Task<void> showCheatSheet(QWidget *context);

} // namespace tolvi::dictation::ui
