// The second half of the dictation holder: what it does with a command, and
// the chip every command leaves on screen.

#include "dictationbloc.h"

#include "dictation/bloc/aivoicecommand.h"

#include "dictation/flatcommands.h"
#include "dictation/flatdoc.h"

#include "common/errors.h"
#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "editor/editorops.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tolvi::dictation {

namespace {

// The block type of a script element command, or none for any other command.
std::optional<QString> scriptBlockType(const Command &command)
{
    // The strings go unchanged to insertElement as the block type, so they must be spelled as the
    // editor spells its block types.
    if (std::holds_alternative<Transition>(command))
        return u"transition"_s;
    if (std::holds_alternative<Parenthetical>(command))
        return u"parenthetical"_s;
    if (std::holds_alternative<Dialogue>(command))
        return u"dialogue"_s;
    if (std::holds_alternative<ActionElement>(command))
        return u"action"_s;
    if (std::holds_alternative<Character>(command))
        return u"character"_s;
    if (std::holds_alternative<SceneHeading>(command))
        return u"sceneHeading"_s;
    return std::nullopt;
}

QString changedSince()
{
    return u"That changed since, so nothing was undone."_s;
}

} // namespace

// Tries the commands that have their own handling first and leaves the rest to runTextLocal. Only
// that last branch uses the utterance, so chips raised in the other branches keep no words that
// could be typed instead.
void DictationBloc::run(const Command &command, const QString &utterance)
{
    VoiceTarget &target = *m_in.voiceTarget;
    if (std::holds_alternative<WhatCanISay>(command)) {
        target.openCheatSheet();
    } else if (std::holds_alternative<Pause>(command)) {
        // The stop goes in as an event because onStop is a coroutine that needs an emitter, which
        // this method has not got.
        add(DictationStopRequested{});
        chip(ChipKind::Executed, u"✓ paused · tap the mic to resume"_s);
    } else if (std::holds_alternative<AddThatToNames>(command)) {
        addThatToNames();
    } else if (const auto *name = std::get_if<AddToNames>(&command)) {
        // The task is not awaited. The chip therefore says the command was taken, not that the
        // name has been stored.
        quietly(target.addToNames(name->name), "Adding a name");
        chip(ChipKind::Executed, commandLabel(command));
    } else if (std::holds_alternative<ReadThatBack>(command)) {
        const std::shared_ptr<editor::EditorOps> ops = target.ops();
        // Without a ready document an empty text is passed on, and the chip is raised all the
        // same.
        quietly(target.readAloud(ops ? ops->lastParagraphText() : QString()), "Reading back");
        chip(ChipKind::Executed, u"✓ read that back"_s);
    } else if (const auto *title = std::get_if<SetTitle>(&command)) {
        quietly(target.setTitle(title->title), "Renaming the document");
        chip(ChipKind::Executed, u"Title: "_s + title->title);
    } else if (std::holds_alternative<GoBack>(command)) {
        set({.target = DictationTarget::Text});
        chip(ChipKind::Executed, u"✓ back to the text"_s);
    } else if (std::holds_alternative<GoToNotes>(command)) {
        set({.target = DictationTarget::Notes});
        chip(ChipKind::Info, u"Dictating into the notes · say \"edit go back\""_s);
    } else if (std::holds_alternative<GoToSynopsis>(command)) {
        set({.target = DictationTarget::Synopsis});
        chip(ChipKind::Info, u"Dictating into the synopsis · say \"edit go back\""_s);
    } else if (std::holds_alternative<Undo>(command)) {
        // No edit is remembered for this chip, so undoing from it only dismisses it and does not
        // take back a further step.
        target.undo();
        chip(ChipKind::Executed, u"✓ undo"_s);
    } else if (std::holds_alternative<Redo>(command)) {
        target.redo();
        chip(ChipKind::Executed, u"✓ redo"_s);
    } else if (std::holds_alternative<NewScene>(command)) {
        // The chip comes once the scene is open, or says why it is not.
        newSceneThenChip();
    } else if (const auto *speaker = std::get_if<SpeakerTag>(&command)) {
        // The coroutine takes the name by value, so it keeps its own copy while it is suspended
        // and the command may be gone by then.
        tagSpeakerThenChip(speaker->name);
    } else if (const std::optional<QString> blockType = scriptBlockType(command)) {
        // Stays empty for the elements that carry no words, such as a transition: the block is
        // then inserted without text.
        QString text;
        if (const auto *character = std::get_if<Character>(&command))
            text = character->name;
        else if (const auto *heading = std::get_if<SceneHeading>(&command))
            text = heading->text;
        runScriptElement(*blockType, text, command);
    } else if (aiVoiceCommandOf(command)) {
        // A missing callback and a callback that found nothing to act on end in the same chip.
        const std::optional<QString> said = m_in.aiCommand ? m_in.aiCommand(command) : std::nullopt;
        if (said)
            chip(ChipKind::Executed, *said);
        else
            chip(ChipKind::Info, u"No AI suggestion is open"_s);
    } else {
        runTextLocal(command, utterance);
    }
}

