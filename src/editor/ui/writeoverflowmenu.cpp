/*
 * Runs the overflow menu of the Write header and holds a few rules about window width, document
 * ids and session targets. The entries are built once, each with an action and mostly with a
 * condition, and both are handed a context: a widget to find the Providers from and the editor
 * state the button was made for. open() asks the conditions, shows the menu and waits for the
 * answer in a coroutine; runItem() then checks that the same document is still open before it
 * acts. A menu or dialog can outlive the button, so waiting code keeps guarded pointers to the
 * button and its ancestors and goes on with the first one still usable.
 */
#include "writeoverflowmenu.h"

#include "aimarkactions.h"
#include "dialogparts.h"
#include "shell/ui/headerentries.h"
#include "menuanswer.h"
#include "pronounceas.h"
#include "readaloudtoggle.h"
#include "sayitas.h"
#include "spokentargets.h"
#include "editor/state/editorbloc.h"

#include "ai/values/aicommand.h"
#include "ai/airequestcubitport.h"
#include "common/providers.h"
#include "common/text/whitespace.h"
#include "narration/readaloudcubitport.h"
#include "plan/plannotescubit.h"
#include "shell/ui/planentries.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/voicescubitport.h"
#include "voicelib/voicesubjects.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QMenu>

#include <climits>

using namespace std::chrono_literals;

