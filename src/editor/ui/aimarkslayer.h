#pragma once

#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>

namespace tolvi::editor {

class EditorView;

// The sparkles beside the paragraphs the assistant wrote: one small child
// per marked node, placed again on every relayout and scroll of the view.
// Neither the layer nor a sparkle takes the mouse, so a click on one reaches
// the text beneath.
class AiMarksLayer : public QWidget
{
    Q_OBJECT
public:
    explicit AiMarksLayer(EditorView *view);

    void setMarks(const QSet<QString> &nodeIds, const QColor &color);
    const QSet<QString> &marks() const { return m_ids; }
    // Sparkle size and where it sits against offset 0 of its node.
    static constexpr int size = 13;
    static constexpr int left = 4;
    static constexpr int below = 3;

    void relayout();

private:
    EditorView *m_view;
    QSet<QString> m_ids;
    QColor m_color;
    QHash<QString, QWidget *> m_sparkles;
};

} // namespace tolvi::editor
