#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

class QMenu;
class QStyle;

namespace tolvi::editor {

// A dialog or request nobody waits for; what it fails at it says itself.
QCoro::Task<void> detached(QCoro::Task<void> task);

// The data of the action the writer chose in `menu` once it closes, or
// nothing when it closed without a choice.
QCoro::Task<std::optional<QString>> answerOf(QPointer<QMenu> menu);

// The style of the Write screen's pop-up menus: entries 48 high, dividers 16;
// one for the application, made on first use.
QStyle *menuRowStyle();

} // namespace tolvi::editor
