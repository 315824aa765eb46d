#include "menuanswer.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QMenu>

#include <chrono>
#include <exception>
#include <memory>

using namespace std::chrono_literals;

namespace tolvi::editor {

QCoro::Task<void> detached(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const std::exception &) {
    }
}

QCoro::Task<std::optional<QString>> answerOf(QPointer<QMenu> menu)
{
    const auto answer = std::make_shared<std::optional<QString>>();
    QObject::connect(menu, &QMenu::triggered, menu, [answer](QAction *a) { *answer = a->data().toString(); });
    auto hiding = qCoro(menu.data(), &QMenu::aboutToHide);
    co_await hiding;
    // The chosen action triggers after the menu hid.
    auto turn = QCoro::sleepFor(0ms);
    co_await turn;
    const std::optional<QString> chosen = *answer;
    co_return chosen;
}

} // namespace tolvi::editor
