#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace tolvi::contents::ui {

class GlyphButton;

struct PageAppBar
{
    QHBoxLayout *bar = nullptr;
    GlyphButton *back = nullptr;
    QLabel *title = nullptr;
};

// The app bar of a page pushed over the tabs: Back and Escape pop it.
PageAppBar addPageAppBar(QWidget *screen, QVBoxLayout *layout, const QString &backName, const QString &title,
                         const QString &titleName);

// What a pushed page shows when the root has not provided what its screen
// needs: the sentence, muted, and a Back that pops the page.
void addUnavailableNotice(QWidget *page, QVBoxLayout *layout, const QString &objectName, const QString &sentence);

} // namespace tolvi::contents::ui
