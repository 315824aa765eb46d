#pragma once

class QWidget;

namespace tolvi::shell {
class Router;
}

namespace tolvi::ai {

// The AI layer's view around every page the router builds, so that what the
// one AI request shows lies above every route. It is given the router and the
// page the route built, and gives the widget shown in the page's place.
class AiHostPort
{
public:
    virtual ~AiHostPort() = default;
    virtual QWidget *host(shell::Router &router, QWidget *page) = 0;
};

} // namespace tolvi::ai
