#pragma once

#include "common/state/lifetime.h"
#include "dictation/dictationport.h"

#include <functional>

namespace tolvi::app {

// Stand-in for starting dictation from the Contents and Plan tabs: it opens
// the document (creating it first for a new scene) and goes to "/write", but
// does not start dictating yet.
class DictationPortStandIn : public dictation::DictationPort
{
public:
    struct Wiring
    {
        // The editor's flush.
        std::function<QCoro::Task<void>()> flush;
        // The binder's createDocument with after and parent ids; gives the new id.
        std::function<QCoro::Task<QString>(std::optional<QString> afterId, std::optional<QString> parentId)>
            createDocument;
        // Sends the editor an open request (restore off, scroll offset 0).
        std::function<void(const QString &docId)> open;
        // Goes to a route.
        std::function<void(const QString &route)> go;
    };

    explicit DictationPortStandIn(Wiring wiring) : m_wiring(std::move(wiring)) {}

    QCoro::Task<void> dictateNewScene(QPointer<QObject> context, std::optional<QString> afterId,
                                      std::optional<QString> parentId) override;
    QCoro::Task<void> dictateInto(QPointer<QObject> context, QString docId) override;

private:
    Wiring m_wiring;
    Lifetime m_lifetime;
};

} // namespace tolvi::app
