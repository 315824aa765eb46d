#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvi::editor {

// The editor's one open document as the binder, the history, the changeset
// review and the workflow tasks reach it. Document ids are a binder node id,
// "note:" and a plan note id, or "codex:" and a codex entry id.
class EditorDocumentPort
{
public:
    virtual ~EditorDocumentPort() = default;

    virtual std::optional<QString> openDocId() const = 0;
    // When `docId` is the open document, reopens it from disk and completes
    // once the editor has published the reopened document (or its missing
    // state), so a caller that reads the live text next sees the new text;
    // completes at once for any other id.
    virtual QCoro::Task<void> reload(QString docId) = 0;
    // Completes when the open document's text is saved, or its save failed.
    virtual QCoro::Task<void> flush() = 0;
};

} // namespace tolvi::editor
