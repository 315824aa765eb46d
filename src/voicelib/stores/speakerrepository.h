#pragma once

#include "common/json/json.h"
#include "data/projectsession.h"
#include "data/speakerspan.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tolvi::voicelib {

// The speaker spans of the open project, per document, in the project's
// "speakers" meta document (meta/speakers.json).
//
// Threads: any; a save reads and rewrites the document as one task of the
// project folder's queue, so two saves never lose each other's spans. Every task throws StateError "No project open" without a project,
// and ParseError naming the file (and the line of a JSON fault) for a
// document that is not JSON or not of the stored shape; nothing is written
// then. A failed verified write throws the folder's error and keeps the
// earlier file. Nothing is held in memory between calls.
class SpeakerRepository
{
public:
    explicit SpeakerRepository(data::ProjectSession &session) : m_session(session) {}

    QCoro::Task<QMap<QString, QList<data::SpeakerSpan>>> all();
    // The empty list for a document without spans.
    QCoro::Task<QList<data::SpeakerSpan>> forDocument(QString documentId);
    // Replaces the document's spans; an empty list removes the document. A
    // list equal to the stored one writes nothing.
    QCoro::Task<void> save(QString documentId, QList<data::SpeakerSpan> spans);

    // No document (no file) gives the empty map.
    static QMap<QString, QList<data::SpeakerSpan>> decodeAll(const std::optional<json::Object> &document);
    // Documents with an empty list are left out.
    static json::Object encodeAll(const QMap<QString, QList<data::SpeakerSpan>> &documents);

    static inline const QString documentName = QStringLiteral("speakers");

private:
    data::ProjectSession &m_session;
};

} // namespace tolvi::voicelib
