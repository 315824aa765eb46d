#pragma once

#include "plan/ai/ghostideas.h"

#include "data/changesetapplier.h"

#include <QCoroTask>
#include <QFrame>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QPainter;

namespace tolvi::plan {

// How accepted ideas are applied and taken back: the application passes the
// changeset applier's apply and undo.
using ApplyChangeset = std::function<QCoro::Task<data::AppliedChangeset>(data::Changeset, QSet<QString>)>;
using UndoChangeset = std::function<QCoro::Task<bool>(QString)>;

struct GhostChangesets
{
    ApplyChangeset apply;
    UndoChangeset undo;

    // The two of one applier, which the functions keep alive.
    static GhostChangesets over(std::shared_ptr<data::ChangesetApplier> applier);
    // What `context`'s Providers hold: a GhostChangesets when registered, else
    // an applier over the registered AppDatabase, ProjectSession and
    // ProjectRepository.
    static GhostChangesets of(QWidget *context);
};

// Applies the offered ideas, then ends the request, reloads the map and
// offers "Undo" in the snack bar "Added <n> idea(s)". An apply the applier
// refuses says so (with " Nothing was changed.") and keeps the request, so
// the bar stays; any other failure passes on. The MindMapCubit and the AI
// request holder come from `context`'s Providers.
QCoro::Task<void> acceptGhostIdeas(QWidget *context, GhostIdeas ghosts, ApplyChangeset apply, UndoChangeset undo);
// Ends the request and says that nothing was written.
void rejectGhostIdeas(QWidget *context);

// One proposed idea, distinct from real ones: its text in `primary` on a
// light `primary` tint inside a dashed `primary` outline, and its nested
// sub-ideas listed under it in smaller type. `size` is its least height; in
// the bubble view it is 24 and the chip is centred. Key "mm.ghost." + item id.
class GhostIdeaChip : public QWidget
{
public:
    GhostIdeaChip(GhostIdeas ghosts, MindMapAddPtr item, bool inBubbles, int size = 24, QWidget *parent = nullptr);

    const MindMapAddPtr &item() const { return m_item; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The chip's look, shared with the bubble view's ghost bubbles.
    static qreal heightFor(const data::MindMapEditItem &item, qreal width, int size);
    static void paint(QPainter &painter, const QRectF &rect, const data::MindMapEditItem &item, int size,
                      bool centred);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    GhostIdeas m_ghosts;
    MindMapAddPtr m_item;
    bool m_inBubbles;
    int m_size;
};

// The bar above the map while ideas are offered ("mm.ghost.bar"): "✨ <n>
// proposed idea(s) for “<idea>”" and "Try again", "Reject all" and
// "Accept all".
class GhostIdeasBar : public QFrame
{
public:
    GhostIdeasBar(GhostIdeas ghosts, const QString &ideaText, QWidget *parent = nullptr);

    QString line() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    GhostIdeas m_ghosts;
    QString m_line;
};

} // namespace tolvi::plan
