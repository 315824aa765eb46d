#pragma once

#include "spokenspan.h"

#include "common/json/json.h"
#include "data/projectsession.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tolvi::voicelib {

// The spoken spans of the open project, per document, in the project's
// "spoken" meta document (meta/spoken.json). Threads, failures and saving as
// for SpeakerRepository.
class SpokenRepository
{
public:
    explicit SpokenRepository(data::ProjectSession &session) : m_session(session) {}

    // The empty list for a document without spans.
    QCoro::Task<QList<SpokenSpan>> forDocument(QString documentId);
    // Replaces the document's spans; an empty list removes the document. A
    // list equal to the stored one writes nothing.
    QCoro::Task<void> save(QString documentId, QList<SpokenSpan> spans);

    static QMap<QString, QList<SpokenSpan>> decodeAll(const std::optional<json::Object> &document);
    // Every document it is given, an empty list included.
    static json::Object encodeAll(const QMap<QString, QList<SpokenSpan>> &documents);

    static inline const QString documentName = QStringLiteral("spoken");

private:
    data::ProjectSession &m_session;
};

} // namespace tolvi::voicelib
