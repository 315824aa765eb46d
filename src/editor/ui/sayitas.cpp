/*
 * Lets the writer choose the spoken form, emotion and engine for a selection and writes them as a
 * mark on the text. showSayItAs gathers services and the target, opens SayItAsDialog and waits.
 * The dialog keeps the emotion and engine up to date as they are picked, while its answer is set
 * by Save or Remove through finish. After the wait the document is checked again, then the mark is
 * set, replaced or removed and hearNewAudio is called. Without a target a hint is shown instead.
 */
#include "sayitas.h"
#include "dialogparts.h"
#include "hearnewaudio.h"
#include "spokentargets.h"

#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "common/text/whitespace.h"
#include "narration/audioprerendererport.h"
#include "narration/readaloudcubitport.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/voicescubitport.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace tolvi::editor {

namespace {

QString noChoice() { return QStringLiteral("As the words around it"); }

// Style marks name an engine by its kind, not by its catalogue id; an engine without a kind has no
// tag to store.
std::optional<QString> kindTag(const voices::EngineInfo &engine)
{
    return engine.kind ? std::optional(voices::info(*engine.kind).id.toString()) : std::nullopt;
}

QString selectHint() { return QStringLiteral("Select the words read aloud wrongly, then Say it as\u2026."); }

void showHint(QWidget *context, const QString &text)
{
    shell::SnackBarContent content;
    content.text = text;
    content.duration = std::chrono::milliseconds(4000);
    shell::SnackBarArea::of(context).show(content);
}

} // namespace

// Keeps the engines that can be used now and can read, one for each kind, in catalogue order. The
// choice is stored as a kind, so two engines of one kind could not be told apart later.
QList<voices::EngineInfo> readingEngines(const QList<voices::EngineInfo> &catalogue)
{
    QList<voices::EngineInfo> kept;
    std::set<voices::VoiceEngineKind> kinds;
    for (const voices::EngineInfo &engine : catalogue) {
        const bool usable = engine.state == voices::EngineState::BuiltIn ||
                            engine.state == voices::EngineState::Installed ||
                            engine.state == voices::EngineState::KeyAdded;
        if (!usable || !engine.roles.testFlag(voices::EngineRole::Reads) || !engine.kind)
            continue;
        // insert reports false for a kind already seen, so of two usable engines of one kind the
        // earlier one stays.
        if (kinds.insert(*engine.kind).second)
            kept.append(engine);
    }
    return kept;
}

