#pragma once

#include "documentmapping.h"

#include "editor/kit/document.h"
#include "format/documenttext.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace tolvi::editor {

// Whether an open document's text differs from the text last saved, judged
// from the nodes each change touched rather than by forming and comparing
// the whole text: a keystroke costs the paragraphs it touched. The text
// equals the saved one exactly when the first paragraph is the saved first,
// and every paragraph equals the saved paragraph of its id and is followed
// by the saved one after it (the last by none). A node that held there is
// judged again only once a change touched it, the node before it or the
// node the saved text has before it. UI thread only.
class UnsavedParagraphs
{
public:
    // Whether mapping.fromEditor(document) differs from `saved`. `touched`
    // holds every node inserted, removed or changed since the last call for
    // this document and mapping; null judges every node again, as does a new
    // saved text (one that shares no data with the last one given).
    bool differs(const format::DocumentText &saved, const kit::Document &document, DocumentMapping &mapping,
                 const QSet<QString> *touched);

private:
    void judgeAll(const format::DocumentText &saved, const kit::Document &document, DocumentMapping &mapping);
    void suspect(const QString &nodeId, const kit::Document &document, const DocumentMapping &mapping);
    bool holdsAt(int index, const kit::Document &document, DocumentMapping &mapping) const;
    int savedIndexOf(const QString &nodeId, const DocumentMapping &mapping) const;

    bool m_known = false;
    format::DocumentText m_saved;
    QHash<QString, int> m_savedAt; // paragraph id -> its index in m_saved
    // Nodes that may not hold (see above); every other node does.
    QSet<QString> m_suspects;
};

} // namespace tolvi::editor
