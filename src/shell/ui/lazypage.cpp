/*
 * Puts off building a page's content until the page is first shown, and offers a plain box for a
 * page that has nothing to work with.
 */
#include "shell/ui/lazypage.h"

#include "common/providers.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace tolvi::shell {

LazyPage::LazyPage(const QString &objectName, Build build)
    : m_build(std::move(build))
{
    setObjectName(objectName);
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void LazyPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_built)
        return;
    // Set before the build runs, so a show event that arrives during it cannot build the content
    // twice.
    m_built = true;
    // The layout takes the built widget over as a child of the page, and later shows reuse it.
    layout()->addWidget(m_build(this, Providers::of(this)));
}

QWidget *unavailableBox(const QString &title, const QString &line, const QString &lineName, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *inner = new QVBoxLayout(box);
    inner->setContentsMargins(24, 24, 24, 24);
    auto *heading = new QLabel(title, box);
    heading->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    auto *sentence = new QLabel(line, box);
    sentence->setObjectName(lineName);
    sentence->setProperty("tolviRole", QStringLiteral("muted"));
    sentence->setWordWrap(true);
    inner->addWidget(heading);
    inner->addWidget(sentence);
    // Takes up the spare height, so the two texts stay at the top.
    inner->addStretch(1);
    return box;
}

} // namespace tolvi::shell
