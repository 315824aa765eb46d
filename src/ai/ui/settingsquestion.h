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

// A question over `context`'s window with a title, an optional text, a button
// that stays ("<key>.cancel") and one that goes ahead ("<key>.ok" unless
// `confirmKey` names it). True only for the second; Escape or a click outside
// is the first.
QCoro::Task<bool> askSettingsQuestion(QWidget *context, QString key, QString title, QString text, QString stay,
                                      QString proceed, QString confirmKey = {});

// "Leave without saving?", for a screen with unsaved changes: true when the
// writer chose "Discard changes".
QCoro::Task<bool> askLeaveWithoutSaving(QWidget *context);

} // namespace tolvi::ai
