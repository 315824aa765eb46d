#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tolvi {
class Providers;
}

namespace tolvi::shell {

// A routed page that builds its content the first time it is shown, once it
// can reach the root's providers (null when it cannot). `build` returns the
// widget that fills the page.
class LazyPage : public QWidget
{
public:
    using Build = std::function<QWidget *(LazyPage *page, const Providers *providers)>;
    LazyPage(const QString &objectName, Build build);

protected:
    void showEvent(QShowEvent *event) override;

private:
    Build m_build;
    bool m_built = false;
};

// The plain box a page shows when what it needs is not in this build: the
// page's title over a muted, wrapped sentence named `lineName`.
QWidget *unavailableBox(const QString &title, const QString &line, const QString &lineName, QWidget *parent);

} // namespace tolvi::shell
