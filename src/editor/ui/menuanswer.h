#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

class QMenu;

namespace tolvi::editor {

// A dialog or request nobody waits for; what it fails at it says itself.
QCoro::Task<void> detached(QCoro::Task<void> task);

// The data of the action the writer chose in `menu` once it closes, or
// nothing when it closed without a choice.
QCoro::Task<std::optional<QString>> answerOf(QPointer<QMenu> menu);

} // namespace tolvi::editor
