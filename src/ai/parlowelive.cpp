/*
 * Settles where the relay lives and hands out the two objects that talk to it. Each address is the
 * stored or default base with a suffix joined on by withPath. client() and reporter() read the
 * address only while building their object, so a preference changed later does not reach one that
 * already exists.
 */
#include "parlowelive.h"

#include "common/preferences/preferencesstore.h"

namespace tolvi::ai {

namespace {

QUrl withPath(QUrl base, QStringView suffix)
{
    QString path = base.path();
    // Dropping every trailing slash keeps the join single: a base path of "/x/" with "/api" gives
    // "/x/api", and an empty path gives "/api".
    while (path.endsWith(u'/'))
        path.chop(1);
    base.setPath(path + suffix.toString());
    return base;
}

} // namespace

ParloweLive::ParloweLive(const data::PreferencesStore &preferences, HttpPackageTransport::ClientFactory factory)
    : m_preferences(preferences), m_factory(std::move(factory))
{
}

ParloweLive::~ParloweLive() = default;

QUrl ParloweLive::relayBase() const
{
    if (const std::optional<QString> stored = m_preferences.getString(relayBaseKey.toString())) {
        const QUrl url(stored->trimmed(), QUrl::StrictMode);
        // QUrl lower-cases the scheme, so "HTTPS" passes too.
        if (url.isValid() && !url.host().isEmpty() && (url.scheme() == u"https" || url.scheme() == u"http"))
            return url;
    }
    return QUrl(defaultRelayBase.toString());
}

QUrl ParloweLive::chatBase() const
{
    return withPath(relayBase(), u"/api/parlowe");
}

QUrl ParloweLive::reportBase() const
{
    return withPath(relayBase(), u"/api");
}

LlmClient &ParloweLive::client()
{
    if (!m_client) {
        m_chatTransport = std::make_shared<HttpPackageTransport>(chatTimeout, m_factory);
        m_client = std::make_unique<ParloweClient>(m_chatTransport, chatBase(), noRelayAuthHeaders());
    }
    return *m_client;
}

AiReporter &ParloweLive::reporter()
{
    if (!m_reporter)
        m_reporter = std::make_unique<ParloweAiReporter>(std::make_shared<HttpPackageTransport>(reportTimeout, m_factory),
                                                         reportBase(), noRelayAuthHeaders());
    return *m_reporter;
}

} // namespace tolvi::ai
