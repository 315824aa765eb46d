#pragma once

#include "contentsrules.h"
#include "contentstree.h"

#include "common/state/subscription.h"
#include "contents/binderbloc.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tolvi {
class Providers;
}
namespace tolvi::ai {
class AiRequestCubitPort;
}
namespace tolvi::data {
class BinderRepository;
}
namespace tolvi::dictation {
class DictationPort;
}
namespace tolvi::editor {
class EditorBloc;
}
namespace tolvi::narration {
class AudioPrerendererPort;
}
namespace tolvi::shell {
class AdSlot;
class BinderRevealEntry;
class SettingsCubit;
} // namespace tolvi::shell

namespace tolvi::contents::ui {

class BinderTree;
class GlyphButton;
class NewSpeedDial;
class RoundButton;

// What the Contents tab works with. The four references must outlive the
// screen; the rest may be null (not available in this build).
struct ContentsDeps
{
    BinderBloc &binder;
    editor::EditorBloc &editor;
    shell::SettingsCubit &settings;
    data::BinderRepository &binderRepo;
    ai::AiRequestCubitPort *ai = nullptr;
    narration::AudioPrerendererPort *prerenderer = nullptr;
    dictation::DictationPort *dictation = nullptr;
    const Providers *providers = nullptr;

    // From the root's values; BinderBloc, EditorBloc, SettingsCubit and
    // BinderRepository must be there.
    static ContentsDeps from(const Providers &providers);
};

// The binder's reveal for the project title button of the other tabs.
shell::BinderRevealEntry binderRevealEntry(BinderBloc &binder);

// The Contents tab: the binder as an indented tree, move mode, the trash,
// the binder's messages and the new-item buttons. Every change is an event
// on the binder holder; the screen keeps no state of its own beyond its
// widgets. UI thread.
class ContentsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ContentsScreen(ContentsDeps deps, QWidget *parent = nullptr);
    ~ContentsScreen() override;

    BinderTree *tree() const { return m_tree; }
    NewSpeedDial *dial() const { return m_dial; }

    // Called on every row menu request (the button and the secondary click)
    // before the menu opens at `global`.
    std::function<void(const QString &id, const QPoint &global)> onRowMenu;
    // Counts the row menu requests, for the checks that a gesture reached it.
    int rowMenuRequests() const { return m_rowMenuRequests; }

    static constexpr int hintMs = 4000;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void onBinder(const BinderState &previous, const BinderState &state);
    void rebuildTree();
    void refreshChrome();
    void refreshAudio();
    void placeFabs();
    QWidget *makeRow(int modelRow);
    RowLook lookOf(const format::FlatNode &row) const;

    void tap(const QString &id);
    void openInEditor(const QString &id);
    void go(const QString &location);
    void push(const QString &location);
    void rowMenu(const QString &id, const QPoint &global);
    // The row menu (rowmenuactions.cpp): the pop-up and what its entries do.
    void showRowMenu(const QString &id, const QPoint &global);
    void rowChosen(const QString &id, const QString &value);
    bool rowShown(const QString &id) const;
    void renderAudioFor(const QString &id);
    void startSummary(const QString &id);
    void startContinuity(const QString &id);
    void openInspector(const QString &id);
    void notAvailable(const QString &what);
    void dragEnded(int oldRow, int newRow);
    void showSnack(const QString &text, const QString &key, std::chrono::milliseconds duration,
                   std::function<void()> undo = {});
    QCoro::Task<void> showTrashSheet(QString id);
    QCoro::Task<void> confirmEmptyTrash();
    QCoro::Task<void> moveTo();
    QCoro::Task<void> newFolder();
    void newScene();
    void dictateNew();
    void rebuildFabs();

    ContentsDeps m_deps;
    BinderState m_shown;
    QWidget *m_appBar;
    QLabel *m_title;
    QPushButton *m_done;
    GlyphButton *m_ai;
    GlyphButton *m_find;
    QStackedWidget *m_body;
    QProgressBar *m_progress;
    QWidget *m_content;
    BinderTree *m_tree;
    QWidget *m_moveBar;
    QList<QWidget *> m_moveButtons;
    shell::AdSlot *m_ad = nullptr;
    QWidget *m_fabs = nullptr;
    NewSpeedDial *m_dial = nullptr;
    RoundButton *m_mic = nullptr;
    QString m_fabsKey;
    int m_rowMenuRequests = 0;
    Subscription m_binderSub, m_editorSub, m_settingsSub, m_audioSub;
    // The scenes of the last "Render audio now" while they wait or render:
    // when they stop waiting without their audio, the row's request failed
    // and the pre-renderer's problem says why.
    QSet<QString> m_audioAsked;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The page of the "/contents" route: the screen over the root's holders, or,
// while the root provides no binder, a sentence saying the tab is not
// available yet.
QWidget *makeContentsPage();

} // namespace tolvi::contents::ui
