#include "dictationportstandin.h"

namespace tolvi::app {

QCoro::Task<void> DictationPortStandIn::dictateNewScene(QPointer<QObject> context, std::optional<QString> afterId,
                                                        std::optional<QString> parentId)
{
    // The root may go (and this with it) while the flush or the new scene
    // is on its way; what is made then stays, unopened.
    const Lifetime::Alive alive = m_lifetime.alive();
    auto flushed = m_wiring.flush();
    co_await flushed;
    if (!alive)
        co_return;
    auto creating = m_wiring.createDocument(afterId, parentId);
    const QString id = co_await creating;
    if (!alive)
        co_return;
    m_wiring.open(id);
    // The calling screen may have closed while the document was made.
    if (context)
        m_wiring.go(QStringLiteral("/write"));
}

QCoro::Task<void> DictationPortStandIn::dictateInto(QPointer<QObject>, QString docId)
{
    m_wiring.open(docId);
    m_wiring.go(QStringLiteral("/write"));
    co_return;
}

} // namespace tolvi::app
