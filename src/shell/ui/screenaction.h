#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace tolvi::shell {

// The writer's sentence for a failure: a UserError's own message, else one
// sentence with the system's text after it.
QString failureSentence(const std::exception &error);

// Runs a screen action to its end. A failure does not leave the action (an
// exception out of a slot would end the program): its sentence shows in a
// snack bar over `context`'s window, which outlives the screen. Gives whether
// the work finished.
QCoro::Task<bool> runGuarded(QWidget *context, std::function<QCoro::Task<void>()> work);

// A snack bar over `context`'s window with `key` as its object name.
void showNotice(QWidget *context, const QString &text, const QString &key);

} // namespace tolvi::shell
