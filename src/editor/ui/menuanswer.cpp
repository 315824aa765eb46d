#include "menuanswer.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QApplication>
#include <QMenu>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <chrono>
#include <exception>
#include <memory>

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
