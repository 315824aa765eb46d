/*
 * Builds a fixed page from top to bottom: a bar, then a scrolling column with the name, the motto,
 * the privacy statement and a button that opens the licence page. The constructor does all the
 * building, and the screen keeps no changing state afterwards. The statement comes from a static
 * function, so its text can be had without a widget.
 */
#include "aboutscreen.h"

#include "licencepage.h"
#include "settingsrows.h"
#include "shell/privacypage.h"
#include "tolvitheme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::shell {

QString AboutScreen::privacyStatement()
{
    // Only what this build does: it shows no banners, and its recogniser
    // never uses the network.
    return QStringLiteral("No account, ever. Your projects and audio stay on this device. AI, when you turn it on, "
                          "sends the text you choose to Tolvi's AI service and the model provider. Full policy: ")
        + privacyPageAddress();
}

AboutScreen::AboutScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("about.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(pageBar(this, QStringLiteral("About"), QStringLiteral("about")));
    QVBoxLayout *column = scrollingColumn(this);
    // The labels and the button are children of the widget that carries the column, not of the
    // screen itself.
    QWidget *body = column->parentWidget();
    column->setSpacing(12);
    column->setContentsMargins(16, 0, 16, 0);

    auto *name = new QLabel(QStringLiteral("Tolvi"), body);
    name->setObjectName(QStringLiteral("about.name"));
    name->setFont(literataFont(40, QFont::Bold));
    auto *motto = new QLabel(QStringLiteral("Plan it. Write it. Hear it."), body);
    motto->setObjectName(QStringLiteral("about.motto"));
    QFont mottoFont = literataFont(18);
    mottoFont.setItalic(true);
    motto->setFont(mottoFont);
    auto *heading = new QLabel(QStringLiteral("Privacy"), body);
    heading->setFont(interFont(16, QFont::Bold));
    auto *statement = new QLabel(privacyStatement(), body);
    statement->setObjectName(QStringLiteral("about.privacy"));
    statement->setWordWrap(true);
    // Left to itself, QLabel guesses whether a text is rich text; this shows the statement and the
    // address exactly as written. Plain text makes no link, so mouse selection is what lets a
    // reader copy the address.
    statement->setTextFormat(Qt::PlainText);
    statement->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statement->setFont(interFont(14));
    auto *licences = new QPushButton(QStringLiteral("Open-source licences"), body);
    licences->setObjectName(QStringLiteral("about.licences"));
    licences->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(licences, &QPushButton::clicked, this, [this] { openLicencePage(this); });

    column->addSpacing(16);
    column->addWidget(name);
    column->addWidget(motto);
    column->addSpacing(16);
    column->addWidget(heading);
    column->addWidget(statement);
    column->addSpacing(8);
    column->addWidget(licences, 0, Qt::AlignLeft);
    // Takes the spare height, so a tall window leaves the texts at the top.
    column->addStretch(1);
}

} // namespace tolvi::shell
