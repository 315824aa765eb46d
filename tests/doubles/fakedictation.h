/*
 * Stores the arguments of both dictation calls in lists, in call order, and completes at once.
 */
#pragma once

#include "dictation/dictationport.h"

#include <QList>

namespace tolvi::doubles {

// Dictation that records its calls and does nothing else.
class FakeDictation : public dictation::DictationPort
{
public:
    struct NewScene
    {
        std::optional<QString> afterId;
        std::optional<QString> parentId;
    };

    QList<NewScene> newScenes;
    QStringList into;

    // The QObject pointer is left unnamed and isn't recorded.
    QCoro::Task<void> dictateNewScene(QPointer<QObject>, std::optional<QString> afterId,
                                      std::optional<QString> parentId) override
    {
        newScenes.append({afterId, parentId});
        // Makes the body a coroutine, which the task return type needs.
        co_return;
    }
    QCoro::Task<void> dictateInto(QPointer<QObject>, QString docId) override
    {
        into << docId;
        co_return;
    }
};

} // namespace tolvi::doubles