namespace tolvi::editor {

namespace {

inline constexpr QChar iconMoreVert = QChar(0xE5D4);

QString codexPrefix() { return QStringLiteral("codex:"); }
QString notePrefix() { return QStringLiteral("note:"); }

// A context whose widget is gone gives no Providers, so every lookUp() on it returns null and the
// checks built on it fail quietly.
Providers *providersOf(const WriteMenuContext &c) { return c.context ? Providers::of(c.context) : nullptr; }

template<typename T>
T *lookUp(const WriteMenuContext &c)
{
    Providers *providers = providersOf(c);
    return providers ? providers->find<T>() : nullptr;
}

// The settings the entries read at the moment they are asked; without a
// settings holder nothing that depends on them is offered.
std::optional<data::AppSettings> settingsOf(const WriteMenuContext &c)
{
    const auto *settings = lookUp<shell::SettingsCubit>(c);
    return settings ? std::optional(settings->state()) : std::nullopt;
}

bool voiceOn(const WriteMenuContext &c)
{
    const auto s = settingsOf(c);
    return s && s->voiceOn;
}

bool aiOn(const WriteMenuContext &c)
{
    const auto s = settingsOf(c);
    return s && s->aiMode != ai::AiMode::Off;
}

// Manuscript prose only: a script, a note, a codex entry or a document without an id gets no
// speaker entries. The AI variant of the entry asks this as well.
bool speakerEntries(const WriteMenuContext &c)
{
    const auto s = settingsOf(c);
    return s && s->speakerColours && !c.state.isScript && isManuscript(c.state.docId);
}

bool isCodex(const WriteMenuContext &c) { return c.state.docId && c.state.docId->startsWith(codexPrefix()); }
// Call only after isCodex(), which proves that there is an id to dereference. "codex:k7" gives
// "k7".
QString codexId(const WriteMenuContext &c) { return c.state.docId->mid(codexPrefix().size()); }

// Without an editor the text is empty, so callers treat that case like a blank document.
QString flatText(const std::shared_ptr<EditorOps> &ops) { return ops ? ops->flatten().text : QString(); }

// The writer's choice still applies: the window is there and the holder
// still has the same document ready in the same editor.
bool choiceApplies(const WriteMenuContext &c)
{
    const auto *bloc = lookUp<EditorBloc>(c);
    if (!bloc || !c.context || !c.context->isVisible())
        return false;
    const EditorState &now = bloc->state();
    // The editors are compared by pointer, not by content: the same document id opened again in a
    // new editor counts as another one, and the choice is dropped.
    return now.status == EditorStatus::Ready && now.docId == c.state.docId && now.ops == c.state.ops;
}

// The widget an answer runs against: the first of the menu button and the
// widgets it sat in that is still there and shown. The header is made anew
// with the screen's frame (a finished save does that), so the button can be
// gone by the time an open menu or dialog answers.
QWidget *firstAlive(const QList<QPointer<QWidget>> &chain)
{
    for (const QPointer<QWidget> &w : chain)
        if (w && w->isVisible() && Providers::of(w))
            return w;
    return nullptr;
}

// From the widget itself outwards, so the nearest survivor is found first. The guarded pointers
// turn null when their widgets are deleted; the chain must therefore be taken before any wait,
// while the parents can still be walked.
QList<QPointer<QWidget>> chainOf(QWidget *widget)
{
    QList<QPointer<QWidget>> chain;
    for (QWidget *w = widget; w; w = w->parentWidget())
        chain.append(w);
    return chain;
}

// The one way from a chosen value to its effect, for the menu and for choose(). The conditions of
// the entries are not asked again here, so an action has to cope with a holder that has gone since
// the menu opened.
void runItem(const QList<WriteMenuItem> &items, const WriteMenuContext &c, const QString &value)
{
    if (!choiceApplies(c))
        return;
    // The marks' entries share the menu with the items, so their handler sees the value first; the
    // items are searched only when it declines.
    if (AiMarkActions::handle(c.context, value))
        return;
    for (const WriteMenuItem &item : items)
        if (item.id == value) {
            if (item.action)
                item.action(c);
            return;
        }
}

QString targetTitle() { return QStringLiteral("Words per day"); }
QString targetLabel() { return QStringLiteral("Target"); }
QString targetHint() { return QStringLiteral("e.g. 1000 (0 for none)"); }
QString saveText() { return QStringLiteral("Save"); }

// Both parameters are taken by value: the coroutine outlives the call that starts it, and
// references would dangle once the dialog is waited for.
QCoro::Task<void> askTarget(QList<QPointer<QWidget>> chain, WriteMenuContext c)
{
    auto *bloc = lookUp<EditorBloc>(c);
    if (!bloc)
        co_return;
    const std::optional<int> current = bloc->state().sessionTarget;
    shell::PromptOptions options;
    options.hint = targetHint();
    options.initial = current ? QString::number(*current) : QString();
    // Only a hint to an input method: a word is still taken (and clears).
    options.keyboardType = shell::TextInputType::Number;
    auto asking = shell::promptText(c.context, targetTitle(), targetLabel(), saveText(), options);
    const std::optional<QString> answer = co_await asking;
    // No answer leaves the target as it was. That differs from an answer such as "0", which parses
    // to none and is sent on.
    if (!answer)
        co_return;
    // The widget from before the wait may be gone. If none of the chain is left, the context is
    // null and choiceApplies() ends it here.
    c.context = firstAlive(chain);
    if (!choiceApplies(c))
        co_return;
    // Looked up again through the new context rather than kept in a pointer across the wait.
    lookUp<EditorBloc>(c)->add(EditorSessionTargetSet{parseSessionTarget(*answer)});
}

void tagSpeakersWithAi(const WriteMenuContext &c)
{
    const QString text = flatText(c.state.ops);
    // A straight double quote or the opening curly one is enough. Text that has only single quotes
    // counts as having no dialogue, and no request is made.
    if (!text.contains(u'"') && !text.contains(QChar(0x201C))) {
        shell::SnackBarContent content;
        content.text = QStringLiteral("No dialogue to tag: speakers are tagged on words in quotation marks.");
        content.key = QStringLiteral("write.noDialogue");
        content.duration = 4000ms;
        shell::SnackBarArea::of(c.context).show(std::move(content));
        return;
    }
    auto *requests = lookUp<ai::AiRequestCubitPort>(c);
    if (!requests)
        return;
    ai::AiStart start;
    // Set before the text, which is read from the command.
    start.command = ai::aiCommand(u"tagSpeakers");
    start.text = start.command->text();
    start.docId = c.state.docId;
    start.scope = ai::ScopeKind::Scene;
    start.send = true;
    requests->start(std::move(start));
}

// The editor as it is at the choice, not as the header saw it: the toggle
// reads the holder's current state.
void readAloudNow(const WriteMenuContext &c)
{
    if (ReadAloudToggle *toggle = ReadAloudToggle::of(c.context))
        toggle->toggle();
}

// Asked each time the menu opens, so the wording matches whether a reading is under way at that
// moment.
QString readAloudLabel(const WriteMenuContext &c)
{
    const ReadAloudToggle *toggle = ReadAloudToggle::of(c.context);
    return toggle && toggle->isReading() ? QStringLiteral("Stop reading") : QStringLiteral("Read aloud");
}

} // namespace

// Measures the top-level window, not the widget, and a null context counts as narrow. The header's
// buttons and the matching menu entries use this same test, so an action is not offered in both
// places at once.
bool isWide(const QWidget *context)
{
    const QWidget *window = context ? context->window() : nullptr;
    return window && window->width() >= wideFrom;
}

// Decided by what the id is not: "note:n1" and "codex:k7" are refused, as are an empty and a
// missing id, and any other id passes.
bool isManuscript(const std::optional<QString> &docId)
{
    return docId && !docId->isEmpty() && !docId->startsWith(notePrefix()) && !docId->startsWith(codexPrefix());
}

// None stands for no target. " 1000 " gives 1000 and "+5" gives 5, while "", "+", "0", "-3" and
// "12a" give none.
std::optional<int> parseSessionTarget(const QString &text)
{
    const QString t = text::trim(text);
    qsizetype at = 0;
    bool negative = false;
    if (at < t.size() && (t[at] == u'+' || t[at] == u'-')) {
        negative = t[at] == u'-';
        ++at;
    }
    if (at == t.size())
        return std::nullopt;
    // Only the digits 0 to 9 pass, after at most one sign, so a decimal point, a thousands
    // separator or a space inside the number refuses the whole text.
    for (qsizetype i = at; i < t.size(); ++i)
        if (t[i] < u'0' || t[i] > u'9')
            return std::nullopt;
    bool ok = false;
    const qlonglong value = t.toLongLong(&ok, 10);
    // A number too long for 64 bits, such as one of twenty nines, fails the conversion and gives
    // none; it is not capped.
    if (!ok || negative || value < 1)
        return std::nullopt;
    // Capped before the narrowing to int: 3000000000 becomes 2147483647 instead of wrapping round.
    return int(std::min<qlonglong>(value, INT_MAX));
}

WriteOverflowMenu::WriteOverflowMenu(const EditorState &state, QWidget *parent) : QToolButton(parent), m_state(state)
{
    setObjectName(QStringLiteral("write.overflow"));
    setToolTip(QStringLiteral("More"));
    setAccessibleName(toolTip());
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(22);
    setFont(font);
    setText(QString(iconMoreVert));
    shell::themeButtonText(this, &shell::TolviColors::ink);
    // The state is fixed for the life of the button, so one made before the document was ready
    // stays disabled until the header is made anew.
    setEnabled(state.status == EditorStatus::Ready);
    m_items = makeItems();
    connect(this, &QToolButton::clicked, this, &WriteOverflowMenu::open);
}

WriteOverflowMenu::~WriteOverflowMenu() = default;

// Carries the state from construction, which is what choiceApplies() compares with the holder's
// current one.
WriteMenuContext WriteOverflowMenu::context() { return WriteMenuContext{this, m_state}; }

bool WriteOverflowMenu::stillCurrent() { return choiceApplies(context()); }

// The order here is the order in the menu. The functions capture neither the button nor its state
// and get everything from the context they are handed; that lets open() give a copy of the list to
// a coroutine that may outlive the button.
QList<WriteMenuItem> WriteOverflowMenu::makeItems()
{
    const WriteMenuContext made = context();
    QList<WriteMenuItem> items;
    items.append({QStringLiteral("inspector"), QStringLiteral("Info"),
                  [](const WriteMenuContext &c) {
                      const auto *entry = lookUp<InspectorSheetEntry>(c);
                      if (entry && entry->show && c.state.docId)
                          entry->show(c.context, *c.state.docId);
                  },
                  [](const WriteMenuContext &c) {
                      const auto *entry = lookUp<InspectorSheetEntry>(c);
                      return entry && entry->show;
                  }});
    items.append({QStringLiteral("readAloud"), QStringLiteral("Read aloud"), &readAloudNow,
                  [](const WriteMenuContext &c) {
                      // Only in a narrow window, where the header hides its own button.
                      return voiceOn(c) && !isWide(c.context) && lookUp<narration::ReadAloudCubitPort>(c);
                  },
                  &readAloudLabel});
    items.append({QStringLiteral("speakers"), QStringLiteral("Tag obvious speakers"),
                  [](const WriteMenuContext &c) {
                      if (auto *bloc = lookUp<EditorBloc>(c))
                          bloc->add(EditorSpeakersGuessed{});
                  },
                  &speakerEntries});
    items.append({QStringLiteral("speakersAi"), QStringLiteral("\u2728 Tag speakers with AI"), &tagSpeakersWithAi,
                  [](const WriteMenuContext &c) {
                      return aiOn(c) && speakerEntries(c) && lookUp<ai::AiRequestCubitPort>(c);
                  }});
    items.append({QStringLiteral("sayAs"), QStringLiteral("Say it as\u2026"),
                  [](const WriteMenuContext &c) { detached(showSayItAs(c.context)); },
                  [](const WriteMenuContext &c) { return canSayItAs(c.context); }});
    items.append({QStringLiteral("pronounceAs"), QStringLiteral("Pronounce as\u2026"),
                  [](const WriteMenuContext &c) { detached(showPronounceAs(c.context)); },
                  [](const WriteMenuContext &c) { return canPronounceAs(c.context); }});
    // None without the entry, its label function or a document id. Text made only of whitespace
    // counts as no text, so the label is asked for as if the scene were empty.
    const auto synopsisLabel = [](const WriteMenuContext &c) -> std::optional<QString> {
        const auto *entry = lookUp<WriteFromSynopsisEntry>(c);
        if (!entry || !entry->label || !c.state.docId)
            return std::nullopt;
        const bool hasText = !text::trim(flatText(c.state.ops)).isEmpty();
        return entry->label(c.context, *c.state.docId, hasText);
    };
    items.append({QStringLiteral("writeScene"), synopsisLabel(made).value_or(QString()),
                  [](const WriteMenuContext &c) {
                      const auto *entry = lookUp<WriteFromSynopsisEntry>(c);
                      if (entry && entry->write && c.state.docId)
                          entry->write(c.context, *c.state.docId);
                  },
                  [synopsisLabel](const WriteMenuContext &c) {
                      const auto *entry = lookUp<WriteFromSynopsisEntry>(c);
                      const std::optional<QString> label = synopsisLabel(c);
                      // An empty label hides the entry just as a missing one does, so the menu
                      // gets no blank row.
                      return entry && entry->write && label && !label->isEmpty();
                  }});
    items.append({QStringLiteral("fuzzScene"), QStringLiteral("\u2728 Fuzz this scene"),
                  [](const WriteMenuContext &c) {
                      auto *requests = lookUp<ai::AiRequestCubitPort>(c);
                      if (!requests)
                          return;
                      ai::AiStart start;
                      start.text = QStringLiteral("fuzz this scene");
                      start.docId = c.state.docId;
                      start.scope = ai::ScopeKind::Scene;
                      start.projectWide = true;
                      start.send = true;
                      requests->start(std::move(start));
                  },
                  [](const WriteMenuContext &c) {
                      const auto s = settingsOf(c);
                      // Stricter than aiOn(): the mode must be Full, not merely something other
                      // than Off, and a fuzzer model must have been chosen.
                      return s && s->aiMode == ai::AiMode::Full && s->aiFuzzerModelId &&
                             !s->aiFuzzerModelId->isEmpty() && isManuscript(c.state.docId) &&
                             lookUp<ai::AiRequestCubitPort>(c);
                  }});
    items.append({QStringLiteral("voice"), QStringLiteral("Voice\u2026"),
                  [](const WriteMenuContext &c) {
                      auto *router = lookUp<shell::Router>(c);
                      if (!router || !isCodex(c))
                          return;
                      const voicelib::VoiceSubject subject = voicelib::CharacterVoice{codexId(c)};
                      router->push(QStringLiteral("/voice"), subject);
                  },
                  [](const WriteMenuContext &c) {
                      // The codex test comes first because codexId() below relies on it.
                      if (!isCodex(c) || !lookUp<shell::Router>(c))
                          return false;
                      const auto *voices = lookUp<voicelib::VoicesCubitPort>(c);
                      const auto *notes = lookUp<plan::PlanNotesCubit>(c);
                      if (!voices || !voices->studio() || !notes)
                          return false;
                      const QString id = codexId(c);
                      // A codex id alone is not enough: for "codex:k7" the notes must hold an
                      // entry "k7" of the kind "character". Other kinds, and an id the notes do
                      // not know, get no voice entry.
                      for (const format::CodexEntry &e : notes->state().codex)
                          if (e.id == id && e.kind == u"character")
                              return true;
                      return false;
                  }});
    items.append({QStringLiteral("fleshCodex"), QStringLiteral("\u2728 Flesh out this entry"),
                  [](const WriteMenuContext &c) {
                      const auto *entry = lookUp<plan::FleshOutCodexEntry>(c);
                      if (entry && entry->fleshOut && isCodex(c))
                          entry->fleshOut(c.context, codexId(c), c.state.title);
                  },
                  [](const WriteMenuContext &c) {
                      const auto *entry = lookUp<plan::FleshOutCodexEntry>(c);
                      return aiOn(c) && isCodex(c) && entry && entry->fleshOut;
                  }});
    items.append({QStringLiteral("split"), QStringLiteral("Split at cursor"), [](const WriteMenuContext &c) {
                      if (auto *bloc = lookUp<EditorBloc>(c))
                          bloc->add(EditorSplitRequested{});
                  }});
    items.append({QStringLiteral("target"), QStringLiteral("Set target"), [](const WriteMenuContext &c) {
                      // The chain is taken before the dialog opens, while the context's widget is
                      // still there to walk up from.
                      detached(askTarget(chainOf(c.context), c));
                  }});
    items.append({QStringLiteral("suggest"), QStringLiteral("Suggest\u2026"),
                  [](const WriteMenuContext &c) {
                      if (auto *requests = lookUp<ai::AiRequestCubitPort>(c))
                          requests->start({});
                  },
                  [](const WriteMenuContext &c) {
                      // The narrow-window counterpart of the header's assistant button; it starts
                      // the same empty request.
                      return aiOn(c) && !isWide(c.context) && lookUp<ai::AiRequestCubitPort>(c);
                  }});
    return items;
}

// The values the menu would answer with if it were opened now, in the same order: first the items,
// then the marks. Conditions changed in open() have to be changed here too.
QStringList WriteOverflowMenu::offered()
{
    QStringList ids;
    const WriteMenuContext c = context();
    for (const WriteMenuItem &item : m_items)
        if (item.visible(c))
            ids << item.id;
    for (const AiMarkEntry &e : AiMarkActions::entries(this, m_state))
        ids << e.value;
    return ids;
}

void WriteOverflowMenu::open()
{
    // A button left over from an earlier document or editor opens nothing.
    if (!isEnabled() || !stillCurrent())
        return;
    if (m_menu)
        m_menu->close();
    // On the window, so a header rebuilt while the menu is open does not take
    // the menu with it mid-choice.
    auto *menu = new QMenu(window());
    menu->setObjectName(QStringLiteral("write.menu"));
    // The menu deletes itself once closed, so the code waiting for its answer holds only a guarded
    // pointer to it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyle(menuRowStyle());
    menu->setFont(shell::interFont(15));
    // One context for all the conditions and labels, and later for the choice, so they all speak
    // of the same document.
    const WriteMenuContext c = context();
    for (const WriteMenuItem &item : m_items) {
        if (!item.visible(c))
            continue;
        QAction *action = menu->addAction(item.labelNow ? item.labelNow(c) : item.label);
        action->setObjectName(QStringLiteral("write.menu.") + item.id);
        // The id travels with the action and is what runItem() matches, so the visible label can
        // change freely.
        action->setData(item.id);
    }
    const QList<AiMarkEntry> marks = AiMarkActions::entries(this, m_state);
    // The separator is added only when marks follow, so the menu does not end in a bare line.
    if (!marks.isEmpty()) {
        menu->addSeparator();
        for (const AiMarkEntry &e : marks) {
            QAction *action = menu->addAction(e.text);
            action->setObjectName(e.key);
            action->setData(e.value);
        }
    }
    m_menu = menu;
    // Right edges meet: with a button 40 wide and a menu 200 wide, the menu starts 160 to the left
    // of the button, just below it. popup() returns at once, so the answer is awaited below.
    menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
    // Everything is passed as a parameter and nothing captured: the lambda object dies at the end
    // of this statement, while the parameters live on in the coroutine until the menu answers.
    [](QPointer<QMenu> shown, QList<QPointer<QWidget>> chain, QList<WriteMenuItem> items,
       WriteMenuContext opened) -> QCoro::Task<void> {
        auto answering = answerOf(shown);
        const std::optional<QString> value = co_await answering;
        // Only the widget is replaced. The state stays the one from the opening, so runItem()
        // still compares with the document the menu was opened for.
        opened.context = firstAlive(chain);
        if (value && opened.context)
            runItem(items, opened, *value);
    }(QPointer<QMenu>(menu), chainOf(this), m_items, c);
}

// Runs a value without showing the menu. The document check still applies, but the entry's own
// condition is not asked.
void WriteOverflowMenu::choose(const QString &value) { runItem(m_items, context(), value); }

} // namespace tolvi::editor
