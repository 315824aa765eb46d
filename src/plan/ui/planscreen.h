#pragma once

#include "plan/mindmapcubit.h"
#include "plan/plannotescubit.h"

#include "common/state/subscription.h"
#include "format/projecttype.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tolvi {
class Providers;
}
namespace tolvi::ai {
class AiRequestCubitPort;
}
namespace tolvi::data {
class ProjectSession;
}
namespace tolvi::editor {
class EditorBloc;
}
namespace tolvi::shell {
class AppShellCubit;
class SegmentedButton;
class SettingsCubit;
} // namespace tolvi::shell
namespace tolvi::voicelib {
class VoicesCubitPort;
}

namespace tolvi::plan {

class MindMapPanel;
class NotesList;
class StepsCubit;
class WorkflowCubit;

// What the Plan tab works with. The three references must outlive the
// screen; the rest may be null (not in this build).
struct PlanDeps
{
    PlanNotesCubit &notes;
    MindMapCubit &mindMap;
    shell::SettingsCubit &settings;
    shell::AppShellCubit *shell = nullptr;
    data::ProjectSession *session = nullptr;
    voicelib::VoicesCubitPort *voices = nullptr;
    ai::AiRequestCubitPort *ai = nullptr;
    editor::EditorBloc *editor = nullptr;
    WorkflowCubit *workflows = nullptr;
    StepsCubit *steps = nullptr;

    // From the root's values; PlanNotesCubit, MindMapCubit and SettingsCubit
    // must be there.
    static PlanDeps from(const Providers &providers);
};

// The Plan tab: the Notes and Mind map segments, a first-run view while the
// project has no plan at all, and in Full AI the steps and workflows cards.
// It owns no data: it follows the plan notes, mind map and settings holders
// and sends them its requests. The segment lives as long as the screen.
class PlanScreen : public QWidget
{
    Q_OBJECT
public:
    enum Segment { Notes = 0, MindMap = 1 };

    explicit PlanScreen(PlanDeps deps, QWidget *parent = nullptr);
    ~PlanScreen() override;

    Segment segment() const { return m_segment; }
    void setSegment(Segment segment);
    // No notes, no codex, no mind map and no mind map error, once both have loaded.
    bool isEmptyPlan() const;
    // The mind map shows as bubbles: the stored view, else from 700 logical
    // pixels of window width.
    bool showsBubbles() const;
    // The Mind map segment with bubbles over an existing map.
    bool wantsFullWidth() const;

    NotesList *notesList() const { return m_notesList; }
    MindMapPanel *mindMapPanel() const { return m_panel; }

    static constexpr int bubblesFrom = 700;

    // Asks for a note's title, makes the note and opens it on the Write tab.
    QCoro::Task<void> newNote();
    // Asks for the first sentence and starts the mind map with it.
    QCoro::Task<void> startMap();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildEmptyPlan();
    void rebuildCards();
    void placeFab();
    void syncFullWidth();
    format::ProjectType projectType() const;

    PlanDeps m_deps;
    Segment m_segment = Notes;
    bool m_loaded = false;
    QPointer<QWidget> m_watchedWindow;
    QWidget *m_ai;
    QWidget *m_toggle;
    QWidget *m_segmentsRow;
    shell::SegmentedButton *m_segments;
    QWidget *m_cards;
    QVBoxLayout *m_cardsLayout;
    QString m_cardsKey;
    QStackedWidget *m_content;
    QWidget *m_empty;
    QVBoxLayout *m_emptyCards;
    std::optional<format::ProjectType> m_emptyType;
    NotesList *m_notesList;
    MindMapPanel *m_panel;
    std::optional<MindMapState> m_panelState;
    bool m_panelBubbles = false;
    QWidget *m_startPage;
    QPushButton *m_fab;
    bool m_fullWidthPending = false;
    Subscription m_notesSub, m_mapSub, m_settingsSub, m_shellSub, m_projectSub;
};

// The page of the "/plan" route: the screen over the root's holders, or,
// while the root provides no plan holders, a sentence saying the tab is not
// available yet.
QWidget *makePlanPage();

} // namespace tolvi::plan
