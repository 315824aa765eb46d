/*
 * Asks how one word sounds and applies the answer to this place or to the whole book.
 * showPronounceAs takes the target and the document from the editor holder, loads the stored
 * pronunciations to prefill PronounceAsDialog, and waits for it to close. "Just here" then goes
 * through changesHere and markHere to a mark in the text, while "Everywhere" goes to the
 * pronunciation repository. Both end in hearNewAudio. Each wait lets other events run, so the
 * screen, the document and the dialog are checked again after it.
 */
#include "pronounceas.h"
#include "dialogparts.h"
#include "hearnewaudio.h"
#include "spokentargets.h"

#include "editor/state/editorbloc.h"

#include "common/errors.h"
#include "common/providers.h"
#include "common/text/whitespace.h"
#include "data/projectsession.h"
#include "narration/audioprerendererport.h"
#include "narration/readaloudcubitport.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/stores/pronunciationrepository.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::editor {

// Lays out the field, its hear button and three answers. The two accepting buttons record where
// the spelling applies; Cancel and Escape leave the answer empty, which the caller reads as no
// change.
PronounceAsDialog::PronounceAsDialog(QWidget *context, const QString &word, const QString &initial,
                                     std::function<void(QString)> hear)
    : shell::TolviDialog(context)
{
    setObjectName(QStringLiteral("pronounceAs.dialog"));
    setPreferredWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Pronounce as"), this);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    column->addWidget(title);
    column->addWidget(writtenLabel(word, this));

    shell::TextFieldOptions options;
    options.autofocus = true;
    m_field = shell::safeTextField({QStringLiteral("Sounds like"), QStringLiteral("e.g. Hoolio")},
                                   QStringLiteral("pronounceAs.field"), options, this);
    m_field->setText(initial);
    m_field->moveCaretToEnd();
    // The callback is empty when there is no reader, and calling an empty std::function throws.
    addHearButton(*m_field, QStringLiteral("pronounceAs.hear"), [hear](QString text) {
        if (hear)
            hear(text);
    });
    auto *helper = new QLabel(QStringLiteral("Spell it the way it is said."), this);
    helper->setObjectName(QStringLiteral("pronounceAs.helper"));
    helper->setProperty("tolviRole", QStringLiteral("fieldLabel"));
    helper->setContentsMargins(4, 0, 0, 0);
    // The line belongs to the field: closer to it than to the buttons.
    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(4);
    fieldColumn->addWidget(m_field);
    fieldColumn->addWidget(helper);
    column->addLayout(fieldColumn);

    auto *buttons = new OverflowBarLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pronounceAs.cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // take Enter from "Everywhere in this book".
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *here = new QPushButton(QStringLiteral("Just here"), this);
    here->setObjectName(QStringLiteral("pronounceAs.here"));
    here->setAutoDefault(false);
    connect(here, &QPushButton::clicked, this, [this] {
        // Set before accept(), which closes the dialog and lets the waiting coroutine go on to
        // read it.
        m_answer = PronounceWhere::Here;
        accept();
    });
    buttons->addWidget(here);
    auto *everywhere = new QPushButton(QStringLiteral("Everywhere in this book"), this);
    everywhere->setObjectName(QStringLiteral("pronounceAs.everywhere"));
    everywhere->setProperty("tolviRole", QStringLiteral("filled"));
    everywhere->setDefault(true);
    connect(everywhere, &QPushButton::clicked, this, [this] {
        m_answer = PronounceWhere::Everywhere;
        accept();
    });
    buttons->addWidget(everywhere);
    column->addLayout(buttons);
}

namespace {

void showMessage(QWidget *context, const QString &text, const QString &key)
{
    shell::SnackBarContent content;
    content.text = text;
    content.key = key;
    content.duration = std::chrono::milliseconds(4000);
    shell::SnackBarArea::of(context).show(content);
}

void showMessage(QWidget *context, const QString &text)
{
    showMessage(context, text, QString());
}

QString selectHint() { return QStringLiteral("Select one word read aloud wrongly, then Pronounce as\u2026."); }

QString addedText(const QString &word, const QString &said)
{
    return QStringLiteral("Every \u201C") + word + QStringLiteral("\u201D in this book is read as \u201C") + said +
           QStringLiteral("\u201D.");
}

QString addedKey() { return QStringLiteral("pronounceAs.added"); }

// The spoken form stored for the word, ignoring case.
std::optional<QString> storedSay(const voicelib::Pronunciations &list, const QString &word)
{
    // The first matching entry wins: with "Julio" stored, both "julio" and "JULIO" find its spoken
    // form.
    for (const voicelib::Pronunciation &entry : list.entries())
        if (entry.word.toLower() == word.toLower())
            return entry.say;
    return std::nullopt;
}

std::function<void(QString)> hearOf(Providers &providers)
{
    auto *reader = providers.find<narration::ReadAloudCubitPort>();
    // Without a reader the result is an empty function, which the dialog checks for before it
    // calls it.
    if (!reader)
        return {};
    return [reader](QString text) { reader->say(text); };
}

// "Just here": the mark that says the word as `said`. The word itself
// needs a mark only for the emotion or the engine of its style.
void markHere(SpokenOps &spoken, const SpokenTarget &target, const QString &word, const QString &said)
{
    // A spelling that differs needs a mark, and so does a style, which has no other place to be
    // kept. For "Julio" said as "Hoolio" the mark is set; for "Julio" said as "Julio" with an
    // emotion it is set too, with the word as its own spoken form.
    if (said != word || target.style.emotion || target.style.g) {
        spoken.setSpoken(target, said, target.style);
        return;
    }
    // The word is back to itself with no style, so an earlier mark has nothing left to say and is
    // taken off.
    if (target.replacement)
        spoken.setSpoken(target, std::nullopt);
}

bool changesHere(const SpokenTarget &target, const QString &word, const QString &said)
{
    // Mirrors the cases in which markHere touches the document; a new case there needs one here,
    // or the caller returns before reaching it.
    return said != word || target.style.emotion || target.style.g || target.replacement;
}

} // namespace

