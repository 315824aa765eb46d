#pragma once

#include "editor/kit/document.h"

#include <QHash>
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
    template<typename Make>
    T get(const QString &nodeId, const Key &key, Make &&make)
    {
        if (const auto kept = m_kept.constFind(nodeId); kept != m_kept.cend() && kept->key == key)
            return kept->value;
        T value = make();
        m_kept.insert(nodeId, {key, value});
        return value;
    }

    // Forgets the nodes no longer in document once they outnumber the live ones.
    void forgetRemoved(const kit::Document &document)
    {
        if (m_kept.size() <= 2 * document.nodeCount() + 64)
            return;
        QHash<QString, Kept> live;
        for (const kit::Node &n : document.nodes()) {
            if (const auto kept = m_kept.constFind(n.id); kept != m_kept.cend())
                live.insert(n.id, *kept);
        }
        m_kept = std::move(live);
    }

private:
    struct Kept
    {
        Key key;
        T value;
    };
    QHash<QString, Kept> m_kept;
};

} // namespace tolvi::editor
