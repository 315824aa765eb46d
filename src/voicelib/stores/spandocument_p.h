#pragma once

// The shared codec of the two span documents ("speakers" and "spoken"):
// {"documents": {document id: [span, ...]}}. Used inside this library only.

#include "common/errors.h"
#include "common/json/json.h"
#include "data/projectsession.h"
#include "format/folderqueue.h"
#include "format/projectfolder.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tolvi::voicelib::detail {

inline const QString documentsKey = QStringLiteral("documents");

// Throws ParseError naming `path` for a document of the wrong shape.
template<class Span>
QMap<QString, QList<Span>> decodeSpans(const std::optional<json::Object> &document, const QString &path)
{
    QMap<QString, QList<Span>> result;
    if (!document)
        return result;
    const json::Value &documents = document->value(documentsKey);
    if (documents.isNull())
        return result;
    if (!documents.isObject())
        throw ParseError(path, 0, QStringLiteral("\u201Cdocuments\u201D must map document ids to lists of marks"));
    for (const auto &[id, value] : documents.toObject()) {
        if (!value.isArray())
            throw ParseError(path, 0, QStringLiteral("the marks of document \u201C%1\u201D must be a list").arg(id));
        QList<Span> spans;
        const json::Array &items = value.toArray();
        spans.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            try {
                if (!items[i].isObject())
                    throw UserError(QStringLiteral("it is not an object"));
                spans.append(Span::fromJson(items[i].toObject()));
            } catch (const ParseError &) {
                throw;
            } catch (const UserError &e) {
                throw ParseError(path, 0,
                                 QStringLiteral("mark %1 of document \u201C%2\u201D is damaged: %3")
                                     .arg(i + 1)
                                     .arg(id, e.message()));
            }
        }
        result.insert(id, spans);
    }
    return result;
}

template<class Span>
json::Object encodeSpans(const QMap<QString, QList<Span>> &documents, bool dropEmpty)
{
    json::Object byId;
    for (auto it = documents.cbegin(); it != documents.cend(); ++it) {
        if (dropEmpty && it->isEmpty())
            continue;
        json::Array items;
        items.reserve(it->size());
        for (const Span &s : *it)
            items.append(s.toJson());
        byId.insert(it.key(), std::move(items));
    }
    json::Object document;
    document.insert(documentsKey, std::move(byId));
    return document;
}

// Read, compare, write with no wait in between: folder work is synchronous
// on the UI thread, so a second save that starts while this one is pending
// cannot start from the content this one is about to replace.
template<class Span, class Encode>
void saveSpans(const format::ProjectFolder &folder, const QString &name, const QString &documentId,
               const QList<Span> &spans, Encode encode)
{
    const QString path = format::ProjectFolder::metaJsonPath(name);
    // Read and write as one task of the folder's queue: two saves of
    // different documents, from any thread, must not both start from the old
    // content and lose one another's spans. The write queues on the same key
    // and so runs at once inside this task.
    format::FolderQueue::run(format::FolderQueue::keyOf(folder.backend()), [&] {
        QMap<QString, QList<Span>> all = decodeSpans<Span>(folder.readMetaJson(name), path);
        if (all.value(documentId) == spans)
            return;
        if (spans.isEmpty())
            all.remove(documentId);
        else
            all.insert(documentId, spans);
        folder.writeMetaJson(name, encode(all));
    });
}

} // namespace tolvi::voicelib::detail
