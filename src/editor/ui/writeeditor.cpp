/*
 * Shows one open document for editing and keeps what surrounds its text up to date. The
 * constructor wires the view to the bloc, the settings, the theme and some optional services, and
 * copies the values it follows; the listeners compare against these copies and redo just the part
 * that changed. Marks for rendered audio come from a timed pass that asks the prerenderer and
 * applies the answer to the document. The paragraph menu gathers its entries, waits for a choice
 * and acts on it. Both of these are coroutines, so after each wait they check that the view and
 * its editor are still current.
 */
#include "writeeditor.h"

#include "aimarkactions.h"
#include "aimarkslayer.h"
#include "menuanswer.h"
#include "pronounceas.h"
#include "sayitas.h"
#include "scenenav.h"
#include "speakersheet.h"
#include "spokentargets.h"

#include "editor/attributions.h"
#include "editor/editorstylesheet.h"
#include "editor/kit/ui/editorview.h"
#include "editor/scriptops.h"
#include "editor/spokenmarks.h"
#include "editor/state/editorbloc.h"
#include "editor/systemrequests.h"

#include "common/providers.h"
#include "narration/audioprerendererport.h"
#include "narration/showperformances.h"
#include "plan/plannotescubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QAbstractTextDocumentLayout>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace std::chrono_literals;

namespace tolvi::editor {

namespace {

// Stands in when the codex gives no name, so the menu then reads "Spoken by a character…".
QString aCharacter() { return QStringLiteral("a character"); }
QString auditionUnavailable() { return QStringLiteral("Auditioning performances is not available yet."); }

// Rendered spans carry one of two attributions, so either one counts. applyRendered() asks this to
// learn whether an empty result still has old marks to clear.
bool hasRenderedMarks(const kit::Document &document)
{
    const kit::Attribution r0 = kit::Attribution::named(names::rendered0);
    const kit::Attribution r1 = kit::Attribution::named(names::rendered1);
    for (const kit::Node &n : document.nodes())
        for (const kit::AttributionSpan &s : n.text.spans())
            if (s.attribution == r0 || s.attribution == r1)
                return true;
    return false;
}

} // namespace

// The parent must already have Providers, and the state an editor; otherwise this throws
// std::logic_error. The prerenderer and the plan notes may be missing and are checked for null
// wherever they are used, while the system clock stands in for a missing clock. The view stays
// tied to the editor passed here: when the bloc moves to another one, followState() and the
// coroutines do nothing.
WriteEditor::WriteEditor(const EditorState &state, bool takeFocus, QWidget *parent)
    : QWidget(parent), m_ops(state.ops), m_mapping(state.mapping), m_docId(state.docId), m_isScript(state.isScript),
      m_initialScroll(state.initialScroll), m_takeFocus(takeFocus),
      m_bloc(Providers::of(parent) ? Providers::of(parent)->get<EditorBloc>()
                                   : throw std::logic_error("WriteEditor: no Providers")),
      m_settings(Providers::of(parent)->get<shell::SettingsCubit>()),
      m_prerenderer(Providers::of(parent)->find<narration::AudioPrerendererPort>()),
      m_notes(Providers::of(parent)->find<plan::PlanNotesCubit>()),
      m_clock(Providers::of(parent)->find<Clock>() ? *Providers::of(parent)->find<Clock>() : systemClock())
{
    if (!m_ops)
        throw std::logic_error("WriteEditor: the state has no editor");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new EditorView(this);
    layout->addWidget(m_view);
    m_layer = new AiMarksLayer(m_view);
    setFocusProxy(m_view);

    // These copies are the baseline for followSettings() and followState(). They are taken before
    // the listeners are added, so the first notification redoes only what differs from them.
    m_fontScale = m_settings.state().fontScale;
    m_speakerColours = m_settings.state().speakerColours;
    m_prerender = m_settings.state().prerenderAudio;
    m_aiVisible = AiMarkActions::visible(parent);
    m_aiMarks = state.aiMarks;
    m_editRevision = m_bloc.state().editRevision;
    // The text's colours are the view's own: a new theme restyles them.
    shell::followTheme(this, [this, made = false]() mutable {
        restyle();
        // The marks are shown once the view holds the text, further down.
        if (made)
            showAiMarks();
        made = true;
    });
    m_view->setEditor(m_ops);
    m_view->setScript(m_isScript);
    // Weak pointers, so the function held by the view does not keep the mapping or the editor
    // alive. Once either is gone, the new id is empty.
    const std::weak_ptr<DocumentMapping> mapping = m_mapping;
    const std::weak_ptr<EditorOps> ops = m_ops;
    m_view->setNewIdFunction([mapping, ops]() -> QString {
        const auto m = mapping.lock();
        const auto o = ops.lock();
        return m && o ? m->newNodeId(o->document()) : QString();
    });
    m_view->setKeyHandlers(
        {[this](QKeyEvent *e) { return sceneKeys(e); }, [this](QKeyEvent *e) { return scriptKeys(e); }});
    // A click with no text position near it opens no menu.
    m_view->setRightClick([this](QPoint global, std::optional<kit::DocumentPosition> nearest) {
        if (nearest)
            paragraphMenu(QPointer<WriteEditor>(this), global, *nearest, false);
    });
    m_view->setUndoRedo([this] { m_bloc.add(EditorUndoRequested{}); }, [this] { m_bloc.add(EditorRedoRequested{}); });
    m_view->installEventFilter(this);
    showAiMarks();

    // Scroll changes before firstFrame() is done come from layout and from restoring the saved
    // place, not from the reader, so they are not reported.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_ready)
            m_bloc.add(EditorScrolled{double(value)});
    });
    // The timer has to exist before watchRendered() below, which ends by starting it.
    m_markTimer = m_clock.createTimer([self = QPointer<WriteEditor>(this)] {
        if (self)
            renderPass(self);
    });
    m_settingsSub = m_settings.listen([this](const data::AppSettings &) { followSettings(); });
    m_stateSub = m_bloc.listen([this](const EditorState &s) { followState(s); });
    watchRendered();
}

