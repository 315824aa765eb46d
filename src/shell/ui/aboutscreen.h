#pragma once

#include <QWidget>

namespace tolvi::shell {

// What Tolvi is ("about.screen"): the name and motto, the privacy statement
// with the privacy page's address as plain text, and "Open-source licences"
// ("about.licences"), which opens the licence page. No version: Manage shows
// it.
class AboutScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AboutScreen(QWidget *parent = nullptr);

    // The statement as shown.
    static QString privacyStatement();
};

} // namespace tolvi::shell