// Without a ready document this returns with no chip. In a project that is not a script it says so
// and inserts nothing.
void DictationBloc::runScriptElement(const QString &blockType, const QString &text, const Command &command)
{
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    if (!ops)
        return;
    if (!m_in.voiceTarget->isScript()) {
        chip(ChipKind::Info, u"Script elements work in screenplays and stage plays"_s);
        return;
    }
    ops->insertElement(blockType, text);
    // The order matters: the insertion must have made its undo step, and chip() clears the
    // remembered edit, so remembering comes last.
    rememberEdit(chip(ChipKind::Executed, commandLabel(command)), ops);
}

// Works out the edit on a flat copy and writes it back only when it applied, so a command that
// found nothing leaves the document as it was.
void DictationBloc::runTextLocal(const Command &command, const QString &utterance)
{
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    if (!ops)
        return;
    // The same view is handed back to applyFlat below, together with the new text, caret and
    // selection that were computed from it.
    const editor::FlatView view = ops->flatten();
    const EditResult result = applyCommand(FlatDoc::fromView(view), command, m_lastInserted, ops->sceneSeparator());
    const QString label = result.label.value_or(commandLabel(command));
    switch (result.status) {
    case EditStatus::NotTextLocal:
        chip(ChipKind::Info, label);
        return;
    case EditStatus::NotFound:
        // The utterance is kept and typing is offered, since the words may have been meant as
        // text.
        chip(ChipKind::Info, label, utterance, std::nullopt, std::nullopt, true);
        return;
    case EditStatus::Applied:
        break;
    }
    ops->applyFlat(view, result.doc.text, result.doc.caret, result.doc.selStart, result.doc.selEnd);
    // The words last inserted are forgotten, or the next command would be given words that this
    // one was asked to remove.
    if (std::holds_alternative<ScratchThat>(command) || std::holds_alternative<DeleteThat>(command))
        m_lastInserted.reset();
    const int id = chip(result.destructive ? ChipKind::Destructive : ChipKind::Executed, label, utterance);
    rememberEdit(id, ops);
}

// Takes the selection, or else the last word before the caret. With the caret after "met Mara, "
// the match is "Mara,", and stripping the comma leaves "Mara".
void DictationBloc::addThatToNames()
{
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    QString name;
    if (ops) {
        static const QRegularExpression lastWord = text::ecmaRegex(u"(\\S+)\\s*$");
        // Keeps letters and digits of every script, whitespace, the hyphen and the curly
        // apostrophe, so "O’Neil" and "Anne-Marie" come through whole.
        static const QRegularExpression notInNames = text::ecmaRegex(u"[^\\p{L}\\p{N}\\s\\-’]", u"u");
        const editor::FlatView view = ops->flatten();
        const int caret = std::clamp(view.caret, 0, int(view.text.size()));
        if (view.selStart && view.selEnd && *view.selStart != *view.selEnd) {
            // The selection may run backwards. With a start of 9 and an end of 4, five characters
            // are taken from position 4.
            const int a = std::min(*view.selStart, *view.selEnd);
            const int b = std::max(*view.selStart, *view.selEnd);
            name = view.text.mid(a, b - a);
        } else {
            const QRegularExpressionMatch match = lastWord.match(QStringView(view.text).left(caret));
            if (match.hasMatch())
                name = match.captured(1);
        }
        // Trimming comes after the removal, because a stripped quote mark can leave a space at the
        // edge.
        name = text::trim(QString(name).remove(notInNames));
    }
    // Also reached when the selection held nothing but punctuation.
    if (name.isEmpty()) {
        chip(ChipKind::Info, u"Nothing to add"_s);
        return;
    }
    quietly(m_in.voiceTarget->addToNames(name), "Adding a name");
    chip(ChipKind::Executed, u"✓ added '"_s + name + u"' to names"_s);
}