WriteEditor::~WriteEditor()
{
    // An open menu's choice no longer has a view to act on.
    if (m_menu)
        m_menu->close();
}

// A widget can be shown many times, but the scroll and the focus are set up for the first show
// alone. The zero timer lets the show event finish before firstFrame() measures the document.
void WriteEditor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstFrameAsked)
        return;
    m_firstFrameAsked = true;
    QTimer::singleShot(0, this, &WriteEditor::firstFrame);
}

void WriteEditor::firstFrame()
{
    if (!isVisible())
        return;
    QScrollBar *bar = m_view->verticalScrollBar();
    // The whole document laid out, so the range is its real one.
    m_view->layOutWhole();
    // A fresh view starts at the top, wherever Qt scrolled to show the caret
    // while the text went in; only a positive scroll moves it.
    const double wanted = m_initialScroll > 0 && !std::isnan(m_initialScroll) ? m_initialScroll : 0.0;
    // With a maximum of 900, a saved scroll of 1200 ends at 900. A negative or NaN value has
    // already become 0.
    if (bar->maximum() > 0)
        bar->setValue(int(std::lround(std::clamp(wanted, 0.0, double(bar->maximum())))));
    // Set after setValue(), which emits valueChanged at once: set earlier, the restored scroll
    // would go back to the bloc as if the user had scrolled.
    m_ready = true;
    if (!m_takeFocus)
        return;
    m_view->setFocus(Qt::OtherFocusReason);
    // A second try, for the case that something else took the focus while the screen was settling.
    // It does nothing when the view has the focus already.
    m_clock.singleShot(600ms, this, [this] {
        if (isVisible() && m_takeFocus && !m_view->hasFocus())
            m_view->setFocus(Qt::OtherFocusReason);
    });
}

// Returns true for a repeat as well, although no step is made, so that the key counts as handled
// and the view does not page through the text.
bool WriteEditor::sceneKeys(QKeyEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    if (event->key() != Qt::Key_PageUp && event->key() != Qt::Key_PageDown)
        return false;
    // Held down, the keys step one scene: the repeats are swallowed here.
    if (!event->isAutoRepeat())
        stepScene(this, event->key() == Qt::Key_PageUp ? -1 : 1);
    return true;
}

