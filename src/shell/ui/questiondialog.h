#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace tolvi::shell {

// How the button that goes ahead looks: a plain text button beside the one
// that stays, or a filled one where going ahead removes something.
enum class ProceedLook { Text, Filled };

// A question over `context`'s window: the title ("<key>.title"), the text
// unless it is empty ("<key>.text"), a button that stays ("<key>.cancel",
// focused when it opens) and one that goes ahead (`proceedKey`, or
// "<key>.ok" when that is empty). True only for the second; Escape or a
// click outside is the first.
QCoro::Task<bool> askQuestion(QWidget *context, QString key, QString title, QString text, QString stay,
                              QString proceed, QString proceedKey = {}, ProceedLook look = ProceedLook::Text);

} // namespace tolvi::shell
