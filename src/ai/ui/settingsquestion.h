#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tolvi::ai {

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
