#pragma once

#include "common/state/cubit.h"
#include "dictation/dictationblocport.h"

namespace tolvi::app {

// Stands in for the dictation holder until dictation is wired: always idle,
// so it never hides the tab bar. It starts nothing and listens to nothing.
class IdleDictationStandIn : public dictation::DictationBlocPort
{
public:
    const dictation::DictationState &dictationState() const override { return m_holder.state(); }
    Subscription listenDictation(std::function<void(const dictation::DictationState &)> listener) override
    {
        return m_holder.listen(std::move(listener));
    }

private:
    Cubit<dictation::DictationState> m_holder{dictation::DictationState{}};
};

} // namespace tolvi::app