// Shift is left out of the refused modifiers on purpose: Shift+Tab needs it, and so does "(" on
// many keyboards.
bool WriteEditor::scriptKeys(QKeyEvent *event)
{
    if (!m_isScript || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    ScriptOps script(*m_ops);
    // Tab steps the caret paragraph's element as the element chip does,
    // Shift+Tab back; the keyboard stays with the text.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        // Qt usually reports Shift+Tab as Key_Backtab; a plain Key_Tab with Shift held is taken
        // the same way.
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        const QString element = script.caretElement();
        script.setCaretElement(back ? cycleScriptElementBack(element) : cycleScriptElement(element));
        return true;
    }
    // "(" opening an empty dialogue line makes it a parenthetical; the
    // bracket itself is typed as usual.
    if (event->text() == u"(" && script.caretElement() == u"dialogue") {
        // A missing selection counts as a collapsed one. In a line that already holds "Well", the
        // bracket leaves the element as dialogue.
        const auto selection = m_ops->editor().composer().selection();
        const kit::Node *node = m_ops->document().nodeById(m_ops->caret().nodeId);
        if (node && node->text.length() == 0 && (!selection || selection->isCollapsed()))
            script.setCaretElement(QStringLiteral("parenthetical"));
    }
    return false;
}

// Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes the key
// arrive as an ordinary key press, which then reaches sceneKeys().
bool WriteEditor::eventFilter(QObject *watched, QEvent *event)
{
    // The editor's own scene keys come before the window's shortcuts for
    // them, so that their repeats are the editor's to swallow.
    if (watched == m_view && event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->modifiers() & Qt::ControlModifier)
            && (key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown)) {
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on every settings change, so each group is compared first. The copies are updated before
// restyle() and showAiMarks() are called, because those read the members and not the settings.
void WriteEditor::followSettings()
{
    const data::AppSettings &s = m_settings.state();
    if (s.fontScale != m_fontScale || s.speakerColours != m_speakerColours) {
        m_fontScale = s.fontScale;
        m_speakerColours = s.speakerColours;
        restyle();
    }
    const bool aiVisible = AiMarkActions::visible(this);
    if (aiVisible != m_aiVisible) {
        m_aiVisible = aiVisible;
        showAiMarks();
    }
    if (s.prerenderAudio != m_prerender) {
        m_prerender = s.prerenderAudio;
        markRendered(true);
    }
}

// Changed text asks for a pass with the longer delay, since more typing is likely to follow.
void WriteEditor::followState(const EditorState &state)
{
    if (state.ops != m_ops)
        return;
    if (state.aiMarks != m_aiMarks) {
        m_aiMarks = state.aiMarks;
        showAiMarks();
    }
    if (state.editRevision != m_editRevision) {
        m_editRevision = state.editRevision;
        markRendered(false);
    }
}

// Uses the stored font scale and speaker colours, so a caller that changes them must store them
// first. The colours are looked up anew each time, which is why a theme change needs no more than
// this call.
void WriteEditor::restyle()
{
    const auto &colors = shell::TolviThemeX::colors(this);
    m_view->setStylesheet(buildEditorStylesheet(colors, m_isScript, m_speakerColours, m_fontScale),
                          shell::tolviColor(colors.primary, 0.22), shell::tolviColor(colors.accent),
                          shell::tolviColor(colors.background));
}

// Hands the layer the full set each time. With the marks hidden, or without a mapping, that set is
// empty. Marks are kept by paragraph and the layer works by node, hence the mapping.
void WriteEditor::showAiMarks()
{
    QSet<QString> nodes;
    if (m_aiVisible && m_mapping)
        for (const QString &paragraph : std::as_const(m_aiMarks))
            nodes.insert(m_mapping->nodeIdForParagraph(paragraph));
    m_layer->setMarks(nodes, shell::tolviColor(shell::TolviThemeX::colors(this).primary, 0.55));
}

// The prerenderer's state can change without its revision changing, and such notifications are
// skipped. The notes have no revision to compare here, so each notification raises a counter that
// is part of the RenderKey; without it the next pass would find an equal key and stop. The last
// call asks for the first pass.
void WriteEditor::watchRendered()
{
    if (m_prerenderer) {
        m_renderRevision = m_prerenderer->state().revision;
        m_prerendererSub = m_prerenderer->listen([this](const narration::AudioPrerendererState &s) {
            if (s.revision == m_renderRevision)
                return;
            m_renderRevision = s.revision;
            markRendered(true);
        });
    }
    if (m_notes)
        m_notesSub = m_notes->listen([this](const plan::PlanNotesState &) {
            ++m_planNotesCounter;
            markRendered(true);
        });
    markRendered(true);
}

// Without delay for a change of setting, render revision or notes, after one second for an edit.
// Even the zero delay goes through the timer, so no pass starts inside the caller.
void WriteEditor::markRendered(bool soon)
{
    m_markTimer->start(soon ? 0us : std::chrono::microseconds(1s));
}

// Everything a pass depends on, so that equal keys mean there is nothing new to ask. The rendered
// marks themselves are left out; otherwise applying them would change the key and cause another
// pass. A node without text adds an empty line: "A", an image and "B" give "A\n\nB".
WriteEditor::RenderKey WriteEditor::renderKey() const
{
    RenderKey key;
    key.revision = m_prerenderer ? m_prerenderer->state().revision : 0;
    key.planNotes = m_planNotesCounter;
    key.prerender = m_settings.state().prerenderAudio;
    QStringList texts;
    texts.reserve(m_ops->document().nodeCount());
    for (const kit::Node &n : m_ops->document().nodes())
        texts.append(n.holdsText() ? n.text.text() : QString());
    key.text = texts.join(u'\n');
    return key;
}

// An empty list is still sent when the document carries marks, because that is how they are
// removed, for example after prerendering is switched off.
void WriteEditor::applyRendered(const QList<narration::RenderedSpan> &spans)
{
    QList<RenderedSpan> marks;
    marks.reserve(spans.size());
    for (const narration::RenderedSpan &s : spans)
        marks.append(RenderedSpan{s.nodeId, s.start, s.end, s.parity});
    // Nothing to clear and nothing to show: the history stays as it is.
    if (marks.isEmpty() && !hasRenderedMarks(m_ops->document()))
        return;
    m_ops->editor().execute(std::make_shared<const SetRenderedRequest>(std::move(marks)));
}

// Works through `self` instead of `this`, because the view can be destroyed during the wait. The
// local `ops` keeps the editor alive for the prerenderer and serves afterwards to tell whether the
// bloc has moved to another one.
QCoro::Task<void> WriteEditor::renderPass(QPointer<WriteEditor> self)
{
    if (!self || self->m_bloc.state().ops != self->m_ops)
        co_return;
    const std::shared_ptr<EditorOps> ops = self->m_ops;
    const RenderKey key = self->renderKey();
    if (self->m_lastKey == key)
        co_return;
    // Stored before the wait, so that a second request with the same key ends above instead of
    // asking again while this one is still under way.
    self->m_lastKey = key;
    // If pass 3 is waiting when pass 4 starts, pass 3 finds 4 in the counter on its return and
    // drops its spans, which belong to an older key.
    const int pass = ++self->m_passesStarted;
    QList<narration::RenderedSpan> spans;
    // With prerendering off, or no prerenderer, the spans stay empty and the pass only clears old
    // marks.
    if (key.prerender && self->m_prerenderer) {
        ++self->m_passesRun;
        auto asking = self->m_prerenderer->renderedSpans(ops, self->m_docId.value_or(QString()));
        spans = co_await asking;
    }
    // A newer pass, or another editor, has the last word.
    if (!self || pass != self->m_passesStarted || self->m_bloc.state().ops != ops)
        co_return;
    self->applyRendered(spans);
}

// Both ends count as inside, and the selection may run backwards: with base 9 and extent 4,
// offsets 4 to 9 are inside. A selection reaching over several nodes gives false, even for a
// position in its middle.
bool WriteEditor::contains(const kit::DocumentSelection &selection, const kit::DocumentPosition &at)
{
    if (selection.base.nodeId != at.nodeId || selection.extent.nodeId != at.nodeId)
        return false;
    if (!at.position.isText() || !selection.base.position.isText() || !selection.extent.position.isText())
        return false;
    const int a = selection.base.position.offset;
    const int b = selection.extent.position.offset;
    const int o = at.position.offset;
    return o >= std::min(a, b) && o <= std::max(a, b);
}

std::optional<QString> WriteEditor::speakerAt(const EditorOps &ops, const kit::DocumentPosition &at,
                                              const plan::PlanNotesCubit *notes)
{
    const kit::Node *node = ops.document().nodeById(at.nodeId);
    if (!node || !node->holdsText() || !at.position.isText() || node->text.isEmpty())
        return std::nullopt;
    // A position can lie behind the last character: in "Hi", offset 2 becomes index 1 and takes
    // the speaker of the "i". Empty text has been turned away above, as it would leave the clamp
    // with an upper bound of -1.
    const int index = std::clamp(at.position.offset, 0, node->text.length() - 1);
    for (const kit::Attribution &a : node->text.attributionsAt(index)) {
        const auto *speaker = a.as<SpeakerAttribution>();
        if (!speaker)
            continue;
        if (notes)
            for (const format::CodexEntry &entry : notes->state().codex)
                if (entry.id == speaker->characterId())
                    return entry.name;
        return aCharacter();
    }
    return std::nullopt;
}

// Builds the list from the gathered facts alone, without touching the editor. The order here is
// the order in the menu.
QList<ParagraphMenuEntry> WriteEditor::menuEntries(const Gathered &g)
{
    QList<ParagraphMenuEntry> entries;
    if (g.speakerEntry)
        entries.append({g.speakerName ? QStringLiteral("Spoken by ") + *g.speakerName + QStringLiteral("\u2026")
                                      : QStringLiteral("Speaker\u2026"),
                        QStringLiteral("speaker"), QStringLiteral("write.ctx.speaker")});
    if (g.sayAs)
        entries.append({g.replacement ? QStringLiteral("Said as \u201c") + *g.replacement
                                            + QStringLiteral("\u201d\u2026")
                                      : QStringLiteral("Say it as\u2026"),
                        QStringLiteral("sayAs"), QStringLiteral("write.ctx.sayAs")});
    if (g.pronounceAs)
        entries.append({QStringLiteral("Pronounce as\u2026"), QStringLiteral("pronounceAs"),
                        QStringLiteral("write.ctx.pronounceAs")});
    for (int i = 0; i < g.aiEntries.size(); ++i) {
        ParagraphMenuEntry e = g.aiEntries[i];
        // Only the first of these entries can get a divider, and only when the speaker entry is
        // shown.
        e.dividerBefore = i == 0 && g.speakerEntry;
        entries.append(e);
    }
    // A segment that has takes can be played and auditioned; one without any can only be made.
    // Where no segment was found, neither group appears.
    if (g.segment && g.takes > 0) {
        entries.append({QStringLiteral("Play this audio"), QStringLiteral("audio.play"),
                        QStringLiteral("write.ctx.audio.play"), true, true});
        entries.append({QStringLiteral("Audition performances\u2026"), QStringLiteral("audio.audition"),
                        QStringLiteral("write.ctx.audio.audition")});
    }
    // While the audio is being made the entry stays visible but disabled, so it shows the progress
    // and cannot be chosen twice.
    if (g.segment && g.takes == 0)
        entries.append({g.making ? QStringLiteral("Making this audio\u2026") : QStringLiteral("Make this audio now"),
                        QStringLiteral("audio.make"), QStringLiteral("write.ctx.audio.make"), !g.making, true});
    // Nothing above a divider: it has nothing to divide.
    if (!entries.isEmpty())
        entries.first().dividerBefore = false;
    return entries;
}

QMenu *WriteEditor::makeMenu(const QList<ParagraphMenuEntry> &entries)
{
    // On the window, so a view replaced while the menu is open does not take
    // the menu with it mid-choice.
    auto *menu = new QMenu(window());
    menu->setObjectName(QStringLiteral("write.ctx"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyle(menuRowStyle());
    menu->setFont(shell::interFont(15));
    for (const ParagraphMenuEntry &e : entries) {
        if (e.dividerBefore)
            menu->addSeparator();
        QAction *action = menu->addAction(e.text);
        // Two separate names: the key, such as "write.ctx.speaker", identifies the action object,
        // while the value, such as "speaker", says what to do.
        action->setObjectName(e.key);
        action->setData(e.value);
        action->setEnabled(e.enabled);
    }
    return menu;
}

// A position passed in is used as it is and leaves the selection alone. Without one, the nearest
// position to the point is looked up, in viewport coordinates, and treated like a right click; if
// there is none, no menu opens.
void WriteEditor::openParagraphMenu(QPoint global, std::optional<kit::DocumentPosition> at)
{
    if (at) {
        paragraphMenu(QPointer<WriteEditor>(this), global, *at, true);
        return;
    }
    const auto nearest = m_view->positionAt(m_view->viewport()->mapFromGlobal(global));
    if (nearest)
        paragraphMenu(QPointer<WriteEditor>(this), global, *nearest, false);
}

// Leaves the segment fields at their defaults; paragraphMenu() fills them in after asking the
// prerenderer.
WriteEditor::Gathered WriteEditor::gather(const kit::DocumentPosition &p)
{
    const EditorState &state = m_bloc.state();
    Gathered g;
    g.speakerEntry = m_settings.state().speakerColours && !m_isScript;
    if (g.speakerEntry)
        g.speakerName = speakerAt(*m_ops, p, m_notes);
    for (const AiMarkEntry &e : AiMarkActions::entries(this, state, p.nodeId))
        g.aiEntries.append({e.text, e.value, e.key});
    // The spoken target comes from the editor's own selection and not from `p`, so the caret must
    // be in place before this runs.
    if (const std::optional<SpokenTarget> target = SpokenOps(*m_ops).spokenTarget()) {
        g.sayAs = true;
        g.replacement = target->replacement;
    }
    g.pronounceAs = canPronounceAs(this);
    return g;
}

// The values are those set in menuEntries(); one that is not known here belongs to the AI entries
// and goes to their handler. The audio choices check their segment or document id again, since
// both are optional.
void WriteEditor::act(const QString &value, const kit::DocumentPosition &p,
                      const std::optional<narration::SegmentAt> &segment)
{
    if (value == u"audio.make") {
        if (m_docId && m_prerenderer)
            m_prerenderer->renderNow({*m_docId}, p.nodeId);
    } else if (value == u"audio.play") {
        if (segment && m_prerenderer)
            m_prerenderer->play(*segment);
    } else if (value == u"audio.audition") {
        const Providers *providers = Providers::of(this);
        const auto *performances = providers ? providers->find<narration::ShowPerformances>() : nullptr;
        // `show` is itself a callable that may be unset. If it, the holder or the segment is
        // missing, the user gets a message instead of silence.
        if (segment && performances && performances->show) {
            performances->show(this, *segment);
        } else {
            shell::SnackBarContent content;
            content.text = auditionUnavailable();
            shell::SnackBarArea::of(this).show(std::move(content));
        }
    } else if (value == u"speaker") {
        detached(showSpeakerSheet(this));
    } else if (value == u"sayAs") {
        detached(showSayItAs(this));
    } else if (value == u"pronounceAs") {
        detached(showPronounceAs(this));
    } else {
        AiMarkActions::handle(this, value, m_view);
    }
}

// Runs in a fixed order: place the caret, gather the entries, ask for the audio segment, show the
// menu, act on the answer. `given` means that the caller chose the position, so the caret is not
// moved. The arguments are taken by value because they must outlive the caller's own variables
// across the waits.
QCoro::Task<void> WriteEditor::paragraphMenu(QPointer<WriteEditor> self, QPoint global, kit::DocumentPosition p,
                                             bool given)
{
    if (!self || self->m_bloc.state().ops != self->m_ops)
        co_return;
    const std::shared_ptr<EditorOps> ops = self->m_ops;
    if (!ops->document().nodeById(p.nodeId))
        co_return;
    // A right click inside the selection keeps it, so the menu acts on the selected words.
    // Anywhere else the caret moves to the click first, as gather() reads the target from there.
    if (!given) {
        const std::optional<kit::DocumentSelection> selection = ops->selection();
        if (!(selection && !selection->isCollapsed() && contains(*selection, p)))
            ops->placeCaret(p);
    }
    Gathered g = self->gather(p);
    const std::optional<QString> docId = self->m_docId;
    narration::AudioPrerendererPort *prerenderer = self->m_prerenderer;
    std::optional<narration::SegmentAt> segment;
    // The segment is looked up only for a text position and with prerendering on; otherwise the
    // menu opens without audio entries.
    if (p.position.isText() && self->m_settings.state().prerenderAudio && prerenderer) {
        auto looking = prerenderer->segmentAt(ops, p.nodeId, p.position.offset, docId.value_or(QString()));
        segment = co_await looking;
    }
    if (!self || !self->isVisible() || self->m_bloc.state().ops != ops)
        co_return;
    if (segment) {
        g.segment = true;
        g.takes = segment->takes;
        // Making is reported for the document as a whole, and asked about only when this segment
        // has no takes yet.
        g.making = segment->takes == 0 && docId && prerenderer->isMaking(*docId);
    }
    const QList<ParagraphMenuEntry> entries = menuEntries(g);
    if (entries.isEmpty())
        co_return;
    // A menu left from an earlier click is closed first, so that no two are open together.
    if (self->m_menu)
        self->m_menu->close();
    QMenu *menu = self->makeMenu(entries);
    self->m_menu = menu;
    menu->popup(global);
    auto answering = answerOf(QPointer<QMenu>(menu));
    // The user may take any length of time here. The choice is then applied to the position and
    // segment found when the menu was opened.
    const std::optional<QString> value = co_await answering;
    // Chosen for a view or an editor that is no longer there: nothing.
    if (!value || !self || !self->isVisible() || self->m_bloc.state().ops != ops)
        co_return;
    self->act(*value, p, segment);
}

} // namespace tolvi::editor
