#include "dictationportstandin.h"

namespace tolvi::app {

QCoro::Task<void> DictationPortStandIn::dictateNewScene(QPointer<QObject> context, std::optional<QString> afterId,
                                                        std::optional<QString> parentId)
{
    auto flushed = m_wiring.flush();
    co_await flushed;
    auto creating = m_wiring.createDocument(afterId, parentId);
    const QString id = co_await creating;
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
