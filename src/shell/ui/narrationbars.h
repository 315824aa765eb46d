#pragma once

#include <QWidget>

#include <functional>

// The places of narration's bars on the Contents tab. Narration registers a
// factory of each in the root's Providers once its views exist; until then
// nothing is registered and the tab shows no bar.
namespace tolvi::contents::ui {

struct ReadAloudBarFactory
{
    std::function<QWidget *(QWidget *parent)> make;
};

struct AudioRenderingBarFactory
{
    std::function<QWidget *(QWidget *parent)> make;
};

} // namespace tolvi::contents::ui
