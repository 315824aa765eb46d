#pragma once

#include "ai/aihostport.h"

namespace tolvi::app {

// Stand-in for the AI layer's view around each page: it shows the page
// unchanged, with no AI bar, proposal sheet or workflow bar over it yet.
class AiHostStandIn : public ai::AiHostPort
{
public:
    QWidget *host(shell::Router &, QWidget *page) override { return page; }
};

} // namespace tolvi::app