// Fills the controls from the mark on the target, if it has one, and starts the emotion and engine
// from its style. Closing without Save or Remove leaves the answer empty, whatever was picked
// meanwhile.
SayItAsDialog::SayItAsDialog(QWidget *context, const SpokenTarget &target, QList<voices::EngineInfo> engines,
                             const voicelib::EnginePickerFactory *picker, std::function<void(QString)> hear)
    : shell::TolviDialog(context), m_emotion(target.style.emotion), m_engineTag(target.style.g)
{
    setObjectName(QStringLiteral("sayAs.dialog"));
    setPreferredWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Say it as"), this);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    column->addWidget(title);
    column->addWidget(writtenLabel(target.text, this));

    shell::TextFieldOptions options;
    options.autofocus = true;
    m_field = shell::safeTextField({QStringLiteral("Read aloud as"), QStringLiteral("e.g. Friday the third")},
                                   QStringLiteral("sayAs.field"), options, this);
    // An existing mark opens with its spoken form, anything else with the written words.
    m_field->setText(target.replacement.value_or(target.text));
    m_field->moveCaretToEnd();
    addHearButton(*m_field, QStringLiteral("sayAs.hear"), [hear](QString text) {
        // No reader gives an empty function, which must not be called.
        if (hear)
            hear(text);
    });
    column->addWidget(m_field);

    auto *sounds = new QHBoxLayout;
    sounds->setSpacing(8);
    for (const voices::SpeechSoundInfo &sound : voices::speechSounds) {
        auto *chip = new QPushButton(QStringLiteral("+ ") + sound.label.toString(), this);
        chip->setObjectName(QStringLiteral("sayAs.sound.") + sound.name.toString());
        chip->setAccessibleName(sound.label.toString());
        // A click leaves the focus, and so the selection, in the field.
        chip->setFocusPolicy(Qt::TabFocus);
        // Keeps Enter on Save even when the chip has the focus.
        chip->setAutoDefault(false);
        connect(chip, &QPushButton::clicked, this, [this, which = sound.sound] {
            insertSound(*m_field->lineEdit(), which);
            // A chip reached with Tab does take the focus, so it is handed back for typing to go
            // on.
            m_field->lineEdit()->setFocus();
        });
        sounds->addWidget(chip);
    }
    sounds->addStretch(1);
    column->addLayout(sounds);

    m_emotions = new QComboBox(this);
    m_emotions->setObjectName(QStringLiteral("sayAs.emotion"));
    m_emotions->setAccessibleName(QStringLiteral("Emotion"));
    m_emotions->addItem(noChoice());
    for (const voices::SpeechEmotionInfo &emotion : voices::speechEmotions)
        m_emotions->addItem(emotion.label.toString(), int(emotion.emotion));
    // Entry 0 is "no choice", so an emotion of value 2 sits at index 3, and the handler below
    // turns index 3 back into 2. This holds as long as speechEmotions lists the values in order
    // from 0 without gaps.
    m_emotions->setCurrentIndex(m_emotion ? 1 + int(*m_emotion) : 0);
    connect(m_emotions, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_emotion = index > 0 ? std::optional(voices::SpeechEmotion(index - 1)) : std::nullopt;
    });
    column->addWidget(m_emotions);

    // With one engine or none there is nothing to choose, and the tag from the mark passes through
    // untouched.
    if (engines.size() > 1 && picker && picker->make) {
        std::optional<QString> current;
        // Finds the engine of the tag's kind to preselect. When none matches, the picker gets no
        // current engine, but the stored tag stays until the writer picks something.
        for (const voices::EngineInfo &engine : engines)
            if (m_engineTag && kindTag(engine) == m_engineTag) {
                current = engine.id;
                break;
            }
        voicelib::EnginePickerInputs inputs{QStringLiteral("Read by"), engines, current, noChoice(),
                                            [this, engines](std::optional<QString> id) {
                                                // Cleared first, so picking "no choice", or an id
                                                // not in the list, leaves no engine. The list is
                                                // captured by value because the callback outlives
                                                // this constructor.
                                                m_engineTag.reset();
                                                for (const voices::EngineInfo &engine : engines)
                                                    if (id && engine.id == *id)
                                                        m_engineTag = kindTag(engine);
                                            }};
        // The factory may give no control, and the dialog then goes without the row.
        if (QWidget *control = picker->make(inputs, this)) {
            control->setObjectName(QStringLiteral("sayAs.engine"));
            column->addWidget(control);
        }
    }

    auto *buttons = new OverflowBarLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    // Removing makes sense only when a mark exists.
    if (target.replacement) {
        auto *remove = new QPushButton(QStringLiteral("Remove"), this);
        remove->setObjectName(QStringLiteral("sayAs.remove"));
        remove->setProperty("tolviRole", QStringLiteral("text"));
        remove->setAutoDefault(false);
        // Uses the same path as Save; the caller tells them apart by comparing the answer with
        // sayItAsRemove.
        connect(remove, &QPushButton::clicked, this, [this] { finish(sayItAsRemove.toString()); });
        buttons->addWidget(remove);
    }
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("sayAs.cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    auto *save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("sayAs.save"));
    save->setProperty("tolviRole", QStringLiteral("filled"));
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this] { finish(m_field->text()); });
    buttons->addWidget(save);
    column->addLayout(buttons);
}