// ---- chips -----------------------------------------------------------------

int DictationBloc::chip(ChipKind kind, const QString &text, std::optional<QString> utterance,
                        std::optional<Command> suggestionCommand, std::optional<QString> offerName, bool offerTypeIt,
                        bool offerCommands)
{
    // Each chip gets a higher id than the one before, so a dismissal or a remembered edit that
    // names an older chip cannot match this one.
    const int id = ++m_chipSequence;
    // A destructive chip offers typing whatever the caller passed.
    CommandChip raised{kind,
                       text,
                       id,
                       std::move(utterance),
                       std::move(suggestionCommand),
                       std::move(offerName),
                       offerTypeIt || kind == ChipKind::Destructive,
                       offerCommands};
    // The former chip's edit is dropped here, so a caller whose command made an edit must call
    // rememberEdit after this method, never before.
    m_chipEdit.reset();
    set({.chip = [raised] { return std::optional<CommandChip>(raised); }});
    if (m_in.feedback)
        m_in.feedback(raised);
    // One timer serves all chips, so the id it now runs for is stored before it starts.
    m_timedChip = id;
    // The time depends on the kind alone: 1.8 seconds for an executed or info chip, 7 seconds for
    // any other.
    const bool brief = kind == ChipKind::Executed || kind == ChipKind::Info;
    m_chipTimer->start(brief ? std::chrono::microseconds(1800ms) : std::chrono::microseconds(7s));
    return id;
}

// Must be called right after the edit, while the newest undo step is still the one it made. The
// editor is held weakly, so a chip does not keep a closed document's operations alive.
void DictationBloc::rememberEdit(int chipId, const std::shared_ptr<editor::EditorOps> &ops)
{
    m_chipEdit = ChipEdit{chipId, ops, ops->newestUndoStep()};
}

bool DictationBloc::undoChipEdit(const CommandChip &shown)
{
    // Nothing to take back counts as success, so the caller goes on to dismiss the chip.
    if (!m_chipEdit || m_chipEdit->chipId != shown.id)
        return true;
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    // The document must be the same one and its newest step still the chip's. If the command made
    // step 12 and typing has since made step 13, undoing would take back the typing instead.
    if (ops && ops == m_chipEdit->ops.lock() && ops->newestUndoStep() == m_chipEdit->step) {
        m_in.voiceTarget->undo();
        return true;
    }
    // This chip replaces the one shown, so callers return on false without dismissing, or the
    // message would vanish at once.
    chip(ChipKind::Info, changedSince());
    return false;
}

void DictationBloc::dismissChip()
{
    m_chipEdit.reset();
    set({.chip = [] { return std::optional<CommandChip>(); }});
}

// The id is compared because a dismissal can come late: one meant for chip 4 leaves chip 5 on
// screen.
void DictationBloc::onChipDismissed(int id)
{
    if (state().chip && state().chip->id == id)
        dismissChip();
}

void DictationBloc::onChipUndo()
{
    // A copy, because undoing and dismissing replace the chip in the state.
    const std::optional<CommandChip> shown = state().chip;
    if (!shown || !undoChipEdit(*shown))
        return;
    dismissChip();
}

