#pragma once

#include "format/structure.h"

#include <QString>
#include <QToolButton>

#include <optional>

class QWidget;

namespace tolvi::editor {

// The text document `step` places away from `docId` in draft order (the
// draft's text documents depth first, a document before its children), or
// none: outside the draft, or past either end (there is no wrap-around).
std::optional<QString> neighbourScene(const format::Structure &structure, const QString &docId, int step);

// Opens the neighbouring scene of the open document. The editor holder and
// the project session are found through `context`'s Providers; nothing
// happens without an open project, an open document or a neighbour.
void stepScene(QWidget *context, int step);

// The header's arrow to the previous (step < 0) or next scene. It reads the
// project's structure when it is made, so a changed structure shows when
// the header is built again.
class SceneStepButton : public QToolButton
{
    Q_OBJECT
public:
    SceneStepButton(const QString &docId, int step, QWidget *parent);

    const std::optional<QString> &neighbour() const { return m_neighbour; }

private:
    std::optional<QString> m_neighbour;
};

} // namespace tolvi::editor
