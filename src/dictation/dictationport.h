#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tolvi::dictation {

// Dictation as the Contents screen and the Plan tab start it. `context` is
// the calling screen: the route changes only while it is still shown.
class DictationPort
{
public:
    virtual ~DictationPort() = default;

    // Waits for the editor's flush, creates a document as the binder's
    // createDocument does with these ids, opens it and dictates into it.
    virtual QCoro::Task<void> dictateNewScene(QPointer<QObject> context, std::optional<QString> afterId = std::nullopt,
                                              std::optional<QString> parentId = std::nullopt) = 0;
    // Opens the document and dictates into it.
    virtual QCoro::Task<void> dictateInto(QPointer<QObject> context, QString docId) = 0;
};

} // namespace tolvi::dictation