// Puts the spoken words into the text in place of what the command did. The edit is taken back
// first, so the words land in the text as it was before the command.
void DictationBloc::onChipTypeIt()
{
    const std::optional<CommandChip> shown = state().chip;
    std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    if (!shown || !ops)
        return;
    if (shown->kind == ChipKind::Destructive || shown->kind == ChipKind::Executed) {
        if (!undoChipEdit(*shown))
            return;
        // Asked for again because the undo ran in between; the result is checked below before it
        // is used.
        ops = m_in.voiceTarget->ops();
    }
    dismissChip();
    const QString typed = text::trim(shown->utterance.value_or(QString()));
    if (typed.isEmpty() || !ops)
        return;
    const editor::FlatView view = ops->flatten();
    const int caret = std::clamp(view.caret, 0, int(view.text.size()));
    // A space is added unless the caret is at the start of the text or follows a space or a line
    // break. After "ferry" the words "go back" go in as " go back".
    const bool blank = caret > 0 && view.text.at(caret - 1) != u'\n' && view.text.at(caret - 1) != u' ';
    const QString inserted = blank ? u' ' + typed : typed;
    ops->insertText(inserted);
    // Remembered with the added space, so that a command on the last words covers the space too.
    m_lastInserted = inserted;
}

void DictationBloc::onChipDoIt()
{
    const std::optional<CommandChip> shown = state().chip;
    // The suggestion is checked before the undo, so a chip without one leaves the text alone.
    if (!shown || !shown->suggestionCommand || !undoChipEdit(*shown))
        return;
    dismissChip();
    // The command is read from the local copy, as the state's chip is already gone. The utterance
    // is empty, so the new chip has no words to type.
    run(*shown->suggestionCommand, QString());
}

void DictationBloc::onChipAccept()
{
    const std::optional<CommandChip> shown = state().chip;
    if (!shown || !shown->offerName)
        return;
    quietly(m_in.voiceTarget->addCharacter(*shown->offerName), "Adding a character");
    dismissChip();
}

// ---- work that ends after its event ----------------------------------------

QCoro::Task<void> DictationBloc::newSceneThenChip()
{
    // Taken before the first suspension, so that it can tell afterwards whether the holder was
    // closed meanwhile.
    const Emit emitter = this->emitter();
    std::optional<QString> failure;
    try {
        auto creating = m_in.voiceTarget->newScene();
        co_await creating;
    } catch (const std::exception &error) {
        failure = sentenceOf(error);
    }
    // The coroutine's own emitter is asked first, and the member m_closed is read only while that
    // is still open.
    if (emitter.isClosed() || m_closed)
        co_return;
    if (failure)
        add(DictationChipRequested{ChipKind::Info, *failure, std::nullopt});
    else
        add(DictationChipRequested{ChipKind::Executed, u"✓ new scene"_s, std::nullopt});
}

QCoro::Task<void> DictationBloc::tagSpeakerThenChip(QString name)
{
    const Emit emitter = this->emitter();
    std::optional<QString> found;
    std::optional<QString> failure;
    try {
        auto finding = m_in.voiceTarget->tagSpeaker(name);
        found = co_await finding;
    } catch (const std::exception &error) {
        failure = sentenceOf(error);
    }
    if (emitter.isClosed() || m_closed)
        co_return;
    // Failure is tested first, because after an exception found is empty too and would read as an
    // unknown name.
    if (failure)
        add(DictationChipRequested{ChipKind::Info, *failure, std::nullopt});
    else if (found)
        add(DictationChipRequested{ChipKind::Executed, u"✓ speaker "_s + name, std::nullopt});
    else
        add(DictationChipRequested{ChipKind::Info, u"No character called '"_s + name + u"'"_s, std::nullopt});
}

QCoro::Task<void> DictationBloc::appendThenChip(DictationTarget target, QString text)
{
    const Emit emitter = this->emitter();
    const bool notes = target == DictationTarget::Notes;
    std::optional<QString> failure;
    try {
        // Any target other than the notes goes to the synopsis, so callers must not pass the text
        // target.
        auto appending = notes ? m_in.voiceTarget->appendToNotes(text) : m_in.voiceTarget->appendToSynopsis(text);
        co_await appending;
    } catch (const std::exception &error) {
        failure = sentenceOf(error);
    }
    // A successful append ends without a chip from here; only a failure is reported.
    if (!failure || emitter.isClosed() || m_closed)
        co_return;
    const QString what = notes ? u"Couldn't add that to the notes: "_s : u"Couldn't add that to the synopsis: "_s;
    add(DictationChipRequested{ChipKind::Info, what + *failure, std::nullopt});
}

} // namespace tolvi::dictation
