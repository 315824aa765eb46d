#pragma once

#include "editor/kit/document.h"
#include "editor/state/editorstate.h"
#include "narration/audioprerendererport.h"

#include "common/clock.h"
#include "common/state/subscription.h"

#include <QCoroTask>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include <QMenu>

namespace tolvi::shell {
class SettingsCubit;
}
namespace tolvi::plan {
class PlanNotesCubit;
}

namespace tolvi::editor {

class AiMarksLayer;
class EditorBloc;
class EditorView;

// An entry of the paragraph menu: its text, the value it answers and its
// key; a divider goes before it when `dividerBefore`.
struct ParagraphMenuEntry
{
    QString text;
    QString value;
    QString key;
    bool enabled = true;
    bool dividerBefore = false;

    bool operator==(const ParagraphMenuEntry &) const = default;
    // Entries are this high, dividers `dividerHeight`.
    static constexpr int height = 48;
    static constexpr int dividerHeight = 16;
};

// The open document on the Write screen, for one document revision of the
// editor state (the screen makes a new one for each): the editor view over
// the state's editor in the stylesheet of the settings, the AI-mark layer,
// the scroll it was left at, the keyboard focus, Ctrl+Page Up and Ctrl+Page
// Down to the neighbouring scenes, the paragraph menu on a right click, and
// the rendered-audio marks of the pre-renderer kept on the text.
//
// The editor holder and the settings are found through the parent's
// Providers; the pre-renderer, the plan notes, the clock (the system clock
// without one), the project session and the performances dialog when they
// are there. Every step that waits checks afterwards that the view is still
// shown and the document's editor is still the same. UI thread only.
class WriteEditor : public QWidget
{
    Q_OBJECT
public:
    // `state` must hold an editor.
    WriteEditor(const EditorState &state, bool takeFocus, QWidget *parent);
    ~WriteEditor() override;

    EditorView *view() const { return m_view; }
    AiMarksLayer *aiMarksLayer() const { return m_layer; }
    const std::shared_ptr<EditorOps> &ops() const { return m_ops; }
    // Set once the first frame was handled; scrolls are reported from then.
    bool isReady() const { return m_ready; }
    // The paragraph menu while it is open, else null.
    QMenu *openMenu() const { return m_menu; }
    // Rendered-marks passes that asked the pre-renderer (for tests).
    int renderedPasses() const { return m_passesRun; }

    // Opens the paragraph menu at a global point for the document position
    // nearest to it; with `at`, for that position, and the caret stays.
    void openParagraphMenu(QPoint global, std::optional<kit::DocumentPosition> at = std::nullopt);

    // The name of the speaker marked at `at` (the plan notes' codex entry, or
    // "a character" for an id the codex lacks); none without a mark.
    static std::optional<QString> speakerAt(const EditorOps &ops, const kit::DocumentPosition &at,
                                            const plan::PlanNotesCubit *notes);
    // Whether `at` lies in the selection, both ends included, all in one node.
    static bool contains(const kit::DocumentSelection &selection, const kit::DocumentPosition &at);

    // The menu's entries, in order, for what was gathered at the position.
    struct Gathered
    {
        bool speakerEntry = false;
        std::optional<QString> speakerName;
        bool sayAs = false;
        std::optional<QString> replacement;
        bool pronounceAs = false;
        QList<ParagraphMenuEntry> aiEntries;
        bool segment = false;
        int takes = 0;
        bool making = false;
    };
    static QList<ParagraphMenuEntry> menuEntries(const Gathered &gathered);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct RenderKey
    {
        int revision = 0;
        int planNotes = 0;
        QString text;
        bool prerender = true;
        bool operator==(const RenderKey &) const = default;
    };

    void firstFrame();
    bool sceneKeys(QKeyEvent *event);
    bool scriptKeys(QKeyEvent *event);
    void followSettings();
    void followState(const EditorState &state);
    void restyle();
    void showAiMarks();
    void watchRendered();
    void markRendered(bool soon);
    RenderKey renderKey() const;
    void applyRendered(const QList<narration::RenderedSpan> &spans);
    static QCoro::Task<void> renderPass(QPointer<WriteEditor> self);
    Gathered gather(const kit::DocumentPosition &at);
    void act(const QString &value, const kit::DocumentPosition &at, const std::optional<narration::SegmentAt> &segment);
    static QCoro::Task<void> paragraphMenu(QPointer<WriteEditor> self, QPoint global, kit::DocumentPosition at,
                                           bool given);
    QMenu *makeMenu(const QList<ParagraphMenuEntry> &entries);

    std::shared_ptr<EditorOps> m_ops;
    std::shared_ptr<DocumentMapping> m_mapping;
    std::optional<QString> m_docId;
    bool m_isScript = false;
    double m_initialScroll = 0.0;
    bool m_takeFocus = false;

    EditorBloc &m_bloc;
    shell::SettingsCubit &m_settings;
    narration::AudioPrerendererPort *m_prerenderer = nullptr;
    plan::PlanNotesCubit *m_notes = nullptr;
    Clock &m_clock;

    EditorView *m_view;
    AiMarksLayer *m_layer;
    bool m_ready = false;
    bool m_firstFrameAsked = false;
    QPointer<QMenu> m_menu;

    // What the styles were last built from.
    double m_fontScale = 1.0;
    bool m_speakerColours = true;
    bool m_aiVisible = false;
    QSet<QString> m_aiMarks;
    bool m_prerender = true;

    Subscription m_settingsSub;
    Subscription m_stateSub;
    Subscription m_prerendererSub;
    Subscription m_notesSub;
    int m_editRevision = 0;
    int m_renderRevision = 0;
    int m_planNotesCounter = 0;
    std::unique_ptr<ClockTimer> m_markTimer;
    std::optional<RenderKey> m_lastKey;
    int m_passesStarted = 0;
    int m_passesRun = 0;
};

} // namespace tolvi::editor
