#pragma once

#include "gate.h"

#include "common/state/lifetime.h"
#include "editor/port/editordocumentport.h"
#include "format/documenttext.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::doubles {

// An editor with one open document and a live text per document. A reload of
// the open document replaces its live text from the folder (the reader below)
// before it completes; it can instead be held until released, or never
// complete, as with an editor that never publishes the reopened document. A
// reload of any other id completes at once.
class FakeEditorDocument : public editor::EditorDocumentPort
{
public:
    enum class ReloadMode { Replace, Hold, NeverReplace };

    // The text on disk for a document id; the live text is set from it.
    std::function<format::DocumentText(const QString &docId)> readFromFolder;
    std::optional<QString> openId;
    QMap<QString, format::DocumentText> live;
    ReloadMode reloadMode = ReloadMode::Replace;
    int flushes = 0;
    QStringList reloads; // every id asked, open or not

    std::optional<QString> openDocId() const override { return openId; }
    QCoro::Task<void> reload(QString docId) override;
    QCoro::Task<void> flush() override;

    // Lets held reloads go on; each then replaces the live text.
    void releaseReloads() { m_held.open(); }
    // The flush waits until released while this is set.
    bool holdFlush = false;
    void releaseFlush() { m_flushGate.open(); }

private:
    Gate m_held;
    Gate m_flushGate;
    Gate m_never; // never opened
    Lifetime m_lifetime;
};

} // namespace tolvi::doubles
