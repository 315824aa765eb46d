/*
 * Builds the shared parts of a page pushed over the tabs: an app bar for a working page, or a
 * notice with its own way back. Both functions add their widgets to a layout the caller owns, and
 * both leave the page through the router looked up from the page widget at the moment of the
 * press.
 */
#include "pagechrome.h"

#include "glyphs.h"

#include "shell/ui/router.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tolvi::contents::ui {

PageAppBar addPageAppBar(QWidget *screen, QVBoxLayout *layout, const QString &backName, const QString &title,
                         const QString &titleName)
{
    PageAppBar made;
    auto *appBar = new QWidget(screen);
    appBar->setProperty("tolviRole", QStringLiteral("appBar"));
    made.bar = new QHBoxLayout(appBar);
    made.bar->setContentsMargins(8, 8, 16, 8);
    made.back = new GlyphButton(glyph::back, QStringLiteral("Back"), GlyphTone::Ink, 40, appBar);
    made.back->setObjectName(backName);
    auto goBack = [screen] {
        // With no router above `screen`, or nothing left to pop, Back and Escape do nothing.
        if (auto *router = shell::Router::of(screen); router && router->canPop())
            router->pop();
    };
    QObject::connect(made.back, &QAbstractButton::clicked, screen, goBack);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), screen);
    // Escape fires only while the focus is in `screen` or one of its children, so focus elsewhere
    // in the window does not pop this page.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, screen, goBack);
    made.title = new QLabel(title, appBar);
    made.title->setObjectName(titleName);
    made.title->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    made.bar->addWidget(made.back);
    // The stretch lets the title take the spare width, so widgets a caller appends to `bar`
    // afterwards sit at the right edge.
    made.bar->addWidget(made.title, 1);
    layout->addWidget(appBar);
    return made;
}

void addUnavailableNotice(QWidget *page, QVBoxLayout *layout, const QString &objectName, const QString &sentence)
{
    auto *line = new QLabel(sentence, page);
    line->setObjectName(objectName);
    line->setProperty("tolviRole", QStringLiteral("muted"));
    line->setContentsMargins(24, 24, 24, 24);
    line->setWordWrap(true);
    layout->addWidget(line, 0, Qt::AlignTop);
    auto *back = new QPushButton(QStringLiteral("Back"), page);
    back->setProperty("tolviRole", QStringLiteral("text"));
    QObject::connect(back, &QPushButton::clicked, page, [page] {
        if (auto *router = shell::Router::of(page))
            router->pop();
    });
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

} // namespace tolvi::contents::ui