void SayItAsDialog::finish(QString answer)
{
    // Stored before accept(), which ends the wait in showSayItAs.
    m_answer = std::move(answer);
    accept();
}

namespace {

// What the dialog and the steps after it need, looked up once. The editor holder is required; the
// pointers may be null, and `hear` and `engines` may be empty.
struct SayItAsServices
{
    EditorBloc &bloc;
    narration::AudioPrerendererPort *prerenderer;
    std::function<void(QString)> hear;
    QList<voices::EngineInfo> engines;
    const voicelib::EnginePickerFactory *picker;
};

SayItAsServices servicesOf(QWidget *context)
{
    Providers &providers = *Providers::of(context);
    auto *reader = providers.find<narration::ReadAloudCubitPort>();
    auto *voices = providers.find<voicelib::VoicesCubitPort>();
    std::function<void(QString)> hear;
    if (reader)
        hear = [reader](QString text) { reader->say(text); };
    return {providers.get<EditorBloc>(), providers.find<narration::AudioPrerendererPort>(), hear,
            voices ? readingEngines(voices->speechEngines()) : QList<voices::EngineInfo>{},
            providers.find<voicelib::EnginePickerFactory>()};
}

voices::SpeechStyle chosenStyle(const SayItAsDialog &dialog)
{
    return voices::SpeechStyle{dialog.emotion(), dialog.engineTag()};
}

} // namespace

QCoro::Task<void> showSayItAs(QWidget *context)
{
    QPointer<QWidget> guard(context);
    const SayItAsServices services = servicesOf(context);
    EditorBloc &bloc = services.bloc;
    // Shared ownership keeps the operations valid while the dialog is open, and identifies the
    // editor the target belongs to.
    const std::shared_ptr<EditorOps> ops = bloc.state().ops;
    const std::optional<SpokenTarget> target = ops ? SpokenOps(*ops).spokenTarget() : std::nullopt;
    if (!target) {
        showHint(context, selectHint());
        co_return;
    }
    const std::optional<QString> docId = bloc.state().docId;

    QPointer<SayItAsDialog> dialog =
        new SayItAsDialog(context, *target, services.engines, services.picker, services.hear);
    auto showing = shell::showAndWait(dialog);
    co_await showing;
    if (!dialog)
        co_return;
    // The answer and the style are copied while the dialog exists; release() follows and the
    // dialog is not used again.
    const std::optional<QString> answer = dialog->answer();
    const voices::SpeechStyle style = chosenStyle(*dialog);
    dialog->release();
    // The target describes a place in this document as it was, so nothing is written once the
    // screen, the document or the editor has changed.
    if (!answer || !stillOn(guard, bloc, docId, ops))
        co_return;

    SpokenOps spoken(*ops);
    if (*answer == sayItAsRemove) {
        spoken.setSpoken(*target, std::nullopt);
    } else {
        const QString said = text::trim(*answer);
        // Blank text is no spoken form: it leaves the mark as it was, and Remove is the way to
        // take one off.
        if (said.isEmpty())
            co_return;
        // Compared without surrounding spaces, so "Friday " against "Friday" counts as the same
        // words.
        const bool same = said == text::trim(target->text);
        if (same && style.isEmpty()) {
            // Same words and no style mean no mark is needed: an old one is removed, and without
            // one there is no edit and no new audio.
            if (!target->replacement)
                co_return;
            spoken.setSpoken(*target, std::nullopt);
        } else {
            // Also taken for unchanged words with a style: "Friday" as "Friday" with an emotion
            // still needs a mark to carry the emotion.
            spoken.setSpoken(*target, *answer, style);
        }
    }
    // Reached only after setSpoken was called, so a choice that changes nothing does not ask for
    // audio.
    auto hearing = hearNewAudio(*target, bloc, shell::SnackBarArea::of(context), services.prerenderer);
    co_await hearing;
}

} // namespace tolvi::editor
