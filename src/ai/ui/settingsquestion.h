#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tolvi {
class Clock;
}

namespace tolvi::ai {

// A saved screen's message ("<key>"), over `context`'s window for 4 s of
// `clock`; it stays when the screen goes.
void showSavedMessage(QWidget *context, const QString &text, const QString &key, Clock &clock);

// "Leave without saving?", for a screen with unsaved changes: true when the
// writer chose "Discard changes".
QCoro::Task<bool> askLeaveWithoutSaving(QWidget *context);

} // namespace tolvi::ai
