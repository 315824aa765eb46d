/*
 * Turns a pop-up menu into something a coroutine can await, and gives such menus their look.
 * answerOf hooks the menu's triggered signal, suspends in HiddenOrGone until the menu hides or is
 * destroyed, lets the event loop turn once, then returns what the hook stored. detached runs a
 * task to its end for a caller that does not await it.
 */
#include "menuanswer.h"

#include <QCoroTimer>
#include <QApplication>
#include <QMenu>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

using namespace std::chrono_literals;

namespace tolvi::editor {

namespace {

class MenuRowStyle : public QProxyStyle
{
public:
    MenuRowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_MenuItem) {
            const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
            const bool divider = item && item->menuItemType == QStyleOptionMenuItem::Separator;
            // A base size of 100 by 30 becomes 124 by 48 for an entry; a divider keeps its width
            // and gets height 16.
            s.setHeight(divider ? 16 : 48);
            if (!divider)
                s.setWidth(s.width() + 24);
        }
        return s;
    }
};

} // namespace

QStyle *menuRowStyle()
{
    static MenuRowStyle *style = [] {
        auto *s = new MenuRowStyle;
        s->setParent(qApp);
        return s;
    }();
    return style;
}

QCoro::Task<void> detached(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const std::exception &) {
    }
}

namespace {

// Resumes once the menu hides or goes, whichever comes first: a menu
// destroyed while it shows (with its window, say) never says it hides, and a
// wait for that alone would never end.
struct HiddenOrGone
{
    QMenu *menu;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Both signals can fire for one menu, and resuming a coroutine twice is undefined. Each
        // connection copies the lambda, so the flag that lets the first one through is shared.
        const auto resumed = std::make_shared<bool>(false);
        const auto resume = [handle, resumed] {
            if (!std::exchange(*resumed, true))
                handle.resume();
        };
        QObject::connect(menu, &QMenu::aboutToHide, menu, resume);
        QObject::connect(menu, &QObject::destroyed, resume);
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<std::optional<QString>> answerOf(QPointer<QMenu> menu)
{
    if (!menu)
        co_return std::nullopt;
    const auto answer = std::make_shared<std::optional<QString>>();
    QObject::connect(menu, &QMenu::triggered, menu, [answer](QAction *a) { *answer = a->data().toString(); });
    HiddenOrGone hiddenOrGone{menu.data()};
    co_await hiddenOrGone;
    // The chosen action triggers after the menu hid.
    auto turn = QCoro::sleepFor(0ms);
    co_await turn;
    // Still empty when nothing triggered; an action without data gives an empty string instead,
    // which counts as a choice.
    const std::optional<QString> chosen = *answer;
    co_return chosen;
}

} // namespace tolvi::editor
