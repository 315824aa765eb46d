#include "unsavedparagraphs.h"

namespace tolvi::editor {

namespace {

// The index of the first node from `from` on (or back from it) that holds text; -1 when none.
int textNodeFrom(const kit::Document &document, int from, int step)
{
    for (int i = from; i >= 0 && i < document.nodeCount(); i += step) {
        if (document.nodeAt(i).holdsText())
            return i;
    }
    return -1;
}

} // namespace

int UnsavedParagraphs::savedIndexOf(const QString &nodeId, const DocumentMapping &mapping) const
{
    return m_savedAt.value(mapping.paragraphIdOfNode(nodeId), -1);
}

bool UnsavedParagraphs::holdsAt(int index, const kit::Document &document, DocumentMapping &mapping) const
{
    const kit::Node &node = document.nodeAt(index);
    if (!node.holdsText())
        return true;
    const int k = savedIndexOf(node.id, mapping);
    if (k < 0 || !(mapping.paragraphAt(document, index) == m_saved.paragraphs().at(k)))
        return false;
    const int next = textNodeFrom(document, index + 1, 1);
    if (next < 0)
        return k == m_saved.paragraphs().size() - 1;
    return savedIndexOf(document.nodeAt(next).id, mapping) == k + 1;
}

void UnsavedParagraphs::judgeAll(const format::DocumentText &saved, const kit::Document &document,
                                 DocumentMapping &mapping)
{
    m_saved = saved;
    m_savedAt.clear();
    m_savedAt.reserve(saved.paragraphs().size());
    for (qsizetype k = 0; k < saved.paragraphs().size(); ++k)
        m_savedAt.insert(saved.paragraphs().at(k).id(), int(k));
    m_suspects.clear();
    for (int i = 0; i < document.nodeCount(); ++i) {
        if (!holdsAt(i, document, mapping))
            m_suspects.insert(document.nodeAt(i).id);
    }
    m_known = true;
}

void UnsavedParagraphs::suspect(const QString &nodeId, const kit::Document &document, const DocumentMapping &mapping)
{
    m_suspects.insert(nodeId);
    // The node now before it has another node after it when this one came or went.
    if (const int i = document.indexOf(nodeId); i >= 0) {
        if (const int before = textNodeFrom(document, i - 1, -1); before >= 0)
            m_suspects.insert(document.nodeAt(before).id);
    }
    // The node of the saved paragraph before it was followed by this one's.
    if (const int k = savedIndexOf(nodeId, mapping); k > 0)
        m_suspects.insert(mapping.nodeIdForParagraph(m_saved.paragraphs().at(k - 1).id()));
}

bool UnsavedParagraphs::differs(const format::DocumentText &saved, const kit::Document &document,
                                DocumentMapping &mapping, const QSet<QString> *touched)
{
    const qsizetype m = saved.paragraphs().size();
    if (m <= 1 || document.hasRepeatedIds()) {
        // The chain above needs unique ids and two saved paragraphs (a lone
        // empty paragraph is the empty text); such documents are judged whole,
        // unless they have two paragraphs where the saved text has one at most.
        m_known = false;
        const int first = textNodeFrom(document, 0, 1);
        if (m <= 1 && first >= 0 && textNodeFrom(document, first + 1, 1) >= 0)
            return true;
        return mapping.fromEditor(document) != saved;
    }
    if (!m_known || !touched || saved.paragraphs().constData() != m_saved.paragraphs().constData()) {
        judgeAll(saved, document, mapping);
    } else {
        for (const QString &id : *touched)
            suspect(id, document, mapping);
    }
    const int first = textNodeFrom(document, 0, 1);
    if (first < 0 || savedIndexOf(document.nodeAt(first).id, mapping) != 0)
        return true;
    // A suspect that holds is dropped; the first that does not decides.
    for (auto it = m_suspects.begin(); it != m_suspects.end();) {
        const int i = document.indexOf(*it);
        if (i >= 0 && !holdsAt(i, document, mapping))
            return true;
        it = m_suspects.erase(it);
    }
    return false;
}

} // namespace tolvi::editor
