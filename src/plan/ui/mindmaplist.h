#pragma once

#include "plan/ai/ghostideas.h"
#include "plan/mindmapcubit.h"
#include "plan/outlineplacement.h"

#include "ai/airequestcubitport.h"
#include "common/state/subscription.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace tolvi::plan {

class GhostIdeasBar;
class MindMapBubbles;
class MindMapList;

namespace detail {
class OutlineRowWidget;
struct EditChain;
} // namespace detail

// The one field ideas are typed in, shared by whichever row is being typed:
// Enter commits and opens the next row, Escape commits and stops, and Tab
// and Shift+Tab indent and outdent the idea being edited instead of moving
// the focus. Several pasted lines become one line.
class InlineIdeaField : public QLineEdit
{
public:
    explicit InlineIdeaField(MindMapList *list);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    MindMapList *m_list;
};

// The mind map as an indented list in which ideas are typed in place
// ("mm.list"). Each row ("mm.node." + id) sits in a list-mode drop target and
// holds its expander or dot, its text (the field while it is edited), its
// link buttons, a drag handle (not on the root) and its actions button. A
// click edits an idea; a long press or a right click opens its actions.
//
// Commits run one after another in the order made: each edit is handed to
// the holder only after the one before it has saved and published, so fast
// typing never builds on an old tree. An edit that fails says why in a snack
// bar, and the ones after it still run (an idea typed after a failed one goes
// where the failed one would have gone). The MindMapCubit and the rest of the
// actions' context come from the window's Providers.
class MindMapList : public QScrollArea
{
    Q_OBJECT
public:
    explicit MindMapList(QWidget *parent = nullptr);
    ~MindMapList() override;

    void setState(const MindMapState &state, std::optional<GhostIdeas> ghosts = std::nullopt);
    const MindMapState &state() const { return m_state; }

    QLineEdit *field() const { return m_field; }
    const std::optional<QString> &editing() const { return m_editing; }
    const std::optional<PendingRow> &pending() const { return m_pending; }
    // Edits committed and not yet saved and published.
    int unsavedEdits() const;

    void beginEdit(const QString &ideaId);
    void beginPending(PendingRow pending);
    // The field's keys.
    void commit(bool advance);
    void indentEdited(bool indent);
    void fieldLostFocus(Qt::FocusReason reason);

    static constexpr int indentPerLevel = 20;
    static constexpr int longPressMs = 500;

private:
    friend class detail::OutlineRowWidget;
    void rebuild();
    void arrange(const QList<QWidget *> &wanted);
    void openActions(const QString &ideaId);
    MindMapCubit *cubit() const;
    void placeField(QWidget *holder, QLayout *layout, int index, int depth);

    MindMapState m_state;
    std::optional<GhostIdeas> m_ghosts;
    QWidget *m_content;
    QVBoxLayout *m_rows;
    InlineIdeaField *m_field;
    QWidget *m_pendingRow;
    QWidget *m_addLine;
    QPushButton *m_addRow;
    QHash<QString, detail::OutlineRowWidget *> m_rowWidgets;
    QList<QWidget *> m_ghostRows;
    std::optional<QString> m_editing;
    std::optional<PendingRow> m_pending;
    std::shared_ptr<detail::EditChain> m_chain;
    bool m_rebuilding = false;
    bool m_committing = false;
};

// The mind map area of the Plan tab. With an unreadable map: its message and
// "Restore from snapshot", which opens the History. Otherwise the bubble view
// or the outline, with the bar of the ideas the AI offers above it. It
// follows the AI request holder of the window's Providers and rebuilds only
// when the request's phase, inline tag, changeset (by value) or set of
// rejected ids (by identity) changes.
class MindMapPanel : public QWidget
{
    Q_OBJECT
public:
    explicit MindMapPanel(QWidget *parent = nullptr);
    ~MindMapPanel() override;

    void setState(const MindMapState &state, bool bubbles);

    // How often the views were rebuilt.
    int builds() const { return m_builds; }
    MindMapList *outline() const { return m_list; }
    MindMapBubbles *bubbleView() const { return m_bubbles; }
    GhostIdeasBar *bar() const { return m_bar; }
    const std::optional<GhostIdeas> &ghosts() const { return m_shownGhosts; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Seen
    {
        ai::AiPhase phase;
        std::optional<QString> tag;
        std::optional<data::changes::Changeset> changeset;
        const void *rejected;
    };
    void attach();
    void requestChanged(const ai::AiRequestState &state);
    void rebuild();

    MindMapState m_state;
    bool m_showBubbles = false;
    bool m_hasState = false;
    ai::AiRequestCubitPort *m_request = nullptr;
    Subscription m_requestSub;
    std::optional<Seen> m_seen;
    std::optional<GhostIdeas> m_shownGhosts;
    QVBoxLayout *m_layout;
    QWidget *m_error = nullptr;
    GhostIdeasBar *m_bar = nullptr;
    MindMapList *m_list = nullptr;
    MindMapBubbles *m_bubbles = nullptr;
    int m_builds = 0;
};

} // namespace tolvi::plan
