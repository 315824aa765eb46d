/*
 * Reads and writes the speaker spans of the open project through the shared span codec. Each call
 * takes the folder from the session again, so it works on the project open at that moment. Reads
 * decode the whole document, even for one document's spans.
 */
#include "speakerrepository.h"

#include "spandocument_p.h"

namespace tolvi::voicelib {

namespace {

// The work happens outside the coroutine bodies, which GCC 12 cannot give
// QStringLiteral texts or braced lists.
QMap<QString, QList<data::SpeakerSpan>> readAll(const format::ProjectFolder &folder)
{
    return detail::decodeSpans<data::SpeakerSpan>(folder.readMetaJson(SpeakerRepository::documentName),
                                                  format::ProjectFolder::metaJsonPath(SpeakerRepository::documentName));
}

} // namespace

QMap<QString, QList<data::SpeakerSpan>> SpeakerRepository::decodeAll(const std::optional<json::Object> &document)
{
    return detail::decodeSpans<data::SpeakerSpan>(document, format::ProjectFolder::metaJsonPath(documentName));
}

json::Object SpeakerRepository::encodeAll(const QMap<QString, QList<data::SpeakerSpan>> &documents)
{
    // The flag drops documents with an empty list, so they leave no key behind in the file.
    return detail::encodeSpans(documents, true);
}

QCoro::Task<QMap<QString, QList<data::SpeakerSpan>>> SpeakerRepository::all()
{
    co_return readAll(m_session.folder());
}

QCoro::Task<QList<data::SpeakerSpan>> SpeakerRepository::forDocument(QString documentId)
{
    co_return readAll(m_session.folder()).value(documentId);
}

QCoro::Task<void> SpeakerRepository::save(QString documentId, QList<data::SpeakerSpan> spans)
{
    // encodeAll rewrites the complete map, so the spans of the other documents are carried over
    // from the read made in the same task.
    detail::saveSpans(m_session.folder(), documentName, documentId, spans, &SpeakerRepository::encodeAll);
    co_return;
}

} // namespace tolvi::voicelib
