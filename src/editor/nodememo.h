#pragma once

#include "editor/kit/document.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace tolvi::editor {

// What a pass over the whole document made of each node, kept against the
// node as it was then: the next pass makes it again only for the nodes that
// changed since, so a keystroke costs one paragraph's work, not the scene's.
// Key is what the result depends on (the node, or only its text); comparing
// an untouched node with its kept copy is cheap, since they share their data.
// UI thread only.
template<typename Key, typename T>
class NodeMemo
{
public:
    // The result for the node at `index` of the document in this pass. A node
    // still where the last pass saw it is found without a lookup.
    template<typename Make>
    T get(int index, const QString &nodeId, const Key &key, Make &&make)
    {
        if (index < m_inOrder.size()) {
            const Kept &at = m_inOrder.at(index);
            if (at.id == nodeId && at.key == key)
                return at.value;
        }
        Kept found;
        if (const auto kept = m_byId.constFind(nodeId); kept != m_byId.cend() && kept->key == key) {
            found = *kept;
        } else {
            found = Kept{nodeId, key, make()};
            m_byId.insert(nodeId, found);
        }
        if (index >= m_inOrder.size())
            m_inOrder.resize(index + 1);
        m_inOrder[index] = found;
        return found.value;
    }

    // After a pass: forgets the nodes no longer in document once they
    // outnumber the live ones.
    void endPass(const kit::Document &document)
    {
        if (m_inOrder.size() > document.nodeCount())
            m_inOrder.resize(document.nodeCount());
        if (m_byId.size() <= 2 * document.nodeCount() + 64)
            return;
        QHash<QString, Kept> live;
        for (const kit::Node &n : document.nodes()) {
            if (const auto kept = m_byId.constFind(n.id); kept != m_byId.cend())
                live.insert(n.id, *kept);
        }
        m_byId = std::move(live);
    }

private:
    struct Kept
    {
        QString id;
        Key key{};
        T value{};
    };
    QList<Kept> m_inOrder; // by the node's index in the last pass
    QHash<QString, Kept> m_byId;
};

// A sum over the document's nodes of one number each (words, script lines),
// kept up to date from the ids of the nodes a change touched: a keystroke
// counts its own paragraph again, not the scene. The first sum, and any sum
// while two nodes share an id, takes every node. UI thread only.
class NodeTally
{
public:
    // `touched` holds every node inserted, removed or changed since the last
    // call, or is null for a sum over every node. `of` gives one node's number.
    template<typename Of>
    int total(const kit::Document &document, const QSet<QString> *touched, Of &&of)
    {
        if (!touched || !m_known || document.hasRepeatedIds()) {
            m_of.clear();
            m_total = 0;
            for (int i = 0; i < document.nodeCount(); ++i) {
                const int n = of(document.nodeAt(i), i);
                m_of.insert(document.nodeAt(i).id, n);
                m_total += n;
            }
            m_known = !document.hasRepeatedIds();
            return m_total;
        }
        for (const QString &id : *touched) {
            if (const auto kept = m_of.constFind(id); kept != m_of.cend()) {
                m_total -= *kept;
                m_of.erase(kept);
            }
            const int i = document.indexOf(id);
            if (i < 0)
                continue;
            const int n = of(document.nodeAt(i), i);
            m_of.insert(id, n);
            m_total += n;
        }
        return m_total;
    }

private:
    QHash<QString, int> m_of; // by node id
    int m_total = 0;
    bool m_known = false;
};

} // namespace tolvi::editor
