#pragma once

#include <functional>

class QWidget;

namespace tolvi::narration {

// The place under the read-aloud bar's player row where the voice library
// offers better voices than the one in use. The voice library registers a
// factory in the root's Providers once its line exists; until then the
// place stays empty.
struct BetterVoicesLineFactory
{
    std::function<QWidget *(QWidget *parent)> make;
};

} // namespace tolvi::narration
