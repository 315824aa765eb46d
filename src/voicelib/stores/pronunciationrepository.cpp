/*
 * Stores the project's pronunciation list as a JSON meta document. Each change reads the stored
 * list afresh, builds a new list from it and writes the whole document back, all inside one task
 * of the folder's queue. The helpers without and withSet only build lists; loadFrom and saveTo do
 * the reading and writing.
 */
#include "pronunciationrepository.h"

#include "common/json/json.h"
#include "common/text/whitespace.h"
#include "format/folderqueue.h"

#include <algorithm>

namespace tolvi::voicelib {

namespace {

// The work happens outside the coroutine bodies, which GCC 12 cannot give
// QStringLiteral texts or braced lists.
Pronunciations loadFrom(const data::ProjectSession &session)
{
    // Tested first because folder() throws without an open project, while loading is meant to give
    // an empty list then.
    if (!session.current())
        return {};
    const std::optional<json::Object> document = session.folder().readMetaJson(PronunciationRepository::documentName);
    if (!document)
        return {};
    const json::Value &entries = document->value(u"entries");
    if (!entries.isArray())
        return {};
    QList<Pronunciation> list;
    for (const json::Value &item : entries.toArray()) {
        if (!item.isObject())
            continue;
        const json::Value &word = item.toObject().value(u"word");
        const json::Value &say = item.toObject().value(u"say");
        // An entry missing either text is dropped here, so the next set or remove, which writes
        // back what was loaded, also erases it from the file.
        if (word.isString() && say.isString())
            list.append({word.toString(), say.toString()});
    }
    return Pronunciations(list);
}

void saveTo(const data::ProjectSession &session, const QList<Pronunciation> &entries)
{
    const format::ProjectFolder &folder = session.folder();
    json::Array items;
    for (const Pronunciation &p : entries) {
        const QString word = text::trim(p.word);
        // A blank word is dropped, but an empty spoken form is kept: applying that entry removes
        // the word from the text.
        if (word.isEmpty())
            continue;
        json::Object item;
        item.insert(QStringLiteral("word"), word);
        item.insert(QStringLiteral("say"), text::trim(p.say));
        items.append(std::move(item));
    }
    json::Object document;
    document.insert(QStringLiteral("entries"), std::move(items));
    folder.writeMetaJson(PronunciationRepository::documentName, document);
}

QList<Pronunciation> without(const QList<Pronunciation> &entries, const QString &word)
{
    // The key is trimmed and lower-cased once, and each stored word is lower-cased to meet it:
    // removing " Zoe " drops both "zoe" and "ZOE".
    const QString key = text::trim(word).toLower();
    QList<Pronunciation> kept;
    for (const Pronunciation &p : entries) {
        if (p.word.toLower() != key)
            kept.append(p);
    }
    return kept;
}

QList<Pronunciation> withSet(const QList<Pronunciation> &entries, const QString &word, const QString &say)
{
    // Dropping the old entries first makes this an insert or a replace alike. Setting "anna" on
    // the list "Anna", "Bob" leaves one "anna" with the new spoken form, sorted before "Bob".
    QList<Pronunciation> next = without(entries, word);
    next.append({text::trim(word), text::trim(say)});
    std::stable_sort(next.begin(), next.end(), [](const Pronunciation &a, const Pronunciation &b) {
        return a.word.toLower() < b.word.toLower();
    });
    return next;
}

// Reads and writes as one task of the project folder's queue, so that two
// changes from any thread never both start from the old list.
void inTurn(const data::ProjectSession &session, const std::function<void()> &change)
{
    const format::ProjectFolder &folder = session.folder();
    format::FolderQueue::run(format::FolderQueue::keyOf(folder.backend()), change);
}

} // namespace

QCoro::Task<Pronunciations> PronunciationRepository::load()
{
    co_return loadFrom(m_session);
}

QCoro::Task<void> PronunciationRepository::set(QString word, QString say)
{
    // loadFrom must stay inside the lambda: read before the task starts, the list could miss a
    // change queued ahead of it, and writing would undo that change.
    inTurn(m_session, [&] { saveTo(m_session, withSet(loadFrom(m_session).entries(), word, say)); });
    co_return;
}

QCoro::Task<void> PronunciationRepository::remove(QString word)
{
    inTurn(m_session, [&] { saveTo(m_session, without(loadFrom(m_session).entries(), word)); });
    co_return;
}

QCoro::Task<void> PronunciationRepository::save(QList<Pronunciation> entries)
{
    // Nothing is read here: the given list replaces the stored one whole, in the caller's order
    // and with repeated words kept.
    inTurn(m_session, [&] { saveTo(m_session, entries); });
    co_return;
}

} // namespace tolvi::voicelib
