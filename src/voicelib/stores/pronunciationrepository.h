#pragma once

#include "pronunciations.h"

#include "data/projectsession.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace tolvi::voicelib {

// The open project's pronunciations, in its "pronunciations" meta document
// (meta/pronunciations.json): {"entries": [{"word", "say"}, ...]}.
//
// Threads: any; set, remove and save read and write as one task of the
// project folder's queue. load gives the empty
// list without an open project and skips entries that are not objects of two
// texts; a document that is not JSON throws ParseError naming the file and
// line. save (and so set and remove) throws StateError "No project open"
// without a project. Nothing is held in memory between calls.
class PronunciationRepository
{
public:
    explicit PronunciationRepository(data::ProjectSession &session) : m_session(session) {}

    QCoro::Task<Pronunciations> load();
    // Trims both; replaces the entry of that word (ignoring case) and keeps
    // the list sorted by lower-cased word.
    QCoro::Task<void> set(QString word, QString say);
    // Removes the entries of the trimmed word, ignoring case.
    QCoro::Task<void> remove(QString word);
    // In the list's order, words and spoken forms trimmed, blank words left out.
    QCoro::Task<void> save(QList<Pronunciation> entries);

    static inline const QString documentName = QStringLiteral("pronunciations");

private:
    data::ProjectSession &m_session;
};

} // namespace tolvi::voicelib
