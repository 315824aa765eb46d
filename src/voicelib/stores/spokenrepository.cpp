/*
 * Carries spoken spans between callers and the project folder's meta documents: forDocument
 * decodes the stored document and picks one entry, while save hands encodeAll to the shared
 * helper.
 */
#include "spokenrepository.h"

#include "spandocument_p.h"

namespace tolvi::voicelib {

QMap<QString, QList<SpokenSpan>> SpokenRepository::decodeAll(const std::optional<json::Object> &document)
{
    return detail::decodeSpans<SpokenSpan>(document, format::ProjectFolder::metaJsonPath(documentName));
}

json::Object SpokenRepository::encodeAll(const QMap<QString, QList<SpokenSpan>> &documents)
{
    return detail::encodeSpans(documents, false);
}

QCoro::Task<QList<SpokenSpan>> SpokenRepository::forDocument(QString documentId)
{
    // QMap::value gives a default-made empty list for an id the map lacks.
    co_return decodeAll(m_session.folder().readMetaJson(documentName)).value(documentId);
}

QCoro::Task<void> SpokenRepository::save(QString documentId, QList<SpokenSpan> spans)
{
    detail::saveSpans(m_session.folder(), documentName, documentId, spans, &SpokenRepository::encodeAll);
    co_return;
}

} // namespace tolvi::voicelib
