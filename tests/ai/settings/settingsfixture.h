#pragma once

// The AI settings screens in a shown window on a real router, on a real
// preferences file in a temporary folder; the screens' own routes are built
// by the `pages` a test gives, every other location is a plain page.

#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace aisettingstest {

using namespace tolvi;
using namespace Qt::StringLiterals;

inline QString jq(const QString &file, const QString &filter)
{
    QProcess p;
    p.start(u"jq"_s, {u"-r"_s, filter, file});
    p.waitForFinished(10000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class ScreenWindow
{
public:
    using Builders = std::map<QString, std::function<QWidget *(const shell::RouteState &)>>;

    explicit ScreenWindow(const Builders &pages)
    {
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        std::vector<shell::Route> pushed;
        for (const auto &[path, build] : pages)
            pushed.push_back(shell::Route{path, build, false});
        router = std::make_unique<shell::Router>(
            std::vector<shell::Route>{shell::Route{u"/settings"_s,
                                                   [](const shell::RouteState &) {
                                                       auto *page = new QWidget;
                                                       page->setObjectName(u"settings.page"_s);
                                                       return page;
                                                   }}},
            [](shell::NavigationShell &nav) { return nav.view(); }, std::move(pushed), u"/settings"_s);
        window.setObjectName(u"window"_s);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        window.resize(800, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~ScreenWindow()
    {
        router.reset();
        shell::Motion::setSource(nullptr);
    }

    // Pushes `path` and gives the page once it is on top.
    QWidget *open(const QString &path, std::any extra = {})
    {
        pushing.emplace_back(router->push(path, std::move(extra)));
        settle();
        return router->topPage();
    }

    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        for (T *w : window.findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // The shown button of that name, in the window or a dialog over it.
    QAbstractButton *button(const QString &name) const { return find<QAbstractButton>(name); }

    shell::TolviDialog *topDialog() const
    {
        shell::TolviDialog *top = nullptr;
        for (auto *d : window.findChildren<shell::TolviDialog *>())
            if (d->isVisible())
                top = d;
        return top;
    }

    void click(const QString &name)
    {
        QAbstractButton *b = button(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        ASSERT_TRUE(b->isEnabled()) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }

    // A key typed where the focus is put first, as the writer's focus is.
    void key(QWidget *target, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        target->setFocus();
        QTest::keyClick(target, k, m);
        settle();
    }

    static void settle(int ms = 20)
    {
        QCoreApplication::processEvents();
        QTest::qWait(ms);
        QCoreApplication::processEvents();
    }

    QWidget window;
    std::unique_ptr<shell::Router> router;
    std::vector<QCoro::Task<std::any>> pushing;
};

} // namespace aisettingstest