QCoro::Task<void> showPronounceAs(QWidget *context)
{
    // Turns null when the widget is destroyed, which can happen during any of the waits below;
    // `context` itself must not be used after a wait until this is checked.
    QPointer<QWidget> guard(context);
    Providers &providers = *Providers::of(context);
    EditorBloc &bloc = providers.get<EditorBloc>();
    // A shared copy keeps this editor's operations alive across the waits, and lets the later
    // check tell whether the same editor is still open.
    const std::shared_ptr<EditorOps> ops = bloc.state().ops;
    const std::optional<SpokenTarget> target = pronounceTarget(context);
    data::ProjectSession *session = providers.find<data::ProjectSession>();
    if (!ops || !target || !session) {
        showMessage(context, selectHint());
        co_return;
    }
    const std::optional<QString> docId = bloc.state().docId;
    const QString word = text::trim(target->text);
    auto *prerenderer = providers.find<narration::AudioPrerendererPort>();
    const std::function<void(QString)> hear = hearOf(providers);

    voicelib::PronunciationRepository repository(*session);
    voicelib::Pronunciations stored;
    std::optional<QString> failure;
    try {
        auto loading = repository.load();
        stored = co_await loading;
    } catch (const UserError &error) {
        // Kept rather than shown at once, because the widget that would show it may have gone
        // during the wait.
        failure = error.message();
    }
    // The load can outlast the screen; a dialog must not open over one that is gone or hidden.
    if (!guard || !guard->isVisible())
        co_return;
    if (failure) {
        showMessage(context, *failure);
        co_return;
    }
    // The mark on this place comes first, then the project's stored form, then the plain word: a
    // word marked "Hoolio" here opens with that even if the book says "Hulio".
    const QString initial = target->replacement.value_or(storedSay(stored, word).value_or(word));

    QPointer<PronounceAsDialog> dialog = new PronounceAsDialog(context, word, initial, hear);
    auto showing = shell::showAndWait(dialog);
    co_await showing;
    if (!dialog)
        co_return;
    // The answer and the text are copied out before release(), after which the dialog is no longer
    // used.
    const std::optional<PronounceWhere> where = dialog->answer();
    const QString said = text::trim(dialog->field()->text());
    dialog->release();
    // Covers Cancel, a blank field, and a screen, document or editor that changed while the dialog
    // was open.
    if (!where || said.isEmpty() || !stillOn(guard, bloc, docId, ops))
        co_return;

    SpokenOps spoken(*ops);
    if (*where == PronounceWhere::Here) {
        // Saying the unmarked word as itself changes nothing, so no edit is made and no audio is
        // asked for.
        if (!changesHere(*target, word, said))
            co_return;
        markHere(spoken, *target, word, said);
    } else {
        try {
            auto setting = repository.set(word, said);
            co_await setting;
        } catch (const UserError &error) {
            failure = error.message();
        }
        // Only the widget matters for the message: the pronunciation belongs to the project, so it
        // holds even if another document opened while it was being stored. The mark below needs
        // the fuller check.
        if (!guard)
            co_return;
        if (failure) {
            showMessage(context, *failure);
            co_return;
        }
        // The book-wide form takes over from a plain mark here.
        if (target->replacement && target->style.isEmpty() && stillOn(guard, bloc, docId, ops))
            spoken.setSpoken(*target, std::nullopt);
        showMessage(context, addedText(word, said), addedKey());
    }
    // Reached for a local mark as well as a book-wide entry, since either changes what is spoken
    // at the target.
    auto hearing = hearNewAudio(*target, bloc, shell::SnackBarArea::of(context), prerenderer);
    co_await hearing;
}

} // namespace tolvi::editor
