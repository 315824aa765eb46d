#pragma once

#include "shell/ui/stepsentries.h"

#include "ai/values/aimode.h"
#include "common/state/subscription.h"
#include "plan/stepscubit.h"
#include "plan/ui/summarycard.h"

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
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
namespace tolvi::editor {
class EditorBloc;
}
namespace tolvi::shell {
class ChoiceChip;
class SafeTextField;
class SettingsCubit;
} // namespace tolvi::shell

namespace tolvi::plan::ui {

// What the Steps screen reads and drives; the holders outlive it.
struct StepsDeps
{
    StepsCubit &steps;
    shell::SettingsCubit &settings;
    // None: requests say the assistant is not available.
    ai::AiRequestCubitPort *ai = nullptr;
    // None: notes open on the Write tab without being loaded.
    editor::EditorBloc *editor = nullptr;

    // None while the window provides no steps holder or no settings.
    static std::optional<StepsDeps> from(const Providers &providers);
};

// "todo", "done", "partial", "outOfDate".
QString progressName(StepProgress progress);
// Why a step's card cannot run in that AI mode; none when it can.
std::optional<QString> blockingReason(StoryStep step, ai::AiMode mode);

class StepsScreen;

// One step's card: its number, status icon, label and "Next" on the next
// card, then the description, the status detail, the blocking reason and
// the step's actions. The controls are made once and follow each state.
class StepCard : public QFrame
{
    Q_OBJECT
public:
    StepCard(StepsScreen &screen, int number, StoryStep step, QWidget *parent = nullptr);

    void setState(const StepStatus &status, const StepsState &state, ai::AiMode mode);
    StoryStep step() const { return m_step; }
    bool isNext() const { return m_next; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPushButton *button(const QString &key, QWidget *parent);
    void setIcon(StepProgress progress);
    void colour();

    StepsScreen &m_screen;
    StoryStep m_step;
    bool m_next = false;
    std::optional<StepProgress> m_iconFor;
    std::optional<NextScene> m_scene;
    QHBoxLayout *m_header;
    QWidget *m_icon = nullptr;
    QLabel *m_nextLabel;
    QLabel *m_detail;
    QLabel *m_reason;
    QPushButton *m_main = nullptr;
    QPushButton *m_second = nullptr;
    QLabel *m_noScene = nullptr;
    QList<shell::ChoiceChip *> m_checks;
};

// The screen of "/steps" ("steps.screen"): the intro, then one card per step
// in step order. It loads the steps every time it opens and follows the
// holder's states and the AI mode.
class StepsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StepsScreen(StepsDeps deps, QWidget *parent = nullptr);
    ~StepsScreen() override;

    const QList<StepCard *> &cards() const { return m_cards; }

    // Records the step's run and sends its request to the whole book.
    QCoro::Task<void> ask(StoryStep step, std::optional<StoryCheck> check = std::nullopt, bool redo = false);
    // Asks first; only a yes with the card still shown rewrites the synopses.
    QCoro::Task<void> redoChapters(QPointer<StepCard> card);
    // The Synopsis note, made when missing, opened while the card is shown.
    QCoro::Task<void> openSynopsis(QPointer<StepCard> card);
    void openNote(const QString &noteId);
    void chooseStyle();
    void writeScene(const QString &nodeId);

private:
    void render();
    void fail(const QString &text);

    StepsDeps m_deps;
    QStackedWidget *m_body;
    QVBoxLayout *m_column;
    QList<StepCard *> m_cards;
    Subscription m_stepsSub;
    Subscription m_settingsSub;
};

// The page of the "/steps" route: the screen over the window's holders once
// it is shown, or a sentence saying the steps are not available yet.
QWidget *makeStepsPage();

// The style sheet's content: the working choices, chips that pick or clear,
// "Anything else" and "Save the Style note", which closes the sheet only
// once the note is saved.
class StyleSheetView : public QWidget
{
    Q_OBJECT
public:
    StyleSheetView(StepsCubit &steps, QWidget *parent = nullptr);

    const StyleChoices &choices() const { return m_choices; }

private:
    void refresh();
    QCoro::Task<void> save();

    StepsCubit &m_steps;
    StyleChoices m_choices;
    QList<QList<shell::ChoiceChip *>> m_chips;
    shell::SafeTextField *m_extra;
    QPushButton *m_save;
    QLabel *m_error;
};

// Shows the style sheet over `context`'s window; completes when it closes.
QCoro::Task<void> showStyleSheet(QWidget *context, StepsCubit &steps);

// The Plan tab's card that leads to "/steps" ("plan.steps"): how many steps
// are done and which is next. It loads the steps when first shown and
// nothing is loaded yet.
class StepsSummaryCard : public SummaryCard
{
    Q_OBJECT
public:
    explicit StepsSummaryCard(StepsCubit &steps, QWidget *parent = nullptr);

    QString title() const;
    static QString titleOf(const StepsState &state);
    static QString subtitleOf(const StepsState &state);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showState(const StepsState &state);

    StepsCubit &m_steps;
    bool m_shownOnce = false;
    QLabel *m_title;
    Subscription m_sub;
};

// Records a run of the scenes step and sends the request that writes the
// binder node's scene from its synopsis, with the steps holder and the AI
// request holder of `context`'s window.
QCoro::Task<void> writeSceneFromSynopsis(QWidget *context, QString nodeId);
// The label of the menu entry that writes the document from its synopsis:
// none for a Plan note or codex entry, outside Full AI, without a project,
// or for a node that is missing, has no file or no synopsis.
std::optional<QString> writeFromSynopsisLabel(QWidget *context, const QString &documentId,
                                              std::optional<bool> hasText = std::nullopt);
// Both, for the root to provide in the window's Providers.
WriteFromSynopsisEntry writeFromSynopsisEntry();

} // namespace tolvi::plan::ui
