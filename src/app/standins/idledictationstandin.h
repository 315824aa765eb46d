#pragma once

#include "common/state/cubit.h"
#include "dictation/dictationblocport.h"

#include <QList>
#include <QString>

namespace tolvi::app {

// Stands in for the dictation holder until dictation is wired: always idle,
// so it never hides the tab bar and never enters voice mode. It shows the
// label of the engine the registry would choose, starts nothing, listens to
// nothing and acts on no event (it keeps them).
class IdleDictationStandIn : public dictation::DictationBlocPort
{
public:
    explicit IdleDictationStandIn(QString engineLabel = {}) : m_holder(initial(std::move(engineLabel))) {}
    const dictation::DictationState &dictationState() const override { return m_holder.state(); }
    Subscription listenDictation(std::function<void(const dictation::DictationState &)> listener) override
    {
        return m_holder.listen(std::move(listener));
    }
    // Kept, not acted on, so the root's test can read what dictation was asked.
    void addDictation(dictation::DictationEvent event) override { m_sent.append(std::move(event)); }
    const QList<dictation::DictationEvent> &sent() const { return m_sent; }

private:
    static dictation::DictationState initial(QString engineLabel)
    {
        dictation::DictationState state;
        state.engineLabel = std::move(engineLabel);
        return state;
    }

    Cubit<dictation::DictationState> m_holder;
    QList<dictation::DictationEvent> m_sent;
};

} // namespace tolvi::app
